#Tarvex 2, v07
! A routine reads a main-program variable without `global`.
prefix = 1000
count = 0
function make_serial(n)
  return prefix + n ! expect T106
end
procedure bump
  count = count + 1 ! expect T106
end
procedure reset_count
  global count = 0
end
procedure fine
  local total = 0
  prefix_copy = global prefix
  total = total + prefix_copy
  print total
end
bump
reset_count
fine
print make_serial(1), count
