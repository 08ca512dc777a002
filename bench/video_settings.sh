#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The encoder settings of MP4 and WebM recording, compared on the same frames: SECONDS of the
# full-HD scrolling terminal (bench/video_bench_common.sh) are grabbed once at 20 frames a
# second (the recorder's default interval) into raw yuv420p, then encoded by ffmpeg with the
# libx264 and libvpx the recorder links, each variant with the recorder's other settings
# (no B-frames, a key frame every 100 frames, CRF 23 / CQ 32, 2 threads). Prints, for each:
# CPU seconds (user + system) per recorded second, the frames per second it encodes at (wall,
# so it moves with the machine's load), the file size per minute and the PSNR of the decoded
# frames. Then the fragment length: an H.264 stream muxed into MP4 fragments and a VP9 stream
# into WebM clusters of several lengths (0: one a frame).
#   bench/video_settings.sh [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps" "$root/bench/deps.txt"
seconds="${1:-10}"
exec "$root/tests/support/with_display" --no-tray --size 1920x1080 bash -c '
  set -euo pipefail
  root="$1"; seconds="$2"
  source "$root/bench/video_bench_common.sh"
  start_terminal_scene
  ffmpeg -v error -f x11grab -framerate 20 -video_size 1920x1080 -i "$DISPLAY" -t "$seconds" \
    -c:v rawvideo -pix_fmt yuv420p -y "$out/raw.nut"
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
           -of csv=p=0 "$out/raw.nut")
  # What reading the frames costs, taken off the figure of every encoder.
  times=$(cpu_and_wall ffmpeg -i "$out/raw.nut" -f null -)
  read -r reading _ <<< "$times"

  printf "%-50s %8s %9s %12s %8s\n" "encoder settings" "CPU s/s" "frames/s" "size/minute" \
    "PSNR dB"
  encode() {  # VARIANT_OPTIONS...: one row, with the common options of its codec ($common)
    local ext=mp4; [ "${common[1]}" = libvpx-vp9 ] && ext=webm
    times=$(cpu_and_wall ffmpeg -i "$out/raw.nut" "${common[@]}" "$@" \
      -y "$out/enc.$ext")
    read -r used wall <<< "$times"
    # The picture kept: PSNR of the decoded frames against the grabbed ones.
    local psnr
    psnr=$(ffmpeg -i "$out/enc.$ext" -i "$out/raw.nut" -lavfi psnr -f null - 2>&1 |
           sed -n "s/.*PSNR.* average:\([0-9.inf]*\).*/\1/p")
    printf "%-50s %8.3f %9.1f %12s %8s\n" "${common[1]} $*" \
      "$(awk -v c="$used" -v r="$reading" -v s="$seconds" "BEGIN { print (c - r) / s }")" \
      "$(awk -v f="$frames" -v w="$wall" "BEGIN { print f / w }")" \
      "$(per_minute "$(stat -c %s "$out/enc.$ext")" "$seconds")" "$psnr"
  }
  common=(-c:v libx264 -preset veryfast -crf 23 -bf 0 -g 100 -threads 2)
  h264=("${common[@]}")
  for tune in stillimage animation; do encode -tune "$tune"; done
  encode -tune stillimage -x264-params rc-lookahead=0:sync-lookahead=0
  encode -tune stillimage -x264-params sliced-threads=1
  # libavcodec takes cpu-used from -8 to 8 (libvpx 1.12 itself goes to 9 in realtime).
  common=(-c:v libvpx-vp9 -deadline realtime -crf 32 -b:v 0 -lag-in-frames 0 -g 100)
  for speed in 6 7 8; do encode -cpu-used "$speed" -row-mt 1 -threads 2; done
  for speed in 6 7 8; do encode -cpu-used "$speed" -row-mt 1 -threads 2 -tune-content screen; done
  screen=(-cpu-used 8 -tune-content screen)
  encode "${screen[@]}" -row-mt 0 -threads 2
  encode "${screen[@]}" -row-mt 1 -threads 1
  for tiles in 0 1 2; do encode "${screen[@]}" -row-mt 1 -threads 2 -tile-columns "$tiles"; done

  printf "\n%-50s %8s %12s %10s\n" "fragments (streams above, copied)" "CPU s/s" \
    "size/minute" "fragments"
  ffmpeg -v error -i "$out/raw.nut" "${h264[@]}" -tune stillimage -y "$out/h264.mkv"
  ffmpeg -v error -i "$out/raw.nut" "${common[@]}" "${screen[@]}" -row-mt 1 -threads 2 \
    -y "$out/vp9.mkv"
  mux() {  # FILE_EXTENSION FFMPEG_OPTIONS...: one row
    local ext="$1"; shift
    local stream=h264; [ "$ext" = webm ] && stream=vp9
    times=$(cpu_and_wall ffmpeg -i "$out/$stream.mkv" -c copy "$@" -y "$out/mux.$ext")
    read -r used _ <<< "$times"
    # A fragment starts with a moof box; a cluster with the EBML id 1F43B675.
    local mark=6d6f6f66; [ "$ext" = webm ] && mark=1f43b675
    local parts
    parts=$(python3 -c "import sys; print(open(sys.argv[1], \"rb\").read().count(bytes.fromhex(sys.argv[2])))" \
      "$out/mux.$ext" "$mark")
    printf "%-50s %8.3f %12s %10s\n" "$ext $*" \
      "$(awk -v c="$used" -v s="$seconds" "BEGIN { print c / s }")" \
      "$(per_minute "$(stat -c %s "$out/mux.$ext")" "$seconds")" "$parts"
  }
  fragmented="frag_keyframe+empty_moov+default_base_moof"
  mux mp4
  for length in 1000000 500000 200000; do
    mux mp4 -movflags "$fragmented" -frag_duration "$length"
  done
  mux mp4 -movflags "$fragmented+frag_every_frame"
  for length in 1000 500 200 0; do mux webm -cluster_time_limit "$length"; done
' bench "$root" "$seconds"
