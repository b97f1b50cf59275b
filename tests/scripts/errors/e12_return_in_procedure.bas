#Tarvex 2, v07
procedure p
  return 1 ! expect error 12
end
