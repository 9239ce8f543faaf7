; Border stripes timed by the processor: after HALT the border changes colour every 57
; T-states for two frames' worth of lines, so where each stripe falls is set by the frame's
; timing and the interrupt's acknowledge.
        org 32768
        di
        ld a,0x3f
        ld i,a
        im 1
        ei
        ld d,25
again:  halt
        ld bc,2000
        ld a,d
loop:   out (254),a
        inc a
        and 7
        dec bc
        ld e,a
        ld a,b
        or c
        ld a,e
        jr nz,loop
        dec d
        jr nz,again
        ret
        end 32768
