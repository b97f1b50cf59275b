#Tarvex 2, v07
x = 1 2 ! expect error 19
