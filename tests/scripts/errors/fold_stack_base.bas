#Tarvex 2, v07
! Folding takes its operands from the expression's own values only: bnot
! named bare takes 1 and 1 (giving -2), and vari then finds three values
! where its count says three arguments and the count lie.
x = vari(1, 1, bnot) ! expect error 8
