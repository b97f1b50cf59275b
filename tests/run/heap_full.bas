! Allocation collects first and raises 1 (Out of memory) when the heap is
! still full; the strings kept in the array fill it.
keep = dim(vari, 200)
piece = dim(char, 1000)
i = 0
do
  keep[i] = piece + ""
  i = i + 1
loop until i = 200
print "not reached"
catch e
print "error ", e, " after ", i, " pieces"
keep = 0
print "after release: ", size(dim(char, 30000))
