#Tarvex 2, v07
x = 1
y = 1 div 0 ! expect error 5
z = +
