#Tarvex 2, v07
a+b[1] = 2 ! expect error 18
