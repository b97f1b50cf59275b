#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: Malformed expression in Line 5
function f()
  return
end
