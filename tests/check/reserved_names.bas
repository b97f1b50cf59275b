#Tarvex 2, v07
! "size" is a built-in function: it cannot be a variable.
x = 1
size = 3
