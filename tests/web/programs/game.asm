; A game's frame loop, without block copies: six 16x16 sprites drawn through their masks at
; any pixel (shifted into place bit by bit), moved by a table of offsets, bouncing off the
; screen's edges with a click on the speaker, and the keyboard read every frame.
; vexil-bench runs it on the machines as it is, and on the bare processor with the HALT at
; `frame` (0x8003) taken out.
SPRITES equ 6

        org 32768
        jp init
frame:  halt
        call read_keys
        ld ix,sprites
        ld b,SPRITES
each:   push bc
        call erase
        call move
        call draw
        ld bc,8
        add ix,bc
        pop bc
        djnz each
        ld hl,ticks
        inc (hl)
        jr frame

; The screen address of every pixel row, as the display file lays them out.
init:   ld hl,16384
        ld de,rows
        ld b,192
row:    ld a,l
        ld (de),a
        inc de
        ld a,h
        ld (de),a
        inc de
        inc h
        ld a,h
        and 7
        jr nz,next
        ld a,l
        add a,32
        ld l,a
        jr c,next
        ld a,h
        sub 8
        ld h,a
next:   djnz row
        jr frame

; Half-rows of the keyboard: a key held reverses the sprites' horizontal motion.
read_keys:
        ld bc,0xfbfe
        in a,(c)
        ld d,a
        ld b,0xfd
        in a,(c)
        and d
        ld d,a
        ld b,0x7f
        in a,(c)
        and d
        cpl
        and 0x1f
        ret z
        ld hl,sprites+2
        ld b,SPRITES
flip:   ld a,(hl)
        neg
        ld (hl),a
        ld de,8
        add hl,de
        djnz flip
        ret

; A sprite record: x, y, dx, offset table phase, then where it was drawn: the byte column,
; the pixel row, the shift (x mod 8), and 1 once drawn.
; Moves x by dx, turning back at the edges with a click, and y along the offset table.
move:   ld a,(ix+0)
        add a,(ix+2)
        cp 240
        jr c,inside
        ld a,(ix+2)
        neg
        ld (ix+2),a
        ld a,0x10
        out (254),a
        xor a
        out (254),a
        ld a,(ix+0)
inside: ld (ix+0),a
        ld a,(ix+3)
        inc a
        and 31
        ld (ix+3),a
        ld e,a
        ld d,0
        ld hl,wave
        add hl,de
        ld a,(ix+1)
        add a,(hl)
        cp 176
        jr c,ontop
        sub 176
ontop:  ld (ix+1),a
        ret

; hl: the screen address of pixel row c at the sprite's byte column (de kept).
screen_at:
        push de
        ld l,c
        ld h,0
        add hl,hl
        ld de,rows
        add hl,de
        ld a,(hl)
        inc hl
        ld h,(hl)
        add a,(ix+4)
        ld l,a
        pop de
        ret

; c: the next pixel row, from the bottom back to the top.
next_row:
        inc c
        ld a,c
        cp 192
        ret c
        ld c,0
        ret

; Clears the three bytes of each of the sprite's 16 rows where it was last drawn.
erase:  ld a,(ix+7)
        or a
        ret z
        ld c,(ix+5)
        ld b,16
clear:  call screen_at
        xor a
        ld (hl),a
        inc l
        ld (hl),a
        inc l
        ld (hl),a
        call next_row
        djnz clear
        ret

; Draws the sprite at (x, y): each row's two bytes of image and of mask shifted right by x mod 8
; into three (the mask filled with ones), then the screen ANDed with the mask, ORed with the image.
draw:   ld a,(ix+0)
        rrca
        rrca
        rrca
        and 31
        ld (ix+4),a
        ld a,(ix+0)
        and 7
        ld (ix+6),a
        ld c,(ix+1)
        ld (ix+5),c
        ld (ix+7),1
        ld hl,image
        ld b,16
drawrow:
        push bc
        ld c,(hl)
        inc hl
        ld b,(hl)
        inc hl
        ld e,(hl)
        inc hl
        ld d,(hl)
        inc hl
        push hl
        ld hl,0xff00
        ld a,(ix+6)
        or a
        jr z,shifted
shift:  srl c
        rr b
        rr l
        scf
        rr e
        rr d
        rr h
        dec a
        jr nz,shift
shifted:
        ld a,c
        ld (work),a
        ld a,b
        ld (work+1),a
        ld a,l
        ld (work+2),a
        ld a,e
        ld (work+3),a
        ld a,d
        ld (work+4),a
        ld a,h
        ld (work+5),a
        pop de
        pop bc
        call screen_at
        ld a,(work+3)
        and (hl)
        ld (hl),a
        ld a,(work)
        or (hl)
        ld (hl),a
        inc l
        ld a,(work+4)
        and (hl)
        ld (hl),a
        ld a,(work+1)
        or (hl)
        ld (hl),a
        inc l
        ld a,(work+5)
        and (hl)
        ld (hl),a
        ld a,(work+2)
        or (hl)
        ld (hl),a
        call next_row
        ex de,hl
        djnz drawrow
        ret

; Each row: image left, image right, mask left, mask right (a mask bit of 1 keeps the screen).
image:  db 0x03,0xc0,0xfc,0x3f, 0x0f,0xf0,0xf0,0x0f, 0x1f,0xf8,0xe0,0x07, 0x3f,0xfc,0xc0,0x03
        db 0x7f,0xfe,0x80,0x01, 0x7f,0xfe,0x80,0x01, 0xff,0xff,0x00,0x00, 0xe7,0xe7,0x00,0x00
        db 0xe7,0xe7,0x00,0x00, 0xff,0xff,0x00,0x00, 0x7f,0xfe,0x80,0x01, 0x7b,0xde,0x80,0x01
        db 0x3c,0x3c,0xc0,0x03, 0x1f,0xf8,0xe0,0x07, 0x0f,0xf0,0xf0,0x0f, 0x03,0xc0,0xfc,0x3f
wave:   db 0,1,2,3,3,4,4,4,4,4,3,3,2,1,0,0,0,255,254,253,253,252,252,252,252,252,253,253,254,255,0,0
sprites:
        db 10,20,1,0,0,0,0,0
        db 60,50,2,5,0,0,0,0
        db 100,80,255,10,0,0,0,0
        db 150,110,3,15,0,0,0,0
        db 200,30,254,20,0,0,0,0
        db 30,140,1,25,0,0,0,0
ticks:  db 0
work:   ds 6
rows:   ds 384
        end 32768
