#Tarvex 2, v07
! A closing word at the top level ends the main program; the rest is not
! read (not even the illegal character).
! expect-main: 01 71 91
x = 1
next
x = ?
