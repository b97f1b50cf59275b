! A loop that never ends is stopped by the step limit (status 4).
n = 0
do
  n = n + 1
loop
