#Tarvex 2, v07
print(1) ! expect error 11
