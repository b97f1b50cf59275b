#Tarvex 2, v07
procedure p
  global q ! expect error 11
end
