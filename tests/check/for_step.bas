#Tarvex 2, v07
! A for loop whose constant step runs against its direction word never runs
! (or never ends): the direction word alone chooses the test.
for k = 3 to 0 step -1
  print k
next
for k = 0 downto -9 step 3
  print k
next
for k = 1 to 5 step 2 - 2
  print k
next
! These count the way their word says, or their step is worked out while
! running.
for k = 3 downto 0
  print k
next
for k = 0 to 9 step 3
  print k
next
for k = 9 downto 0 step -3
  print k
next
s = -1
for k = 3 to 0 step s
  print k
next
