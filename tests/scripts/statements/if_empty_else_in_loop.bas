#Tarvex 2, v07
! The branch's JMP at 7 is patched to distance 0 (empty else block): as
! bytes (af 00 00) it looks like a break placeholder but is not one, and it
! keeps its target 10. The real break at 10 leaves the loop (E = 16).
! expect-listing: LOADG   1
! expect-listing: JMPF    10
! expect-listing: PUSHI   1
! expect-listing: STOREG  2
! expect-listing: JMP     10
! expect-listing: JMP     16
! expect-listing: JMPB    1
! expect-main: 01 61 cf 05 00 71 92 af 00 00 af 03 00 bf 0f 00
do
  if x
    y = 1
  else
  endif
  break
loop
