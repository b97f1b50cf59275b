#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: "endif" expected in Line 6
if x
else
loop
