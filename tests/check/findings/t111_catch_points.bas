#Tarvex 2, v07
! A catch point before every call that can fail catches nothing.
procedure program_chip
  catch err ! expect T111
  t = target_open(swd, stm32f4, 0)
  target_erase t, flash
  print err
end
procedure guarded
  t = target_open(swd, stm32f4, 0)
  target_erase t, flash
  catch err
  print "failed with ", err
end
program_chip
guarded
