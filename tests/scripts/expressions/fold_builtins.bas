#Tarvex 2, v07
! char(72, 105) folds to a constant array: element 2 (after a): 52 91.
! char alone is 0, int 1: 70 91, 71 91.
! hex is 256: 7f 00 01 91. bnot(0, 0) is 255: 7f ff 00 91.
! char(7, 8, 9)[1] is 8: 78 91. cpu_clockmax (120000000) is element 3: 53 91.
! sys_imageversion is 33: 7e 21 91.
! expect-main: 01 52 91 70 91 71 91 7f 00 01 91 7f ff 00 91 78 91 53 91 7e 21 91
a = char(72, 105)
a = char
a = int
a = hex
a = bnot(0, 0)
a = char(7, 8, 9)[1]
a = cpu_clockmax
a = sys_imageversion
