#Tarvex 2, v07
catch 5 ! expect error 16
