#Tarvex 2, v07
! x is element 1. The while test S (3) leaves for the end E (19); the until
! test at the bottom jumps back to S while it is false.
! expect-listing: PUSHI   0
! expect-listing: STOREG  1
! expect-listing: LOADG   1
! expect-listing: PUSHI   5
! expect-listing: CALLB   <
! expect-listing: JMPF    19
! expect-listing: LOADG   1
! expect-listing: PUSHI   1
! expect-listing: CALLB   +
! expect-listing: STOREG  1
! expect-listing: LOADG   1
! expect-listing: PUSHI   3
! expect-listing: CALLB   =
! expect-listing: JMPBF   3
! expect-main: 01 70 91 61 75 16 cf 0a 00 61 71 10 91 61 73 14 df 10 00
x = 0
do while x < 5
  x = x + 1
loop until x = 3
