#Tarvex 2, v07
! The branch's JMP at 7 is patched to distance 0 (empty else block): it
! looks like a break placeholder but is not one. The real break at 10
! (operand 11) leaves the loop: JMPB at 13 (13 + 3 - 1 = 15), E = 16,
! 16 - 11 - 2 = 3.
! expect-main: 01 61 cf 05 00 71 92 af 00 00 af 03 00 bf 0f 00
do
  if x
    y = 1
  else
  endif
  break
loop
