#Tarvex 2, v07
! 7 parameters and 14 other locals: header 1 + 14 + 224 = ef; l0..l13 are
! slots 7..20 (STOREL 14 and up take two bytes).
! main: x element 1, f element 2; CALL 2 * 7 + 1 = 15: 3e 0f.
! expect-code: 01 62 71 72 73 74 75 76 77 3e 0f 91
! expect-code: ef 70 87 70 88 70 89 70 8a 70 8b 70 8c 70 8d 70 8e 0e 70 8e 0f 70 8e 10 70 8e 11 70 8e 12 70 8e 13 70 8e 14
function f(a0, a1, a2, a3, a4, a5, a6)
  l0 = 0
  l1 = 0
  l2 = 0
  l3 = 0
  l4 = 0
  l5 = 0
  l6 = 0
  l7 = 0
  l8 = 0
  l9 = 0
  l10 = 0
  l11 = 0
  l12 = 0
  l13 = 0
end
x = f(1, 2, 3, 4, 5, 6, 7)
