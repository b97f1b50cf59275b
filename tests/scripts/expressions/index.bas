#Tarvex 2, v07
! y = x[i]: y 1, x 2, i 3: 62 63 1a 91.
! y = m[1][2]: m 4: 64 71 1a 72 1a 91.
! expect-main: 01 62 63 1a 91 64 71 1a 72 1a 91
y = x[i]
y = m[1][2]
