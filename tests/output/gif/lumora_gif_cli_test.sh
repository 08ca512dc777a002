#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# lumora-gif end to end: files it writes are read back with giflib's tools, ffprobe,
# ImageMagick and Pillow; its failures exit non-zero with the builder's text in UTF-8 and why.
#   lumora_gif_cli_test.sh PATH/TO/lumora-gif
set -euo pipefail
tool="$(realpath "$1")"
bad_inputs="$(realpath "$(dirname "$0")/../../data/bad")"
work="$(mktemp -d "${TMPDIR:-/tmp}/lumora-gif-cli.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
check() {  # check DESCRIPTION COMMAND...: runs the command, counts a failure when it fails
  local what="$1"; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
equals() { [ "$1" = "$2" ] || { echo "     got '$1', expected '$2'"; return 1; }; }
pillow() { /usr/bin/python3 -c "$1" "${@:2}"; }

# Few colours, all multiples of 16, so the popularity palette keeps them exactly.
convert -size 64x48 xc:'#3060C0' -fill '#F0A010' -draw 'rectangle 10,10 30,30' -type TrueColor first.bmp
convert -size 64x48 xc:'#20D040' -quality 95 second.jpg
convert -size 64x48 xc:'#102030' third.gif
convert -size 64x48 xc:'#A0B0C0' fourth.png
convert -size 80x20 xc:'#20D040' -quality 95 wide.jpg
convert -size 30x30 xc:'#102030' small.gif
printf 'not a picture at all, but long enough to be taken for one........' > bad.bmp

# Four frames, one of each format read, every option that reaches the file.
"$tool" --delay 25 --loop-count 3 --comment '屏幕录像' -o anim.gif first.bmp second.jpg third.gif fourth.png
check "giftext: four images on the first picture's screen" \
  equals "$(giftext anim.gif | grep -c '^Image #') $(giftext anim.gif | grep -o 'Width = 64, Height = 48' | head -1)" \
  "4 Width = 64, Height = 48"
check "gifbuild: delay 25 on every frame" equals "$(gifbuild -d anim.gif | grep -c 'delay 25')" 4
check "gifbuild: loop count 3" equals "$(gifbuild -d anim.gif | grep -c 'netscape loop 3')" 1
check "gifbuild: the comment in GBK" \
  equals "$(gifbuild -d anim.gif | grep -A1 '^comment' | tail -1)" '\0xc6\0xc1\0xc4\0xbb\0xc2\0xbc\0xcf\0xf1'
check "ffprobe: four frames of 64x48" \
  equals "$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames,width,height -of csv=p=0 anim.gif)" \
  "64,48,4"
check "identify: four frames, delays 25" \
  equals "$(identify -format '%T,' anim.gif)" "25,25,25,25,"
check "Pillow: loop 3, first frame exact, the PNG frame its colour" pillow '
import sys
from PIL import Image
gif, bmp = Image.open(sys.argv[1]), Image.open(sys.argv[2]).convert("RGB")
assert gif.n_frames == 4 and gif.info["loop"] == 3, gif.info
assert list(gif.convert("RGB").getdata()) == list(bmp.getdata()), "first frame differs"
gif.seek(3)
assert set(gif.convert("RGB").getdata()) == {(0xA0, 0xB0, 0xC0)}, "PNG frame differs"
' anim.gif first.bmp

# A picture of another size: refused by name before anything is written, or placed.
set +e
"$tool" -o sized.gif first.bmp wide.jpg 2>sized.err; sized_rc=$?
set -e
check "another size: exit 1, the file named, no output" \
  equals "$sized_rc $(grep -c "wide.jpg: 80x20 differs from the first picture's 64x48" sized.err) $(ls | grep -c sized.gif || true)" \
  "1 1 0"
"$tool" --place -o placed.gif first.bmp wide.jpg small.gif
check "placed: every image fills the first picture's screen" \
  equals "$(giftext placed.gif | grep -c 'Width = 64, Height = 48')" 4
check "placed: drawn at the top left, cut, black elsewhere" pillow '
import sys
from PIL import Image
gif = Image.open(sys.argv[1])
assert gif.size == (64, 48) and gif.n_frames == 3
def near(p, q): return all(abs(a - b) <= 16 for a, b in zip(p, q))
gif.seek(1); wide = gif.convert("RGB")
assert near(wide.getpixel((63, 19)), (0x20, 0xD0, 0x40)) and wide.getpixel((5, 20)) == (0, 0, 0)
gif.seek(2); small = gif.convert("RGB")
assert small.getpixel((29, 29)) == (0x10, 0x20, 0x30) and small.getpixel((30, 5)) == (0, 0, 0)
' placed.gif
check "usage lists the formats read" equals "$("$tool" --help | grep -c 'BMP, JPEG, PNG or GIF')" 1

"$tool" --no-loop --interlace -o plain.gif first.bmp third.gif
check "no looping extension" equals "$(grep -c NETSCAPE plain.gif || true)" 0
check "interlaced images" equals "$(giftext plain.gif | grep -c 'Image is Interlaced')" 2
check "interlaced frames still decode exactly" pillow '
import sys
from PIL import Image
gif, bmp = Image.open(sys.argv[1]), Image.open(sys.argv[2]).convert("RGB")
assert list(gif.convert("RGB").getdata()) == list(bmp.getdata())
' plain.gif first.bmp

"$tool" --dither -o single.gif first.bmp
check "one picture: one image, no frame settings" \
  equals "$(giftext single.gif | grep -c -E '^Image #|graphics control|application block')" 1
check "dither palette is the colour cube" pillow '
import sys
from PIL import Image
p = Image.open(sys.argv[1]).getpalette()
assert p[:3] == [64, 64, 64] and p[215 * 3:216 * 3] == [224, 224, 224] and p[216 * 3:] == [0] * 120, p[:6]
' single.gif

# --optimize: the second picture differs from the first in a small square, the third equals
# the second. The file shows the same pictures, exactly, with the third one's time added to
# the second's.
convert first.bmp -fill '#FF0000' -draw 'rectangle 40,5 44,9' -type TrueColor moved.bmp
"$tool" --optimize --delay 25 -o optimised.gif first.bmp moved.bmp moved.bmp
check "optimised: two images, the second only the changed square, delays 25 and 50" \
  equals "$(gifsicle --info optimised.gif | grep -oE '^  \+ image #[0-9]+ [0-9x]+( at [0-9,]+)?|delay [0-9.]+s' | tr '\n' ' ')" \
  "  + image #0 64x48 delay 0.25s   + image #1 5x5 at 40,5 delay 0.50s "
check "optimised: Pillow and ffmpeg show both pictures exactly" pillow '
import subprocess, sys
from PIL import Image, ImageSequence
gif = Image.open(sys.argv[1])
want = [Image.open(name).convert("RGB").tobytes() for name in sys.argv[2:]]
assert [f.convert("RGB").tobytes() for f in ImageSequence.Iterator(gif)] == want, "Pillow"
raw = subprocess.run(["ffmpeg", "-v", "error", "-i", sys.argv[1], "-fps_mode", "passthrough",
                      "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
assert raw == b"".join(want), "ffmpeg"
' optimised.gif first.bmp moved.bmp

# A delay under 2 in the optimised layout becomes 2, with a note; 2 and above, and the exact
# layout, keep what was asked.
for asked in 0 1 2 65535; do
  "$tool" --optimize --delay "$asked" -o "floor$asked.gif" first.bmp moved.bmp 2>"floor$asked.err"
done
"$tool" --delay 0 -o exact0.gif first.bmp moved.bmp 2>exact0.err
check "optimised --delay 0 and 1 become 2, with a note; 2, 65535 and the exact layout stay" \
  equals "$(for f in floor0 floor1 floor2 floor65535 exact0; do
              printf '%s:%s:%s ' "$f" "$(identify -format '%T,' "$f.gif")" "$(grep -c 'using 2$' "$f.err")"
            done)" \
  "floor0:2,2,:1 floor1:2,2,:1 floor2:2,2,:0 floor65535:65535,65535,:0 exact0:0,0,:0 "

# The GNU convention: a value after "=" or a space, options after the pictures, "--" ending the
# options; the same file as the plain order.
"$tool" --delay 20 -o ordered.gif first.bmp third.gif
"$tool" --delay=20 -o x.gif first.bmp third.gif
"$tool" first.bmp --output=mixed.gif third.gif --delay=20
cp first.bmp ./-dash.bmp
"$tool" -o dash.gif -- -dash.bmp
check "--delay=20 and -o: delay 20" equals "$(identify -format '%T,' x.gif)" "20,20,"
check "options among the pictures, --output=: the same bytes" cmp -s ordered.gif mixed.gif
check "after --: a picture named like an option" equals "$(identify -format '%wx%h' dash.gif)" "64x48"

set +e
"$tool" --delay=x -o out.gif first.bmp 2>equals.err; equals_rc=$?
"$tool" --dither=1 -o out.gif first.bmp 2>switch.err; switch_rc=$?
"$tool" -o out.gif --bogus first.bmp 2>bogus.err; bogus_rc=$?
"$tool" first.bmp -o 2>missing_value.err; missing_value_rc=$?
"$tool" --optimize --dither -o out.gif first.bmp 2>both.err; both_rc=$?
"$tool" -o out.gif first.bmp missing.bmp 2>missing.err; missing_rc=$?
"$tool" -o out.gif bad.bmp 2>bad.err; bad_rc=$?
"$tool" --delay x -o out.gif first.bmp 2>usage.err; usage_rc=$?
"$tool" -o "$work/no/such/folder/out.gif" first.bmp 2>save.err; save_rc=$?
mkdir taken.gif
"$tool" -o taken.gif first.bmp 2>taken.err; taken_rc=$?
set -e
check "missing picture: exit 1 with the file error" \
  equals "$missing_rc $(grep -c 'missing.bmp: No such file or directory' missing.err)" "1 1"
check "undecodable picture: exit 1 with the builder's text in UTF-8" \
  equals "$bad_rc $(grep -c '读入图片文件失败' bad.err)" "1 1"
check "bad option value: usage, exit 2" equals "$usage_rc $(grep -c 'usage:' usage.err)" "2 1"
check "bad value after =, a value given to a switch, an unknown option, a missing value: exit 2" \
  equals "$equals_rc $switch_rc $bogus_rc $missing_value_rc $(cat equals.err switch.err bogus.err missing_value.err | grep -c 'usage:')" \
  "2 2 2 2 4"
check "the unknown option named" equals "$(grep -c 'unknown or incomplete option --bogus' bogus.err)" 1
check "nothing written by a refused command line" equals "$(ls | grep -c '^out.gif' || true)" 0
check "--optimize with --dither: usage, exit 2" \
  equals "$both_rc $(grep -c 'cannot be combined' both.err)" "2 1"
check "unwritable output: exit 1" equals "$save_rc $(grep -c 'No such file or directory' save.err)" "1 1"
check "failed save: exit 1, no partial file left" \
  equals "$taken_rc $(ls | grep -c 'taken.gif.' || true)" "1 0"

# Every refusal of a picture says why, after the builder's text.
: > empty.png
while IFS='|' read -r picture reason; do
  set +e
  "$tool" -o out.gif "$picture" 2>why.err
  why_rc=$?
  set -e
  check "$(basename "$picture"): exit 1, the reason named" \
    equals "$why_rc $(grep -c ": $picture: .*: $reason\$" why.err)" "1 1"
done <<EOF_REASONS
bad.bmp|unknown format (not BMP, JPEG, GIF or PNG)
empty.png|the file is empty
$bad_inputs/bmp_truncated_rows.bmp|truncated or damaged picture data
$bad_inputs/jpeg_truncated.jpg|truncated or damaged picture data
$bad_inputs/bmp_huge.bmp|larger than the limit of 268435456 pixels
EOF_REASONS

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
