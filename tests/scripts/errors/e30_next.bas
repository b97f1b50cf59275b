#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: "next" expected in Line 5
for i = 1 to 2
loop
