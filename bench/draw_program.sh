# The drawing program of the pacing and fast-forward benchmarks, as a Z80 snapshot: every
# frame all 768 attributes and 512 bitmap bytes take new values, the border a new colour and
# the speaker a new level (a 25 Hz tone), so every frame has something new to show.
# make_draw_snapshot BUILD WORK writes WORK/draw.z80 (its source and tape beside it).
make_draw_snapshot() {
    local build=$1 work=$2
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
    "$build/vexil-run" --home "$work" --tape "$work/draw.tap" --frames 100 \
        --keys 'load SS+p SS+p ENTER' --after 20 --save "$work/draw.z80" >/dev/null 2>&1
}
