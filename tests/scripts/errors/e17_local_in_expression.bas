#Tarvex 2, v07
x = local y ! expect error 17
