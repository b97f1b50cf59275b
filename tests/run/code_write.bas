! A routine's code is a byte array that the script can reach and write: what
! runs after the write is the code as it then stands, in a later call and in
! the routine that writes its own code further on.
function seven()
  return 7
end
function patchSelf()
  code = global me[0]
  code[10] = 117
  return 7
end
print "before ", seven()
r = seven
code = r[0]
code[1] = 117
print "after ", seven()
me = patchSelf
print "patched on the way ", patchSelf()
