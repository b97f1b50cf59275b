#Tarvex 2, v07
! x element 1, y element 2.
!  1: 61 71 14, JMPF at 4 (operand 5)      7: 71 92
!  9: JMP E (provisional 0, operand 10)    F -> 12: 12 - 5 - 2 = 5
! 12: 61 72 14, JMPF at 15 (operand 16)   18: 72 92
! 20: JMP E (provisional 10, operand 21)  F -> 23: 23 - 16 - 2 = 5
! 23: 73 92                               E = 25
! list: 21 -> 25 - 21 - 2 = 2, then 10 -> 25 - 10 - 2 = 13
! expect-main: 01 61 71 14 cf 05 00 71 92 af 0d 00 61 72 14 cf 05 00 72 92 af 02 00 73 92
if x = 1
  y = 1
elseif x = 2
  y = 2
else
  y = 3
endif
