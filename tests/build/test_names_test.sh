#!/usr/bin/env bash
# A parameterised test's name shows its parameter as text: gtest's fallback,
# a dump of the parameter's bytes, changes with every build and says nothing.
# Arguments: the GoogleTest programs to list.
set -u
status=0
for program in "$@"; do
  dumps=$("$program" --gtest_list_tests | grep -E 'GetParam\(\) = [0-9]+-byte object')
  if [ -n "$dumps" ]; then
    echo "FAILED: ${program##*/} names a parameter by its bytes:"
    echo "$dumps"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "ok: every parameter is named as text"
exit "$status"
