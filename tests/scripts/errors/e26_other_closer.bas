#Tarvex 2, v07
procedure p
loop ! expect error 26
