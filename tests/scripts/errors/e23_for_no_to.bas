#Tarvex 2, v07
for i = 1, 5 ! expect error 23
next
