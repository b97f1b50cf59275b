#Tarvex 2, v07
function f(a ! expect error 14
end
