#Tarvex 2, v07
! The worked example: a new global v is element 1.
!   71          a = 1
!   af 03 00    JMP to S (operand at 3, S = 8)
!   61 71 10    L = 5: load v, PUSHI 1, CALLB "+"
!   91 61 7a 17 S: store v, load v, PUSHI 10, CALLB "<="
!   cf 03 00    JMPF to E (operand at 13, E = 18)
!   bf 0d 00    JMPB to L, emitted at 15: 15 + 3 - 5 = 13
! expect-main: 01 71 af 03 00 61 71 10 91 61 7a 17 cf 03 00 bf 0d 00
for v = 1 to 10
next
