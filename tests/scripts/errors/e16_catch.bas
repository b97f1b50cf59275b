#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: Identifier expected in Line 4
catch 5
