#Tarvex 2, v07
! Nothing to find.
procedure blink times
  for i = 1 to times
    led_blink color_green, 100, 2
  next
end
buf = dim(char, 8)
buf[0] = 'A'
blink 2
