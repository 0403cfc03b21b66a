# Shared by the Linux cross toolchain files, which set quorvel_cross_triple
# and quorvel_cross_debian_arch: Debian's cross compilers, with their C
# library under /usr/<triple>, and the built programs run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${quorvel_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${quorvel_cross_triple}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${quorvel_cross_triple})

# The target's ALSA, with its pulse plugin and the libraries that loads, is
# not part of the cross compilers' packages: it comes from the
# distribution's own packages for that architecture, unpacked into the build
# folder (scripts/arm-sysroot.sh), so the machine needs neither a foreign
# architecture nor the multiarch C library those packages would bring in
# beside the cross compilers' own. Try-compiles read this file again from a
# scratch folder and need none of it.
get_property(quorvel_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT quorvel_in_try_compile)
  set(QUORVEL_TARGET_SYSROOT ${CMAKE_BINARY_DIR}/sysroot)
  set(quorvel_target_lib ${QUORVEL_TARGET_SYSROOT}/usr/lib/${quorvel_cross_triple})
  if(NOT EXISTS ${QUORVEL_TARGET_SYSROOT}/usr/include/alsa/asoundlib.h OR
     NOT EXISTS ${quorvel_target_lib}/alsa-lib/libasound_module_pcm_pulse.so OR
     NOT EXISTS ${QUORVEL_TARGET_SYSROOT}/debian-packages/libstdc++6/DEBIAN/symbols)
    execute_process(
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/arm-sysroot.sh
              ${quorvel_cross_debian_arch} ${QUORVEL_TARGET_SYSROOT}
      RESULT_VARIABLE quorvel_sysroot_status)
    if(NOT quorvel_sysroot_status EQUAL 0)
      # CMake's own complaint about the build program that follows this is
      # a consequence, not the cause: the script's message above names it.
      message(FATAL_ERROR "cannot unpack the ${quorvel_cross_debian_arch} ALSA packages "
                          "into ${QUORVEL_TARGET_SYSROOT} (scripts/arm-sysroot.sh says why above)")
    endif()
  endif()
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${quorvel_cross_triple} ${QUORVEL_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cross compilers' loader and C library, never a multiarch copy beside
# them: mixing the two makes every thread start spin under qemu. The
# unpacked libraries follow on the library path (PulseAudio's private one
# too), and ALSA loads its plugins from the unpacked folder.
set(CMAKE_CROSSCOMPILING_EMULATOR ${quorvel_cross_qemu} -L /usr/${quorvel_cross_triple}
  -E LD_LIBRARY_PATH=/usr/${quorvel_cross_triple}/lib:${quorvel_target_lib}:${QUORVEL_TARGET_SYSROOT}/lib/${quorvel_cross_triple}:${quorvel_target_lib}/pulseaudio
  -E ALSA_PLUGIN_DIR=${quorvel_target_lib}/alsa-lib)
