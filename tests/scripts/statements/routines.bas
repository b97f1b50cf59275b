#Tarvex 2, v07
! show: a procedure of 2 parameters (header 0 + 2 * 2 = 04) printing a, b.
! add: a function of 2 parameters (header 1 + 2 * 2 = 05) returning a + b.
! main: show is element 1, called with 2 arguments and no result (CALL
! 2 * 2); x = add(3, 4): the target x is element 2, add element 3, called
! with 2 arguments and a result (CALL 2 * 2 + 1).
! expect-listing: LOADG   1
! expect-listing: PUSHI   1
! expect-listing: PUSHI   2
! expect-listing: CALL    4
! expect-listing: LOADG   3
! expect-listing: PUSHI   3
! expect-listing: PUSHI   4
! expect-listing: CALL    5
! expect-listing: STOREG  2
! expect-listing 1: LOADL   0
! expect-listing 1: LOADL   1
! expect-listing 1: PUSHI   2
! expect-listing 1: CALLB   print
! expect-listing 2: LOADL   0
! expect-listing 2: LOADL   1
! expect-listing 2: CALLB   +
! expect-listing 2: RET     1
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
