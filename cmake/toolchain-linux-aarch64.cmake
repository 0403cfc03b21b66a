# 64-bit ARM Linux with Debian's cross compiler, tests under qemu-user:
# cmake --preset aarch64
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(quorvel_cross_triple aarch64-linux-gnu)
set(quorvel_cross_debian_arch arm64)
set(quorvel_cross_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
