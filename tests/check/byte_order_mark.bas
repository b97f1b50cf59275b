#Tarvex 2, v07
! A byte-order mark before the header: tarvexc stops at once.
x = 1
print x
