#Tarvex 2, v07
(a] = 1 ! expect error 19
