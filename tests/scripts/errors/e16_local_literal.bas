#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: Identifier expected in Line 5
procedure p
  local 5
end
