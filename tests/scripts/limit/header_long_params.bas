#Tarvex 2, v07
! 8 parameters: long form ff, trailer 00, 8, locals 0 0.
! main: x element 1, f element 2; CALL 2 * 8 + 1 = 17: 3e 11.
! expect-code: 01 62 71 72 73 74 75 76 77 78 3e 11 91
! expect-code: ff 00 08 00 00
function f(a0, a1, a2, a3, a4, a5, a6, a7)
end
x = f(1, 2, 3, 4, 5, 6, 7, 8)
