#Tarvex 2, v07
! In a function an unprefixed name read first becomes a local (slot 0);
! the main program's x is a global.
! expect-code: 01 61 91
! expect-code: 11 40 01
function f()
  return x
end
x = x
