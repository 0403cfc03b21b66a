# Shared by the mingw-w64 toolchain files, which set quorvel_mingw_triple:
# Debian's cross compilers with the posix thread model (std::thread and
# std::mutex need it), and the built programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${quorvel_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${quorvel_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${quorvel_mingw_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${quorvel_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every test program starts wine on a prefix of the build's own, created on
# first use, so no test depends on the user's ~/.wine. No display is needed:
# the overrides keep wine from offering to install its .NET and HTML engines,
# and keep its sound off any sound server of the user's (its ALSA driver
# remains, so a test's private ALSA configuration decides what it records
# from); its debug channels stay quiet so test output is the program's own.
# Wine turns a Windows file name into a Unix one through the locale's
# character set: UTF-8 whatever the user's locale (a minimal system has
# none), so every Unicode name the tests use has a Unix name.
set(QUORVEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 WINEPREFIX=${QUORVEL_WINEPREFIX} WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml,winepulse.drv= wine)
