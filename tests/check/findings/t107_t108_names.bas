#Tarvex 2, v07
! Names read but written nowhere, and variables written but never read.
total = 0
for i = 1 to 10
  total = totl + i ! expect T107
next
ok = true ! expect T107
print total, ok
cuont = 5 ! expect T108
count = 0
print count
! A result kept only to make the call is no unread variable.
t = target_open(swd, stm32f4, 0)
catch err
function area(w, h)
  unused = w * h ! expect T108
  return w * speed ! expect T107
end
print area(2, 3)
