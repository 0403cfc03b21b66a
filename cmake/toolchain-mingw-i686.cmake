# 32-bit x86 Windows with Debian's mingw-w64: cmake --preset windows-x86
set(CMAKE_SYSTEM_PROCESSOR i686)
set(quorvel_mingw_triple i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Doubles in SSE2 registers, as on x86-64: the x87 unit's 80-bit
# intermediates would round the coefficient design differently. Callers on
# 32-bit Windows keep the stack only 4-byte aligned, so functions that need
# more realign it themselves.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
