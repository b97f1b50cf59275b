#Tarvex 2, v07
+ 1 ! expect error 28
