#Tarvex 2, v07
! Folded vari(...) arrays are constants: frozen Cell arrays that may start
! with a byte array, shaped like a routine object but no routine. Only the
! main routine is listed, and the image passes the inspector's checks.
! names: element 1; the folded array: element 2 -> PUSHC 2 (52), STOREG 1 (91)
! x: element 3; vari(char(1), 2): element 4 -> PUSHC 4 (54), STOREG 3 (93)
! expect-code: 01 52 91 54 93
names = vari("boot", "config")
x = vari(char(1), 2)
