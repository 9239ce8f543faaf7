#!/bin/bash
# The wasm vexil-run under node against the native one: each program of programs.txt, made
# into a tape by zmakebas or pasmo, is loaded from the free ROM with LOAD "" and run on both;
# the screenshot (PNG), the RAM, the registers and the sound (WAV) must be the same bytes.
# Usage: wasm_matches_native.sh NATIVE_VEXIL_RUN WASM_VEXIL_RUN_JS [NODE]
set -uo pipefail
NATIVE=$1
WASM=$2
NODE=${3:-node}
HERE=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_tape() { # source tape
    case $1 in
    *.bas) zmakebas -a 10 -n "$(basename "$1" .bas)" -o "$2" "$1" ;;
    *.asm) pasmo --tapbas "$1" "$2" >/dev/null ;;
    esac
}

# Runs one vexil-run ($1: the command as words) on program $2 into folder $3.
run_one() {
    local out=$3
    mkdir -p "$out/home"
    "${@:4}" --home "$out/home" --machine "$machine" --tape "$work/${source##*/}.tap" \
        --keys 'load SS+p SS+p ENTER' --after "$frames" $extra \
        --screenshot "$out/screen.png" --dump-ram "$out/ram.bin" --wav "$out/sound.wav" \
        --registers >"$out/registers.txt" 2>"$out/errors.txt"
    echo $? >"$out/status"
}

passed=0
failed=0
while read -r name source machine frames extra; do
    [[ -z $name || $name == \#* ]] && continue
    # A source in programs/, or the benchmark's own workloads (bench/...).
    case $source in
    bench/*) path=$HERE/../../$source ;;
    *) path=$HERE/programs/$source ;;
    esac
    [[ -f $work/${source##*/}.tap ]] || make_tape "$path" "$work/${source##*/}.tap" || {
        echo "$name: cannot make the tape of $source"
        failed=$((failed + 1))
        continue
    }
    run_one "$name" "$source" "$work/$name-native" "$NATIVE"
    run_one "$name" "$source" "$work/$name-wasm" "$NODE" "$WASM"
    differs=""
    for f in status screen.png ram.bin sound.wav registers.txt; do
        if [[ ! -s $work/$name-native/$f ]]; then
            differs="$differs $f(native wrote none)"
        elif ! cmp -s "$work/$name-native/$f" "$work/$name-wasm/$f"; then
            differs="$differs $f"
        fi
    done
    if [[ $(cat "$work/$name-native/status") != 0 ]]; then
        differs="$differs (native exit $(cat "$work/$name-native/status"): $(head -c 300 "$work/$name-native/errors.txt"))"
    fi
    if [[ -z $differs ]]; then
        echo "$name: same screenshot, RAM, registers and sound"
        passed=$((passed + 1))
    else
        echo "$name ($machine, $frames frames $extra): differs in$differs"
        head -c 300 "$work/$name-wasm/errors.txt"
        failed=$((failed + 1))
    fi
done <"$HERE/programs.txt"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 && $passed -gt 0 ]]
