#Tarvex 2, v07
if x
else
loop ! expect error 24
