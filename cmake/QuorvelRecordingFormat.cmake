# The recording's format for the tests that are not C++ (the shell scripts,
# the Windows C host): read from the recorder's own definition, so that the
# format is stated once. Sets QUORVEL_RECORDING_BLOCK_BYTES, one second's
# bytes, the size of each block after a recording's 44-byte header.
set(quorvel_format_header ${PROJECT_SOURCE_DIR}/src/recorder/recording_format.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quorvel_format_header})
file(READ ${quorvel_format_header} quorvel_format_text)
string(REGEX MATCH "kRecordingFormat = {[^}]*}" quorvel_format_text "${quorvel_format_text}")
foreach(field channels sample_rate bits_per_sample)
  if(NOT quorvel_format_text MATCHES "\\.${field} = ([0-9]+)")
    message(FATAL_ERROR "${quorvel_format_header}: no ${field} in kRecordingFormat")
  endif()
  set(quorvel_recording_${field} ${CMAKE_MATCH_1})
endforeach()
math(EXPR QUORVEL_RECORDING_BLOCK_BYTES
  "${quorvel_recording_sample_rate} * ${quorvel_recording_channels} * ${quorvel_recording_bits_per_sample} / 8")
