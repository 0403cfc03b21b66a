# Filters the same files through the Windows DLL, called by ordinal from
# ordinal_host under wine, and through the Linux library, called from its
# command-line host, and fails unless every result code, "Samples=" line and
# destination is the same, byte for byte. The inputs are the fuzz seed corpus
# (valid files and every kind of bad header) and a two-second tone file, both
# made by the Linux build's generators, a missing source, and a file given as
# its own destination. Each call runs in a new process on both sides, so the
# filter's carried residual starts from zero every time.
# Arguments: -DHOST=<emulator;ordinal_host> -DDLL= -DLINUX_BUILD= -DWORK=
set(NATIVE_BUILD ${LINUX_BUILD})
include(${CMAKE_CURRENT_LIST_DIR}/../support/reference_inputs.cmake)
if(NOT inputs)
  return()
endif()
set(cli ${native_cli})

# Wine's drive Z: is the Unix root.
function(windows_path out path)
  string(REPLACE "/" "\\" path "Z:${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${WORK}/linux ${WORK}/windows)

# A case is an input's name and its kind: "fresh" (filtered into a new
# file), "self" (a copy given as its own destination) or "missing" (no such
# source).
set(cases)
foreach(input IN LISTS inputs)
  list(APPEND cases "${input}|fresh")
endforeach()
list(APPEND cases "tones.wav|self" "missing.wav|missing")

set(mismatches)
set(compared 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 kind)
  foreach(side linux windows)
    set(${side}_source ${WORK}/inputs/${name})
    set(${side}_destination ${WORK}/${side}/${kind}-${name})
    if(kind STREQUAL "self")
      file(COPY_FILE ${WORK}/inputs/${name} ${${side}_destination})
      set(${side}_source ${${side}_destination})
    endif()
  endforeach()

  execute_process(COMMAND ${cli} filter ${linux_source} ${linux_destination}
    OUTPUT_VARIABLE linux_output ERROR_VARIABLE linux_error RESULT_VARIABLE status)
  if(status EQUAL 0)
    set(linux_result 999)
  elseif(linux_error MATCHES "\\((-?[0-9]+)\\)\n$")
    set(linux_result ${CMAKE_MATCH_1})
  else()
    message(FATAL_ERROR "${name}: the Linux host gave no result code: ${linux_error}")
  endif()

  windows_path(dll ${DLL})
  windows_path(source ${windows_source})
  windows_path(destination ${windows_destination})
  # Into files, not pipes: a wineserver started by this call inherits the
  # pipes and holds them open for seconds after the program has exited.
  execute_process(COMMAND ${HOST} ${dll} ${source} ${destination}
    OUTPUT_FILE ${WORK}/stdout ERROR_FILE ${WORK}/stderr RESULT_VARIABLE status)
  file(READ ${WORK}/stdout windows_output)
  file(READ ${WORK}/stderr windows_error)
  string(REPLACE "\r\n" "\n" windows_output "${windows_output}")
  if(NOT status EQUAL 0 OR NOT windows_output MATCHES "(^|\n)WAVFilterIIR=(-?[0-9]+)\n$")
    message(FATAL_ERROR "${name}: ordinal_host failed (${status}): ${windows_output}${windows_error}")
  endif()
  set(windows_result ${CMAKE_MATCH_2})
  string(REGEX REPLACE "WAVFilterIIR=-?[0-9]+\n$" "" windows_output "${windows_output}")

  if(NOT linux_result EQUAL windows_result)
    list(APPEND mismatches "${name} (${kind}): result ${windows_result}, Linux ${linux_result}")
  endif()
  if(NOT linux_output STREQUAL windows_output)
    list(APPEND mismatches
      "${name} (${kind}): printed '${windows_output}', Linux printed '${linux_output}'")
  endif()
  compare_destinations("${name} (${kind})" ${linux_destination} ${windows_destination})
  math(EXPR compared "${compared} + 1")
endforeach()

if(mismatches)
  list(JOIN mismatches "\n  " text)
  message(FATAL_ERROR "the Windows DLL differs from the Linux library:\n  ${text}")
endif()
message(STATUS "${compared} files: results, output and destinations as on Linux")
