#Tarvex 2, v07
! x element 1, y element 2. Each condition's JMPF goes to the next branch
! (12, 23); each branch ends with a JMP to the end E = 25. While the chain is
! open these exits are linked through their operands: the JMP at 20 holds 10
! (the position of the first one's operand) until both are patched.
! expect-listing: LOADG   1
! expect-listing: PUSHI   1
! expect-listing: CALLB   =
! expect-listing: JMPF    12
! expect-listing: PUSHI   1
! expect-listing: STOREG  2
! expect-listing: JMP     25
! expect-listing: LOADG   1
! expect-listing: PUSHI   2
! expect-listing: CALLB   =
! expect-listing: JMPF    23
! expect-listing: PUSHI   2
! expect-listing: STOREG  2
! expect-listing: JMP     25
! expect-listing: PUSHI   3
! expect-listing: STOREG  2
! expect-main: 01 61 71 14 cf 05 00 71 92 af 0d 00 61 72 14 cf 05 00 72 92 af 02 00 73 92
if x = 1
  y = 1
elseif x = 2
  y = 2
else
  y = 3
endif
