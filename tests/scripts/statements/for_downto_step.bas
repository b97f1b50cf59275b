#Tarvex 2, v07
! downto counts with ">=" (ID 9); the step -2 folds to PUSHI -2 (7e fe).
! expect-listing: PUSHI   10
! expect-listing: JMP     9
! expect-listing: LOADG   1
! expect-listing: PUSHI   -2
! expect-listing: CALLB   +
! expect-listing: STOREG  1
! expect-listing: LOADG   1
! expect-listing: PUSHI   1
! expect-listing: CALLB   >=
! expect-listing: JMPF    19
! expect-listing: JMPB    5
! expect-main: 01 7a af 04 00 61 7e fe 10 91 61 71 19 cf 03 00 bf 0e 00
for i = 10 downto 1 step -2
next
