#Tarvex 2, v07
catch e f ! expect error 12
