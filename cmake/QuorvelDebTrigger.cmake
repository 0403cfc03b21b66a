# Run by CPack after it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS).
# CPack gives a package with a shared library in /usr/lib postinst and
# postrm scripts that call ldconfig; Debian asks for the ldconfig trigger
# instead, which dpkg runs once for a whole transaction. The library's
# package is unpacked and built again without those two scripts and with
# the trigger (cmake/debian/triggers). Its file times are kept, and the new
# control file takes the time of the others, so two builds stay identical.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  if(NOT name MATCHES "^@CPACK_DEBIAN_RUNTIME_PACKAGE_NAME@_.*\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  file(COPY "@PROJECT_SOURCE_DIR@/cmake/debian/triggers" DESTINATION "${tree}/DEBIAN"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND touch -r "${tree}/DEBIAN/control" "${tree}/DEBIAN/triggers"
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${package}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
