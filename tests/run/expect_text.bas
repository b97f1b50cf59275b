! --expect-text compares what the script prints (status 5 at the first
! differing line).
print "one"
print "two"
