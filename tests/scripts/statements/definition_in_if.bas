#Tarvex 2, v07
! A procedure defined inside an if block compiles as a definition: the if
! gets no code for it. main: 61 (x), JMPF at 2 (operand 3), E = 5: 0.
! The call after endif keeps p in the image: p is element 2: 62 30.
! expect-code: 01 61 cf 00 00 62 30
! p: y is a local (slot 0): 71 80; header 0 + 16 = 10.
! expect-code: 10 71 80
if x
  procedure p
    y = 1
  end
endif
p
