#Tarvex 2, v07
! The target x is resolved first (element 1), then f (element 2).
! x = f(1, 2): 62 71 72 35 91.
! expect-main: 01 62 71 72 35 91
! expect-code: 01 62 71 72 35 91
! expect-code: 05 40 41 10 01
function f(a, b)
  return a + b
end
x = f(1, 2)
