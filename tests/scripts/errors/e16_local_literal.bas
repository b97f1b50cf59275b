#Tarvex 2, v07
procedure p
  local 5 ! expect error 16
end
