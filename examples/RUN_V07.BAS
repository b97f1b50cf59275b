#Tarvex 2, v07
! Program an STM32F4 over SWD with the firmware from the SD card, verify it
! by checksum, and show the result on the LEDs.

function checksum(data)
  sum = 0
  for i = 0 to size(data) - 1
    sum = (sum + data[i]) and $ffff
  next
  return sum
end

procedure blink_result ok
  if ok
    led_on color_green, 1
  else
    led_blink color_red, 200, 5
  endif
end

function read_file(name)
  h = fs_open(name, 1)
  n = fs_filesize(h, 0)
  buffer = dim(char, n)
  got = fs_read(h, buffer, n)
  fs_close h
  return buffer
end

t = target_open(swd, stm32f4, 0)
target_setmode t, programmode
target_erase t, flash
image = read_file("FIRMWARE.BIN")
target_write t, flash, 0, image, size(image)
verify = target_read(t, flash, 0, size(image))
if checksum(verify) <> checksum(image)
  throw 1
endif
target_setmode t, runmode
target_close t
blink_result 1
print "Done in ", sys_getsystemtime, " ms"
return 0

! After an error the device resumes at the first catch point after the
! failing call: the one below, after all of the code it guards.
catch err
print "Error ", err
blink_result 0
return err
