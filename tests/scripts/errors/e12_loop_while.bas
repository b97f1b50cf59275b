#Tarvex 2, v07
do
loop while x ! expect error 12
