! An error inside a catch handler goes on to the next catch point after it;
! a catch point before the failing instruction is never used.
s = "abc"
s[0] = 65
catch first
print "first: ", first
v = s[9]
catch second
print "second: ", second
