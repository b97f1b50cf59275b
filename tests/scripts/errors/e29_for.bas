#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: '=' expected in Line 4
for i 1 to 2
next
