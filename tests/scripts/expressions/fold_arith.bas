#Tarvex 2, v07
! 1 + 2 * 3 folds to PUSHI 7.
! expect-main: 01 77 91
x = 1 + 2 * 3
