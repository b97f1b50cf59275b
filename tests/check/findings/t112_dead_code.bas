#Tarvex 2, v07
! Statements after `return` or `break` in the same block never run.
function first(n)
  return n
  print "never" ! expect T112
end
for i = 1 to 3
  if i = 2
    break
    print "never either" ! expect T112
  endif
next
procedure with_handler
  target_erase 0, flash
  return
  catch err
  print "erase failed: ", err
end
print first(1)
with_handler
