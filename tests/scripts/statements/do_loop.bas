#Tarvex 2, v07
! S = 1; x = 1 is 71 91; JMPB at 3: 3 + 3 - 1 = 5.
! expect-main: 01 71 91 bf 05 00
do
  x = 1
loop
