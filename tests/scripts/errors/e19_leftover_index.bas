#Tarvex 2, v07
a[1] = 2, 3 ! expect error 19
