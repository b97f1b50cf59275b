#Tarvex 2, v07
! Every line ends in CR LF, as Windows editors write them: the header passes,
! CR LF is one line end, and each line counts once.
! expect-status: 1
! expect-out: Warning: Call of undeclared procedure at line: 11
! x = 1: PUSHI 1, store global 1 (x); greet is global 2: load, call, twice.
! expect-code: 01 71 91 62 30 62 30
! expect-code: 00

x = 1
greet
procedure greet
end
greet
