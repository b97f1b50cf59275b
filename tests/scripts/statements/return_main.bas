#Tarvex 2, v07
! expect-main: 01 75 01
return 5
