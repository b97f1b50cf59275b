#Tarvex 2, v07
! Production line: program every board that is put into the fixture.
!
! Each board gets up to three attempts. A call that fails on the device
! (no answer over SWD, an erase or verify fault ...) jumps to the catch point
! of program_board, which hands the error number back to the loop; the loop
! waits a moment and tries again. The LEDs show the result, and every board
! gets one line in PRODLOG.TXT. A key on the fixture ends the shift.

max_tries = 3
passed = 0
failed = 0

! The result on the LEDs: green for a good board, red blinking for a bad one.
procedure show_result code
  led_off
  if code = 0
    led_on color_green, 1
  else
    led_blink color_red, 200, 5
  endif
end

! Waits until a board answers on the SWD interface.
procedure wait_for_board
  do while target_getpresent(swd) = 0
    delay 100
  loop
end

! Waits until the board has been taken out again.
procedure wait_for_removal
  do while target_getpresent(swd) <> 0
    delay 100
  loop
end

! One attempt: erase, write and verify the firmware. Returns 0 when the board
! is good, otherwise the error number that stopped the attempt.
function program_board(attempt)
  t = target_open(swd, stm32f4, 0)
  target_setmode t, programmode
  target_erase t, flash
  target_writefromfile t, flash, "FIRMWARE.HEX", hex, writeverify
  target_setmode t, runmode
  target_close t
  return 0

  ! Reached only when a call above failed: problem holds its error number.
  catch problem
  if t <> 0 : target_close t : endif
  if problem = targetcommunication
    print "attempt ", attempt, ": no answer from the target"
  elseif problem = targetverify
    print "attempt ", attempt, ": verify failed"
  else
    print "attempt ", attempt, ": error ", problem
  endif
  return problem
end

! Appends one line to the production log.
procedure log_board number, code
  line = sprint(number, ";", code, ";", sys_getsystemtime) + "\r\n"
  f = fs_open("PRODLOG.TXT", 3)
  fs_write f, line, size(line)
  fs_close f
end

board = 0
do
  wait_for_board
  board = board + 1
  led_runninglight color_green, 100, 0, 1
  for attempt = 1 to max_tries
    result = program_board(attempt)
    if result = 0
      break
    endif
    delay 500
  next
  if result = 0
    passed = passed + 1
  else
    failed = failed + 1
  endif
  show_result result
  log_board board, result
  print "board ", board, ": passed ", passed, ", failed ", failed
  wait_for_removal
loop until sys_readkeys() <> 0
print "shift done: ", passed, " of ", board, " boards programmed"
