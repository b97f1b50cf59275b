#Tarvex 2, v07
! A bracketed sum of literals folds: PUSHI 3.
! expect-main: 01 73 91
x = (1 + 2)
