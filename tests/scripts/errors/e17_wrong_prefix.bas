#Tarvex 2, v07
procedure p
  for do = 1 to 2 ! expect error 17
  next
end
