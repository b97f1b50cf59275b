! Habits from other languages: the compiler's error with a hint that names
! what this language writes instead. Each case is checked on its own.
x = 1
! expect E19@10 `then` is not written
if x = 1 then
  print x
endif
! ----
x = 1
! expect E18@7 a comparison is written with one `=`
if x == 1
  print x
endif
! ----
! `x != 1` compiles as `x` where nothing follows; where the statement
! needs more, the error explains the comment.
x = 1
! expect E17@5 `!` starts a comment, so this line ends before `!=`: not-equal is `<>`
y = (x != 1)
! ----
x = 1
! expect E19@5 not-equal is `<>`
y = f(x != 1)
! ----
total = 1
! expect E18@7 there is no `+=`: write the assignment out, such as `total = total + 2`
total += 2
! ----
total = 1
! expect E18@8 there is no `-=`: write the assignment out, such as `total = total - step`
total -= step
! ----
total = 1
! expect E18@7 such as `total = total * 3`
total *= 3
! ----
total = 8
! expect E32@7 such as `total = total div 2`
total /= 2
! ----
! expect E32@7 whole numbers are divided with `div`
x = 7 / 2
! ----
! expect E32@7 the remainder is `mod`
x = 7 % 2
! ----
x = 1
! expect E32@10 `and` joins conditions
if x > 0 && x < 5
  print x
endif
! ----
x = 1
! expect E32@10 `or` joins conditions
if x > 0 || x < 5
  print x
endif
! ----
x = 1
! expect E32@7 `and` is the bitwise and
y = x & 3
! ----
! expect E19@6 hexadecimal numbers begin with `$`, such as `$1F`
x = 0x1f
! ----
! expect E35 a comment starts with `!`
x = 1 ' the first value
! ----
! expect E32@7 a comment starts with `!` and runs to the line end; `//` is no comment mark
x = 1 // the first value
! ----
x = 1
if x = 1
  print 1
! expect E12@6 `elseif` is one word
else if x = 2
  print 2
endif
! ----
x = 1
! expect E11@1 a loop with a condition is `do while` cond ... `loop`
while x < 5
  x = x + 1
wend
! ----
x = 1
do while x < 5
  x = x + 1
! expect W1@1 a `do while` loop is closed with `loop`
! expect E31@5 the `do` of line 87 is not closed with `loop`
wend
! ----
for i = 1 to 5
! expect W1@3 `break` leaves the innermost loop
! expect E19 `break` leaves the innermost loop
  exit for
next
! ----
for i = 1 to 5
  print i
! expect E12@6 `next` stands alone
next i
! ----
s = "abc"
! expect T100@5 the length of a string or array is `size(s)`
n = len(s)
! ----
! expect T100@1 the built-in that waits is `delay`
sleep 100
! ----
s = "abc"
! expect E17@5 `size` is a built-in function: its argument goes in brackets, such as `size(s)`
n = size s
! ----
ok = 1
! expect T100@9 there is no `true`: write 1
if ok = true()
  print ok
endif
! ----
! The written forms of all of the above check clean.
total = 8
total = total + 2
total = total div 2 + total mod 3 + $1F
if total = 1 and total <> 2 or total >= 3
  print total
elseif total = 4
  print 4
else
  print 5
endif
do while total < 50
  total = total + 1
  if total = 40
    break
  endif
loop
for i = 1 to 3
  delay 100
next
s = "it's"
n = size(s)
c = 'A'
x10 = 0
y = x10 ! a note
! ----
! A character literal of two characters keeps its own explanation.
! expect E35 a character literal holds one character or escape
c = 'ab'
