#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: "to" or "downto" expected in Line 4
for i = 1, 5
next
