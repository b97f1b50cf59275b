#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: Line end expected in Line 5
do
  break 1
loop
