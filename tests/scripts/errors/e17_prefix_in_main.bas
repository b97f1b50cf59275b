#Tarvex 2, v07
local x = 1 ! expect error 17
