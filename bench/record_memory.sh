#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The memory of a long `lumora --record` GIF: peak RSS of a 1-minute and of a LONG-second
# recording of a 1280x720 rectangle on a private 1920x1080 screen where an xterm scrolls text
# beside xclock, and their ratio. The frames wait in the recording folder's journal, not in
# memory, so the goal is a ratio of at most 1.2.
#   bench/record_memory.sh BUILD_DIR [LONG_SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:?build folder}")"
long="${2:-600}"
"$root/scripts/install-deps" "$root/bench/deps.txt"
exec "$root/tests/support/with_display" --no-tray --size 1920x1080 bash -c '
  set -euo pipefail
  lumora="$1/tools/lumora/lumora"; long="$2"
  source "$3/bench/video_bench_common.sh"
  start_terminal_scene
  peak_kib() {
    /usr/bin/time -f "%M" -o "$out/peak" "$lumora" --record 1280x720+0+0 --duration "$1" \
      --output "$out/memory.gif" >/dev/null
    cat "$out/peak"
  }
  first=$(peak_kib 60)
  whole=$(peak_kib "$long")
  printf "peak RSS: 60 s %d KiB, %d s %d KiB, ratio %.2f\n" "$first" "$long" "$whole" \
    "$(awk -v a="$whole" -v b="$first" "BEGIN { print a / b }")"
' bench "$build" "$long" "$root"
