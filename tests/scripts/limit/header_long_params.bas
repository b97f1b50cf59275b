#Tarvex 2, v07
! 8 parameters: long form ff, trailer 00, 8, locals 0 0.
! expect-code: 01
! expect-code: ff 00 08 00 00
function f(a0, a1, a2, a3, a4, a5, a6, a7)
end
