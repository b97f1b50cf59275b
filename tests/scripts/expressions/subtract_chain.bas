#Tarvex 2, v07
! Left to right: load a, load b, 11, load c, 11.
! expect-main: 01 62 63 11 64 11 91
x = a - b - c
