# What each platform supplies, in one place: its services under src/platform/
# (file names, files, the process), its capture backend under src/recorder/,
# the command's own under cli/ (the command line, the standard streams, what
# stops a recording, reading a recording as it grows), and the tests'
# fixtures under tests/support/, with the system libraries each links. Each
# folder's CMakeLists.txt includes this file and takes its own lists, whose
# paths are relative to that folder. A new platform adds its files here.
if(WIN32)
  set(quorvel_platform_sources
    platform/native_path_win32.cpp platform/file_streams_win32.cpp platform/process_win32.cpp)
  set(quorvel_recorder_platform_sources recorder/wavein_capture_stream.cpp)
  set(quorvel_recorder_platform_libraries winmm)
  set(quorvel_recorder_platform_includes)

  set(quorvel_cli_platform_sources
    command_line_win32.cpp standard_streams_win32.cpp system_reason_win32.cpp
    record_stop_win32.cpp recording_reader_win32.cpp recording_cut_win32.cpp
    record_failure_win32.cpp recording_relay_win32.cpp)
  set(quorvel_cli_platform_libraries shell32)

  # A fresh process is the test program run again for the current test.
  set(quorvel_test_support_platform_sources
    support/fresh_process_win32.cpp support/served_pipe_win32.cpp)
  set(quorvel_test_support_platform_libraries GTest::gtest shell32)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_package(Threads REQUIRED)
  find_package(ALSA REQUIRED)
  set(quorvel_platform_sources
    platform/native_path_linux.cpp platform/file_streams_linux.cpp platform/process_linux.cpp
    platform/sigpipe_guard_linux.cpp)
  # ALSA's headers only: its library is loaded when a recording first opens
  # the device (recorder/alsa_loader.cpp), so that a process that does not
  # record never loads it.
  set(quorvel_recorder_platform_sources recorder/alsa_capture_stream.cpp
    recorder/alsa_loader.cpp)
  set(quorvel_recorder_platform_libraries ${CMAKE_DL_LIBS})
  set(quorvel_recorder_platform_includes ${ALSA_INCLUDE_DIRS})

  set(quorvel_cli_platform_sources
    command_line_linux.cpp utf8_args.cpp standard_streams_linux.cpp stream_relay_linux.cpp
    system_reason_linux.cpp record_stop_linux.cpp recording_reader_linux.cpp
    recording_cut_linux.cpp record_failure_linux.cpp recording_relay_linux.cpp)
  set(quorvel_cli_platform_libraries Threads::Threads ${CMAKE_DL_LIBS})

  # A fresh process is a forked child.
  set(quorvel_test_support_platform_sources support/fresh_process_linux.cpp)
  set(quorvel_test_support_platform_libraries)
else()
  message(FATAL_ERROR "No platform files for ${CMAKE_SYSTEM_NAME} (cmake/QuorvelPlatformSources.cmake)")
endif()
