! A catch point reached in the normal flow stores 0, with a note (status 1).
catch e
x = e + 1
