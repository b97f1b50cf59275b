#Tarvex 2, v07
do until x ! expect error 12
loop
