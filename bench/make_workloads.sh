#!/bin/bash
# Makes the benchmark's workload snapshots from the programs in bench/workloads, with tools
# that no one here wrote (zmakebas, pasmo) and the emulator itself: each machine boots the free
# ROM, loads the program's tape with LOAD "", and is saved as a Z80 snapshot FRAMES frames
# after the program started. The snapshots hold the free ROM's RAM state and these programs
# only; they are made at build time and never kept in the repository.
#   basic48.z80 basic128.z80   ROM BASIC: a FOR loop with arithmetic and PRINT AT
#   game48.z80  game128.z80    sprites through masks, table lookups, the keyboard, HALT
#   draw48.z80  draw128.z80    every attribute, 512 bitmap bytes and the border each frame
# Usage: bench/make_workloads.sh VEXIL_RUN OUTPUT_FOLDER [FRAMES]
set -euo pipefail
VEXIL_RUN=$1
OUT=$2
FRAMES=${3:-100}
SOURCE=$(cd "$(dirname "$0")/workloads" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$OUT"

zmakebas -a 10 -n basic -o "$work/basic.tap" "$SOURCE/basic.bas"
for program in game draw; do
    pasmo --tapbas "$SOURCE/$program.asm" "$work/$program.tap"
done
for program in basic game draw; do
    for model in 48 128; do
        "$VEXIL_RUN" --home "$work" --machine "$model" --tape "$work/$program.tap" \
            --keys 'load SS+p SS+p ENTER' --after "$FRAMES" --save "$work/$program$model.z80" \
            >"$work/log" 2>&1 || {
            cat "$work/log" >&2
            exit 1
        }
        mv "$work/$program$model.z80" "$OUT/"
    done
done
