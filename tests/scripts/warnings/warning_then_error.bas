#Tarvex 2, v07
! expect-out: Warning: Call of undeclared procedure at line: 3
p
x = 1 div 0 ! expect error 5
