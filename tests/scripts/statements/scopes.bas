#Tarvex 2, v07
! In f (function, 1 parameter a): y = a: y is local slot 1: 40 81.
! global g = y: g is element 1 of f's routine: 41 91.
! z = global g: z slot 2: 61 82. local w = a: w slot 3: 40 83.
! return z: 42 01. Locals 3: header 01 + 2 + 48 = 33.
! main: v = f(1): v element 1, f element 2: 62 71 33 91.
! expect-code: 01 62 71 33 91
! expect-code: 33 40 81 41 91 61 82 40 83 42 01
function f(a)
  y = a
  global g = y
  z = global g
  local w = a
  return z
end
v = f(1)
