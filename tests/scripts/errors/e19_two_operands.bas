#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: Malformed expression in Line 4
x = 1 2
