#Tarvex 2, v07
! The Neovim session's script: one planted error (a bracket that is never
! "closed" in the loop), a built-in to hover and a call of the script's own
! procedure to follow to its definition.

procedure show_result code
  if code = 0
    led_on color_green, 1
  else
    led_blink color_red, 250, 2
  endif
end

board = 0
do
  board = (board + 1
  show_result board mod 2
  delay 100
loop until board = 10
