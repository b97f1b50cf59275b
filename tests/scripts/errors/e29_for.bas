#Tarvex 2, v07
for i 1 to 2 ! expect error 29
next
