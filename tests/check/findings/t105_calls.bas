#Tarvex 2, v07
! Calls of the wrong kind or count: each fails on the device.
function twice(x)
  return x * 2
end
procedure show a, b
  print a, b
end
y = twice(3)
twice 3 ! expect T105
z = show(1, 2) ! expect T105
show 1 ! expect T105
w = twice(1, 2) ! expect T105
show y, z
print w
limit = 5
n = limit(2) ! expect T105
print n
label = "ok"
label 1 ! expect T105
buffer = dim(char, 8)
b = buffer(1) ! expect T105
print b
! A name that may hold a routine is never called a variable.
f = 0
f = twice
print f(4)
