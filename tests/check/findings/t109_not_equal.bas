#Tarvex 2, v07
! `!` starts a comment: `x != 1` compares nothing.
x = 2
if x != 1 ! expect T109
  print "not one"
endif
y = x !=2 ! expect T109
print y
! A comment of its own or after a keyword is no comparison.
if x <> 1 ! = is written <> here
  print "still not one"
endif
!= a line that is all comment
