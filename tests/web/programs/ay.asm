; A chord on the AY: tone periods on the three channels, mixer and volumes, then a sweep of
; channel A's period for 100 frames; silence at the end.
        org 32768
        ld hl,regs
        ld d,0
regset: ld a,d
        cp 14
        jr z,sweep
        ld bc,0xfffd
        out (c),a
        ld a,(hl)
        ld b,0xbf
        out (c),a
        inc hl
        inc d
        jr regset
sweep:  ld e,100
        ld hl,300
swing:  halt
        ld bc,0xfffd
        xor a
        out (c),a
        ld b,0xbf
        out (c),l
        ld bc,0xfffd
        ld a,1
        out (c),a
        ld b,0xbf
        out (c),h
        inc hl
        inc hl
        inc hl
        dec e
        jr nz,swing
        ld bc,0xfffd
        ld a,7
        out (c),a
        ld b,0xbf
        ld a,0x3f
        out (c),a
        ret
regs:   db 0x2c,0x01,0x90,0x01,0xf4,0x01,0x10,0x38,15,12,10,0,0,0
        end 32768
