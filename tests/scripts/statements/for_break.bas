#Tarvex 2, v07
! i is element 1. The loop head as in for_to; the if's JMPF skips the break
! (a JMP to the loop's end E = 31) and lands on print i (24), whose
! argument count 1 is pushed before the call.
! expect-listing: PUSHI   1
! expect-listing: JMP     8
! expect-listing: LOADG   1
! expect-listing: PUSHI   1
! expect-listing: CALLB   +
! expect-listing: STOREG  1
! expect-listing: LOADG   1
! expect-listing: PUSHI   3
! expect-listing: CALLB   <=
! expect-listing: JMPF    31
! expect-listing: LOADG   1
! expect-listing: PUSHI   2
! expect-listing: CALLB   =
! expect-listing: JMPF    24
! expect-listing: JMP     31
! expect-listing: LOADG   1
! expect-listing: PUSHI   1
! expect-listing: CALLB   print
! expect-listing: JMPB    5
! expect-main: 01 71 af 03 00 61 71 10 91 61 73 17 cf 10 00 61 72 14 cf 03 00 af 07 00 61 71 1e 2a bf 1a 00
for i = 1 to 3
  if i = 2
    break
  endif
  print i
next
