#Tarvex 2, v07
! The worked example: a new global v is element 1. The start value, a jump
! to the test S (8); L (5): v + 1; S: store v, v <= 10, leave for the end E
! (18); the jump back to L. Every jump is three bytes: JMP at 2 carries
! 8 - 5 = 3, JMPF at 12 carries 18 - 15 = 3, JMPB at 15 carries 18 - 5 = 13.
! expect-listing: PUSHI   1
! expect-listing: JMP     8
! expect-listing: LOADG   1
! expect-listing: PUSHI   1
! expect-listing: CALLB   +
! expect-listing: STOREG  1
! expect-listing: LOADG   1
! expect-listing: PUSHI   10
! expect-listing: CALLB   <=
! expect-listing: JMPF    18
! expect-listing: JMPB    5
! expect-main: 01 71 af 03 00 61 71 10 91 61 7a 17 cf 03 00 bf 0d 00
for v = 1 to 10
next
