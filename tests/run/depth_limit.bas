! Recursion without an end is stopped by the call depth limit (status 4).
function down(n)
  return down(n + 1)
end
x = down(0)
