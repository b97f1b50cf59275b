#Tarvex 2, v07
! Calibration table: measure the target's analogue input at five reference
! voltages, check the readings, and store a table that maps readings to
! millivolts in the target's EEPROM.
!
! A lab supply on the fixture's first UART sets each reference voltage; the
! target firmware answers with its raw 12-bit reading on the second UART.
! All arithmetic is in whole numbers: millivolts, raw counts, and a gain in
! steps of 1/1024.

table_address = $0100

! The reference points in millivolts. A constant array: read only.
reference_mv = int(0, 825, 1650, 2475, 3300)
points = size(reference_mv)

! A good board reads within this many counts of the ideal value
! (mV * 4095 div 3300) at every point.
tolerance = 60

! [value] (0 to 999) as three digits with leading zeros.
function digits3(value)
  text = dim(char, 3)
  for i = 2 downto 0
    text[i] = '0' + value mod 10
    value = value div 10
  next
  return text
end

! Sets the lab supply to [mv] millivolts and lets it settle.
procedure set_reference supply, mv
  command = "VOLT " + sprint(mv div 1000, ".", digits3(mv mod 1000)) + "\r"
  bus_write supply, command, size(command)
  delay 50
end

! One raw reading: the command 'A' answers with two bytes, high byte first.
function read_raw(uart_bus)
  bus_write uart_bus, char('A'), 1
  answer = bus_read(uart_bus, 2)
  return answer[0] * 256 + answer[1]
end

! The average of eight readings.
function average_raw(uart_bus)
  sum = 0
  for i = 1 to 8
    sum = sum + read_raw(uart_bus)
  next
  return sum div 8
end

! Millivolts for a raw reading, by linear interpolation between the two
! table points around it (the end segments reach beyond the outer points).
function to_millivolts(reading, raw_table)
  i = 0
  do while i < size(raw_table) - 2 and reading >= raw_table[i + 1]
    i = i + 1
  loop
  span_raw = raw_table[i + 1] - raw_table[i]
  span_mv = global reference_mv[i + 1] - global reference_mv[i]
  return global reference_mv[i] + (reading - raw_table[i]) * span_mv div span_raw
end

supply = bus_open(uart, 0, 9600)
target_bus = bus_open(uart, 1, 115200)
t = target_open(swd, stm32g0, 0)
target_setmode t, runmode
delay 200

! Measure, into a writable long array made by dim().
raw_table = dim(long, points)
for p = 0 to points - 1
  set_reference supply, reference_mv[p]
  raw_table[p] = average_raw(target_bus)
  ideal = reference_mv[p] * 4095 div 3300
  print reference_mv[p], " mV: raw ", raw_table[p], " (ideal ", ideal, ")"
  if raw_table[p] > ideal + tolerance or raw_table[p] < ideal - tolerance
    throw valuerange
  endif
next

! The readings must rise from point to point, or interpolation breaks.
for p = points - 1 downto 1
  if raw_table[p] <= raw_table[p - 1]
    throw valuerange
  endif
next

! Check the table halfway along each segment before storing it.
for p = 0 to points - 2
  reading = (raw_table[p] + raw_table[p + 1]) div 2
  print "raw ", reading, " -> ", to_millivolts(reading, raw_table), " mV"
next

! Store gain and offset of the whole range, then the raw points, as words.
gain = (reference_mv[points - 1] - reference_mv[0]) * 1024 div (raw_table[points - 1] - raw_table[0])
offset = reference_mv[0] - raw_table[0] * gain div 1024
block = int(gain, offset)
for p = 0 to points - 1
  block = block + int(raw_table[p])
next
target_setmode t, programmode
target_write t, eeprom, table_address, block, size(block) * 2
target_setmode t, runmode
target_close t
bus_close target_bus
bus_close supply
led_on color_green, 1
print "calibrated: gain ", gain, "/1024, offset ", offset, " mV"
return 0

! Reached only when a call above failed or a check threw: failure holds the
! error number (valuerange for a reading out of tolerance).
catch failure
led_blink color_red, 200, 10
if failure = valuerange
  print "calibration failed: reading out of tolerance"
else
  print "calibration failed: error ", failure
endif
return failure
