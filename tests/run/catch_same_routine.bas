! A run-time error resumes at the first catch point after the failing
! instruction in the same routine; the catch variable holds the error number.
zero = 0
x = 7 div zero
print "not reached"
catch e
print "div: ", e
y = 7 mod zero
catch e
print "mod: ", e
print "x = ", x, ", y = ", y
