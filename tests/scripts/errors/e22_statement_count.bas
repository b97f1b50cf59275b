#Tarvex 2, v07
delay 1, 2 ! expect error 22
