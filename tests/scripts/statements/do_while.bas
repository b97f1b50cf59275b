#Tarvex 2, v07
! S = 1: 61 (x), JMPF at 2 (operand 3); print: PUSHI 0 is not pushed
! for a statement call without arguments: 1e 2a (5, 6); JMPB at 7:
! 7 + 3 - 1 = 9; E = 10: 10 - 3 - 2 = 5.
! expect-main: 01 61 cf 05 00 1e 2a bf 09 00
do while x
  print
loop
