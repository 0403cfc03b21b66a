#!/usr/bin/env bash
# The command in the pipelines people type, fed and read by a real converter
# through real pipes: "generator | wavfilteriir filter - out.wav" and
# "generator | wavfilteriir filter - - | sox ...". A converter writing to a
# pipe cannot go back to fill in the sizes and writes placeholders; the
# filter must give what it gives for the same bytes in a file.
# Each writes its own size for an unknown length (sox 0x7FFFF000, ffmpeg
# 0xFFFFFFFF, gst-launch-1.0's wavenc 0x7FFF0000, arecord 0x80000000).
# Python's wave module states the true size. Arguments: wavfilteriir
# wavprobe generator (sox, ffmpeg, gst-launch-1.0, arecord or python3).
# Skipped (77) without sox, or without the generator.
set -u
cli=$1
probe=$2
generator=${3:-sox}
command -v sox >/dev/null || { echo "sox is not installed: skipped"; exit 77; }
command -v "$generator" >/dev/null || { echo "$generator is not installed: skipped"; exit 77; }
if [ "$generator" = gst-launch-1.0 ] && ! gst-inspect-1.0 wavenc >/dev/null 2>&1; then
  echo "gst-launch-1.0 has no wavenc (gstreamer1.0-plugins-good): skipped"
  exit 77
fi
. "$(dirname "$0")/../support/cli_checks.sh"

if [ "$generator" = sox ]; then
  # Longer than a transfer and than 512 KiB; six channels for the placeholder
  # sox rounds to a whole frame.
  layouts=(2 6)
  # No dither: the same samples each time it runs.
  generate() { sox -V1 -D -n -b 16 -e signed -c "$1" -r 44100 -t wav - synth 6 sine 440 sine 12000; }
  # The other way: standard output into sox, from a file.
  "$probe" generate "$dir/in.wav" >/dev/null
  "$cli" filter "$dir/in.wav" "$dir/out.wav" >/dev/null
  "$cli" filter "$dir/in.wav" - 2>"$dir/err" | sox -t wav - -t raw "$dir/piped.raw"
  statuses="${PIPESTATUS[*]}"
  check "both ends of the pipe succeed" test "$statuses" = "0 0"
  check "sox reads exactly the filtered samples" cmp -s <(tail -c +45 "$dir/out.wav") "$dir/piped.raw"
  check "the Samples= line is on standard error" test "$(cat "$dir/err")" = "Samples=176400"
  # /dev/stdout names the same pipe: the same WAV, and the line kept out of it.
  "$cli" filter "$dir/in.wav" /dev/stdout 2>"$dir/err" | sox -t wav - -t raw "$dir/named.raw"
  statuses="${PIPESTATUS[*]}"
  check "through /dev/stdout both ends succeed" test "$statuses" = "0 0"
  check "through /dev/stdout sox reads exactly the filtered samples" \
    cmp -s <(tail -c +45 "$dir/out.wav") "$dir/named.raw"
elif [ "$generator" = ffmpeg ]; then
  layouts=(2 6)
  generate() {
    ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=6:sample_rate=44100" \
      -ac "$1" -c:a pcm_s16le -f wav -
  }
elif [ "$generator" = gst-launch-1.0 ]; then
  layouts=(2 6)
  masks=([2]=0x3 [6]=0x3f)
  # Six buffers of a second each: 6 s. At the end wavenc asks to seek back
  # to fill in the sizes, which a pipe refuses, and gst-launch-1.0 then exits
  # 1 after writing every byte: its status is not the test's.
  generate() {
    gst-launch-1.0 -q audiotestsrc wave=sine freq=440 num-buffers=6 samplesperbuffer=44100 \
      ! "audio/x-raw,format=S16LE,rate=44100,channels=$1,channel-mask=(bitmask)${masks[$1]}" \
      ! wavenc ! fdsink fd=1 2>/dev/null || true
  }
elif [ "$generator" = python3 ]; then
  # Python's wave module into a pipe: it cannot seek back, so the count is
  # set first and the frames written raw, and the header states the true
  # size.
  layouts=(2 6)
  generate() {
    python3 -c '
import array, math, sys, wave
channels, rate = int(sys.argv[1]), 44100
out = wave.open(sys.stdout.buffer, "wb")
out.setnchannels(channels)
out.setsampwidth(2)
out.setframerate(rate)
out.setnframes(6 * rate)
for second in range(6):
    frames = array.array("h", (int(12000 * math.sin(2 * math.pi * 440 * (second * rate + i) / rate))
                               for i in range(rate) for _ in range(channels)))
    out.writeframesraw(frames.tobytes())
out.close()' "$1"
  }
else
  # arecord from a private ALSA device that plays a tone from a file as fast
  # as it is read (ALSA's file plugin over a null device), never the
  # machine's own; the open-ended stream is cut after 6 s, as Ctrl-C ends it.
  layouts=(2 6)
  for channels in "${layouts[@]}"; do
    sox -V1 -D -n -b 16 -e signed -c "$channels" -r 44100 -t raw "$dir/tone$channels.raw" \
      synth 7 sine 440 sine 12000
    echo "pcm.tone$channels { type file slave.pcm { type null } file \"/dev/null\"" \
      "infile \"$dir/tone$channels.raw\" format raw }" >>"$dir/asound.conf"
  done
  generate() {
    ALSA_CONFIG_PATH="$dir/asound.conf" arecord -q -D "tone$1" -f S16_LE -c "$1" -r 44100 \
      -t wav - 2>/dev/null | head -c $((44 + 6 * 44100 * 2 * $1))
  }
fi

for channels in "${layouts[@]}"; do
  # The stream as the pipe carries it, placeholders and all, kept as a file.
  generate "$channels" | cat >"$dir/stream.wav"
  "$cli" filter "$dir/stream.wav" "$dir/from_file.wav" >/dev/null
  check "$channels channels: the stream kept as a file is filtered" test -s "$dir/from_file.wav"

  generate "$channels" | "$cli" filter - "$dir/from_pipe.wav" >/dev/null
  statuses="${PIPESTATUS[*]}"
  check "$channels channels: $generator | filter - out.wav succeeds" test "$statuses" = "0 0"
  check "$channels channels: it gives what the same bytes in a file give" \
    cmp -s "$dir/from_pipe.wav" "$dir/from_file.wav"
  check "$channels channels: as long as the stream" \
    test "$(stat -c %s "$dir/from_pipe.wav")" = "$(stat -c %s "$dir/stream.wav")"

  generate "$channels" | "$cli" filter - - 2>/dev/null | tee "$dir/through.wav" |
    sox -t wav - -n stat 2>"$dir/stat"
  statuses="${PIPESTATUS[*]}"
  check "$channels channels: $generator | filter - - | sox -n stat succeeds" test "$statuses" = "0 0 0 0"
  check "$channels channels: the pipeline's output is the file's" \
    cmp -s "$dir/through.wav" "$dir/from_file.wav"
  check "$channels channels: sox reads 6 s of samples" \
    grep -Eq '^Length \(seconds\): +6\.0' "$dir/stat"
done

finish
