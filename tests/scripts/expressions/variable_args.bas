#Tarvex 2, v07
! sprint (43, variable count): bare gives PUSHI -1: 7e ff 1e 2b;
! with two arguments: 71 72 72 1e 2b; with empty brackets: 70 1e 2b.
! expect-main: 01 7e ff 1e 2b 91 71 72 72 1e 2b 91 70 1e 2b 91
s = sprint
s = sprint(1, 2)
s = sprint()
