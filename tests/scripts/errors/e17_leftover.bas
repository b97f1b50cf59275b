#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: Illegal prefix in Line 4
x = 1, 2
