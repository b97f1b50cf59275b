#Tarvex 2, v07
x = bnot(1) ! expect error 22
