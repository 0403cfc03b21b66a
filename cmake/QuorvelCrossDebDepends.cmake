# Read by CPack before it makes a cross build's Debian packages: what the
# library and the command need of the target's system, as dpkg-shlibdeps
# finds it for the target's architecture (its objdump, its multiarch
# folders) in the target's own runtime packages, which scripts/arm-sysroot.sh
# unpacked with their symbols files. The machine's packages cannot say it:
# the cross compilers' runtimes belong to packages of other names.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
include(${CPACK_QUORVEL_PACKAGED_BINARIES})
set(quorvel_search)
foreach(quorvel_package IN ITEMS libc6 libgcc-s1 libstdc++6)
  set(quorvel_unpacked ${CPACK_QUORVEL_RUNTIME_PACKAGES}/${quorvel_package})
  if(NOT EXISTS ${quorvel_unpacked}/DEBIAN/shlibs)
    message(FATAL_ERROR "${quorvel_unpacked} holds no unpacked ${quorvel_package}: configure "
      "the build tree again, which runs scripts/arm-sysroot.sh")
  endif()
  list(APPEND quorvel_search -S${quorvel_unpacked})
endforeach()
# dpkg-shlibdeps reads debian/control in the folder it runs in.
set(quorvel_scratch ${CPACK_QUORVEL_SCRATCH})
file(WRITE ${quorvel_scratch}/debian/control "Source: quorvel\n\nPackage: quorvel\nArchitecture: any\n")

# The Depends line for binaries; our own library (found beside the
# command's build) is no package of the system's and is left out.
function(quorvel_system_depends out)
  get_filename_component(own_libraries ${quorvel_library} DIRECTORY)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
            dpkg-shlibdeps -O --ignore-missing-info --warnings=0 ${quorvel_search}
            -l${own_libraries} ${ARGN}
    WORKING_DIRECTORY ${quorvel_scratch}
    OUTPUT_VARIABLE depends ERROR_VARIABLE errors RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT depends MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps for ${ARGN}: ${errors}${depends}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

quorvel_system_depends(quorvel_library_depends ${quorvel_library})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${quorvel_library_depends}, ${CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS}")
if(quorvel_command)
  quorvel_system_depends(quorvel_command_depends ${quorvel_command})
  set(CPACK_DEBIAN_COMMAND_PACKAGE_DEPENDS "${quorvel_command_depends}")
endif()
