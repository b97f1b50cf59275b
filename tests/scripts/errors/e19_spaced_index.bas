#Tarvex 2, v07
! The line is a call of a with the argument [1] = 2.
! expect-out: Warning: Call of undeclared procedure at line: 4
a [1] = 2 ! expect error 19
