# Fails unless the DLL is the module a Windows host expects: its export table
# names it QUORVELWAVFILTERIIR.dll and holds exactly WAVFilterIIR,
# SoundRecorderStart and SoundRecorderStop at ordinals 1, 2 and 3 (plain
# names on 32-bit x86 too), it imports only system DLLs, and it carries the
# version block. Arguments: -DDLL= -DOBJDUMP= -DWINDRES=
set(failures)
macro(fail)
  string(JOIN "" text ${ARGN})
  list(APPEND failures "${text}")
endmacro()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

# The export directory: its module name, ordinal base, address table (a
# line per ordinal) and name table ("[index] name", the index into the
# address table, so a name's ordinal is its index plus the base). Since
# binutils 2.44 both tables have a line of column titles and each name
# entry reads "[index] +base[ordinal] hint name"; rows start with "[".
if(NOT dump MATCHES "\nName[ \t]+[0-9a-fA-F]+ ([^\n]*)\n")
  message(FATAL_ERROR "no export table in ${DLL}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL "QUORVELWAVFILTERIIR.dll")
  fail("module name in the export table: '${CMAKE_MATCH_1}', expected QUORVELWAVFILTERIIR.dll")
endif()
if(NOT dump MATCHES "\nOrdinal Base[ \t]+([0-9]+)\n")
  message(FATAL_ERROR "no ordinal base in the export table of ${DLL}")
endif()
set(base ${CMAKE_MATCH_1})

if(NOT dump MATCHES "\nExport Address Table -- Ordinal Base [0-9]+\n((\t[^\n]*\n)*)")
  message(FATAL_ERROR "no export address table in ${DLL}")
endif()
string(REGEX MATCHALL "\t\\[[^\n]+" addresses "${CMAKE_MATCH_1}")
list(LENGTH addresses address_count)
if(NOT address_count EQUAL 3)
  fail("${address_count} exported addresses, expected 3: ${addresses}")
endif()
foreach(address IN LISTS addresses)
  if(NOT address MATCHES "Export RVA$")
    fail("not a function of the DLL's own: ${address}")
  endif()
endforeach()

if(NOT dump MATCHES "\n\\[Ordinal/Name Pointer\\] Table[^\n]*\n((\t[^\n]*\n)*)")
  message(FATAL_ERROR "no export name table in ${DLL}")
endif()
string(REGEX MATCHALL "\t\\[[^\n]+" entries "${CMAKE_MATCH_1}")
set(named)
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^\t\\[ *([0-9]+)\\] (\\+base\\[ *([0-9]+)\\] +[0-9a-fA-F]+ )?([^ ].*)$")
    fail("unreadable export name entry: ${entry}")
    continue()
  endif()
  math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
  if(CMAKE_MATCH_2 AND NOT CMAKE_MATCH_3 EQUAL ordinal)
    fail("export name entry with ordinal ${CMAKE_MATCH_3}, not index + base: ${entry}")
  endif()
  list(APPEND named "${ordinal} ${CMAKE_MATCH_4}")
endforeach()
list(SORT named)
set(expected_named "1 WAVFilterIIR" "2 SoundRecorderStart" "3 SoundRecorderStop")
list(JOIN named ", " named_text)
if(NOT named STREQUAL expected_named)
  fail("exports ${named_text} (expected 1 WAVFilterIIR, 2 SoundRecorderStart, 3 SoundRecorderStop)")
endif()

# Imports: the system's DLLs only, none of the cross compiler's runtime.
string(REGEX MATCHALL "\tDLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
  fail("no imports found; the dump's format may have changed")
endif()
set(imported)
foreach(import IN LISTS imports)
  string(REGEX REPLACE "^\tDLL Name: " "" dll "${import}")
  list(APPEND imported ${dll})
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^(kernel32|winmm|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\\.dll$")
    fail("imports ${dll}, not a system DLL")
  endif()
endforeach()

# One resource, the version block in US English (type 16, id 1, 0x409).
string(REGEX MATCHALL "Entry: ID: 0x[0-9a-fA-F]+" ids "${dump}")
if(NOT ids STREQUAL "Entry: ID: 0x000010;Entry: ID: 0x000001;Entry: ID: 0x000409")
  fail("resource directory entries: '${ids}', expected the version block alone")
endif()
execute_process(COMMAND ${WINDRES} --input ${DLL} --output-format rc
  OUTPUT_VARIABLE rc RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  fail("${WINDRES} cannot read the resources of ${DLL}")
endif()
foreach(line
    "FILEVERSION 1, 0, 0, 1"
    "PRODUCTVERSION 1, 0, 0, 1"
    "FILETYPE 0x2"
    "BLOCK \"040904B0\""
    "VALUE \"CompanyName\", \"Quorvel\""
    "VALUE \"FileDescription\", \"QuorvelWAVFilterIIR DLL\""
    "VALUE \"FileVersion\", \"1, 0, 0, 1\""
    "VALUE \"InternalName\", \"QuorvelWAVFilterIIR\""
    "VALUE \"LegalCopyright\", \"Copyright (c) The QuorvelWAVFilterIIR developers\""
    "VALUE \"OriginalFilename\", \"QuorvelWAVFilterIIR.DLL\""
    "VALUE \"ProductName\", \"QuorvelWAVFilterIIR Dynamic Link Library\""
    "VALUE \"ProductVersion\", \"1, 0, 0, 1\""
    "VALUE \"Translation\", 0x409, 1200")
  string(FIND "${rc}" "${line}" at)
  if(at EQUAL -1)
    fail("version block lacks: ${line}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
list(JOIN imported ", " imported_text)
message(STATUS "${DLL}: exports ${named_text}; imports ${imported_text}; version 1.0.0.1")
