#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: "end" expected in Line 5
procedure p
  x = 1
