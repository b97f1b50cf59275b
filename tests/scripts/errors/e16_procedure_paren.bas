#Tarvex 2, v07
procedure p (a) ! expect error 16
end
