#!/usr/bin/env bash
# Runs the recipes (docs/recipes.md) for filtering a directory tree with xargs -P, as
# written there, and checks that every WAV file's output is what a single
# run gives, that names with spaces survive, and that a failing file makes
# the run fail and is named. With "machines", the recipe for more machines
# with GNU parallel instead, on the local login ":" (skipped, 77, without
# GNU parallel).
# Arguments: wavfilteriir recipes.md [machines]
set -u
cli=$1
recipes=$(realpath "$2")
part=${3:-one-machine}
. "$(dirname "$0")/../support/cli_checks.sh"

recipe() {  # the code block that follows "<!-- recipe: NAME -->" in the recipes page
  awk -v marker="<!-- recipe: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$recipes"
}

# A WAV file of random 16-bit stereo samples, so every file differs.
make_wav() {  # path, frames
  local path=$1 bytes=$(($2 * 4))
  # shellcheck disable=SC2059
  le32() { printf "$(printf '\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }
  mkdir -p "$(dirname "$path")"
  {
    printf 'RIFF'; le32 $((bytes + 36)); printf 'WAVEfmt '; le32 16
    printf '\x01\x00\x02\x00'; le32 44100; le32 $((44100 * 4)); printf '\x04\x00\x10\x00'
    printf 'data'; le32 "$bytes"
    head -c "$bytes" /dev/urandom
  } >"$path"
}

mkdir -p "$dir/bin"
ln -s "$(realpath "$cli")" "$dir/bin/wavfilteriir"
export PATH=$dir/bin:$PATH

names=("a/one.wav" "a/b/two words.wav" "top.WAV" "c/-dash.wav" "c/d/e/deep.wav")
fresh_tree() {
  rm -rf "$dir/music" "$dir/lowpass"
  local i=0
  for name in "${names[@]}"; do
    make_wav "$dir/music/$name" $((20000 + 1000 * i))
    i=$((i + 1))
  done
  printf 'not audio\n' >"$dir/music/a/notes.txt"
}

# What one run of the command gives for a file; nothing when it fails.
expected() {
  rm -f "$dir/expected.wav"
  wavfilteriir filter "$1" "$dir/expected.wav" >/dev/null && cat "$dir/expected.wav"
}

run_beside() {  # a recipe that writes each output beside its source, on a fresh tree
  fresh_tree
  (cd "$dir" && sh -e -c "$(recipe "$1")")
  check "the '$1' recipe succeeds" test $? -eq 0
  for name in "${names[@]}"; do
    check "$1: ${name%.*}.lowpass.wav is the single run's output" \
      cmp -s "$dir/music/${name%.*}.lowpass.wav" <(expected "$dir/music/$name")
  done
  check "$1: the sources stay, nothing else is written" \
    test "$(find "$dir/music" -type f | wc -l)" -eq $((2 * ${#names[@]} + 1))
}

if [ "$part" = machines ]; then
  if ! parallel --version 2>/dev/null | grep -q 'GNU parallel'; then
    echo "GNU parallel is not installed (scripts/install-deps.sh --tests): skipped"
    exit 77
  fi
  check "the recipes page has the 'machines' recipe" test -n "$(recipe machines)"
  # The recipe's logins, here only this machine.
  export LOGINS=:
  run_beside machines

  # A file the filter refuses stops the run at once, failing, and is named.
  fresh_tree
  printf 'not a WAV file' >"$dir/music/a/broken.wav"
  err=$(cd "$dir" && sh -e -c "$(recipe machines)" 2>&1)
  status=$?
  check "machines: a refused file fails the run" test "$status" -ne 0
  check "machines: the refused file is named" grep -qF "broken.wav" <<<"$err"
  finish
  exit
fi

for which in beside mirror; do
  check "the recipes page has the '$which' recipe" test -n "$(recipe $which)"
done

run_beside beside
(cd "$dir" && sh -e -c "$(recipe beside)")
check "beside: a second run leaves the outputs alone as sources" \
  test "$(find "$dir/music" -type f | wc -l)" -eq $((2 * ${#names[@]} + 1))

fresh_tree
(cd "$dir" && sh -e -c "$(recipe mirror)")
check "the 'mirror' recipe succeeds" test $? -eq 0
for name in "${names[@]}"; do
  check "mirror: lowpass/$name is the single run's output" \
    cmp -s "$dir/lowpass/$name" <(expected "$dir/music/$name")
done
check "mirror: the source tree is left as it was" \
  test "$(find "$dir/music" -type f | wc -l)" -eq $((${#names[@]} + 1))

# A file the filter refuses: the others are still done, the run fails.
fresh_tree
printf 'RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x40\x1f\x00\x00\x01\x00\x08\x00data\x00\x00\x00\x00' \
  >"$dir/music/a/eight-bit.wav"
err=$(cd "$dir" && sh -e -c "$(recipe mirror)" 2>&1)
status=$?
check "mirror: a refused file fails the run (xargs exits 123)" test "$status" -eq 123
check "mirror: the refused file is named" grep -qF "eight-bit.wav" <<<"$err"
check "mirror: every other file is still filtered" test -f "$dir/lowpass/c/d/e/deep.wav" -a -f "$dir/lowpass/top.WAV"

finish
