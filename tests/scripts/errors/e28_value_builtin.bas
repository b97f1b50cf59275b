#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: System call expected in Line 4
sprint 1
