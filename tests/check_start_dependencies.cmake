# Fails if a program or library would make the loader search more than it
# needs at every start: an empty entry in a run path (which stands for the
# current folder), or, with STATIC_CXX_RUNTIME on, the C++ runtime or libgcc
# loaded as shared libraries.
# Arguments: -DREADELF=<readelf> -DFILES=<file;...> [-DSTATIC_CXX_RUNTIME=ON]
cmake_minimum_required(VERSION 3.21)
set(problems)
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} failed on ${file}")
  endif()
  get_filename_component(name ${file} NAME)
  string(REGEX MATCHALL "[^\n]+" lines "${dynamic}")
  foreach(line IN LISTS lines)
    if(line MATCHES "\\((RPATH|RUNPATH)\\)[^[]*\\[(.*)\\]$")
      set(path "${CMAKE_MATCH_2}")
      if(path STREQUAL "" OR path MATCHES "^:|::|:$")
        list(APPEND problems "${name}: ${CMAKE_MATCH_1} [${path}] has an empty entry")
      endif()
    elseif(STATIC_CXX_RUNTIME AND line MATCHES "\\(NEEDED\\).*\\[(libstdc\\+\\+|libgcc_s)[^]]*\\]")
      list(APPEND problems "${name}: needs ${CMAKE_MATCH_1} at start")
    endif()
  endforeach()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "start dependencies:\n  ${text}")
endif()
