#Tarvex 2, v07
! A string joined with, computed with or ordered against a number fails on
! the device ("Type fault"); only the constant form fails while compiling.
for slot = 1 to 3
  print "slot " + slot + " ok" ! expect T110
next
name = "board"
count = 4
if name > count ! expect T110
  print name - 1 ! expect T110
endif
label = name + "-" + "7"
print label
table = long(1, 2)
print table * 2 ! expect T110
! Equality between a string and a number is no fault (it is false).
if name = count
  print "never"
endif
! Kinds the script does not tell are left alone.
function pad(v)
  return v + "0"
end
value = 0
value = "x"
print pad(3), value + 1
