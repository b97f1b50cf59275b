#Tarvex 2, v07
function f()
  procedure g ! expect error 11
  end
end
