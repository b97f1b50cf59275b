! A routine without a catch point passes the error to its caller, which
! resumes at its first catch point after the call.
function inner(a)
  return a[5]
end
function outer(a)
  v = inner(a)
  print "not reached"
  return v
end
r = 1
r = outer(char(1, 2, 3))
print "not reached either"
catch problem
print "caught ", problem, ", r = ", r
