#Tarvex 2, v07
procedure p
end p ! expect error 12
