#Tarvex 2, v07
! A small table-driven programming run: memory areas in arrays, nested
! loops with an early exit, string building and a countdown.
! expect-status: 0
starts = long($08000000, $08004000, $08008000)
sizes = long(16384, 16384, 32768)
names = vari("boot", "config", "app")

function area_ok(t, index)
  data = target_read(t, flash, starts[index], 16) ! expect T106
  for j = 0 to 15
    if data[j] <> $ff
      return 0
    endif
  next
  return 1
end

t = target_open(swd, stm32f1, 0)
for a = 0 to 2
  if area_ok(t, a)
    print "area ", names[a], " is blank"
  else
    target_erase t, sector, starts[a], sizes[a]
    print sprint("erased ", names[a], " (", sizes[a] div 1024, " KiB)")
  endif
next
left = 10
do while left > 0
  led_blink color_green, 100, 1
  left = left - 1
  if not target_getpresent(t) : break : endif
loop
target_close t
