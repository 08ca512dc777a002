#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Records the terminal frame set: an xterm scrolling text beside a clock on a private 900x600
# Xvfb screen, grabbed 40 times at 4 frames a second into lossless PNG files.
#   bench/data/record_terminal.sh bench/data/terminal
# A real recording: every run gives slightly different frames; the kept set is the reference.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$(realpath -m "$1")"
mkdir -p "$out"
exec "$root/tests/support/with_display" --no-tray --size 900x600 bash -c '
  set -euo pipefail
  out="$1"
  xclock -geometry 220x220+660+20 -update 1 -render &
  clock=$!
  xterm -geometry 80x38+0+0 -fa Monospace -fs 10 -e bash -c \
    "while IFS= read -r line; do printf \"%s\n\" \"\$line\"; sleep 0.05; done < /usr/share/common-licenses/GPL-3; sleep 60" &
  term=$!
  sleep 2
  ffmpeg -v error -f x11grab -video_size 900x600 -framerate 4 -i "$DISPLAY" -frames:v 40 \
    "$out/frame%03d.png"
  kill "$clock" "$term"
' record "$out"
