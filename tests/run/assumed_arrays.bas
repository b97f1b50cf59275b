! The opted-in readings of the array built-ins (docs/assumptions.md).
a = dim(int, 0)
push a, 10
append a, -300
push a, 7
print "size ", size(a), ", top ", top(a)
print "pop ", pop(a), ", size ", size(a)
b = copy(a)
b[0] = 11
print "a[0] ", a[0], ", b[0] ", b[0], ", same(a, a) ", same(a, a), ", same(a, b) ", same(a, b)
print "isarray ", isarray(a), isarray(5), ", sprint ", sprint("x", 1, a)
e = dim(char, 0)
v = top(e)
catch problem
print "top of an empty array: ", problem
f = copy("frozen")
f[0] = 'F'
print f
x = pop("frozen")
catch problem
print "pop of a frozen array: ", problem
