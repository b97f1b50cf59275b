! The simulator's speed loop: arithmetic, locals, a call per pass and an
! element read, the same shape as runLoop.lua.
table = int(3, 1, 4, 1, 5, 9, 2, 6)
function mix(acc, i)
  x = global table[i and 7]
  return (acc * 31 + x + i) mod 65521
end
acc = 0
for i = 1 to 300000
  acc = mix(acc, i)
next
