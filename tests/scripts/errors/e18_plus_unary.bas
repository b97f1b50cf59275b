#Tarvex 2, v07
x = + 5 ! expect error 18
