# 64-bit Windows with Debian's mingw-w64: cmake --preset windows
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(quorvel_mingw_triple x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
