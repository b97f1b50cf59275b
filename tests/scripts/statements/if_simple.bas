#Tarvex 2, v07
! 61 (x), JMPF at 2 (operand 3), 71 92 (5, 6), E = 7: 7 - 3 - 2 = 2.
! expect-main: 01 61 cf 02 00 71 92
if x
  y = 1
endif
