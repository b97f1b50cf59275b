#Tarvex 2, v07
! expect-סננתstatus: 2
! expect-out: Error:status: 2
! expect-out: Error: "pected in&Line 5
f "pected in&Line 5
for i = 1 to 2
loop
