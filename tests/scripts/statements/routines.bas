#Tarvex 2, v07
! show: procedure, 2 parameters: header 0 + 2 * 2 = 04; print a, b:
!   40 41 72 1e 2a. add: function, 2 parameters: 01 + 4 = 05; 40 41 10 01.
! main: show is element 1; show 1, 2: 61 71 72 34 (CALL 2 * 2).
!   x = add(3, 4): the target x is element 2, add element 3:
!   63 73 74 35 (CALL 2 * 2 + 1), 92.
! expect-main: 01 61 71 72 34 63 73 74 35 92
! expect-code: 01 61 71 72 34 63 73 74 35 92
! expect-code: 04 40 41 72 1e 2a
! expect-code: 05 40 41 10 01
procedure show a, b
  print a, b
end
function add(a, b)
  return a + b
end
show 1, 2
x = add(3, 4)
