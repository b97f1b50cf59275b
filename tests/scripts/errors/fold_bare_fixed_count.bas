#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: Illegal array index in Line 5
! A foldable built-in with two arguments named bare finds no operands.
x = bnot
