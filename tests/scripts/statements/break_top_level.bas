#Tarvex 2, v07
! A break outside any loop jumps to the end of the main program's code (8).
! expect-listing: PUSHI   1
! expect-listing: STOREG  1
! expect-listing: JMP     8
! expect-listing: PUSHI   2
! expect-listing: STOREG  1
! expect-main: 01 71 91 af 02 00 72 91
x = 1
break
x = 2 ! expect T112
