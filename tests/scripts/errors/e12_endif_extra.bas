#Tarvex 2, v07
if x
endif 1 ! expect error 12
