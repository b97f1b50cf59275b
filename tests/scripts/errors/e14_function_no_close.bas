#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: ')' expected in Line 4
function f(a
end
