#Tarvex 2, v07
! expect-status: 2
! The line is a call of a with the argument [1] = 2.
! expect-out: Warning: Call of undeclared procedure at line: 6
! expect-out: Error: Malformed expression in Line 6
a [1] = 2
