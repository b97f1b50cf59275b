#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: Identifier expected in Line 4
for 5 = 1 to 2
next
