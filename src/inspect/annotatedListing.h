// The annotated listing behind tarvexdump --source: an image's routines
// disassembled with what the image itself cannot tell, taken from the
// script it was compiled from.
//
// The image holds no names. The script is compiled again in this process
// with a recording compile observer; when that compilation gives exactly the
// image's bytes, what the observer heard is laid over the disassembly:
//
//   source: SQUARES.BAS, compiles to this image (134 bytes)
//   routine @544 main program
//     header 0x01: returns a value, 0 parameters, 0 locals, short form
//     globals: 1 total, 2 i, 3 square
//      4 | total = 0
//           1  70        PUSHI   0
//           2  91        STOREG  1  ; total
//      5 | for i = 1 to 3
//           3  71        PUSHI   1
//           4  af 03 00  JMP     10  ; -> L2
//     L1:
//           ...
//      6 |   total = total + square(i)
//          17  61        LOADG   1  ; total
//          18  63        LOADG   3  ; square
//          19  62        LOADG   2  ; i
//          20  33        CALL    3  ; square with 1 argument, wants a value
//          ...
//      7 | next
//          23  bf 13 00  JMPB    7  ; -> L1
//     L3:
//      8 | print "total: " + "squares", total
//          26  54        PUSHC   4  ; "total: squares" from "total: " + "squares"
//          ...
//   routine @556 function square(x)
//     header 0x03: returns a value, 1 parameters, 0 locals, short form
//     local slots: 0 x
//      1 | function square(x)
//      2 |   return x * x
//           1  40        LOADL   0  ; x
//           ...
//      3 | end
//   image is valid
//
// Routine titles name the routine and its parameters; LOADG/STOREG name the
// global, LOADL/STOREL the local; a CALL names the routine it calls when the
// value below its arguments was loaded from a name; jump targets get labels
// ("L1:" before the target, "-> L1" after the jump); a constant computed
// while compiling shows the source text it came from when that differs from
// its value; and every statement's source line (with the lines it continues
// on) stands above the code it produced, as do the lines that close blocks
// ("next", "else", "loop until ..."), above the code they add.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace tarvex {

// Compiles [script] (the bytes of the script file named [scriptName]) and,
// when it gives exactly the image in [image, image + size), prints the
// annotated listing of the image on [out]; gives 0 for a valid image, 2 for a
// faulty one. When the script does not compile, or compiles to other bytes,
// prints one line that says so (the compiler's error, or the sizes and the
// first byte that differs) and then the plain listing, and gives 2.
//
// Uses the process-wide heap for the compilation.
int dumpAnnotatedImage(const std::uint8_t* image, std::size_t size, std::string_view script,
                       std::string_view scriptName, std::ostream& out);

} // namespace tarvex
