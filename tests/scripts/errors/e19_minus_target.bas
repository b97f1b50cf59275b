#Tarvex 2, v07
x-y[1] = 2 ! expect error 19
