#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what lands where, and
# builds a small C host against the installed files twice, with CMake's
# find_package and with pkg-config; each must filter a file exactly as the
# build tree's command does. Skipped (77) without pkg-config. (The source
# tree added as a subdirectory: subproject_test.sh.)
# Arguments: build-dir host-source-dir cmake generator c-compiler version libdir
#            wavfilteriir wavprobe header
set -u
build=$1 host=$2 cmake=$3 generator=$4 cc=$5 version=$6 libdir=$7 cli=$8 probe=$9 header=${10}
command -v pkg-config >/dev/null || { echo "pkg-config is not installed: skipped"; exit 77; }
. "$(dirname "$0")/../support/cli_checks.sh"

prefix=$dir/prefix
lib=$prefix/$libdir
name=libquorvelwavfilteriir.so
if ! "$cmake" --install "$build" --prefix "$prefix" >"$dir/install.log" 2>&1; then
  cat "$dir/install.log"
  echo "FAILED: cmake --install"
  exit 1
fi

check "the library file carries the full version" test -f "$lib/$name.$version" -a ! -L "$lib/$name.$version"
check "the soname link points at it" test "$(readlink "$lib/$name.1")" = "$name.$version"
check "the development link points at the soname" test "$(readlink "$lib/$name")" = "$name.1"
check "the library's soname is the major version" \
  eval 'readelf -d "$lib/$name.$version" | grep -q "SONAME.*\[$name.1\]"'
check "the header is the source's" cmp -s "$prefix/include/QuorvelWAVFilterIIR.h" "$header"
check "the command is installed" test -x "$prefix/bin/wavfilteriir"
check "its manual page is installed" \
  eval 'gzip -dc "$prefix/share/man/man1/wavfilteriir.1.gz" | grep -q "^\.TH WAVFILTERIIR 1"'
for f in QuorvelWAVFilterIIRConfig.cmake QuorvelWAVFilterIIRConfigVersion.cmake \
  QuorvelWAVFilterIIRTargets.cmake; do
  check "$f is installed" test -f "$lib/cmake/QuorvelWAVFilterIIR/$f"
done
# A prefix the loader does not search: the command's relative run path finds
# the library; installed into /usr it carries none.
check "the installed command starts with no search path, on the installed library" \
  eval 'test "$(env -u LD_LIBRARY_PATH "$prefix/bin/wavfilteriir" --version)" = "wavfilteriir $version" &&
    test "$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/wavfilteriir" |
      awk -v n="$name.1" '"'"'$1 == n { print $3 }'"'"' | xargs realpath)" = "$(realpath "$lib/$name.1")"'
moved=$dir/moved\ prefix
cp -a "$prefix" "$moved"
check "the installed prefix still starts when moved" \
  eval 'test "$(env -u LD_LIBRARY_PATH "$moved/bin/wavfilteriir" --version)" = "wavfilteriir $version"'
if DESTDIR=$dir/staged "$cmake" --install "$build" --prefix /usr --component command >"$dir/usr.log" 2>&1; then
  check "installed into /usr the command has no run path" \
    eval '! readelf -d "$dir/staged/usr/bin/wavfilteriir" | grep -qE "RPATH|RUNPATH"'
else
  cat "$dir/usr.log"
  check "cmake --install --prefix /usr" false
fi

"$probe" generate "$dir/in.wav" >/dev/null
"$cli" filter "$dir/in.wav" "$dir/expected.wav" >/dev/null

loads_installed_library() {  # environment assignments, then ldd and the host
  env "$@" | grep -qF "$name.1 => $lib/$name.1"
}

run_host() {  # how it was built, the host, then environment assignments
  local how=$1 exe=$2
  shift 2
  check "the $how host is linked against the installed library" \
    loads_installed_library "$@" ldd "$exe"
  local out
  out=$(env "$@" "$exe" "$dir/in.wav" "$dir/$how.wav")
  check "the $how host gets 999 and the Samples= line" test "$out" = $'Samples=176400\nresult=999'
  check "the $how host's output is the build tree's, byte for byte" cmp -s "$dir/expected.wav" "$dir/$how.wav"
}

configure_host() {  # build folder, required version
  "$cmake" -S "$host" -B "$1" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$prefix" -DQUORVEL_REQUIRED_VERSION="$2" >"$1.log" 2>&1
}

if configure_host "$dir/host-cmake" 1.0 && "$cmake" --build "$dir/host-cmake" >>"$dir/host-cmake.log" 2>&1; then
  check "find_package(QuorvelWAVFilterIIR 1.0) builds the host" true
  # The imported target carries the library's location; no search path needed.
  run_host find_package "$dir/host-cmake/tiny_host"
else
  cat "$dir/host-cmake.log"
  check "find_package(QuorvelWAVFilterIIR 1.0) builds the host" false
fi
# Same major version: an older 1.x request is served, another major is not.
for other in 2.0 0.9; do
  check "find_package(QuorvelWAVFilterIIR $other) is refused" eval '! configure_host "$dir/host-$other" $other'
done

export PKG_CONFIG_PATH=$lib/pkgconfig
check "pkg-config knows the version" test "$(pkg-config --modversion quorvelwavfilteriir)" = "$version"
# shellcheck disable=SC2046
if "$cc" -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags quorvelwavfilteriir) "$host/../../examples/filter_host.c" \
  -o "$dir/tiny_host_pc" $(pkg-config --libs quorvelwavfilteriir) 2>"$dir/host-pc.log"; then
  check "pkg-config's flags build the host" true
  run_host pkg-config "$dir/tiny_host_pc" LD_LIBRARY_PATH="$lib"
else
  cat "$dir/host-pc.log"
  check "pkg-config's flags build the host" false
fi

finish
