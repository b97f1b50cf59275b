#Tarvex 2, v07
! A misspelt built-in, a misspelt routine of the script's own, a routine
! that exists nowhere, and one called before its definition.
procedure show_result code
  print code
end
target_erse swd
show_reslt 1
x = target_getpresnt(swd)
frobnicate 2
report 3
procedure report n
  show_result n
end
