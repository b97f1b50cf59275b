#Tarvex 2, v07
! x = 1: 71 91. a[2] = 3: a element 2: 62 72 73 1b. m = a: 62 93.
! expect-main: 01 71 91 62 72 73 1b 62 93
x = 1
a[2] = 3
m = a
