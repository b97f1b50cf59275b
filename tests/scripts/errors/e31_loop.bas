#Tarvex 2, v07
do
next ! expect error 31
