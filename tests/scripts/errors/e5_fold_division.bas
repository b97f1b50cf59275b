#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: Division by zero in Line 4
x = 1 div 0
