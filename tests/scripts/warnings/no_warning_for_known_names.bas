#Tarvex 2, v07
! Recursion, a prefixed callee and a name used as a variable before the
! call print no warning.
! expect-status: 0
function fact(n)
  if n <= 1
    return 1
  endif
  return n * fact(n - 1)
end
procedure q
  y = global g(1)
end
v = 1
v ! expect T105
