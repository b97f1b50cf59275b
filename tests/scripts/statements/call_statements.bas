#Tarvex 2, v07
! delay (44) takes one argument, led_off (55) none; print (42) takes a
! variable count, pushed after the arguments ("a" is element 1, "b" element
! 2), and none at all without arguments; target_restart (47) one. A built-in
! name before a blank and "(" is a call whose argument is the bracketed
! expression: delay (3).
! expect-listing: PUSHI   10
! expect-listing: CALLB   delay
! expect-listing: CALLB   led_off
! expect-listing: PUSHC   1 ; "a"
! expect-listing: PUSHC   2 ; "b"
! expect-listing: PUSHI   2
! expect-listing: CALLB   print
! expect-listing: CALLB   print
! expect-listing: PUSHI   1
! expect-listing: CALLB   target_restart
! expect-listing: PUSHI   3
! expect-listing: CALLB   delay
! expect-main: 01 7a 1e 2c 1e 37 51 52 72 1e 2a 1e 2a 71 1e 2f 73 1e 2c
delay 10
led_off
print "a", "b"
print
target_restart 1
delay (3)
