; The drawing program: every frame it rewrites all 768 attributes and the first 512 bytes of
; the bitmap with a plain loop (no block copies), sets the border and moves the speaker five
; times, so the picture changes everywhere and a tone sounds.
        org 32768
start:  ld e,0
frame:  halt
        inc e
        ld hl,22528
        ld c,3
attrs:  ld b,0
cell:   ld a,l
        add a,e
        and 0x3f
        ld (hl),a
        inc hl
        djnz cell
        call beep
        dec c
        jr nz,attrs
        ld hl,16384
        ld c,2
bitmap: ld b,0
byte:   ld a,l
        xor e
        ld (hl),a
        inc hl
        djnz byte
        call beep
        dec c
        jr nz,bitmap
        jr frame

; The border takes the frame's colour; the speaker follows bit 0 of the pass count in c.
beep:   ld a,c
        and 1
        rlca
        rlca
        rlca
        rlca
        ld d,a
        ld a,e
        and 7
        or d
        out (254),a
        ret
        end start
