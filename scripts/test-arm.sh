#!/usr/bin/env bash
# Installs the ARM cross compilers and qemu-user when missing, builds the
# project for 64-bit ARM (build-aarch64/) and 32-bit ARM (build-armhf/), and
# runs both suites under qemu-user. Each build links the target's ALSA
# library, unpacked from the distribution's packages into its own folder
# when it is first configured (scripts/arm-sysroot.sh), so the machine gets
# no foreign architecture. The native build (build/) is brought up to date
# first: the cross builds' outputs are compared with its. A build or suite
# that fails does not stop the others; the run fails at the end, naming each
# one that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --arm
jobs=${JOBS:-$(nproc)}

failed=()
echo "== default (the native reference)"
{ cmake --preset default >/dev/null &&
  cmake --build --preset default -j "$jobs" --target wavfilteriir wavprobe make_seed_corpus; } ||
  failed+=("default build")

for preset in aarch64 armhf; do
  echo "== $preset"
  if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"; then
    ctest --preset "$preset" -j "$jobs" || failed+=("$preset tests")
  else
    failed+=("$preset build")
  fi
done

# The Debian packages as scripts/package-arm.sh makes them for each target
# (for /usr, the library in the multiarch folder), inspected by the package
# test; the unpacked command runs under qemu-user on the unpacked library.
version=$(sed -n 's/^project(QuorvelWAVFilterIIR VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for arch in arm64 armhf; do
  echo "== $arch packages"
  case $arch in
    arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 ;;
    armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm ;;
  esac
  if scripts/package-arm.sh "$arch" >/dev/null; then
    tests/packaging/package_test.sh cpack "build-package-$arch" "$version" "lib/$triplet" build/tools/wavprobe \
      "$triplet-gcc" "$qemu" -L "/usr/$triplet" -E "LD_LIBRARY_PATH=@LIBDIR@:/usr/$triplet/lib" ||
      failed+=("$arch packages")
  else
    failed+=("$arch packages build")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  printf -v names '%s, ' "${failed[@]}"
  echo "FAILED: ${names%, }" >&2
  exit 1
fi
