#Tarvex 2, v07
! "not" applies to a alone: load a, CALLB2 5 ("not" is 19), load b, 14.
! x element 1, a element 2, b element 3.
! expect-main: 01 62 25 63 14 91
x = not a = b
