#!/bin/bash
# Host instructions counted by callgrind, which do not move with the machine's load:
#   per Z80 instruction for this core (bare, and with the 48K's contention) and for libz80ex
#   on the same flat bus: the mixed program (core, peer, contended; half its T-states are
#   LDIR/CPIR passes), ROM BASIC (core-basic, peer-basic) and the game (core-game, peer-game);
#   per frame, and per T-state, for the whole 48K and 128K machines running the mixed program
#   (machine48/128), ROM BASIC (basic48/128), the game (game48/128), the drawing program
#   (draw48/128) and idle at the BASIC prompt (idle48/128);
#   per frame for the 128K's sound frame end with the AY playing three plain tones (ay-tones).
# Usage: bench/callgrind.sh [build folder] [modes...]
# Each figure is the "totals:" count of measured_region() alone divided by the units
# `vexil-bench --callgrind MODE` reports.
set -euo pipefail
BUILD=${1:-build}
shift || true
MODES=("$@")
[ ${#MODES[@]} -eq 0 ] && MODES=(core peer contended core-basic peer-basic core-game peer-game
    machine48 machine128 basic48 basic128 game48 game128 draw48 draw128 idle48 idle128 ay-tones)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for mode in "${MODES[@]}"; do
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect='measured_region*' \
        --callgrind-out-file="$work/$mode.out" "$BUILD/vexil-bench" --callgrind "$mode" \
        >"$work/$mode.txt" 2>"$work/$mode.err" || {
        echo "callgrind $mode failed:" >&2
        cat "$work/$mode.txt" "$work/$mode.err" >&2
        exit 1
    }
    line=$(grep "^callgrind $mode:" "$work/$mode.txt")
    total=$(grep -E '^(totals|summary):' "$work/$mode.out" | head -1 | awk '{print $2}')
    # "callgrind MODE: N Z80 instructions", "N frames" or "N frames of T T-states"
    echo "$line" | awk -v m="$mode" -v t="$total" '{
        units = $3
        if ($4 == "frames") {
            printf "%s: %.1f host instructions per frame", m, t / units
            if ($5 == "of") printf ", %.2f per T-state", t / units / $6
            printf " (%d over %d frames)\n", t, units
        } else {
            printf "%s: %.1f host instructions per Z80 instruction (%d over %d Z80 instructions)\n",
                m, t / units, t, units
        }
    }'
done
