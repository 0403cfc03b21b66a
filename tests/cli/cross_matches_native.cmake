# Filters the same files with the command of a cross build, under its
# emulator, and with the command of a native build of this project, and
# fails unless every exit status, message and destination is the same, byte
# for byte. The inputs are the native build's (tests/support/reference_inputs.cmake),
# a missing source, a file given as its own destination, and each file
# written to standard output and read from a pipe. Each call is a new process on both sides, so
# the filter's carried residual starts from zero every time.
# Arguments: -DCOMMAND=<the cross build's command, runnable> -DNATIVE_BUILD= -DWORK=
cmake_minimum_required(VERSION 3.21)
include(${CMAKE_CURRENT_LIST_DIR}/../support/reference_inputs.cmake)
if(NOT inputs)
  return()
endif()
file(MAKE_DIRECTORY ${WORK}/native ${WORK}/target)
# And three minutes of the tones, one header before them: the residual and
# the states carried through some 62000 blocks.
execute_process(COMMAND sh -c
  "{ head -c 44 tones.wav; for i in $(seq 90); do tail -c +45 tones.wav; done; } > three_minutes.wav"
  WORKING_DIRECTORY ${WORK}/inputs RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot make ${WORK}/inputs/three_minutes.wav")
endif()
list(APPEND inputs three_minutes.wav)

# A case is an input's name and its kind: "fresh" (filtered into a new
# file), "stdout" (written to standard output, a file), "pipe" (read from a
# pipe, written to standard output), "self" (a copy given as its own
# destination) or "missing" (no such source).
set(cases)
foreach(input IN LISTS inputs)
  list(APPEND cases "${input}|fresh" "${input}|stdout" "${input}|pipe")
endforeach()
list(APPEND cases "tones.wav|self" "missing.wav|missing")

set(mismatches)
set(compared 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 kind)
  foreach(side native target)
    set(source ${WORK}/inputs/${name})
    set(destination ${WORK}/${side}/${kind}-${name})
    set(output_file ${WORK}/${side}/${kind}-${name}.out)
    if(kind STREQUAL "self")
      file(COPY_FILE ${source} ${destination})
      set(source ${destination})
    endif()
    set(argument ${destination})
    set(feed)
    if(kind STREQUAL "pipe")
      set(feed COMMAND cat ${source})
      set(source -)
    endif()
    if(kind MATCHES "^(stdout|pipe)$")
      set(argument -)
      set(output_file ${destination})
    endif()
    if(side STREQUAL "native")
      set(cli ${native_cli})
    else()
      set(cli ${COMMAND})
    endif()
    execute_process(${feed} COMMAND ${cli} filter ${source} ${argument}
      OUTPUT_FILE ${output_file} ERROR_VARIABLE ${side}_error RESULT_VARIABLE ${side}_status)
    if(argument STREQUAL "-")
      set(${side}_output "")
    else()
      file(READ ${output_file} ${side}_output)
    endif()
    # The messages name the files, which differ only in the side's folder.
    string(REPLACE "${WORK}/${side}/" "" ${side}_error "${${side}_error}")
    set(${side}_destination ${destination})
  endforeach()

  if(NOT native_status STREQUAL target_status)
    list(APPEND mismatches "${name} (${kind}): exit ${target_status}, native ${native_status}")
  endif()
  if(NOT native_output STREQUAL target_output OR NOT native_error STREQUAL target_error)
    list(APPEND mismatches "${name} (${kind}): printed '${target_output}${target_error}', "
                           "native printed '${native_output}${native_error}'")
  endif()
  compare_destinations("${name} (${kind})" ${native_destination} ${target_destination})
  math(EXPR compared "${compared} + 1")
endforeach()

if(mismatches)
  list(JOIN mismatches "\n  " text)
  message(FATAL_ERROR "the cross build's command differs from the native one:\n  ${text}")
endif()
message(STATUS "${compared} cases: exit status, messages and destinations as natively")
