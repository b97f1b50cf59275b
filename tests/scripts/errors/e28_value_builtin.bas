#Tarvex 2, v07
sprint 1 ! expect error 28
