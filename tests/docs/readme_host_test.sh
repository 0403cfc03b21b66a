#!/usr/bin/env bash
# The C host the README shows is the filter example's own code, line for
# line, so what a reader copies is what the tests build and run.
# Arguments: README.md examples/filter_host.c
set -u
readme=$1 example=$2
. "$(dirname "$0")/../support/cli_checks.sh"

shown=$(awk '/^```c$/ { inside = 1; next } inside && /^```/ { exit } inside { print }' "$readme")
check "the README shows a C host" test -n "$shown"
check "... which is the example's code, line for line" eval '[[ "$(cat "$example")" == *"$shown"* ]]'

finish
