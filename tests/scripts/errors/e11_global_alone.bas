#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: Syntax error in Line 5
procedure p
  global q
end
