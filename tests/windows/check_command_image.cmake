# Fails unless wavfilteriir.exe carries its resources: the version block of
# a program (with its maker and copyright) and a manifest that runs it as
# the invoking user and declares it long-path aware, which Windows needs
# before it lets a program open a path past MAX_PATH without \\?\.
# Arguments: -DEXE= -DOBJDUMP= -DWINDRES=
set(failures)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed")
endif()
# Two resources in US English: the version block (type 16) and the
# manifest (type 24), each with id 1.
string(REGEX MATCHALL "Entry: ID: 0x[0-9a-fA-F]+" ids "${dump}")
set(expected_ids "Entry: ID: 0x000010;Entry: ID: 0x000001;Entry: ID: 0x000409"
  "Entry: ID: 0x000018;Entry: ID: 0x000001;Entry: ID: 0x000409")
if(NOT ids STREQUAL "${expected_ids}")
  list(APPEND failures "resource directory entries: '${ids}', expected the version block and the manifest")
endif()

execute_process(COMMAND ${WINDRES} --input ${EXE} --output-format rc
  OUTPUT_VARIABLE rc RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${WINDRES} cannot read the resources of ${EXE}")
endif()
foreach(line
    "FILEVERSION 1, 0, 0, 1"
    "PRODUCTVERSION 1, 0, 0, 1"
    "FILETYPE 0x1"
    "BLOCK \"040904B0\""
    "VALUE \"CompanyName\", \"Quorvel\""
    "VALUE \"FileVersion\", \"1, 0, 0, 1\""
    "VALUE \"InternalName\", \"wavfilteriir\""
    "VALUE \"LegalCopyright\", \"Copyright (c) The QuorvelWAVFilterIIR developers\""
    "VALUE \"OriginalFilename\", \"wavfilteriir.exe\""
    "VALUE \"ProductVersion\", \"1, 0, 0, 1\""
    "VALUE \"Translation\", 0x409, 1200"
    "1 24 /* RT_MANIFEST */"
    "requestedExecutionLevel level=\"\"asInvoker\"\""
    "<longPathAware xmlns=\"\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\"\">true</longPathAware>")
  string(FIND "${rc}" "${line}" at)
  if(at EQUAL -1)
    list(APPEND failures "resources lack: ${line}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${EXE}:\n  ${text}")
endif()
message(STATUS "${EXE}: version 1.0.0.1, long-path-aware manifest")
