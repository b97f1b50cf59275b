! Recursion: each call gets its own parameter slot; 12! fits in 32 bits.
function fact(n)
  if n <= 1
    return 1
  endif
  return n * fact(n - 1)
end
print "12! = ", fact(12)
print "1! = ", fact(1)
