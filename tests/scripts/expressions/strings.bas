#Tarvex 2, v07
! The same string twice: two elements (1 and 2).
! expect-main: 01 51 71 1e 2a 52 71 1e 2a
print "ab"
print "ab"
