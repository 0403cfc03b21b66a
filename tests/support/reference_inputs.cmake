# For the scripts that compare another build's filter with a native Linux
# build's (NATIVE_BUILD): the native command in native_cli, and the inputs
# made by that build's generators in ${WORK}/inputs, the fuzz seed corpus
# (valid files and every kind of bad header) and a two-second tone file,
# named in `inputs`. Without the native build, says so and leaves `inputs`
# empty, which the test takes as a skip. Makes ${WORK} anew. And
# compare_destinations() for the comparisons of each case's results.

# Appends to `mismatches` when a case's two destinations differ, or only one
# of them exists.
function(compare_destinations label first second)
  if(EXISTS ${first} AND EXISTS ${second})
    file(SHA256 ${first} first_hash)
    file(SHA256 ${second} second_hash)
    if(NOT first_hash STREQUAL second_hash)
      list(APPEND mismatches "${label}: destinations differ")
    endif()
  elseif(EXISTS ${first} OR EXISTS ${second})
    list(APPEND mismatches "${label}: destination exists on one side only")
  endif()
  set(mismatches "${mismatches}" PARENT_SCOPE)
endfunction()

set(native_cli ${NATIVE_BUILD}/cli/wavfilteriir)
set(inputs)
set(probe ${NATIVE_BUILD}/tools/wavprobe)
set(seed_maker ${NATIVE_BUILD}/fuzz/make_seed_corpus)
foreach(tool IN ITEMS ${native_cli} ${probe} ${seed_maker})
  if(NOT EXISTS ${tool})
    message("no native reference build: ${tool} is missing "
            "(cmake --preset default && cmake --build --preset default)")
    return()
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/inputs)
execute_process(COMMAND ${seed_maker} ${WORK}/inputs OUTPUT_QUIET RESULT_VARIABLE status)
execute_process(COMMAND ${probe} generate ${WORK}/inputs/tones.wav OUTPUT_QUIET
  RESULT_VARIABLE probe_status)
if(NOT status EQUAL 0 OR NOT probe_status EQUAL 0)
  message(FATAL_ERROR "cannot make the input files in ${WORK}/inputs")
endif()
file(GLOB inputs RELATIVE ${WORK}/inputs ${WORK}/inputs/*.wav)
list(SORT inputs)
