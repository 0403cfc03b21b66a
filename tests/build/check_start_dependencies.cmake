# Fails if a program or library would make the loader do more than it needs
# at every start: an empty entry in a run path (which stands for the current
# folder), ALSA's library among those loaded (it is loaded when recording
# starts), or, with STATIC_CXX_RUNTIME on, the C++ runtime or libgcc loaded
# as shared libraries. With COMMAND, also runs `COMMAND --version` with the
# loader telling which libraries it loads, and fails if ALSA's is one.
# Arguments: -DREADELF=<readelf> -DFILES=<file;...> [-DSTATIC_CXX_RUNTIME=ON]
#            [-DCOMMAND=<wavfilteriir>]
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
    elseif(line MATCHES "\\(NEEDED\\).*\\[(libasound)[^]]*\\]")
      list(APPEND problems "${name}: needs ${CMAKE_MATCH_1} at start")
    elseif(STATIC_CXX_RUNTIME AND line MATCHES "\\(NEEDED\\).*\\[(libstdc\\+\\+|libgcc_s)[^]]*\\]")
      list(APPEND problems "${name}: needs ${CMAKE_MATCH_1} at start")
    endif()
  endforeach()
endforeach()
if(COMMAND)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=libs ${COMMAND} --version
    OUTPUT_QUIET ERROR_VARIABLE loads RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(APPEND problems "${COMMAND} --version failed: ${loads}")
  elseif(NOT loads MATCHES "find library=libc\\.so")
    list(APPEND problems "the loader said nothing of what it loads: ${loads}")
  elseif(loads MATCHES "find library=(libasound[^ ]*)")
    list(APPEND problems "the command's start loads ${CMAKE_MATCH_1}")
  endif()
endif()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "start dependencies:\n  ${text}")
endif()
