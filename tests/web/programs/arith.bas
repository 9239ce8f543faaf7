10 FOR i=1 TO 40
20 LET a=SIN (i/7)*EXP (i/20)+SQR i-LN i
30 PRINT AT i-20*INT ((i-1)/20),(16 AND i>20);i;" ";a
40 NEXT i
