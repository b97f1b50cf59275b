! --strict turns the first note into a stop (status 4): here the default
! answer of a call the model does not cover.
print "before"
target_close 1
print "not reached"
