#Tarvex 2, v07
! Serial numbers: give each board of a batch a serial number such as
! "TVX-2407-000123-5", write it into the last flash page of each board, and
! keep the list of all numbers of the batch in SERIALS.TXT.
!
! The number is built from a prefix, the production week, a running count
! and a check digit; strings are byte arrays, so the code indexes them,
! joins them with "+" and measures them with size().

prefix = "TVX-"
week = 2407
first = 120
batch = 8
label_address = $0800FF00

! The digit weights of the check digit. An array built only from constants
! is frozen into the image: it can be read, never written.
weights = char(3, 1, 7)

! [value] as exactly [width] decimal digits, with leading zeros. The digits
! are written into an array made by dim(), which can be written.
function digits(value, width)
  text = dim(char, width)
  for i = width - 1 downto 0
    text[i] = '0' + value mod 10
    value = value div 10
  next
  return text
end

! A check digit over every decimal digit of [text]: the weighted sum of the
! digits, taken modulo 10.
function check_digit(text)
  sum = 0
  n = 0
  for i = 0 to size(text) - 1
    c = text[i]
    if c >= '0' and c <= '9'
      sum = sum + (c - '0') * global weights[n mod 3]
      n = n + 1
    endif
  next
  return sum mod 10
end

function serial_number(count)
  body = global prefix + digits(global week, 4) + "-" + digits(count, 6)
  return body + "-" + digits(check_digit(body), 1)
end

! The label as the target firmware expects it: a length byte, the characters
! and zeros up to 32 bytes.
function label_block(text)
  block = dim(char, 32)
  block[0] = size(text)
  for i = 0 to size(text) - 1
    block[i + 1] = text[i]
  next
  return block
end

! Labels the board in the fixture: waits for it, writes the block, waits
! until it has been taken out.
procedure label_board serial
  do while target_getpresent(swd) = 0
    delay 100
  loop
  t = target_open(swd, stm32f1, 0)
  target_setmode t, programmode
  target_write t, flash, global label_address, label_block(serial), 32
  target_setmode t, runmode
  target_close t
  do while target_getpresent(swd) <> 0
    delay 100
  loop
end

serials = dim(vari, 0)
for count = first to first + batch - 1
  serial = serial_number(count)
  label_board serial
  append serials, serial
  print "labelled ", serial
next

! One line per serial number, in the order they were given out.
f = fs_open("SERIALS.TXT", 3)
for i = 0 to size(serials) - 1
  line = serials[i] + "\r\n"
  fs_write f, line, size(line)
next
fs_close f
