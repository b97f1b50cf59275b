#Tarvex 2, v07
! delay (44, one argument): 7a 1e 2c. led_off (55, none): 1e 37.
! print (42, variable): "a" is element 1 and "b" element 2:
!   51 52 72 1e 2a; without arguments no count: 1e 2a.
! target_restart 1 (47): 71 1e 2f. A built-in name before a blank and "("
! is a call whose argument is the bracketed expression: delay (3) is 73 1e 2c.
! expect-main: 01 7a 1e 2c 1e 37 51 52 72 1e 2a 1e 2a 71 1e 2f 73 1e 2c
delay 10
led_off
print "a", "b"
print
target_restart 1
delay (3)
