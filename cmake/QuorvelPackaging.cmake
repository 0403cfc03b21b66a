# CPack. The install components, one Debian package each:
#   runtime      the shared library and its soname link
#   development  the header, the unversioned link, the CMake and pkg-config files
#   command      wavfilteriir and its manual page
# `cpack -G DEB` in a Linux build tree makes the three Debian packages;
# `cpack -G ZIP` in a Windows build tree makes one ZIP of both Windows
# builds.
set(QUORVEL_PACKAGE_CONTACT "QuorvelWAVFilterIIR maintainers <maintainers@quorvel.invalid>"
  CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME QuorvelWAVFilterIIR)
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORVEL_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION
  "Low-pass filters 16-bit PCM WAV files bit-exactly in Q30 fixed point (a\n\
second-order low-pass at 20/147 of the sample rate, 6000 Hz at 44100 Hz),\n\
and records the default capture source into 8000 Hz mono WAV files.")
set(CPACK_COMPONENTS_ALL runtime development command)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION})
# Packages and CPack's scratch files go to packages/ in the build tree.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# Debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # One ZIP for both Windows architectures. Each build tree installs its
  # three components into a folder of its own, x64/ or x86/, so that each
  # folder is a whole prefix (bin/, include/, lib/) a host's build can be
  # pointed at. `cpack -G ZIP` in either tree makes the same ZIP; the other
  # architecture's tree must have been built (scripts/package-windows.sh
  # builds both).
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QUORVEL_WINDOWS_X86_BUILD_DIR ${PROJECT_SOURCE_DIR}/build-windows-x86 CACHE PATH
      "The 32-bit Windows build tree whose files the ZIP's x86 folder holds")
    set(quorvel_x64_tree ${PROJECT_BINARY_DIR})
    set(quorvel_x86_tree ${QUORVEL_WINDOWS_X86_BUILD_DIR})
  else()
    set(QUORVEL_WINDOWS_X64_BUILD_DIR ${PROJECT_SOURCE_DIR}/build-windows CACHE PATH
      "The 64-bit Windows build tree whose files the ZIP's x64 folder holds")
    set(quorvel_x64_tree ${QUORVEL_WINDOWS_X64_BUILD_DIR})
    set(quorvel_x86_tree ${PROJECT_BINARY_DIR})
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-windows)
  # Each entry: the tree, its project, one component, the folder in the ZIP.
  set(CPACK_INSTALL_CMAKE_PROJECTS)
  foreach(arch IN ITEMS x64 x86)
    foreach(component IN LISTS CPACK_COMPONENTS_ALL)
      list(APPEND CPACK_INSTALL_CMAKE_PROJECTS
        ${quorvel_${arch}_tree} ${PROJECT_NAME} ${component} /${arch})
    endforeach()
  endforeach()
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/QuorvelWindowsZipTrees.cmake)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends from the binaries' own needs (libc); the
  # command's need of our library is found in the build tree and stated by
  # the component dependency below ...
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
  if(CMAKE_CROSSCOMPILING)
    # CPack would label the packages with the build machine's architecture:
    # Debian's name for the compiler's target instead. The target's
    # libraries are not installed as packages here, so CPack's own run of
    # dpkg-shlibdeps would find the cross compilers' runtimes, which belong
    # to packages of other names: the Depends come from the target's own
    # runtime packages instead, when CPack runs (QuorvelCrossDebDepends.cmake).
    execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine
      OUTPUT_VARIABLE quorvel_target_triple OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND dpkg-architecture -t ${quorvel_target_triple} -qDEB_HOST_ARCH
      OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_QUORVEL_RUNTIME_PACKAGES ${QUORVEL_TARGET_SYSROOT}/debian-packages)
    set(CPACK_QUORVEL_SCRATCH ${PROJECT_BINARY_DIR}/debian-shlibdeps)
    set(CPACK_QUORVEL_PACKAGED_BINARIES ${PROJECT_BINARY_DIR}/quorvel-packaged-binaries.cmake)
    set(quorvel_packaged "set(quorvel_library \"$<TARGET_FILE:quorvelwavfilteriir>\")\n")
    if(TARGET wavfilteriir)
      string(APPEND quorvel_packaged "set(quorvel_command \"$<TARGET_FILE:wavfilteriir>\")\n")
    endif()
    file(GENERATE OUTPUT ${CPACK_QUORVEL_PACKAGED_BINARIES} CONTENT "${quorvel_packaged}")
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/QuorvelCrossDebDepends.cmake)
  endif()
  # ... as are the others between the three packages.
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  # A shlibs file for the one package with a shared object, so that packages
  # built against it depend on it; and the ldconfig trigger in place of the
  # scripts CPack would give it (cmake/QuorvelDebTrigger.cmake).
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libquorvelwavfilteriir${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/QuorvelDebTrigger.cmake
    ${PROJECT_BINARY_DIR}/QuorvelDebTrigger.cmake @ONLY)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/QuorvelDebTrigger.cmake)
  # The recorder loads ALSA's library when it first opens the device, so no
  # binary names it as a need; 1.0.27 has every function it calls.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libasound2 (>= 1.0.27)")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquorvelwavfilteriir-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)

  set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME wavfilteriir)
  set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION sound)

  # Each package's own one-line summary, then the common text. (With no
  # project-wide summary CPack puts none before a component's description.)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "Q30 fixed-point low-pass filter for 16-bit WAV files - library\n${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "Q30 fixed-point low-pass filter for 16-bit WAV files - development files\n\
The header, the CMake package and the pkg-config file for building against\n\
libquorvelwavfilteriir.")
  set(CPACK_DEBIAN_COMMAND_DESCRIPTION
    "low-pass filter and record 16-bit WAV files from the command line\n\
wavfilteriir filters a WAV file, a pipe or standard input, and records the\n\
default capture source, with the library's Q30 fixed-point low-pass.")
  # The changelog (cmake/debian/changelog, whose latest entry must be this
  # version), compressed without a time stamp as Debian's tools do it.
  set(quorvel_changelog ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
  file(STRINGS ${quorvel_changelog} quorvel_changelog_top LIMIT_COUNT 1)
  if(NOT quorvel_changelog_top MATCHES "^quorvelwavfilteriir \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "${quorvel_changelog} does not begin with version ${PROJECT_VERSION}: "
                        "add its entry there")
  endif()
  find_program(QUORVEL_GZIP gzip REQUIRED)
  set(quorvel_changelog_gz ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${quorvel_changelog_gz}
    COMMAND ${QUORVEL_GZIP} -9 -n -c ${quorvel_changelog} > ${quorvel_changelog_gz}
    DEPENDS ${quorvel_changelog}
    VERBATIM)
  add_custom_target(quorvel_changelog ALL DEPENDS ${quorvel_changelog_gz})
  # The licence as each package's copyright file, where Debian looks for it.
  foreach(component IN ITEMS RUNTIME DEVELOPMENT COMMAND)
    string(TOLOWER ${component} install_component)
    set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${component}_PACKAGE_NAME})
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
      DESTINATION ${doc_dir}
      RENAME copyright
      COMPONENT ${install_component})
    install(FILES ${quorvel_changelog_gz} DESTINATION ${doc_dir} COMPONENT ${install_component})
  endforeach()
else()
  # No package is configured for other systems.
  return()
endif()

include(CPack)

cpack_add_component(runtime
  DISPLAY_NAME "Library"
  DESCRIPTION "The QuorvelWAVFilterIIR shared library")
cpack_add_component(development
  DISPLAY_NAME "Development files"
  DESCRIPTION "Header, CMake package and pkg-config file for building against the library"
  DEPENDS runtime)
cpack_add_component(command
  DISPLAY_NAME "Command"
  DESCRIPTION "The wavfilteriir command and its manual page"
  DEPENDS runtime)
