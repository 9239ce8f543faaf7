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

source "$(dirname "$0")/draw_program.sh"
make_draw_snapshot "$BUILD" "$work"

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
