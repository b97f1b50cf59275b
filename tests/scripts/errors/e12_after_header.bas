#Tarvex 2, v07
function f() x ! expect error 12
end
