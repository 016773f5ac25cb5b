#!/bin/bash
# SPDX-License-Identifier: MIT
# softfilter show as a person sees it: under an Xvfb of its own, the window
# is captured and compared pixel by pixel with what apply --screen writes
# for the same frame, keys are sent with xdotool and their effect seen on
# the next capture, the title read back.
#
#   show_test.sh SOFTFILTER KESSROW TOLVANE ARMHF_KESSROW SWATCH SWATCH_WIDE CMAKE BUILD_TREE
# (the ARM cases are skipped where ARMHF_KESSROW names no file; SWATCH is
# the test's plug-in of two settings, swatch.c, and SWATCH_WIDE the same
# with RGB565 in and XRGB8888 out; CMAKE installs BUILD_TREE)
set -u
softfilter=$1 kessrow=$2 tolvane=$3 arm_kessrow=${4:-} swatch=$5 swatch_wide=$6 cmake=$7 build_tree=$8
# The overlay as it was seen and found right, for each size of its text.
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d /tmp/softfilter-show-XXXXXX)
xvfb_pid= show_pid=
finish() {
    [[ -n $show_pid ]] && kill "$show_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT

failures=0 passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }

# Without a display: one line, exit status 1.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$softfilter" show "$kessrow" 2>&1)
status=$?
if [[ $status == 1 && $(wc -l <<<"$out") == 1 && $out == *"no display"* ]]; then
    pass "no display: $out"
else
    fail "no display: status $status, said: $out"
fi

# An Xvfb on a display number it picks itself, free.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
[[ -s $work/display ]] || { echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")
cd "$work"

window=
# Starts show with the given arguments and waits for its window.
start_show() {
    "$softfilter" show "$@" >"$work/show.out" 2>"$work/show.err" &
    show_pid=$!
    window=
    for _ in $(seq 100); do
        window=$(xdotool search --pid "$show_pid" 2>/dev/null | head -n 1)
        if [[ -n $window ]] && [[ $(xdotool getwindowname "$window" 2>/dev/null) == *frame* ]]; then
            # Keys are typed as a person types them, into the window that
            # has the focus.
            xdotool windowfocus --sync "$window"
            return 0
        fi
        kill -0 "$show_pid" 2>/dev/null || break
        sleep 0.1
    done
    fail "show $* opened no window: $(cat "$work/show.err")"
    return 1
}

# Sends a key, then quits show and checks it ended well.
key() { xdotool key --delay 20 "$@"; }
stop_show() {
    key q
    wait "$show_pid"
    local status=$?
    show_pid=
    [[ $status == 0 ]] || fail "show ended with status $status: $(cat "$work/show.err")"
}

# The window's title, once it matches the pattern (within 5 s).
title=
wait_title() {
    for _ in $(seq 50); do
        title=$(xdotool getwindowname "$window")
        [[ $title =~ $1 ]] && return 0
        sleep 0.1
    done
    fail "the title '$title' never matched '$1'"
    return 1
}

# The window's pixels as raw RGB, into $1.
capture() {
    xwd -id "$window" -silent >"$work/capture.xwd" &&
        ffmpeg -v error -y -i "$work/capture.xwd" -f rawvideo -pix_fmt rgb24 "$1"
}
# A PNG as raw RGB, zoomed by $3 with each pixel repeated, into $2.
raw_of() {
    ffmpeg -v error -y -i "$1" -vf "scale=iw*$3:ih*$3:flags=neighbor" -f rawvideo -pix_fmt rgb24 "$2"
}
# Captures until the window shows expected.rgb (within 5 s): a key's effect
# is drawn soon after it is sent.
expect_screen() {
    local what=$1 png=$2 zoom=$3
    raw_of "$png" "$work/expected.rgb" "$zoom"
    for _ in $(seq 50); do
        capture "$work/got.rgb" && cmp -s "$work/got.rgb" "$work/expected.rgb" && { pass "$what"; return 0; }
        sleep 0.1
    done
    fail "$what: the window differs from $png ($(cmp "$work/got.rgb" "$work/expected.rgb" 2>&1 | head -n 1))"
    return 1
}
# The window's top-left corner of the size of a picture ($2) is that
# picture, within 5 s.
expect_corner() {
    local what=$1 png=$2 size
    size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$png" | tr , :)
    ffmpeg -v error -y -i "$png" -f rawvideo -pix_fmt rgb24 "$work/corner-expected.rgb"
    for _ in $(seq 50); do
        xwd -id "$window" -silent >"$work/capture.xwd" &&
            ffmpeg -v error -y -i "$work/capture.xwd" -vf "crop=$size:0:0" -f rawvideo -pix_fmt rgb24 \
                "$work/corner.rgb" && cmp -s "$work/corner.rgb" "$work/corner-expected.rgb" && { pass "$what"; return 0; }
        sleep 0.1
    done
    fail "$what: the window's corner differs from $png ($(cmp "$work/corner.rgb" "$work/corner-expected.rgb" 2>&1 | head -n 1))"
    return 1
}
# What apply --screen writes, as name.png.
apply_screen() {
    local name=$1
    shift
    "$softfilter" apply "$@" "$work/$name.png" || fail "apply $* failed"
}

# The test card through kessrow, at zoom 1 and at the zoom chosen for this
# display (1280x1024: 4 for 320x240); then the keys, each seen on the window.
apply_screen card "$kessrow" --screen 320x240 testcard:240x160
if start_show "$kessrow" --zoom 1; then
    expect_screen "kessrow on the test card, zoom 1" card.png 1
    stop_show
fi
if start_show "$kessrow"; then
    expect_screen "kessrow on the test card, zoom 4" card.png 4
    wait_title '^kessrow: px=8 \| frame 1 \| [0-9.]+ ms$' && pass "title: $title"

    key f
    apply_screen plain "$kessrow" --set px=0 --screen 320x240 testcard:240x160
    expect_screen "f: the plug-in off, the test card as it is" plain.png 4
    wait_title '\(off\)' && pass "title when off: $title"
    key f
    expect_screen "f again: the plug-in on" card.png 4

    key plus
    apply_screen px9 "$kessrow" --set px=9 --screen 320x240 testcard:240x160
    wait_title '^kessrow: px=9 ' && pass "+: $title"
    expect_screen "+: px 9 on the window" px9.png 4
    key minus minus minus minus minus minus
    apply_screen px3 "$kessrow" --set px=3 --screen 320x240 testcard:240x160
    wait_title '^kessrow: px=3 ' && pass "- six times: $title"
    expect_screen "-: px 3 on the window" px3.png 4

    key s
    for _ in $(seq 50); do grep -q saved "$work/show.out" && break; sleep 0.1; done
    if grep -qx 'saved softfilter-show-1.png' "$work/show.out" && [[ -f softfilter-show-1.png ]]; then
        raw_of softfilter-show-1.png saved.rgb 1
        raw_of px3.png px3.rgb 1
        cmp -s saved.rgb px3.rgb && pass "s: softfilter-show-1.png is the screen" ||
            fail "s: softfilter-show-1.png is not the screen on the window"
    else
        fail "s: said '$(cat "$work/show.out")'"
    fi
    key s
    for _ in $(seq 50); do grep -q 'show-2' "$work/show.out" && break; sleep 0.1; done
    [[ -f softfilter-show-2.png ]] && pass "s again: a second name" || fail "s again: no softfilter-show-2.png"

    key h
    raw_of px3.png "$work/expected.rgb" 4
    shown=
    for _ in $(seq 50); do
        capture got.rgb
        cmp -s got.rgb "$work/expected.rgb" || { shown=yes; break; }
        sleep 0.1
    done
    if [[ -n $shown ]]; then
        # The overlay is in the top-left corner, white text over the
        # picture darkened; the rest of the window is as it was.
        ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 1280x960 -i got.rgb -vf crop=1280:760:0:200 \
            -f rawvideo below.rgb
        ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 1280x960 -i "$work/expected.rgb" \
            -vf crop=1280:760:0:200 -f rawvideo below-expected.rgb
        white=$(od -An -v -tu1 -w3 -N $((1280 * 30 * 3)) got.rgb | grep -c '255 *255 *255')
        if cmp -s below.rgb below-expected.rgb && ((white > 100)); then
            pass "h: the overlay over the top left ($white white pixels in its first rows)"
        else
            fail "h: the overlay is not where it belongs ($white white pixels in the first rows)"
        fi
        expect_corner "h: the keys at twice the font's size" "$here/overlay-scale2.png"
    else
        fail "h: the window did not change"
    fi
    key h
    expect_screen "h again: the overlay gone" px3.png 4
    stop_show
    grep -qx '1 frame shown, 0 dropped' "$work/show.out" && pass "on exit: $(tail -n 1 "$work/show.out")" ||
        fail "on exit: '$(tail -n 1 "$work/show.out")'"
fi

# RGB565 through tolvane, fitted to a screen of another shape.
apply_screen rgb565 "$tolvane" --format rgb565 --screen 400x200 --screen-fit fit testcard:240x160
if start_show "$tolvane" --format rgb565 --screen 400x200 --screen-fit fit --zoom 2; then
    expect_screen "tolvane, rgb565, fit, zoom 2" rgb565.png 2
    wait_title '^Tolvane: no settings ' && pass "title without settings: $title"
    stop_show
fi

# f between frames that take other places on the screen: tolvane's 240x180
# at 40,30 and the 96x64 card itself three times over at 16,24. What the
# larger one covered around the smaller is black again.
apply_screen canvas "$tolvane" --screen 320x240 testcard:96x64
apply_screen canvas-off "$kessrow" --set px=0 --screen 320x240 testcard:96x64
if start_show "$tolvane" --screen 320x240 --zoom 1 testcard:96x64; then
    expect_screen "tolvane's canvas on the screen" canvas.png 1
    key f
    expect_screen "f: the card, larger on the screen than the canvas" canvas-off.png 1
    key f
    expect_screen "f again: the canvas, with nothing of the card around it" canvas.png 1
    stop_show
fi

# f between a plug-in's XRGB8888 frame and its RGB565 input: the screen is
# made again for each pixel size.
apply_screen wide "$swatch_wide" --format rgb565 --set red=200 --set blue=100 --screen 64x48 testcard:32x24
apply_screen wide-off "$kessrow" --format rgb565 --set px=0 --screen 64x48 testcard:32x24
if start_show "$swatch_wide" --format rgb565 --set red=200 --set blue=100 --screen 64x48 --zoom 1 testcard:32x24; then
    expect_screen "RGB565 in, XRGB8888 out" wide.png 1
    key f
    expect_screen "f: the RGB565 input" wide-off.png 1
    key f
    expect_screen "f again: the XRGB8888 output" wide.png 1
    stop_show
fi

# A PNG picture, with a setting from a configuration file.
printf 'px = 5\n' >"$work/kessrow.conf"
"$softfilter" apply "$kessrow" --set px=0 testcard:200x120 "$work/picture.png"
apply_screen picture5 "$kessrow" --config "$work/kessrow.conf" --screen 320x240 "$work/picture.png"
if start_show "$kessrow" --config "$work/kessrow.conf" --zoom 1 "$work/picture.png"; then
    expect_screen "a picture with px from a configuration file" picture5.png 1
    wait_title '^kessrow: px=5 ' && pass "title with the file's setting: $title"
    stop_show
fi

# A video: played at its rate to the end, paused, stepped.
ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -pix_fmt yuv420p "$work/clip.mp4"
if start_show "$kessrow" --exit-at-end "$work/clip.mp4"; then
    start=$(date +%s%N)
    wait "$show_pid"
    status=$?
    show_pid=
    took=$(( ($(date +%s%N) - start) / 1000000 ))
    line=$(tail -n 1 "$work/show.out")
    if [[ $status == 0 && $line =~ ^([0-9]+)\ frames\ shown,\ ([0-9]+)\ dropped$ ]] &&
        ((BASH_REMATCH[1] + BASH_REMATCH[2] == 50)); then
        pass "a 2 s clip of 50 frames played to the end in $took ms: $line"
    else
        fail "the clip: status $status, '$line'"
    fi
fi
if start_show "$kessrow" "$work/clip.mp4"; then
    key space
    wait_title '\| paused$'
    frame=$(sed -n 's/.*| frame \([0-9]*\) .*/\1/p' <<<"$title")
    capture paused1.rgb
    sleep 0.5
    capture paused2.rgb
    cmp -s paused1.rgb paused2.rgb && pass "space: paused at frame $frame, the window still" ||
        fail "space: the window moved while paused"
    key period
    wait_title "\\| frame $((frame + 1)) " && pass ".: one frame on: $title"
    key period period
    wait_title "\\| frame $((frame + 3)) " && pass ". twice: two frames on: $title"
    key space
    wait_title '\| [0-9]+ dropped$' && pass "space again: playing: $title"
    stop_show
fi

# A paused video shows the frame its title names as apply composes that
# frame: in either format, resized by --scale, and an untagged clip of 720
# rows, whose colours are BT.709's.
ffmpeg -v error -f lavfi -i testsrc2=size=160x720:rate=10:duration=2 -pix_fmt yuv420p "$work/tall.mp4"
while read -r -u 3 name clip screen args; do
    read -ra more <<<"$args"
    "$softfilter" apply "$kessrow" --set px=0 --screen "$screen" --codec rawvideo "${more[@]}" \
        "$work/$clip" "$work/$name.nut" </dev/null || fail "apply on $clip, $args"
    if start_show "$kessrow" --set px=0 --screen "$screen" --zoom 1 "${more[@]}" "$work/$clip"; then
        key space
        wait_title '\| paused$'
        frame=$(sed -n 's/.*| frame \([0-9]*\) .*/\1/p' <<<"$title")
        ffmpeg -nostdin -v error -y -i "$work/$name.nut" -vf "select=eq(n\\,$((frame - 1)))" -frames:v 1 \
            -pix_fmt rgb24 "$work/$name-frame.png"
        expect_screen "$clip $args: paused at frame $frame, the frame as apply composes it" \
            "$work/$name-frame.png" 1
        stop_show
    fi
done 3<<EOF
xrgb clip.mp4 320x240 --format xrgb8888
rgb565 clip.mp4 320x240 --format rgb565
scaled clip.mp4 320x240 --scale 100x70
tall tall.mp4 160x720
EOF

# A stream that does not end (a FIFO that ffmpeg keeps writing to): q
# ends the window and the decoding with it.
mkfifo "$work/live.ts"
ffmpeg -nostdin -v quiet -re -f lavfi -i testsrc2=size=64x48:rate=25 -f mpegts -y "$work/live.ts" &
writer_pid=$!
if start_show "$kessrow" "$work/live.ts"; then
    key q
    for _ in $(seq 100); do kill -0 "$show_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$show_pid" 2>/dev/null; then
        fail "q on a stream that does not end: show is still running 10 s later"
        kill -9 "$show_pid"
    else
        wait "$show_pid"
        status=$?
        [[ $status == 0 ]] && pass "q on a stream that does not end: ended, $(tail -n 1 "$work/show.out")" ||
            fail "q on a stream that does not end: status $status, $(cat "$work/show.err")"
    fi
    show_pid=
fi
kill "$writer_pid" 2>/dev/null
wait "$writer_pid" 2>/dev/null

# A file whose first stream is not the video: the video is found and played.
ffmpeg -v error -f lavfi -i sine=duration=1 -f lavfi -i testsrc2=size=64x48:rate=25:duration=1 \
    -map 0:a -map 1:v -c:a pcm_s16le -c:v ffv1 "$work/audio-first.mkv"
if start_show "$kessrow" --exit-at-end "$work/audio-first.mkv"; then
    wait "$show_pid"
    status=$?
    show_pid=
    line=$(tail -n 1 "$work/show.out")
    if [[ $status == 0 && $line =~ ^([0-9]+)\ frames\ shown,\ ([0-9]+)\ dropped$ ]] &&
        ((BASH_REMATCH[1] + BASH_REMATCH[2] == 25)); then
        pass "the audio first, the video second: its 25 frames played: $line"
    else
        fail "the audio first: status $status, '$line', $(cat "$work/show.err")"
    fi
fi

# What show holds for an ARM plug-in: the mappings and descriptors of the
# frame memory, its sockets and its child processes (an armhf build each).
held_for_arm() {
    local pid=$1
    local maps fds sockets children
    maps=$(grep -c 'memfd:softfilter-frames' "/proc/$pid/maps")
    fds=$(find "/proc/$pid/fd" -mindepth 1 -printf '%l\n' 2>/dev/null | grep -c 'memfd:softfilter-frames')
    sockets=$(find "/proc/$pid/fd" -mindepth 1 -printf '%l\n' 2>/dev/null | grep -c '^socket:')
    children=$(pgrep -P "$pid" | wc -l)
    echo "$maps mapping, $fds descriptor, $sockets sockets, $children child"
}

# A 32-bit ARM plug-in: its frames through the armhf build, the same screen.
if [[ -n $arm_kessrow && -f $arm_kessrow ]] && command -v qemu-arm >/dev/null; then
    if start_show "$arm_kessrow" --set px=6 --zoom 1; then
        apply_screen native6 "$kessrow" --set px=6 --screen 320x240 testcard:240x160
        expect_screen "the ARM kessrow through the armhf build" native6.png 1
        wait_title '^kessrow: px=6 ' && pass "the ARM plug-in's title: $title"
        before=$(held_for_arm "$show_pid")
        key plus
        apply_screen native7 "$kessrow" --set px=7 --screen 320x240 testcard:240x160
        expect_screen "+ on the ARM plug-in" native7.png 1
        # The plug-in made afresh for the new setting takes the place of the
        # one before: what that one held is given back.
        after=$(held_for_arm "$show_pid")
        if [[ $before == "$after" && $after == "1 mapping, 1 descriptor, "*", 1 child" ]]; then
            pass "+ on the ARM plug-in holds what it held before: $after"
        else
            fail "+ on the ARM plug-in: before it held $before, after it $after"
        fi
        stop_show
    fi
else
    echo "skipped: the ARM plug-in (no armhf build or no qemu-arm)"
fi

# The overlay at the font's own size on a window narrower than 640, and
# cut at the edges of a window smaller than itself.
if start_show "$kessrow" --zoom 1; then
    key h
    expect_corner "h at zoom 1: the keys at the font's size" "$here/overlay-scale1.png"
    stop_show
fi
if start_show "$swatch" --set red=200 --set blue=100 --screen 64x48 --zoom 1 testcard:32x24; then
    key h
    expect_corner "h on a window of 64x48: the overlay cut to it" "$here/overlay-clipped.png"
    stop_show
fi
if start_show "$swatch" --set red=200 --set blue=100 --screen 640x100 --zoom 1 testcard:32x24; then
    key h
    expect_corner "h on a window 640 wide: twice the font's size" "$here/overlay-640.png"
    stop_show
fi

# Installed, the program finds its window module where it is installed;
# a program without it says so on one line.
"$cmake" --install "$build_tree" --prefix "$work/prefix" --component tools >"$work/install.log" 2>&1 ||
    fail "the install: $(cat "$work/install.log")"
saved_softfilter=$softfilter
softfilter=$work/prefix/bin/softfilter
if start_show "$kessrow" --zoom 1; then
    expect_screen "installed: the window, from the installed module" card.png 1
    stop_show
fi
softfilter=$saved_softfilter
cp "$softfilter" "$work/alone"
out=$("$work/alone" show "$kessrow" 2>&1)
status=$?
[[ $status == 1 && $out == "softfilter show: this softfilter was built without show: its module softfilter-show.so is not installed beside it" ]] &&
    pass "without its module: $out" || fail "without its module: status $status, said: $out"

# The command line: each wrong one refused with status 2 and its reason,
# before any window opens; the edges of each limit taken.
while IFS='|' read -r args said; do
    read -ra words <<<"$args"
    out=$("$softfilter" show "${words[@]}" 2>&1 </dev/null)
    status=$?
    if [[ $status == 2 && $out == *"$said"* && $out == *"Run 'softfilter show --help' for usage."* ]]; then
        pass "show $args: $said"
    else
        fail "show $args: status $status, said: $out"
    fi
done <<EOF
|expects PLUGIN [INPUT]
$kessrow testcard:8x8 extra|too many arguments: expects PLUGIN [INPUT]
$kessrow --zoom 0|--zoom expects a whole number from 1 to 16, got "0"
$kessrow --zoom 17|--zoom expects a whole number from 1 to 16, got "17"
$kessrow --zoom 2x|--zoom expects a whole number from 1 to 16, got "2x"
$kessrow --screen 32769x1|--screen 32769x1 is larger than softfilter handles
$kessrow --screen 1x32769|--screen 1x32769 is larger than softfilter handles
$kessrow --screen 8193x4096 --zoom 3|--screen 8193x4096 is larger than softfilter handles
$kessrow --screen 32768x1|the window would be 32768x1: a smaller --screen or --zoom
$kessrow --screen 1x32768|the window would be 1x32768: a smaller --screen or --zoom
$kessrow --screen 8192x4096 --zoom 3|the window would be 24576x12288: a smaller --screen or --zoom
$kessrow --screen 1025x16 --zoom 16|the window would be 16400x256: a smaller --screen or --zoom
$kessrow --screen 16x1025 --zoom 16|the window would be 256x16400: a smaller --screen or --zoom
$kessrow --format yuv|--format expects rgb565 or xrgb8888, got "yuv"
$kessrow --scale 16x16 testcard:8x8|--scale is for video files, not pictures
$kessrow --bogus|unknown option "--bogus"
EOF
# Inputs and sizes that cannot be shown: status 1 and the reason (a show
# that opens its window instead is ended after a minute).
printf 'not a video\n' >"$work/text.mp4"
# Wider than softfilter takes: 32770 columns (a scale gets past the colour source's own limit).
ffmpeg -v error -f lavfi -i color=size=16x2:rate=1:duration=1 -vf scale=32770:2 -c:v ffv1 -pix_fmt bgr0 "$work/wide.mkv"
while IFS='|' read -r -u 3 args said; do
    read -ra words <<<"$args"
    out=$(timeout 60 "$softfilter" show "$kessrow" "${words[@]}" 2>&1 </dev/null)
    status=$?
    [[ $status == 1 && $out == *"$said"* ]] && pass "show $args: $said" || fail "show $args: status $status, said: $out"
done 3<<EOF
testcard:32769x1|testcard: is 32769x1, larger than softfilter handles
testcard:8193x4096|testcard: is 8193x4096, larger than softfilter handles
--scale 32769x16 $work/clip.mp4|--scale is 32769x16, larger than softfilter handles
$work/wide.mkv|$work/wide.mkv is 32770x2, larger than softfilter handles
$work/text.mp4|$work/text.mp4: not a picture or video that softfilter can read
$work/missing.mp4|$work/missing.mp4: cannot open: No such file or directory
EOF
# Without an X display, the Wayland display is the one tried, and named.
for x11 in unset empty; do
    if [[ $x11 == unset ]]; then
        out=$(env -u DISPLAY WAYLAND_DISPLAY=no-such-wayland "$softfilter" show "$kessrow" 2>&1)
    else
        out=$(DISPLAY= WAYLAND_DISPLAY=no-such-wayland "$softfilter" show "$kessrow" 2>&1)
    fi
    status=$?
    [[ $status == 1 && $out == *"no display to open a window on: WAYLAND_DISPLAY=no-such-wayland cannot be opened"* ]] &&
        pass "DISPLAY $x11, a Wayland display that is not there: named" || fail "DISPLAY $x11: status $status, said: $out"
done
out=$("$softfilter" show "$kessrow" "" 2>&1)
[[ $? == 2 && $out == *"an empty file name"* ]] && pass "an empty input name refused" || fail "an empty input name: $out"
out=$("$softfilter" show --help)
status=$?
# The usage, every key the window takes (as the overlay lists them), the
# examples.
if [[ $status == 0 && $out == "usage: softfilter show PLUGIN [options] [INPUT]"* ]] &&
    grep -qx '  space   pause, resume' <<<"$out" && grep -qx '  q esc   quit' <<<"$out" &&
    grep -qx '  softfilter show kessrow --set px=4 --scale 320x180 in.mp4' <<<"$out"; then
    pass "--help: the usage, the keys, the examples"
else
    fail "--help: status $status, said: $out"
fi

# The window's size: the screen times the zoom; without --zoom the largest
# whole number that keeps the window within this 1280x1024 display, at
# most 4 and at least 1.
while read -r -u 3 screen zoom size; do
    zoom_args=()
    [[ $zoom != - ]] && zoom_args=(--zoom "$zoom")
    if start_show "$swatch" --screen "$screen" "${zoom_args[@]}" testcard:8x8; then
        eval "$(xdotool getwindowgeometry --shell "$window")"
        [[ ${WIDTH}x$HEIGHT == "$size" ]] && pass "--screen $screen, zoom $zoom: a window of $size" ||
            fail "--screen $screen, zoom $zoom: a window of ${WIDTH}x$HEIGHT, not $size"
        stop_show
    fi
done 3<<EOF
64x48 - 256x192
200x300 - 600x900
500x100 - 1000x200
1281x16 - 1281x16
16x1025 - 16x1025
16x250 - 64x1000
1024x16 16 16384x256
16x1024 16 256x16384
16x16 1 16x16
EOF

# A plug-in of two settings: tab chooses the one + and - change, shown in
# brackets in the title; the window shows the values the plug-in was made
# with; a value the plug-in refuses is said on stderr and leaves the last.
swatch_screen() { apply_screen "$1" "$swatch" --set red="$2" --set blue="$3" --screen 64x48 testcard:32x24; }
if start_show "$swatch" --screen 64x48 --zoom 2 testcard:32x24; then
    swatch_screen red0 0 0
    wait_title '^swatch: \[red=0\] blue=0 \| frame 1 \| [0-9.]+ ms$' && pass "two settings, the first chosen: $title"
    expect_screen "swatch, red 0 blue 0" red0.png 2
    key plus plus
    swatch_screen red2 2 0
    wait_title '^swatch: \[red=2\] blue=0 ' && pass "+ twice: $title"
    expect_screen "+ twice: red 2 on the window" red2.png 2
    key Tab plus
    swatch_screen blue1 2 1
    wait_title '^swatch: red=2 \[blue=1\] ' && pass "tab, +: $title"
    expect_screen "tab, +: blue 1 on the window" blue1.png 2
    key minus minus
    for _ in $(seq 50); do grep -q refused "$work/show.err" && break; sleep 0.1; done
    if grep -qx 'softfilter show: blue = -1 refused: .*' "$work/show.err"; then
        pass "a value the plug-in refuses: $(cat "$work/show.err")"
    else
        fail "blue -1: stderr said '$(cat "$work/show.err")'"
    fi
    wait_title '^swatch: red=2 \[blue=0\] ' && pass "the refused value leaves the last: $title"
    expect_screen "blue 0 on the window after the refusal" red2.png 2
    key Tab
    wait_title '^swatch: \[red=2\] blue=0 ' && pass "tab again: back to the first: $title"
    stop_show
fi
# A setting at the ends of a 32-bit integer: taken up to the end, and no
# step past it (nor a refusal).
while IFS='|' read -r -u 3 from keys to; do
    if start_show "$swatch" --set red="$from" --screen 16x16 --zoom 1 testcard:8x8; then
        read -ra typed <<<"$keys"
        key "${typed[@]}" Tab
        wait_title "^swatch: red=$to \\[blue=0\\] " && pass "red $from, $keys: $title"
        grep -q refused "$work/show.err" && fail "red $from, $keys: $(cat "$work/show.err")"
        stop_show
    fi
done 3<<EOF
2147483646|plus|2147483647
2147483646|plus plus|2147483647
-2147483647|minus|-2147483648
-2147483647|minus minus|-2147483648
EOF

# Hidden and shown again, the window is drawn again from the screen.
if start_show "$swatch" --set red=200 --set blue=100 --screen 64x48 --zoom 1 testcard:32x24; then
    swatch_screen mapped 200 100
    expect_screen "before the window is hidden" mapped.png 1
    xdotool windowunmap --sync "$window" && xdotool windowmap --sync "$window"
    expect_screen "hidden and shown again: drawn again" mapped.png 1
    stop_show
fi

# Saving in another folder: a picture that cannot be written whole (here
# a noise picture, larger than the file-size limit of 1 KiB, as on a full
# disk) is said and no part of it left; names already taken are passed over.
ffmpeg -v error -f lavfi -i 'nullsrc=size=64x64,geq=lum=random(1)*255:cb=128:cr=128' -frames:v 1 "$work/noise.png"
# The file-size limit in bytes, or unlimited; what show says goes through
# pipes, which no such limit cuts.
save_in() {
    local folder=$1 limit=$2
    mkdir -p "$work/$folder"
    (cd "$work/$folder" && trap '' XFSZ && umask 022 &&
        exec prlimit --fsize="$limit" "$softfilter" show "$kessrow" --zoom 1 "$work/noise.png") \
        > >(cat >"$work/show.out") 2> >(cat >"$work/show.err") &
    show_pid=$!
    for _ in $(seq 100); do
        window=$(xdotool search --pid "$show_pid" 2>/dev/null | head -n 1)
        [[ -n $window ]] && [[ $(xdotool getwindowname "$window" 2>/dev/null) == *frame* ]] && break
        sleep 0.1
    done
    xdotool windowfocus --sync "$window"
}
# A limit of 1 KiB, and of one byte: the first write is cut short there and
# the next one refused, which says why.
for limit in 1024 1; do
    save_in "small-$limit" "$limit"
    key s
    for _ in $(seq 50); do grep -q 'cannot save' "$work/show.err" && break; sleep 0.1; done
    if grep -qx 'softfilter show: cannot save softfilter-show-1.png: File too large' "$work/show.err" &&
        [[ -z $(ls -A "$work/small-$limit") ]]; then
        pass "a save that fails at $limit bytes: said, nothing left"
    else
        fail "a save that fails at $limit bytes: said '$(cat "$work/show.err")', left: $(ls -A "$work/small-$limit")"
    fi
    stop_show
done
mkdir "$work/taken"
touch "$work/taken/softfilter-show-1.png" "$work/taken/softfilter-show-3.png"
save_in taken unlimited
key s s
for _ in $(seq 50); do [[ $(grep -c saved "$work/show.out") == 2 ]] && break; sleep 0.1; done
saved=$(grep saved "$work/show.out" | tr '\n' ' ')
if [[ $saved == "saved softfilter-show-2.png saved softfilter-show-4.png " ]] &&
    [[ -s $work/taken/softfilter-show-2.png && -s $work/taken/softfilter-show-4.png ]]; then
    pass "taken names passed over: $saved"
else
    fail "taken names: said '$(cat "$work/show.out" "$work/show.err")'"
fi
# A saved picture is a file as others are made: 0666 less the umask.
mode=$(stat -c %a "$work/taken/softfilter-show-2.png")
[[ $mode == 644 ]] && pass "a saved picture's mode under umask 022: $mode" || fail "a saved picture's mode: $mode"
stop_show
mkdir "$work/full"
(cd "$work/full" && seq -f 'softfilter-show-%.0f.png' 99999 | xargs touch)
save_in full unlimited
key s
for _ in $(seq 50); do grep -q 'name is taken' "$work/show.err" && break; sleep 0.1; done
if grep -qx 'softfilter show: cannot save: every softfilter-show-N.png name is taken' "$work/show.err" &&
    [[ ! -e $work/full/softfilter-show-100000.png ]]; then
    pass "every name taken: said, nothing saved"
else
    fail "every name taken: said '$(cat "$work/show.out" "$work/show.err")'"
fi
stop_show

echo "$passes passed, $failures failed"
((failures == 0))
