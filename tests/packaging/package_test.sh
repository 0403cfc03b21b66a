#!/usr/bin/env bash
# Builds the Debian packages from this build tree with CPack and inspects
# them with dpkg-deb: the files of each, the dependencies between them and on
# the system, the shlibs file and the ldconfig trigger, the pkg-config
# file, that two builds are the same byte for byte, what lintian says, and
# that the unpacked command runs on the unpacked library. The packages are
# for the compiler's target, which in a cross build is not the build
# machine; there the command runs under the emulator. Skipped (77) where
# dpkg-deb is missing.
# Arguments: cpack build-dir version libdir wavprobe c-compiler [emulator...]
set -u
cpack=$1 build=$2 version=$3 libdir=$4 probe=$5 cc=$6
emulator=("${@:7}")
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed: skipped"; exit 77; }
. "$(dirname "$0")/../support/cli_checks.sh"

arch=$(dpkg-architecture -t "$("$cc" -dumpmachine)" -qDEB_HOST_ARCH 2>/dev/null)
# Two builds a second apart, with one SOURCE_DATE_EPOCH (as
# scripts/package.sh sets from the last commit).
for out in out again; do
  [ "$out" = again ] && sleep 1
  if ! SOURCE_DATE_EPOCH=1767225600 "$cpack" -G DEB --config "$build/CPackConfig.cmake" \
      -B "$dir/$out" >"$dir/cpack.log" 2>&1; then
    cat "$dir/cpack.log"
    echo "FAILED: cpack -G DEB"
    exit 1
  fi
done
runtime=$dir/out/libquorvelwavfilteriir1_${version}_$arch.deb
development=$dir/out/libquorvelwavfilteriir-dev_${version}_$arch.deb
command=$dir/out/wavfilteriir_${version}_$arch.deb
for deb in "$runtime" "$development" "$command"; do
  check "$(basename "$deb") is built" test -f "$deb"
done
check "no other package is built" test "$(ls "$dir/out"/*.deb | wc -l)" -eq 3
for deb in "$runtime" "$development" "$command"; do
  check "$(basename "$deb") is the same byte for byte when built again" \
    cmp -s "$deb" "$dir/again/${deb##*/}"
done

contents() {  # the files and links of a package, one a line, sorted
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' |
    sed 's/Targets-[a-z]*\.cmake$/Targets-CONFIG.cmake/' | sort
}
expect_contents() {  # package, then the expected lines
  local deb=$1
  shift
  local expected
  expected=$(printf '%s\n' "$@" | sort)
  check "$(basename "$deb") holds exactly its files" test "$(contents "$deb")" = "$expected"
  [ "$(contents "$deb")" = "$expected" ] || diff <(contents "$deb") <(echo "$expected")
}
l=./usr/$libdir
d=./usr/share/doc
expect_contents "$runtime" \
  "$l/libquorvelwavfilteriir.so.$version" \
  "$l/libquorvelwavfilteriir.so.1 -> libquorvelwavfilteriir.so.$version" \
  $d/libquorvelwavfilteriir1/copyright $d/libquorvelwavfilteriir1/changelog.gz
expect_contents "$development" \
  ./usr/include/QuorvelWAVFilterIIR.h \
  $d/libquorvelwavfilteriir-dev/copyright $d/libquorvelwavfilteriir-dev/changelog.gz \
  "$l/libquorvelwavfilteriir.so -> libquorvelwavfilteriir.so.1" \
  "$l/cmake/QuorvelWAVFilterIIR/QuorvelWAVFilterIIRConfig.cmake" \
  "$l/cmake/QuorvelWAVFilterIIR/QuorvelWAVFilterIIRConfigVersion.cmake" \
  "$l/cmake/QuorvelWAVFilterIIR/QuorvelWAVFilterIIRTargets.cmake" \
  "$l/cmake/QuorvelWAVFilterIIR/QuorvelWAVFilterIIRTargets-CONFIG.cmake" \
  "$l/pkgconfig/quorvelwavfilteriir.pc"
expect_contents "$command" ./usr/bin/wavfilteriir ./usr/share/man/man1/wavfilteriir.1.gz \
  $d/wavfilteriir/copyright $d/wavfilteriir/changelog.gz

field() { dpkg-deb -f "$1" "$2"; }
has_dependency() {  # package, then a pattern for one of its Depends entries
  field "$1" Depends | tr ',' '\n' | sed 's/^ *//' | grep -qx -- "$2"
}
for deb in "$runtime" "$development" "$command"; do
  check "$(basename "$deb") is version $version for $arch" \
    test "$(field "$deb" Version) $(field "$deb" Architecture)" = "$version $arch"
done
# The machine code in the packages is the architecture's they are labelled with.
case $arch in
  amd64) machine='x86-64' ;;
  i386) machine='Intel 80386' ;;
  arm64) machine='ARM aarch64' ;;
  armhf) machine='ARM, EABI5' ;;
  *) machine="no ELF machine known for $arch" ;;
esac
check "the packaged library is $arch code" \
  eval 'dpkg-deb --fsys-tarfile "$runtime" | tar -xO "./usr/$libdir/libquorvelwavfilteriir.so.$version" | file - | grep -q "$machine"'
check "the packaged command is $arch code" \
  eval 'dpkg-deb --fsys-tarfile "$command" | tar -xO ./usr/bin/wavfilteriir | file - | grep -q "$machine"'
# Each system library a packaged binary names (readelf reads any
# architecture's) is the target's own package, from a version on: not a
# cross compiler's runtime package, not one of another architecture.
system_package() {  # soname: the Debian package that provides it
  case $1 in
    libc.so.6 | libm.so.6) echo libc6 ;;
    libstdc++.so.6) echo libstdc++6 ;;
    libgcc_s.so.1) echo libgcc-s1 ;;
  esac
}
for packaged in "runtime ./usr/$libdir/libquorvelwavfilteriir.so.$version" "command ./usr/bin/wavfilteriir"; do
  deb=${packaged%% *} file=${packaged#* }
  deb=${!deb}
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "$file" >"$dir/packaged-binary"
  needed=$(readelf -d "$dir/packaged-binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  check "$(basename "$deb"): its binary names the C library" grep -qx libc.so.6 <<<"$needed"
  for soname in $needed; do
    package=$(system_package "$soname")
    [ -n "$package" ] || continue
    check "$(basename "$deb") depends on $package, for $soname" \
      has_dependency "$deb" "$package (>= .*)"
  done
  check "$(basename "$deb") names no cross compiler's package and no architecture" \
    eval '! field "$deb" Depends | grep -qE -- "-cross|:[a-z0-9]+"'
done
check "the library depends on ALSA's library" has_dependency "$runtime" 'libasound2 (>= .*)'
check "the library depends on the C library" has_dependency "$runtime" 'libc6 (>= .*)'
check "the command depends on the C library" has_dependency "$command" 'libc6 (>= .*)'
check "the development files depend on this very library" \
  has_dependency "$development" "libquorvelwavfilteriir1 (= $version)"
check "the command depends on this very library" \
  has_dependency "$command" "libquorvelwavfilteriir1 (= $version)"
check "the library's shlibs file names the package and its version" \
  test "$(dpkg-deb -I "$runtime" shlibs)" = "libquorvelwavfilteriir 1 libquorvelwavfilteriir1 (>= $version)"
summaries=$(for deb in "$runtime" "$development" "$command"; do field "$deb" Description | head -n 1; done)
check "each package has a summary of its own" test "$(sort -u <<<"$summaries" | wc -l)" -eq 3
check "the library activates dpkg's ldconfig trigger" \
  test "$(dpkg-deb -I "$runtime" triggers)" = "activate-noawait ldconfig"
for script in preinst postinst prerm postrm; do
  check "the library has no $script (the trigger runs ldconfig)" \
    eval '! dpkg-deb -I "$runtime" "$script" >/dev/null 2>&1'
done

# What the packages install works together.
root=$dir/root
for deb in "$runtime" "$command"; do dpkg-deb -x "$deb" "$root"; done
"$probe" generate "$dir/in.wav" >/dev/null
if [ ${#emulator[@]} -eq 0 ]; then
  out=$(LD_LIBRARY_PATH="$root/usr/$libdir" "$root/usr/bin/wavfilteriir" filter "$dir/in.wav" "$dir/out.wav")
else
  out=$("${emulator[@]//@LIBDIR@/$root/usr/$libdir}" "$root/usr/bin/wavfilteriir" filter "$dir/in.wav" "$dir/out.wav")
fi
for deb in "$runtime" "$development" "$command"; do dpkg-deb -x "$deb" "$dir/all"; done
for package in libquorvelwavfilteriir1 libquorvelwavfilteriir-dev wavfilteriir; do
  check "$package's copyright file is the MIT licence of the project" \
    cmp -s "$(dirname "$0")/../../LICENSE" "$dir/all/usr/share/doc/$package/copyright"
done
for package in libquorvelwavfilteriir1 libquorvelwavfilteriir-dev wavfilteriir; do
  check "$package's changelog is this version's" \
    eval 'gzip -dc "$dir/all/usr/share/doc/$package/changelog.gz" | head -n 1 |
      grep -qF "quorvelwavfilteriir ($version) "'
done
pc=$dir/all/usr/$libdir/pkgconfig
check "the packaged pkg-config file names the prefix /usr" grep -qx 'prefix=/usr' "$pc/quorvelwavfilteriir.pc"
if command -v pkg-config >/dev/null; then
  # (pkg-config ends its flags with a space.) The system folders are the
  # target's: a cross build's multiarch folder is one on its own machine,
  # not on this one, whose pkg-config is told so.
  export PKG_CONFIG_SYSTEM_LIBRARY_PATH="/usr/$libdir:/usr/lib:/lib"
  check "pkg-config's flags for the packages name no system folder" \
    eval 'test -z "$(PKG_CONFIG_LIBDIR=$pc pkg-config --cflags quorvelwavfilteriir | tr -d " ")" &&
      test "$(PKG_CONFIG_LIBDIR=$pc pkg-config --libs quorvelwavfilteriir | tr -d " ")" = "-lquorvelwavfilteriir"'
  unset PKG_CONFIG_SYSTEM_LIBRARY_PATH
else
  echo "not checked: pkg-config's flags (pkg-config is not installed)"
fi
# A tree configured for another prefix than /usr has its libraries in lib/,
# not the multiarch folder scripts/package.sh's packages use, and lintian
# says that of the pkg-config file there.
tags=()
case $libdir in */*) ;; *) tags+=(pkg-config-unavailable-for-cross-compilation) ;; esac
suppressed=()
if [ ${#tags[@]} -gt 0 ]; then
  printf -v list '%s,' "${tags[@]}"
  suppressed=(--suppress-tags "${list%,}")
  echo "lintian passes over, in this build: ${list%,}"
fi
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "${suppressed[@]}" "$runtime" "$development" "$command" \
    >"$dir/lintian.log" 2>&1
  lintian_status=$?
  check "lintian finds no error and no warning in the packages" \
    eval 'test "$lintian_status" -eq 0 && ! grep -E "^(E|W): " "$dir/lintian.log"'
  grep -E "^(E|W): " "$dir/lintian.log"
else
  echo "not checked: what lintian says (lintian is not installed)"
fi
check "the packaged command carries no run path" \
  eval '! readelf -d "$root/usr/bin/wavfilteriir" | grep -qE "RPATH|RUNPATH"'
check "the unpacked command filters a file with the unpacked library" test "$out" = "Samples=176400"
check "the packaged manual page is a manual page" \
  eval 'gzip -dc "$root/usr/share/man/man1/wavfilteriir.1.gz" | grep -q "^\.SH EXIT STATUS"'

finish
