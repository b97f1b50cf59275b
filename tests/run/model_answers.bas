! Device calls answered by the model: answers one per call, then "then";
! "always"; a raise; a call without a model entry gets the default and a note.
tries = 0
do
  tries = tries + 1
  target_erase 1, 2
  print "erased after ", tries, " tries"
  break
  catch e
  print "erase failed: ", e
loop until tries = 5
t = target_open(1, 2, 0)
print "open: ", t
print "id: ", target_getdeviceid(t)
print "id: ", target_getdeviceid(t)
print "name: ", sys_devicename()
delay 5
