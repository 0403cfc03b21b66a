#!/usr/bin/env bash
# Makes the Windows ZIP with CPack from this build tree and inspects it: the
# files it lists (unzip -l) in each architecture's folder, that each DLL,
# import library and program is the one its build tree built (stripped, as
# CPack installs it), the .def and the header the sources', and each
# folder's DLL of its own architecture. Then, for this tree's architecture,
# a small C host is built from the unzipped folder alone, through its CMake
# package and through its pkg-config file, linked against its import
# library, and run beside its DLL under wine; each must filter a file as the
# build tree's DLL does. Skipped (77) without unzip or pkg-config, or when
# the other architecture's tree is not built.
# Arguments: cpack this-build version x64-build x86-build arch source-dir cmake
#            generator toolchain c-compiler ordinal-host wavprobe command-built
#            emulator...
set -u
cpack=$1 build=$2 version=$3 x64_build=$4 x86_build=$5 arch=$6 source=$7 cmake=$8
generator=$9 toolchain=${10} cc=${11} ordinal_host=${12} probe=${13} command_built=${14}
shift 14
emulator=("$@")
for tool in unzip pkg-config; do
  command -v $tool >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
for tree in "$x64_build" "$x86_build"; do
  if [ ! -f "$tree/bin/QuorvelWAVFilterIIR.dll" ]; then
    echo "no Windows build in $tree (cmake --build --preset windows / windows-x86): skipped"
    exit 77
  fi
done
. "$(dirname "$0")/../support/cli_checks.sh"

# strip stamps the time it runs into a PE image unless told the time; the
# same stamp makes the ZIP's files comparable with the build trees' own.
export SOURCE_DATE_EPOCH=1700000000
if ! "$cpack" -G ZIP --config "$build/CPackConfig.cmake" -B "$dir/out" >"$dir/cpack.log" 2>&1; then
  cat "$dir/cpack.log"
  echo "FAILED: cpack -G ZIP"
  exit 1
fi
top=QuorvelWAVFilterIIR-$version-windows
zip=$dir/out/$top.zip
check "$top.zip is built" test -f "$zip"
check "no other package is built" test "$(ls "$dir/out"/*.zip | wc -l)" -eq 1

# The files the ZIP lists, one a line, sorted, without the folders. A manual
# page the command component may bring is compared below, not listed.
listing=$(unzip -l "$zip" | awk 'NF >= 4 && $1 ~ /^[0-9]+$/ && $4 !~ /\/$/ { print $4 }' |
  sed 's/Targets-[a-z]*\.cmake$/Targets-CONFIG.cmake/' | sort)
manual_pages=$(grep -E '/share/man/man1/wavfilteriir\.1(\.gz)?$' <<<"$listing")
listing=$(grep -vE '/share/man/man1/wavfilteriir\.1(\.gz)?$' <<<"$listing")
expected=()
for a in x64 x86; do
  p=$top/$a
  expected+=("$p/bin/QuorvelWAVFilterIIR.dll" "$p/lib/QuorvelWAVFilterIIR.lib"
    "$p/lib/QuorvelWAVFilterIIR.def" "$p/include/QuorvelWAVFilterIIR.h"
    "$p/lib/cmake/QuorvelWAVFilterIIR/QuorvelWAVFilterIIRConfig.cmake"
    "$p/lib/cmake/QuorvelWAVFilterIIR/QuorvelWAVFilterIIRConfigVersion.cmake"
    "$p/lib/cmake/QuorvelWAVFilterIIR/QuorvelWAVFilterIIRTargets.cmake"
    "$p/lib/cmake/QuorvelWAVFilterIIR/QuorvelWAVFilterIIRTargets-CONFIG.cmake"
    "$p/lib/pkgconfig/quorvelwavfilteriir.pc" "$p/LICENSE" "$p/README.txt")
  [ "$command_built" = 1 ] && expected+=("$p/bin/wavfilteriir.exe")
done
expected_listing=$(printf '%s\n' "${expected[@]}" | sort)
check "the ZIP lists exactly the files of both architectures" test "$listing" = "$expected_listing"
[ "$listing" = "$expected_listing" ] || diff <(echo "$listing") <(echo "$expected_listing")

root=$dir/root
unzip -q "$zip" -d "$root"
cache_value() {  # build tree, cache variable
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}
same_stripped() {  # strip, a build tree's image, the ZIP's copy
  "$1" -o "$dir/stripped" "$2" && cmp -s "$dir/stripped" "$3"
}
for a in x64 x86; do
  if [ $a = x64 ]; then tree=$x64_build def=QuorvelWAVFilterIIR.def format=pei-x86-64; else
    tree=$x86_build def=QuorvelWAVFilterIIR-x86.def format=pei-i386
  fi
  p=$root/$top/$a
  strip=$(cache_value "$tree" CMAKE_STRIP)
  objdump=$(cache_value "$tree" CMAKE_OBJDUMP)
  check "$a: the DLL is $tree's, stripped" \
    same_stripped "$strip" "$tree/bin/QuorvelWAVFilterIIR.dll" "$p/bin/QuorvelWAVFilterIIR.dll"
  check "$a: the DLL is a $format image" \
    eval '"$objdump" -f "$p/bin/QuorvelWAVFilterIIR.dll" | grep -q "file format $format\$"'
  check "$a: the import library is $tree's" \
    cmp -s "$tree/bin/QuorvelWAVFilterIIR.lib" "$p/lib/QuorvelWAVFilterIIR.lib"
  check "$a: the .def is src/frame/$def" cmp -s "$source/src/frame/$def" "$p/lib/QuorvelWAVFilterIIR.def"
  check "$a: the licence is the project's" cmp -s "$source/LICENSE" "$p/LICENSE"
  check "$a: the README names the version and the architecture, in Windows' line ends" \
    eval 'head -n 1 "$p/README.txt" | grep -qx "QuorvelWAVFilterIIR $version for Windows ($a)"$'"'"'\r'"'"' &&
          ! grep -qv $'"'"'\r$'"'"' "$p/README.txt"'
  check "$a: the README says what each file of the folder is" \
    eval 'for f in QuorvelWAVFilterIIR.dll wavfilteriir.exe QuorvelWAVFilterIIR.h QuorvelWAVFilterIIR.lib \
            QuorvelWAVFilterIIR.def LICENSE; do grep -qF "$f" "$p/README.txt" || exit 1; done'
  check "$a: the README's import-library commands are the .def's" \
    eval 'diff <(sed -n "s/^;   /   /p" "$p/lib/QuorvelWAVFilterIIR.def") \
               <(tr -d "\r" <"$p/README.txt" | grep -E "^   (llvm-)?dlltool |^   lib /def")'
  check "$a: the header is the source's" \
    cmp -s "$source/include/QuorvelWAVFilterIIR.h" "$p/include/QuorvelWAVFilterIIR.h"
  if [ "$command_built" = 1 ]; then
    check "$a: wavfilteriir.exe is $tree's, stripped" \
      same_stripped "$strip" "$tree/bin/wavfilteriir.exe" "$p/bin/wavfilteriir.exe"
  fi
done
for page in $manual_pages; do
  check "${page#"$top"/}: the command's manual page" \
    eval 'gzip -dcf "$root/$page" | cmp -s - "$source/cli/wavfilteriir.1"'
done

# The host through this architecture's folder, as a user of the ZIP builds it.
prefix=$root/$top/$arch
objdump=$(cache_value "$build" CMAKE_OBJDUMP)
windows_path() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
run() {  # output file, then a Windows program and its arguments, under wine
  # Into a file, not a pipe: a wineserver started here would hold a pipe open.
  local out=$1
  shift
  "${emulator[@]}" "$@" >"$out" 2>"$out.err"
}
run "$dir/probe.out" "$probe" generate "$(windows_path "$dir/in.wav")"
run "$dir/reference.out" "$ordinal_host" "$(windows_path "$build/bin/QuorvelWAVFilterIIR.dll")" \
  "$(windows_path "$dir/in.wav")" "$(windows_path "$dir/expected.wav")"
check "the build tree's DLL filters the input (the reference)" test -s "$dir/expected.wav"

run_host() {  # how it was built, the host
  local how=$1 exe=$prefix/bin/tiny_host_$1.exe
  cp "$2" "$exe"
  # (The .def's LIBRARY line names it in capitals; Windows ignores case.)
  check "$arch: the $how host imports QuorvelWAVFilterIIR.dll" \
    eval '"$objdump" -p "$exe" | grep -qiF "DLL Name: QuorvelWAVFilterIIR.dll"'
  run "$dir/$how.out" "$exe" "$(windows_path "$dir/in.wav")" "$(windows_path "$dir/$how.wav")"
  check "$arch: the $how host gets 999 and the Samples= line" \
    test "$(tr -d '\r' <"$dir/$how.out")" = $'Samples=176400\nresult=999'
  check "$arch: the $how host's output is the build tree's DLL's, byte for byte" \
    cmp -s "$dir/expected.wav" "$dir/$how.wav"
}
host=$source/tests/install_host
if "$cmake" -S "$host" -B "$dir/host-cmake" -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DQuorvelWAVFilterIIR_DIR="$prefix/lib/cmake/QuorvelWAVFilterIIR" >"$dir/host-cmake.log" 2>&1 &&
  "$cmake" --build "$dir/host-cmake" >>"$dir/host-cmake.log" 2>&1; then
  check "$arch: find_package(QuorvelWAVFilterIIR 1.0) in the ZIP builds the host" true
  run_host find_package "$dir/host-cmake/tiny_host.exe"
else
  cat "$dir/host-cmake.log"
  check "$arch: find_package(QuorvelWAVFilterIIR 1.0) in the ZIP builds the host" false
fi

# Only the ZIP's pkg-config file, none of the machine's.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
check "$arch: pkg-config knows the version" \
  test "$(pkg-config --modversion quorvelwavfilteriir)" = "$version"
# shellcheck disable=SC2046
if "$cc" -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags quorvelwavfilteriir) \
  "$source/examples/filter_host.c" -o "$dir/tiny_host_pc.exe" $(pkg-config --libs quorvelwavfilteriir) \
  2>"$dir/host-pc.log"; then
  check "$arch: pkg-config's flags build the host" true
  run_host pkg-config "$dir/tiny_host_pc.exe"
else
  cat "$dir/host-pc.log"
  check "$arch: pkg-config's flags build the host" false
fi

# An import library of a user's own, made from the ZIP's .def as its
# comments say, with MinGW-w64's dlltool and with LLVM's (lib /def is
# Visual Studio's, not to be had here; LLVM's llvm-lib takes no .def, which
# the comments must not send anyone to).
def=$prefix/lib/QuorvelWAVFilterIIR.def
check "$arch: the .def says how to make an import library with dlltool" \
  grep -q '^;   dlltool .*-d QuorvelWAVFilterIIR.def -l libQuorvelWAVFilterIIR.dll.a$' "$def"
check "$arch: the .def says how to make one with llvm-dlltool -k" \
  grep -q '^;   llvm-dlltool -k -m [^ ]* -d QuorvelWAVFilterIIR.def -l libQuorvelWAVFilterIIR.dll.a$' "$def"
check "$arch: the .def says how to make one with lib /def" \
  grep -q '^;   lib /def:QuorvelWAVFilterIIR.def /machine:x[86][64] ' "$def"
check "$arch: the .def does not send anyone to llvm-lib" eval '! grep -q "llvm-lib\b" "$def"'
for documented_tool in dlltool llvm-dlltool; do
  documented=$(sed -n "s/^;   $documented_tool //p" "$def")
  # MinGW-w64's dlltool is the cross compiler's, by its prefixed name.
  if [ $documented_tool = dlltool ]; then tool=$(cache_value "$build" CMAKE_DLLTOOL); else tool=llvm-dlltool; fi
  how=def-$documented_tool
  mkdir -p "$dir/$how"
  cp "$def" "$dir/$how/"
  # shellcheck disable=SC2086
  if command -v "$tool" >/dev/null && (cd "$dir/$how" && "$tool" $documented) >"$dir/$how.log" 2>&1 &&
    "$cc" -std=c99 -Wall -Wextra -Werror -I"$prefix/include" "$source/examples/filter_host.c" \
      -o "$dir/tiny_host_$how.exe" "$dir/$how/libQuorvelWAVFilterIIR.dll.a" >>"$dir/$how.log" 2>&1; then
    check "$arch: $documented_tool as the .def says makes an import library the host links with" true
    run_host "$how" "$dir/tiny_host_$how.exe"
  elif ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
  else
    cat "$dir/$how.log"
    check "$arch: $documented_tool as the .def says makes an import library the host links with" false
  fi
done

if [ "$command_built" = 1 ]; then
  run "$dir/version.out" "$prefix/bin/wavfilteriir.exe" --version
  check "$arch: the ZIP's wavfilteriir.exe runs beside its DLL" \
    test "$(tr -d '\r' <"$dir/version.out")" = "wavfilteriir $version"
fi

finish
