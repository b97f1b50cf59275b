#Tarvex 2, v07
! A procedure with 15 locals: fe, the stores, trailer 00 00 0f 00.
! expect-code: 01 61 30
! expect-code: fe 70 80 70 81 70 82 70 83 70 84 70 85 70 86 70 87 70 88 70 89 70 8a 70 8b 70 8c 70 8d 70 8e 0e 00 00 0f 00
procedure p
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
  l14 = 0
end
p
