-- The same shape as runLoop.bas: arithmetic, locals, a call per pass and an
-- element read.
local tbl = {3, 1, 4, 1, 5, 9, 2, 6}
local function mix(acc, i)
  local x = tbl[(i & 7) + 1]
  return (acc * 31 + x + i) % 65521
end
local acc = 0
for i = 1, 300000 do
  acc = mix(acc, i)
end
print(acc)
