#!/bin/bash
# Fast-forward of the desktop program (Page Down held, in its own Xvfb) beside the batch tool
# running the same drawing program flat out: Spectrum frames a second, each as a multiple of
# real time (50 frames a second), and the desktop's as a share of the batch tool's.
# Usage: bench/fast_forward.sh [build folder] [seconds held] [vexilmo options...]
# FAST_FORWARD_WRAP puts a profiler in front of vexilmo, as PACING_WRAP does in pacing.sh.
set -euo pipefail
BUILD=${1:-build}
SECONDS_HELD=${2:-10}
shift 2 || shift $#
work=$(mktemp -d)
xvfb_pid=
vexilmo_pid=
cleanup() {
    [ -n "$vexilmo_pid" ] && kill "$vexilmo_pid" 2>/dev/null && wait "$vexilmo_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/draw_program.sh"
make_draw_snapshot "$BUILD" "$work"

# The batch tool flat out: the frames of about as long a run, timed from outside.
FRAMES=${FAST_FORWARD_FRAMES:-20000}
start=$(date +%s.%N)
"$BUILD/vexil-run" --home "$work" --load "$work/draw.z80" --frames "$FRAMES" >/dev/null
end=$(date +%s.%N)
batch=$(echo "$FRAMES / ($end - $start)" | bc -l)
printf 'vexil-run: %d frames in %.2f s, %.0f frames a second, %.1fx real time\n' \
    "$FRAMES" "$(echo "$end - $start" | bc -l)" "$batch" "$(echo "$batch / 50" | bc -l)"

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" XDG_RUNTIME_DIR="$work" \
    ${FAST_FORWARD_WRAP:-} "$BUILD/vexilmo" --home "$work" --config "$work/registry.sqlite3" --stats "$@" \
    "$work/draw.z80" >"$work/out" 2>&1 &
vexilmo_pid=$!
window=$(timeout 10 xdotool search --sync --name 'Vexilmo' | head -1)
sleep 2
xdotool windowfocus --sync "$window" keydown Next
sleep "$SECONDS_HELD"
xdotool keyup Next
sleep 0.5
kill -TERM "$vexilmo_pid"
wait "$vexilmo_pid" || true
vexilmo_pid=
line=$(grep '^stats: fast-forward:' "$work/out") || {
    echo "vexilmo did not fast-forward:" >&2
    cat "$work/out" >&2
    exit 1
}
echo "vexilmo ${line#stats: }"
desktop=$(echo "$line" | sed -E 's/.*: ([0-9]+) frames .* in ([0-9.]+) s.*/\1 \/ \2/' | bc -l)
printf 'desktop fast-forward: %.0f frames a second, %.0f%% of vexil-run flat out\n' \
    "$desktop" "$(echo "100 * $desktop / $batch" | bc -l)"
