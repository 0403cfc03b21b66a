#!/usr/bin/env bash
# The README shows what scripts/demo.sh prints after its build: the demo's
# own commands, from its "mkdir -p build-demo/demo" on, run in a scratch
# folder with this build's command and wavprobe, must print the block under
# "<!-- demo output -->" in the README, line for line.
# Arguments: wavfilteriir wavprobe README.md scripts/demo.sh
set -u
cli=$1 probe=$2 readme=$3 demo=$4
. "$(dirname "$0")/../support/cli_checks.sh"

shown=$(awk '
  $0 == "<!-- demo output -->" { found = 1; next }
  found && /^```/ { if (inside) exit; inside = 1; next }
  inside { print }' "$readme")
commands=$(sed -n '/^mkdir -p build-demo\/demo$/,$p' "$demo" |
  sed -e 's|build-demo/cli/wavfilteriir|"$CLI"|g' -e 's|build-demo/tools/wavprobe|"$PROBE"|g')
check "the README shows the demo's output" test -n "$shown"
check "the demo's commands after its build are found" test -n "$commands"
printed=$(cd "$dir" && CLI=$cli PROBE=$probe bash -euc "$commands" 2>&1)
check "the demo prints what the README shows" test "$printed" = "$shown"
[ "$printed" = "$shown" ] || diff <(echo "$shown") <(echo "$printed")

finish
