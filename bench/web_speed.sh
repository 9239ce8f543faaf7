#!/bin/bash
# Flat-out speed of the wasm vexil-run under node against the native one, on the benchmark's
# workload snapshots (bench/make_workloads.sh): the same frames run by each, the best of three
# wall times, the ratio wasm/native and the multiple of real time (50 frames a second).
# Usage: bench/web_speed.sh NATIVE_VEXIL_RUN WASM_VEXIL_RUN_JS WORKLOADS_FOLDER [FRAMES]
set -euo pipefail
NATIVE=$1
WASM=$2
WORKLOADS=$3
FRAMES=${4:-3000}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

best_of_three() {
    local best=""
    for _ in 1 2 3; do
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        best=$(echo "$end - $start" | bc -l | awk -v b="$best" '{ print (b == "" || $1 < b) ? $1 : b }')
    done
    echo "$best"
}

printf '%-10s %10s %10s %8s %14s\n' workload native_s wasm_s ratio wasm_x_realtime
for w in basic48 game48 draw48 basic128 draw128; do
    model=${w: -3}
    [[ $model == 128 ]] || model=48
    native=$(best_of_three "$NATIVE" --home "$home" --machine "$model" --load "$WORKLOADS/$w.z80" --frames "$FRAMES")
    wasm=$(best_of_three node "$WASM" --home "$home" --machine "$model" --load "$WORKLOADS/$w.z80" --frames "$FRAMES")
    awk -v w="$w" -v n="$native" -v m="$wasm" -v f="$FRAMES" \
        'BEGIN { printf "%-10s %10.3f %10.3f %8.2f %14.0f\n", w, n, m, m / n, f / 50 / m }'
done
