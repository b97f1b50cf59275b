#Tarvex 2, v07
! A fixed-count built-in without brackets is called without a count check:
! target_getpresent (45) needs one argument: 1e 2d 91.
! expect-main: 01 1e 2d 91
x = target_getpresent
