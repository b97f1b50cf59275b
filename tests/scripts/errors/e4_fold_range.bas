#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: Value out of range in Line 4
x = char(300)
