# Sourced by the command-line tests: a temporary folder, and check() which
# runs a command and counts it as passed or failed.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
passed=0

check() {  # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; passed=$((passed + 1)); else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# Reads a recording's progress updates (each begins with a carriage return)
# from a FIFO until "1 s", and writes to seen_file how many seconds the
# recording's header counted then (all of them once it is over); the rest
# is read on, so the command's writes never find the pipe closed.
note_header_at_first_second() {  # progress_fifo recording_wav seen_file
  {
    while IFS= read -r -d $'\r' piece; do
      case $piece in
        "1 s"*)
          echo $(($(od -An -tu4 -j 40 -N4 "$2" | tr -d ' ') / QUORVEL_RECORDING_BLOCK_BYTES)) >"$3"
          break
          ;;
      esac
    done
    cat >/dev/null
  } <"$1"
}

finish() {
  echo "$passed passed, $failures failed"
  [ "$failures" -eq 0 ]
}
