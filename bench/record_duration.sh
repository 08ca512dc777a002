#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How long `lumora --record --duration N` records, and how soon its first frame is taken, beside
# ffmpeg x11grab -t N (the peer, 20 frames a second), in one run on a private 1920x1080 screen
# where an xterm scrolls text beside xclock: 1080p and 720p rectangles, GIF, MP4 and WebM.
# The files' lengths are read back by ffprobe; the recorder's first frame and recorded time come
# from its trace. The goal: every length within one interval (50 ms) of N, the first frame
# within one interval of the start.
#   bench/record_duration.sh BUILD_DIR [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:?build folder}")"
seconds="${2:-10}"
"$root/scripts/install-deps" "$root/bench/deps.txt"
exec "$root/tests/support/with_display" --no-tray --size 1920x1080 bash -c '
  set -euo pipefail
  lumora="$1/tools/lumora/lumora"; seconds="$2"
  source "$3/bench/video_bench_common.sh"
  start_terminal_scene
  length() {
    ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"
  }

  printf "%-10s %-6s %-8s %12s %14s %16s\n" "size" "kind" "recorder" "file s" "file - N, ms" \
    "first frame, ms"
  for size in 1920x1080 1280x720; do
    for kind in gif mp4 webm; do
      trace="$out/trace-$size-$kind"
      LUMORA_TRACE="$trace" "$lumora" --record "$size+0+0" --duration "$seconds" \
        --output "$out/rec.$kind" >/dev/null
      file=$(length "$out/rec.$kind")
      # The first tick at its recorded time: how long after the clock started the first frame came.
      first=$(awk -F"\t" "/^tick\t/ { print \$2 / 1000; exit }" "$trace")
      printf "%-10s %-6s %-8s %12.3f %14.0f %16.1f\n" "$size" "$kind" lumora "$file" \
        "$(awk -v f="$file" -v s="$seconds" "BEGIN { print (f - s) * 1000 }")" "$first"
      rm -f "$out/rec.$kind"
    done
    ffmpeg -v error -f x11grab -framerate 20 -video_size "$size" -i "$DISPLAY" -t "$seconds" \
      -c:v libx264 -preset veryfast -pix_fmt yuv420p -y "$out/peer.mp4"
    file=$(length "$out/peer.mp4")
    printf "%-10s %-6s %-8s %12.3f %14.0f %16s\n" "$size" mp4 ffmpeg "$file" \
      "$(awk -v f="$file" -v s="$seconds" "BEGIN { print (f - s) * 1000 }")" "-"
  done
' bench "$build" "$seconds" "$root"
