; Counts how many turns of a loop that reads contended memory (the screen), and of one that
; reads uncontended memory, fit in one frame (till the ROM's interrupt moves FRAMES), and
; stores the two counts at 40000 and 40002 and prints them as the border colour stripes do.
        org 32768
        ei
        halt
        ld a,(23672)
        ld c,a
        ld hl,0
slow:   ld a,(16384)
        inc hl
        ld a,(23672)
        cp c
        jr z,slow
        ld (40000),hl
        ld c,a
        ld hl,0
fast:   ld a,(50000)
        inc hl
        ld a,(23672)
        cp c
        jr z,fast
        ld (40002),hl
        ld a,h
        and 7
        out (254),a
        ret
        end 32768
