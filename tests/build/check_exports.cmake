# Fails unless the library's dynamic symbol table defines exactly the three
# exported functions, each as the default version of the one version node,
# and that node itself.
execute_process(COMMAND nm -D --defined-only --with-symbol-versions ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(found)
foreach(line IN LISTS lines)
  # "ADDRESS TYPE NAME": keep the type with the name, so the node is told
  # apart from a function that merely has its name.
  if(line MATCHES "^[0-9a-fA-F]+ (.+)$")
    list(APPEND found "${CMAKE_MATCH_1}")
  else()
    list(APPEND found "${line}")
  endif()
endforeach()
list(SORT found)
set(node QUORVELWAVFILTERIIR_1.0)
set(expected
  "A ${node}"
  "T SoundRecorderStart@@${node}"
  "T SoundRecorderStop@@${node}"
  "T WAVFilterIIR@@${node}")
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}; expected: ${expected}")
endif()
