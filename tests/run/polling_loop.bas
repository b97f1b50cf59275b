! A loop that waits for an answer the model never gives is stopped by the
! step limit, which names the calls of its last steps.
do while target_getpresent(swd) = 0
  delay 100
loop
