#Tarvex 2, v07
print 1 to 2 ! expect error 27
