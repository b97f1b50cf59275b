#Tarvex 2, v07
function f ! expect error 13
end
