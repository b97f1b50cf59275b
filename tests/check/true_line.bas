#Tarvex 2, v07
! tarvexc reports a character fault with the line before ("in Line 4");
! the checker points at the character itself.
x = 1
y = x # 2
