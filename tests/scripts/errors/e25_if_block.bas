#Tarvex 2, v07
! expect-status: 2
! expect-out: Error: "else", "elseif" or "endif" expected in Line 5
if x
next
