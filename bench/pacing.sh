#!/bin/bash
# Frame pacing, audio underruns and processor use of the desktop program over 30 s of
# running a program that redraws the whole picture every frame and beeps.
# Usage: bench/pacing.sh [build folder] [seconds]
set -euo pipefail
BUILD=${1:-build}
SECONDS_TO_RUN=${2:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/anim.asm" <<'ASM'
        org 32768
start:  ld a,0
frame:  halt
        inc a
        ld hl,22528
        ld de,22529
        ld bc,767
        ld (hl),a
        ldir
        ld hl,16384
        ld de,16385
        ld bc,6143
        ld (hl),a
        ldir
        and 16
        out (254),a
        jr frame
        end start
ASM
pasmo --tapbas "$work/anim.asm" "$work/anim.tap"
"$BUILD/vexil-run" --home "$work" --tape "$work/anim.tap" --frames 100 \
    --keys 'load SS+p SS+p ENTER' --after 20 --save "$work/anim.z80" >/dev/null 2>&1

SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-dummy} SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" \
    XDG_RUNTIME_DIR="$work" "$BUILD/vexilmo" --home "$work" --config "$work/registry.sqlite3" \
    --stats "$work/anim.z80" >"$work/out" 2>&1 &
pid=$!
sleep "$SECONDS_TO_RUN"
kill -TERM "$pid"
wait "$pid"
grep '^stats:' "$work/out"
