# On a 32-bit target, fails if a program or library takes any of the C
# library's file or time interfaces in their 32-bit form: every target is
# compiled for 64-bit file offsets and time, under which the C library's
# headers name the 64-bit forms (fstat64, __lseek64, __clock_gettime64,
# ...) instead. One 32-bit call fails on files past 2 GiB (EOVERFLOW) or on
# times past 2038.
# Arguments: -DNM=<nm> -DPROGRAMS=<file;...>
cmake_minimum_required(VERSION 3.21)
set(thirty_two_bit_forms
  open openat creat fopen freopen tmpfile mkstemp mkostemp
  lseek llseek fseeko ftello fgetpos fsetpos pread pwrite preadv pwritev
  stat fstat lstat fstatat __xstat __fxstat __lxstat __fxstatat
  truncate ftruncate fallocate posix_fallocate posix_fadvise mmap lockf
  statfs fstatfs statvfs fstatvfs readdir readdir_r scandir alphasort
  getrlimit setrlimit sendfile glob globfree
  time gettimeofday clock_gettime clock_nanosleep nanosleep
  localtime localtime_r gmtime gmtime_r mktime timegm difftime ctime
  utime utimes futimens utimensat select pselect ppoll
  sem_timedwait pthread_cond_timedwait pthread_mutex_timedlock
  pthread_cond_clockwait pthread_mutex_clocklock sigtimedwait timer_settime)
set(found)
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${NM} -D --undefined-only ${program}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${program}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
  foreach(line IN LISTS lines)
    # "U name@VERSION", or "U name" when unversioned.
    if(line MATCHES "^ *U ([^@ ]+)")
      if(CMAKE_MATCH_1 IN_LIST thirty_two_bit_forms)
        get_filename_component(name ${program} NAME)
        list(APPEND found "${name}: ${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "32-bit file or time interfaces in use:\n  ${text}")
endif()
list(LENGTH PROGRAMS count)
message(STATUS "${count} files: only the 64-bit file and time interfaces")
