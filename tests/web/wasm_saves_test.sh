#!/bin/bash
# The wasm vexil-run's saves under node: the sound, a screenshot, the RAM and a snapshot saved
# into one folder in one run are all there, whole, and readable by others as a native save is
# (mode 0644). In emscripten flock locks nothing, so one save's clean-up of stale temporaries
# took the temporary of the sound still being written; and emscripten's umask of 0777 left
# every saved file at mode 0000.
# Usage: wasm_saves_test.sh WASM_VEXIL_RUN_JS [NODE]
set -uo pipefail
WASM=$1
NODE=${2:-node}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/out"
"$NODE" "$WASM" --home "$work/home" --frames 20 --wav "$work/out/sound.wav" \
    --screenshot "$work/out/screen.png" --dump-ram "$work/out/ram.bin" --save "$work/out/m.z80" ||
    { echo "FAIL: the run failed"; exit 1; }
failed=0
for f in sound.wav screen.png ram.bin m.z80; do
    if [[ ! -s $work/out/$f ]]; then
        echo "FAIL: $f was not saved"
        failed=1
    elif [[ $(stat -c %a "$work/out/$f") != 644 ]]; then
        echo "FAIL: $f has mode $(stat -c %a "$work/out/$f"), not 644"
        failed=1
    fi
done
# 20 frames at 44100 Hz, 50 frames a second, one byte a sample, after the 44-byte header.
size=$(stat -c %s "$work/out/sound.wav")
[[ $size -eq $((44 + 20 * 882)) ]] || { echo "FAIL: the sound holds $size bytes"; failed=1; }
leftover=$(find "$work/out" -name '.*' -type f | wc -l)
[[ $leftover -eq 0 ]] || { echo "FAIL: $leftover temporaries left behind"; failed=1; }
[[ $failed -eq 0 ]] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $failed
