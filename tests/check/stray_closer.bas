#Tarvex 2, v07
! An "if" whose "endif" was written twice: the second one closes no block,
! ends the main program, and nothing after it is compiled.
count = 0
if count = 0
  count = 1
endif
endif
print count
led_on color_green, 1
