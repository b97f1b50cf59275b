#Tarvex 2, v07
! x = 0: 70 91. S = 3: x < 5 is 61 75 16; JMPF at 6 (operand 7).
! x = x + 1: 61 71 10 91 (9-12). until x = 3: 61 73 14 (13-15).
! JMPBF at 16: 16 + 3 - 3 = 16. E = 19: 19 - 7 - 2 = 10.
! expect-main: 01 70 91 61 75 16 cf 0a 00 61 71 10 91 61 73 14 df 10 00
x = 0
do while x < 5
  x = x + 1
loop until x = 3
