#Tarvex 2, v07
! In runner (procedure, 1 parameter q): "local q" calls the procedure held
! in parameter q: 40 30. "q 5" calls the global q: element 1: 61 75 32.
! header 02. main: runner is element 1, tick element 2 and defined later.
! The global q is first named by a call: a warning.
! expect-status: 1
! expect-out: Warning: Call of undeclared procedure at line: 13
! expect-code: 01 61 62 32
! expect-code: 02 40 30 61 75 32
! expect-code: 00
procedure runner q
  local q
  q 5
end
procedure tick
end
runner tick
