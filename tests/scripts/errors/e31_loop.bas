#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: "loop" expected in Line 5
do
next
