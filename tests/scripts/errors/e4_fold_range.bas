#Tarvex 2, v07
x = char(300) ! expect error 4
