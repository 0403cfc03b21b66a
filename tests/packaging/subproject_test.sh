#!/usr/bin/env bash
# Builds a parent project (subproject/) that adds the source tree with
# add_subdirectory and links QuorvelWAVFilterIIR::QuorvelWAVFilterIIR, and
# checks that it gets the library and nothing else: none of our tests in its
# ctest, no CPack files of ours in its build folder, none of our programs
# built, its build type left alone and no switch of our development builds
# in its cache, and nothing of ours installed unless it sets QUORVEL_INSTALL.
# Its host must filter a file exactly as the build tree's command does.
# Arguments: cmake ctest generator c-compiler c++-compiler source-dir parent-dir
#            wavfilteriir wavprobe
set -u
cmake=$1 ctest=$2 generator=$3 cc=$4 cxx=$5 source=$6 parent=$7 cli=$8 probe=$9
. "$(dirname "$0")/../support/cli_checks.sh"

build=$dir/parent
log=$dir/parent.log
if ! { "$cmake" -S "$parent" -B "$build" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DQUORVEL_SOURCE_DIR="$source" &&
  "$cmake" --build "$build" -j2; } >"$log" 2>&1; then
  cat "$log"
  echo "FAILED: the parent project configures and builds"
  exit 1
fi

listed_tests() {
  "$ctest" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p'
}
check "the parent's ctest lists its own test and none of ours" \
  test "$(listed_tests)" = parent_host_usage
check "the parent's own test runs" eval '"$ctest" --test-dir "$build" >"$dir/ctest.log" 2>&1'
cpack_files=$(find "$build" -name CPackConfig.cmake -o -name CPackSourceConfig.cmake)
check "the parent's build folder has no CPack file of ours${cpack_files:+: $cpack_files}" \
  test -z "$cpack_files"
programs() {  # the programs the build made, outside CMake's own scratch files
  find "$build" -path '*/CMakeFiles' -prune -o -type f -perm -u+x ! -name '*.so*' -printf '%f\n' |
    sort
}
check "the parent builds its host and none of our programs: $(programs | tr '\n' ' ')" \
  test "$(programs)" = parent_host
check "the parent's build type is left as it set it (none)" \
  eval '"$cmake" -L -N "$build" | grep -qx "CMAKE_BUILD_TYPE:STRING="'
our_switches=$("$cmake" -L -N "$build" | grep -o '^QUORVEL_BUILD_[A-Z]*' | tr '\n' ' ')
check "the parent's cache has no switch of our development builds${our_switches:+: $our_switches}" \
  test -z "$our_switches"

"$probe" generate "$dir/in.wav" >/dev/null
"$cli" filter "$dir/in.wav" "$dir/expected.wav" >/dev/null
out=$("$build/parent_host" "$dir/in.wav" "$dir/out.wav")
check "the parent's host gets 999 and the Samples= line" test "$out" = $'Samples=176400\nresult=999'
check "the parent's host writes the build tree's output, byte for byte" \
  cmp -s "$dir/expected.wav" "$dir/out.wav"

installed() {  # prefix: the files and links installed there
  (cd "$1" && find . ! -type d | sort)
}
install_into() {  # prefix
  "$cmake" --install "$build" --prefix "$1" >"$1.log" 2>&1 || { cat "$1.log"; return 1; }
}
if install_into "$dir/plain"; then
  check "cmake --install of the parent installs only its host: $(installed "$dir/plain" | tr '\n' ' ')" \
    test "$(installed "$dir/plain")" = ./bin/parent_host
else
  check "cmake --install of the parent" false
fi

# Asked for, the install rules give the library and its development files,
# still without our command.
if "$cmake" -DQUORVEL_INSTALL=ON "$build" >>"$log" 2>&1 && "$cmake" --build "$build" -j2 >>"$log" 2>&1 &&
  install_into "$dir/asked"; then
  files=$(installed "$dir/asked")
  for f in 'lib[^/]*/libquorvelwavfilteriir\.so\.1' include/QuorvelWAVFilterIIR.h \
    'lib[^/]*/cmake/QuorvelWAVFilterIIR/QuorvelWAVFilterIIRConfig\.cmake' \
    'lib[^/]*/pkgconfig/quorvelwavfilteriir\.pc'; do
    check "with QUORVEL_INSTALL=ON the parent installs $f" eval 'grep -qx "\./$f" <<<"$files"'
  done
  check "with QUORVEL_INSTALL=ON bin/ holds only the parent's host" \
    test "$(grep '^\./bin/' <<<"$files")" = ./bin/parent_host
else
  cat "$log"
  check "cmake --install of the parent with QUORVEL_INSTALL=ON" false
fi

finish
