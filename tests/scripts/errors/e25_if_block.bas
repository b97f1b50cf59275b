#Tarvex 2, v07
if x
next ! expect error 25
