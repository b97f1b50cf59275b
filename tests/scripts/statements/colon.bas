#Tarvex 2, v07
! Two statements on one line behave as two lines.
! expect-main: 01 71 91 72 92
x = 1 : y = 2
