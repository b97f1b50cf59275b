#Tarvex 2, v07
x = (1] ! expect error 19
