# What `cmake --install` adds beside the library and the command: the CMake
# package (targets, config and version files) and the pkg-config file, both
# in the development component, and on Windows the DLL's .def file.
include(CMakePackageConfigHelpers)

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
configure_file(cmake/quorvelwavfilteriir.pc.in ${PROJECT_BINARY_DIR}/quorvelwavfilteriir.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvelwavfilteriir.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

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
  # The licence at the top of each architecture's folder of the ZIP.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT runtime)
endif()

if(UNIX AND NOT APPLE)
  # An installed command finds the library beside its own prefix (the
  # relative run path), so that one installed into ~/.local or /opt starts
  # without LD_LIBRARY_PATH; installed where the loader looks anyway (/usr,
  # as Debian's packages are) it carries none. The prefix is only known when
  # installing (`cmake --install --prefix`, CPack's /usr), so the run path is
  # set then.
  #
  # The build tree's command runs with the library's build folder as its run
  # path. CMake's own rewrite at install would leave an empty last entry in
  # the build tree's run path (its room for the rewrite), and an empty entry
  # makes every start look for each library in the current folder first; so
  # the command is linked with the run path it is given here, padded with
  # "/." steps to the length of the installed one, and the install rewrites
  # it in place.
  file(RELATIVE_PATH quorvel_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set(quorvel_install_run_path "$ORIGIN/${quorvel_bin_to_lib}")
  get_target_property(quorvel_build_run_path quorvelwavfilteriir LIBRARY_OUTPUT_DIRECTORY)
  if(NOT quorvel_build_run_path)
    get_target_property(quorvel_build_run_path quorvelwavfilteriir BINARY_DIR)
  endif()
  string(LENGTH "${quorvel_install_run_path}" quorvel_install_length)
  string(LENGTH "${quorvel_build_run_path}" quorvel_build_length)
  while(quorvel_build_length LESS quorvel_install_length)
    string(APPEND quorvel_build_run_path "/.")
    math(EXPR quorvel_build_length "${quorvel_build_length} + 2")
  endwhile()
  set_target_properties(wavfilteriir PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${quorvel_build_run_path}")
  set(quorvel_system_libdirs
    ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES}
    ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
  list(REMOVE_DUPLICATES quorvel_system_libdirs)
  set(quorvel_set_run_path [=[
    set(system_libdirs "@quorvel_system_libdirs@")
    # (Names of its own: the install script compares component names, such
    # as "command", with variables of the same name.)
    set(quorvel_command "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@/$<TARGET_FILE_NAME:wavfilteriir>")
    get_filename_component(libdir "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_LIBDIR@" ABSOLUTE)
    list(FIND system_libdirs "${libdir}" system)
    if(NOT system EQUAL -1)
      file(RPATH_REMOVE FILE "${quorvel_command}")
    else()
      file(RPATH_CHANGE FILE "${quorvel_command}"
        OLD_RPATH "@quorvel_build_run_path@" NEW_RPATH "@quorvel_install_run_path@")
    endif()
  ]=])
  string(CONFIGURE "${quorvel_set_run_path}" quorvel_set_run_path @ONLY)
  install(CODE "${quorvel_set_run_path}" COMPONENT command)
endif()
