# What `cmake --install` adds for the library: the library and its header,
# the CMake package (targets, config and version files) and the pkg-config
# file, and on Windows the DLL's .def file. The command's rules are its own
# (cli/).
include(CMakePackageConfigHelpers)

# The versioned file and its soname link are the runtime; the unversioned
# link and the header are for building against it.
install(TARGETS quorvelwavfilteriir EXPORT QuorvelWAVFilterIIRTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime
    NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT development)

set(quorvel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/QuorvelWAVFilterIIR)

install(EXPORT QuorvelWAVFilterIIRTargets
  NAMESPACE QuorvelWAVFilterIIR::
  DESTINATION ${quorvel_cmake_dir}
  COMPONENT development)

configure_package_config_file(cmake/QuorvelWAVFilterIIRConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuorvelWAVFilterIIRConfig.cmake
  INSTALL_DESTINATION ${quorvel_cmake_dir})
# 1.x releases keep the ABI of 1.0: the soname changes with the major only.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvelWAVFilterIIRConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/QuorvelWAVFilterIIRConfig.cmake
  ${PROJECT_BINARY_DIR}/QuorvelWAVFilterIIRConfigVersion.cmake
  DESTINATION ${quorvel_cmake_dir}
  COMPONENT development)

# pkg-config has no notion of relocation except ${pcfiledir}; the paths from
# the .pc file's folder to the prefix and from the prefix to the library and
# header are fixed at configure time, the prefix itself only at install time.
set(pc_dir ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_to_prefix ${pc_dir} ${CMAKE_INSTALL_PREFIX})
file(RELATIVE_PATH prefix_to_libdir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH prefix_to_includedir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
# The name -l takes is the library file's (QuorvelWAVFilterIIR.lib on
# Windows, where a cross linker on a case-sensitive file system needs it).
get_target_property(pc_library quorvelwavfilteriir OUTPUT_NAME)
if(NOT pc_library)
  set(pc_library quorvelwavfilteriir)
endif()
set(pc_comment "# Paths are relative to this file, so the tree can be installed under any prefix.")
set(pc_prefix "\${pcfiledir}/${pc_to_prefix}")
configure_file(cmake/quorvelwavfilteriir.pc.in ${PROJECT_BINARY_DIR}/quorvelwavfilteriir.pc @ONLY)
# Installed into /usr (Debian's packages), the usual form instead: prefix=/usr
# and the folders under it, so that pkg-config leaves out the flags that name
# the system's own folders (--cflags prints nothing).
set(pc_comment "# The system's prefix: pkg-config leaves out the flags that name its folders.")
set(pc_prefix /usr)
configure_file(cmake/quorvelwavfilteriir.pc.in ${PROJECT_BINARY_DIR}/pkgconfig-usr/quorvelwavfilteriir.pc
  @ONLY)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(pc_install_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(pc_install_dir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
# The prefix is known only when installing (`cmake --install --prefix`,
# CPack's /usr), so the file is chosen then.
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/?\$\")
    set(quorvel_pc \"${PROJECT_BINARY_DIR}/pkgconfig-usr/quorvelwavfilteriir.pc\")
  else()
    set(quorvel_pc \"${PROJECT_BINARY_DIR}/quorvelwavfilteriir.pc\")
  endif()
  file(INSTALL DESTINATION \"${pc_install_dir}\" TYPE FILE FILES \"\${quorvel_pc}\")
  " COMPONENT development)

if(WIN32)
  # The .def the DLL was linked with (its exports and their ordinals), beside
  # the import library, under one name for both architectures: a toolchain
  # that cannot read our import library makes its own from it.
  get_target_property(dll_sources quorvelwavfilteriir SOURCES)
  list(FILTER dll_sources INCLUDE REGEX "\\.def$")
  install(FILES ${dll_sources}
    DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RENAME QuorvelWAVFilterIIR.def
    COMPONENT development)
  # The licence at the top of each architecture's folder of the ZIP, and a
  # README in Windows' line ends that says what the folder holds and how a
  # host uses it; its import-library commands are the .def's own.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT runtime)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(quorvel_readme_arch x64)
  else()
    set(quorvel_readme_arch x86)
  endif()
  file(STRINGS ${dll_sources} quorvel_readme_def_commands REGEX "^;   ")
  list(TRANSFORM quorvel_readme_def_commands REPLACE "^;" "")
  list(JOIN quorvel_readme_def_commands "\r\n" quorvel_readme_def_commands)
  configure_file(cmake/QuorvelWindowsReadme.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY
    NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT runtime)
endif()
