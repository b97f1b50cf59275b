#Tarvex 2, v07
! A statement ended by ":" has not consumed its line end yet.
! expect-status: 1
! expect-out: Warning: Call of undeclared procedure at line: 4
p : x = 1
