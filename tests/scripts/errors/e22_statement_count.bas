#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: Bad number of arguments in Line 4
delay 1, 2
