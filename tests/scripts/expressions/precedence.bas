#Tarvex 2, v07
! a + b * c: 62 63 64 13 10. (a + b) * c: 62 63 10 64 13.
! a or b and c: 62 63 64 26 28 ("and" 20 and "or" 22 are CALLB2 6 and 8).
! - a * b: the minus (ID 2) takes a alone: 62 12 63 13.
! expect-main: 01 62 63 64 13 10 91 62 63 10 64 13 91 62 63 64 26 28 91 62 12 63 13 91
x = a + b * c
x = (a + b) * c
x = a or b and c
x = - a * b
