#Tarvex 2, v07
! e is element 1: CALLB 29 (1e 1d), STOREG 1; print e: 61 71 1e 2a.
! expect-main: 01 1e 1d 91 61 71 1e 2a
catch e
print e
