#Tarvex 2, v07
procedure p a b ! expect error 27
end
