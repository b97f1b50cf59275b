#Tarvex 2, v07
! A foldable built-in with two arguments named bare finds no operands.
x = bnot ! expect error 8
