# Read by CPack before it makes the Windows ZIP: each build tree the ZIP
# names must be built, or CPack's own error says only that packaging failed.
set(quorvel_trees ${CPACK_INSTALL_CMAKE_PROJECTS})
list(LENGTH quorvel_trees quorvel_length)
math(EXPR quorvel_last "${quorvel_length} - 1")
# Four items an entry: the tree comes first.
foreach(quorvel_index RANGE 0 ${quorvel_last} 4)
  list(GET quorvel_trees ${quorvel_index} quorvel_tree)
  if(NOT EXISTS ${quorvel_tree}/cmake_install.cmake
     OR NOT EXISTS ${quorvel_tree}/bin/QuorvelWAVFilterIIR.dll)
    message(FATAL_ERROR "${quorvel_tree} holds no Windows build for the ZIP: build "
      "both Windows presets first (scripts/package-windows.sh does)")
  endif()
endforeach()
