#!/bin/bash
# Frame pacing, audio underruns, presents and processor use of the desktop program in a real
# window (its own Xvfb, where the renderer is software OpenGL as on many desktops without a GPU
# driver) while it runs a program that changes the whole picture and beeps every frame.
# Usage: bench/pacing.sh [build folder] [seconds] [vexilmo options...]
#   e.g. bench/pacing.sh build 15 --zoom 1
# SDL_VIDEODRIVER=dummy runs it without a window instead; PACING_WRAP puts a profiler in front
# (PACING_WRAP='perf record -g -o /tmp/pacing.data').
set -euo pipefail
BUILD=${1:-build}
SECONDS_TO_RUN=${2:-15}
shift 2 || shift $#
work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Every frame: all 768 attributes and 512 bitmap bytes take new values, the border a new colour
# and the speaker a new level (a 25 Hz tone), so every frame has something new to show.
cat >"$work/draw.asm" <<'ASM'
        org 32768
start:  ld c,0
frame:  halt
        inc c
        ld hl,22528
        ld a,c
        ld e,3
        ld b,0
attrs:  ld (hl),a
        inc a
        inc hl
        djnz attrs
        dec e
        jr nz,attrs
        ld hl,16384
        ld a,c
        ld e,2
bitmap: ld (hl),a
        rlca
        inc hl
        djnz bitmap
        dec e
        jr nz,bitmap
        ld a,c
        and 7
        bit 0,c
        jr z,quiet
        or 16
quiet:  out (254),a
        jr frame
        end start
ASM
pasmo --tapbas "$work/draw.asm" "$work/draw.tap"
"$BUILD/vexil-run" --home "$work" --tape "$work/draw.tap" --frames 100 \
    --keys 'load SS+p SS+p ENTER' --after 20 --save "$work/draw.z80" >/dev/null 2>&1

if [ "${SDL_VIDEODRIVER:-}" != dummy ]; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -1 "$work/display")"
fi
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" XDG_RUNTIME_DIR="$work" \
    ${PACING_WRAP:-} "$BUILD/vexilmo" --home "$work" --config "$work/registry.sqlite3" --stats "$@" \
    "$work/draw.z80" >"$work/out" 2>&1 &
pid=$!
sleep "$SECONDS_TO_RUN"
kill -TERM "$pid"
wait "$pid" || true
grep '^stats:' "$work/out"
