#Tarvex 2, v07
do
  break 1 ! expect error 12
loop
