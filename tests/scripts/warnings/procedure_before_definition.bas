#Tarvex 2, v07
! expect-status: 1
! expect-out: Warning: Call of undeclared procedure at line: 6
! expect-code: 01 61 30 61 30
! expect-code: 00
greet
procedure greet
end
greet
