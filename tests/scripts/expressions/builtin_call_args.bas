#Tarvex 2, v07
! fs_open (66, two arguments, value): "f" is element 2 (after h): 52 71 1e 42 91.
! expect-main: 01 52 71 1e 42 91
h = fs_open("f", 1)
