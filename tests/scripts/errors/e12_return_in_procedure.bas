#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: Line end expected in Line 5
procedure p
  return 1
end
