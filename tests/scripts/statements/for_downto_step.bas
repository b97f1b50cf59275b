#Tarvex 2, v07
! 7a (a = 10); JMP at 2 (operand 3); L = 5: 61, step -2 folds to 7e fe,
! 10; S = 9 (9 - 3 - 2 = 4); 91 61 71 19 (">=" is 9); JMPF at 13 (operand
! 14); JMPB at 16: 16 + 3 - 5 = 14; E = 19: 19 - 14 - 2 = 3.
! expect-main: 01 7a af 04 00 61 7e fe 10 91 61 71 19 cf 03 00 bf 0e 00
for i = 10 downto 1 step -2
next
