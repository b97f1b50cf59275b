#Tarvex 2, v07
! In a function an unprefixed name read first becomes a local (slot 0);
! the main program's x is a global.
! y = f(): y element 2, f element 3: 63 31 92.
! expect-code: 01 61 91 63 31 92
! expect-code: 11 40 01
function f()
  return x ! expect T106
end
x = x
y = f()
