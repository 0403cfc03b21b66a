# 32-bit ARM Linux (hard-float ABI) with Debian's cross compiler, tests
# under qemu-user: cmake --preset armhf
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(quorvel_cross_triple arm-linux-gnueabihf)
set(quorvel_cross_debian_arch armhf)
set(quorvel_cross_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
