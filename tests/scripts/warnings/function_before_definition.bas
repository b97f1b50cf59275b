#Tarvex 2, v07
! expect-status: 1
! expect-out: Warning: Call of undeclared function at line: 5
! expect-main: 01 62 71 33 91
x = f(1)
function f(a)
  return a
end
