#!/usr/bin/env bash
# The filter's transfers: every read of the source that moves file data and
# every write of the destination uses a page-aligned buffer at a page-aligned
# file offset, whatever stands before the samples, so the system's copies
# to and from its page cache run at full speed from the first call on. Read
# off the system calls themselves, with strace.
# Arguments: wavfilteriir wavprobe. Skipped (77) without strace.
set -u
cli=$1
probe=$2
. "$(dirname "$0")/../support/cli_checks.sh"

if ! command -v strace >/dev/null || ! strace -o /dev/null true 2>/dev/null; then
  echo "strace is missing or may not trace here: skipped"
  exit 77
fi

le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }

"$probe" generate "$dir/canonical.wav" >/dev/null
# The same samples behind a LIST chunk, so they start at an odd place.
{
  head -c 36 "$dir/canonical.wav"
  printf 'LIST'; le32 1001; head -c 1001 /dev/zero; printf '\0'
  tail -c +37 "$dir/canonical.wav"
} >"$dir/list.wav"

# Prints "ok" or what broke the rule, from strace's raw (hex) arguments.
judge() {  # trace, source size
  awk -v size="$2" '
    function num(s,   n, i) {  # strace raw values are hex, 0x...; plain 0 too
      sub(/^ +/, "", s); sub(/ +$/, "", s)
      if (s !~ /^0x/) return s + 0
      n = 0
      for (i = 3; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
      return n
    }
    function mod(a, b) { return a - b * int(a / b) }
    /pread64\(/ {
      split($0, a, /[(),= ]+/); buf = num(a[3]); count = num(a[4]); off = num(a[5]); got = num(a[6])
      if (count >= 4096 && got > 0) {  # file data moved, not the end-of-file probe
        if (mod(buf, 4096) || mod(off, 4096)) { print "unaligned read: " $0; bad = 1 }
        read_total += got
      }
    }
    # A descriptor opened again is another file: a runtime (a sanitizer, say)
    # may have written to one of that number and closed it before.
    /^openat\(/ { fd = $NF; if (fd ~ /^[0-9]+$/) { written[fd] = 0; unaligned[fd] = "" } }
    /write\(/ && !/pwrite/ {
      split($0, a, /[(),= ]+/); fd = num(a[2]); if (fd <= 2) next
      buf = num(a[3]); count = num(a[4])
      if (mod(buf, 4096) || mod(written[fd], 4096)) unaligned[fd] = unaligned[fd] "unaligned write: " $0 "\n"
      written[fd] += count
    }
    END {
      # The destination is the descriptor that took the whole file; a
      # runtime (a sanitizer, say) may write to descriptors of its own.
      dest_fd = -1
      for (fd in written) if (written[fd] == size) dest_fd = fd
      if (dest_fd < 0) { print "no descriptor took the " size " bytes of the file"; bad = 1 }
      else if (unaligned[dest_fd] != "") { printf "%s", unaligned[dest_fd]; bad = 1 }
      if (!bad && source_is_file && read_total != size) { print "aligned reads gave " read_total; bad = 1 }
      if (!bad) print "ok"
    }' source_is_file="$3" "$1"
}

# A leak checker cannot run under a tracer; the tests without strace check leaks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
for name in canonical list; do
  src="$dir/$name.wav"
  size=$(stat -c %s "$src")
  strace -e trace=pread64,write,openat -e raw=pread64,write -o "$dir/$name.trace" \
    "$cli" filter "$src" "$dir/$name-out.wav" >/dev/null
  check "$name: a regular source, read and written aligned" \
    test "$(judge "$dir/$name.trace" "$size" 1)" = ok
  cat "$src" | strace -e trace=pread64,write,openat -e raw=pread64,write -o "$dir/$name-pipe.trace" \
    "$cli" filter - "$dir/$name-pipe-out.wav" >/dev/null
  check "$name: a pipe source, written aligned" \
    test "$(judge "$dir/$name-pipe.trace" "$size" 0)" = ok
  check "$name: the pipe gives the same file" cmp -s "$dir/$name-out.wav" "$dir/$name-pipe-out.wav"
done
finish
