! CALL checks the callee: not a routine raises 7 (Illegal function), an
! argument count that the callee's header does not match raises 6.
x = later(1, 2)
catch e
print "argument count: ", e
y = missing(1)
catch e
print "no routine: ", e
function later(a)
  return a
end
