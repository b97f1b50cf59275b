#Tarvex 2, v07
! expect-status: 2
! expect-out: Warning: Call of undeclared procedure at line: 5
! expect-out: Error: Division by zero in Line 6
p
x = 1 div 0
