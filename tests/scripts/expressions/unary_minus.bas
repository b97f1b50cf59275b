#Tarvex 2, v07
! -5 folds to PUSHI -5: 7e fb.
! expect-main: 01 7e fb 91
x = -5
