#Tarvex 2, v07
! Routines called before their definitions: each first call warns once,
! and the image is still written.
! expect-status: 1
! expect-out: Warning: Call of undeclared procedure at line: 8
! expect-out: Warning: Call of undeclared function at line: 9
! expect-out: Warning: Call of undeclared procedure at line: 10
setup
total = measure(3)
report total
setup

procedure setup
  global calls = 0
  led_off
end

function measure(n)
  local sum = 0
  for k = 1 to n
    global calls = global calls + 1
    sum = sum + gettargetboardvoltage
  next
  return sum div n
end

procedure report value
  print "average: ", value, " calls: ", global calls
  if value < 3000
    led_on color_red, 1
  endif
end
