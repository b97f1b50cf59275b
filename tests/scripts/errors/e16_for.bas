#Tarvex 2, v07
for 5 = 1 to 2 ! expect error 16
next
