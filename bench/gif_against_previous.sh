#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Optimised GIFs of two builds side by side on the lossless frame sets: the size of each file,
# what gifsicle -O3 makes of the previous build's file and of the new one's, whether the new
# file shows the same pixels as the previous one (Pillow, every frame), and each build's CPU time.
#   bench/gif_against_previous.sh PREVIOUS/lumora-gif NEW/lumora-gif
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
previous="$(realpath "$1")"
new="$(realpath "$2")"
work="$(mktemp -d "${TMPDIR:-/tmp}/lumora-gif-previous.XXXXXX")"
trap 'rm -rf "$work"' EXIT

frames() {  # frames SET: the folder of the set's PNG frames, drawn on first use
  case "$1" in
    terminal) echo "$root/bench/data/terminal" ;;
    desktop)
      [ -d "$work/desktop" ] || /usr/bin/python3 "$root/bench/data/make_desktop_frames.py" "$work/desktop"
      echo "$work/desktop" ;;
    *)
      [ -d "$work/$1" ] || /usr/bin/python3 "$root/bench/data/make_screen_frames.py" "$1" "$work/$1"
      echo "$work/$1" ;;
  esac
}
cpu() {  # cpu COMMAND...: runs it, prints its user + system seconds
  /usr/bin/time -f '%U %S' -o "$work/time" "$@" 2>/dev/null
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}

printf '%-9s %12s %12s %12s %12s %8s %8s %6s %8s %8s\n' set previous 'O3(prev)' new 'O3(new)' \
  new/O3p 'O3 saves' same 'cpu prev' 'cpu new'
for set in terminal desktop shell gui web scene pointer; do
  folder="$(frames "$set")"
  frames_of_set=("$folder"/*.png)
  prev_cpu="$(cpu "$previous" --optimize --delay 10 -o "$work/previous.gif" "${frames_of_set[@]}")"
  new_cpu="$(cpu "$new" --optimize --delay 10 -o "$work/new.gif" "${frames_of_set[@]}")"
  gifsicle -O3 "$work/previous.gif" -o "$work/previous-O3.gif" 2>/dev/null
  gifsicle -O3 "$work/new.gif" -o "$work/new-O3.gif" 2>/dev/null
  same="$(/usr/bin/python3 -c '
import sys
from PIL import Image, ImageSequence
def frames(path):
    return [f.convert("RGB").tobytes() for f in ImageSequence.Iterator(Image.open(path))]
print("yes" if frames(sys.argv[1]) == frames(sys.argv[2]) else "NO")
' "$work/previous.gif" "$work/new.gif")"
  sizes=()
  for file in previous previous-O3 new new-O3; do sizes+=("$(stat -c %s "$work/$file.gif")"); done
  awk -v set="$set" -v p="${sizes[0]}" -v po="${sizes[1]}" -v n="${sizes[2]}" -v no="${sizes[3]}" \
    -v same="$same" -v pc="$prev_cpu" -v nc="$new_cpu" 'BEGIN {
      printf "%-9s %12d %12d %12d %12d %8.4f %7.2f%% %6s %8s %8s\n",
        set, p, po, n, no, n / po, 100 * (1 - no / n), same, pc, nc }'
done
