#Tarvex 2, v07
! Arrays and strings built from constants are frozen in the image: writing
! an element compiles, then fails on the device.
label = "board"
label[0] = 'B'
table = char(1, 2, 3)
table[2] = 9
"abc"[1] = 'x'
! Made with dim, or also assigned one made with dim: fine.
buffer = dim(char, 4)
buffer[0] = 1
mixed = "ab"
mixed = dim(char, 2)
mixed[1] = 2
procedure fill t
  local name = "xy"
  name[0] = t
  global table[0] = t
end
fill 7
