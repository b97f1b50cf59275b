#Tarvex 2, v07
! Menu: the fixture's three keys drive a small state machine.
!
!   key 1 (value 1)  next entry          key 2 (value 2)  select
!   key 3 (value 4)  back / cancel
!
! browsing   -- select -->  confirming  -- select -->  running  -->  showing
!     ^                          |                                      |
!     +---------- back ----------+------------- any key ----------------+
!
! The entries program, verify or erase the target; "Exit" ends the script.

key_next = 1
key_select = 2
key_back = 4

browsing = 0
confirming = 1
running = 2
showing = 3

entries = vari("Program", "Verify", "Erase", "Exit")
exit_entry = 3

! Waits for a key press and its release; returns the key's value.
function read_key()
  do
    keys = sys_readkeys()
    delay 20
  loop until keys <> 0
  do while sys_readkeys() <> 0
    delay 20
  loop
  return keys
end

! Runs entry [choice] on the target in the fixture; returns 0 or the error
! number of the call that failed.
function run_entry(choice)
  t = target_open(swd, stm32l4, 0)
  target_setmode t, programmode
  if choice = 0
    target_erase t, flash
    target_writefromfile t, flash, "FIRMWARE.HEX", hex, writeverify
  elseif choice = 1
    target_writefromfile t, flash, "FIRMWARE.HEX", hex, verifyonly
  else
    target_erase t, flash
  endif
  target_setmode t, runmode
  target_close t
  return 0
  catch problem
  if t <> 0 : target_close t : endif
  return problem
end

state = browsing
choice = 0
result = 0
do
  if state = browsing
    print "> ", entries[choice]
    key = read_key()
    if key = key_next
      choice = (choice + 1) mod size(entries)
    elseif key = key_select
      if choice = exit_entry
        break
      endif
      state = confirming
    endif
  elseif state = confirming
    print entries[choice], "? select = yes, back = no"
    key = read_key()
    if key = key_select
      state = running
    elseif key = key_back
      state = browsing
    endif
  elseif state = running
    led_runninglight color_green, 100, 0, 1
    result = run_entry(choice)
    led_off
    state = showing
  else
    if result = 0
      led_on color_green, 1
      print entries[choice], ": done"
    else
      led_on color_red, 1
      print entries[choice], ": error ", result
    endif
    key = read_key()
    led_off
    state = browsing
  endif
loop
print "bye"
