#Tarvex 2, v07
! A break outside any loop jumps to the end of the main program's code:
! placeholder at 3 (operand 4), end 8: 8 - 4 - 2 = 2.
! expect-main: 01 71 91 af 02 00 72 91
x = 1
break
x = 2
