#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: Division by zero in Line 5
x = 1
y = 1 div 0
z = +
