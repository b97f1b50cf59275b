! An error that no routine up to the main program catches stops the run
! with status 3; the catch point before the call does not count.
procedure deepest a
  a[0] = 1
end
procedure middle a
  deepest a
end
catch never
print "start"
middle "frozen"
print "not reached"
