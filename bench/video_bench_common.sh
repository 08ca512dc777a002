# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the video benchmarks; sourced inside a private 1920x1080 display
# (tests/support/with_display). Their files go to $out, in the display's scratch folder.
out="$LUMORA_TEST_TMP/out"
mkdir -p "$out"

# An xterm scrolls GPL-3 text, 50 lines a second, beside xclock: the screen the benchmarks
# record. Returns once the windows are up.
start_terminal_scene() {
  xclock -geometry 300x300+1600+20 -update 1 -render &
  xterm -geometry 190x70+0+0 -fa Monospace -fs 11 -e bash -c \
    'while :; do while IFS= read -r line; do printf "%s\n" "$line"; sleep 0.02; done < /usr/share/common-licenses/GPL-3; done' &
  sleep 2  # the windows come up; nothing is measured here
}

# Runs the command; prints its user + system CPU seconds and its wall seconds.
cpu_and_wall() {
  /usr/bin/time -f "%U %S %e" -o "$out/time" "$@" >/dev/null 2>"$out/stderr" ||
    { cat "$out/stderr" >&2; exit 1; }
  awk '{ print $1 + $2, $3 }' "$out/time"
}

# Bytes recorded in so many seconds, as megabytes a minute.
per_minute() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f MB", b / s * 60 / 1e6 }'; }
