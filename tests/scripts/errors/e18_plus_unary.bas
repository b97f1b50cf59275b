#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: Used binary operation as unary in Line 4
x = + 5
