#Tarvex 2, v07
for i = 1 to 2
next i ! expect error 12
