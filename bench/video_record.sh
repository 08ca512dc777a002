#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# MP4 and WebM recording beside its peer, in one run: on a private 1920x1080 Xvfb screen an
# xterm scrolls text beside xclock, and the same seconds are recorded by
#   lumora --record (default interval, 50 ms) to .mp4, .webm and, briefly, .avi, and
#   ffmpeg -f x11grab -framerate 20 -c:v libx264 -preset veryfast (the peer, the same rate).
# Prints, for each: CPU seconds (user + system) per recorded second and per frame, file size per
# minute, and frames per second, and for the recorder the ticks that came late (from its trace).
#   bench/video_record.sh BUILD_DIR [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:?build folder}")"
seconds="${2:-20}"
"$root/scripts/install-deps" "$root/bench/deps.txt"
exec "$root/tests/support/with_display" --no-tray --size 1920x1080 bash -c '
  set -euo pipefail
  lumora="$1/tools/lumora/lumora"; seconds="$2"
  source "$3/bench/video_bench_common.sh"
  start_terminal_scene

  printf "%-34s %10s %8s %8s %12s %14s %16s\n" "recorder" "recorded s" "frames/s" "CPU s/s" \
    "CPU ms/frame" "size/minute" "late ticks, most"
  for kind in mp4 webm avi; do
    length="$seconds"; [ "$kind" = avi ] && length=3  # an AVI second of full HD is 120 MB
    trace="$out/trace-$kind"
    times=$(LUMORA_TRACE="$trace" cpu_and_wall "$lumora" --record 1920x1080+0+0 --duration "$length" \
           --output "$out/rec.$kind")
    read -r used _ <<< "$times"
    recorded_us=$(awk -F"\t" "/^record\tdone/ { print \$4 }" "$trace")
    recorded=$(awk -v u="$recorded_us" "BEGIN { print u / 1e6 }")
    frames=$(awk -F"\t" "/^record\tdone/ { print \$3 }" "$trace")
    # Ticks that came more than one interval late (a gap over 100 ms), after the first tick,
    # which starts the encoder; and the largest such lateness.
    late=$(awk -F"\t" "/^tick\t/ { n++; if (n > 2) { g = \$2 - p; if (g > m) m = g;
                                     if (g > 100000) k++ }; p = \$2 }
                      END { printf \"%d, %.0f ms\", k, (m - 50000) / 1000 }" "$trace")
    printf "%-34s %10.2f %8.1f %8.3f %12.1f %14s %16s\n" "lumora $kind" "$recorded" \
      "$(awk -v f="$frames" -v s="$recorded" "BEGIN { print f / s }")" \
      "$(awk -v c="$used" -v s="$recorded" "BEGIN { print c / s }")" \
      "$(awk -v c="$used" -v f="$frames" "BEGIN { print c / f * 1000 }")" \
      "$(per_minute "$(stat -c %s "$out/rec.$kind")" "$recorded")" "$late"
    rm -f "$out/rec.$kind"
  done
  times=$(cpu_and_wall ffmpeg -v error -f x11grab -framerate 20 -video_size 1920x1080 -i "$DISPLAY" \
         -t "$seconds" -c:v libx264 -preset veryfast -pix_fmt yuv420p -y "$out/peer.mp4")
  read -r used _ <<< "$times"
  peer_frames=$(ffprobe -v error -count_frames -select_streams v:0 \
                -show_entries stream=nb_read_frames -of csv=p=0 "$out/peer.mp4")
  printf "%-34s %10.2f %8.1f %8.3f %12.1f %14s\n" "ffmpeg x11grab libx264 veryfast" "$seconds" \
    "$(awk -v f="$peer_frames" -v s="$seconds" "BEGIN { print f / s }")" \
    "$(awk -v c="$used" -v s="$seconds" "BEGIN { print c / s }")" \
    "$(awk -v c="$used" -v f="$peer_frames" "BEGIN { print c / f * 1000 }")" \
    "$(per_minute "$(stat -c %s "$out/peer.mp4")" "$seconds")"
' bench "$build" "$seconds" "$root"
