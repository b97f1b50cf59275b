! A string without its closing quote runs to the end of the file, where the
! compiler runs out of memory: the checker points at the opening quote.
x = 1
! expect E1@5 string not closed: the `"` here has no closing `"`
s = "abc
y = 2
! ----
! Quotes inside comments, character literals, escapes and closed strings
! open no string.
c = '"' ! "
t = "say \"hi\""
! expect E1@8 string not closed
u = 1: "x
! ----
! Blocks that are not closed name the line that opened them.
x = 1
if x = 1
  for i = 1 to 3
    print i
! expect E30@3 the `for` of line 18 is not closed with `next`; found `endif`
  endif
endif
! ----
procedure p
  do
    x = 1
! expect E31@1 the `do` of line 25 is not closed with `loop`; found `end`
end
p
! ----
x = 1
if x = 1
! expect E25@10 the `if` of line 32 is not closed with `endif`; found the end of the file
  print 1
