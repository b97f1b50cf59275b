#Tarvex 2, v07
! i is element 1. Loop head as in for_to up to JMPF at 12 (operand 13).
! if i = 2: 61 72 14 (15-17), JMPF at 18 (operand 19); break at 21
! (operand 22); endif at 24: 24 - 19 - 2 = 3.
! print i: 61, PUSHI 1 (argument count), 1e 2a (24-27).
! JMPB at 28: 28 + 3 - 5 = 26 = 0x1a; E = 31: JMPF 31 - 13 - 2 = 16,
! break 31 - 22 - 2 = 7.
! expect-main: 01 71 af 03 00 61 71 10 91 61 73 17 cf 10 00 61 72 14 cf 03 00 af 07 00 61 71 1e 2a bf 1a 00
for i = 1 to 3
  if i = 2
    break
  endif
  print i
next
