#Tarvex 2, v07
! e is element 1: the catch point stores the value of the nameless built-in
! 29; print e.
! expect-listing: CALLB   catchValue
! expect-listing: STOREG  1
! expect-listing: LOADG   1
! expect-listing: PUSHI   1
! expect-listing: CALLB   print
! expect-main: 01 1e 1d 91 61 71 1e 2a
catch e ! expect T111
print e
