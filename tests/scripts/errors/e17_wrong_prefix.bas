#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: Illegal prefix in Line 5
procedure p
  for do = 1 to 2
  next
end
