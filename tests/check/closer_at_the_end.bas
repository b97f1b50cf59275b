#Tarvex 2, v07
! A closing word at the very end drops nothing: no finding.
x = 1
print x
end
! only a comment after it
