#Tarvex 2, v07
! Reset boards one after another, read each device ID over JTAG, log it
! to a file and stop after 100 boards or when the reset pin reads low.
! expect-status: 0
count = 0
ids = dim(vari, 0)

procedure log_line text
  f = fs_open("LOG.TXT", 3)
  fs_write f, text, size(text)
  fs_close f
end

function pad(value, width)
  s = sprint(value)
  do while size(s) < width
    s = "0" + s
  loop
  return s
end

pin = gpio_open(gpio_rst, pin_pushpull)
do
  gpio_set pin, 0 : delay 10 : gpio_set pin, 1
  t = target_open(jtag, stm32h7, 0)
  catch problem
  if problem
    print "no target: ", problem
    delay 500
  elseif t
    id = target_getdeviceid(t)
    count = count + 1
    append ids, id
    log_line pad(count, 4) + " " + sprint(id)
    target_close t
  endif
  if count >= 100
    break
  endif
loop until gpio_get(pin) = 0
print "boards: ", count, " last: ", ids[size(ids) - 1]
