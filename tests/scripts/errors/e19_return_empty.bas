#Tarvex 2, v07
function f()
  return ! expect error 19
end
