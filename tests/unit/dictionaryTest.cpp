// The built-in symbol dictionary: its content and order, the attribute bytes
// and their decoding, the bounded table views and the incremental matcher.
#include "symbols/dictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace tarvex;

namespace {

// Checks the symbol dictionary against an independent list of its names, symbol IDs and attribute
// bytes. Two numberings run through the tests: the entry index, which is a name's place in sorted
// order, and the symbol ID, which selects the attribute byte. Helpers turn an entry into a string,
// feed a text to the matcher and collect the beginnings of the names, and the tests compare the
// results with the tables. Out-of-range access is tested in one of two ways, depending on whether
// TARVEX_CHECKS is defined. The last test runs the matcher and the binary search side by side.
struct NamedSymbol {
    std::uint16_t id;
    std::string_view name;
};

// Every named symbol ID with its name, in ID order (IDs 10, 11, 23 and 29
// have no name; ID 2 is "-" followed by the byte 0x01).
const NamedSymbol namedSymbols[] = {
    {0, "+"}, {1, "-"}, {2, "-\x01"}, {3, "*"}, {4, "="}, {5, "<>"}, {6, "<"}, {7, "<="}, {8, ">"}, {9, ">="},
    {12, "dim"}, {13, "char"}, {14, "int"}, {15, "long"}, {16, "vari"}, {17, "resize"}, {18, "del"},
    {19, "not"}, {20, "and"}, {21, "xor"}, {22, "or"}, {24, "div"}, {25, "mod"}, {26, "<<"}, {27, ">>"},
    {28, "throw"}, {30, "bnot"}, {31, "reserve"}, {32, "push"}, {33, "pop"}, {34, "top"}, {35, "copy"},
    {36, "append"}, {37, "size"}, {38, "mutable"}, {39, "isarray"}, {40, "type"}, {41, "same"}, {42, "print"},
    {43, "sprint"}, {44, "delay"}, {45, "target_getpresent"}, {46, "target_setmode"}, {47, "target_restart"},
    {48, "target_getdeviceid"}, {49, "gettargetboardvoltage"}, {50, "target_readbits"},
    {51, "target_writebits"}, {52, "target_erase"}, {53, "target_clearmemorylayout"},
    {54, "target_setextendedaddressmode"}, {55, "led_off"}, {56, "led_on"}, {57, "led_blink"},
    {58, "led_runninglight"}, {59, "led_runninglightoutstanding"}, {60, "fs_present"}, {61, "fs_create"},
    {62, "fs_remove"}, {63, "fs_mkdir"}, {64, "fs_sync"}, {65, "fs_fileexists"}, {66, "fs_open"},
    {67, "fs_read"}, {68, "fs_write"}, {69, "fs_truncate"}, {70, "fs_close"}, {71, "fs_filesize"},
    {72, "fs_rename"}, {73, "fs_mediaexists"}, {74, "sys_softwareversion"}, {75, "sys_hardwareversion"},
    {76, "sys_bootloaderversion"}, {77, "sys_devicename"}, {78, "sys_companyname"}, {79, "sys_imageversion"},
    {80, "bus_scan"}, {81, "bus_open"}, {82, "gpio_open"}, {83, "bus_close"}, {84, "gpio_setmode"},
    {85, "gpio_set"}, {86, "gpio_get"}, {87, "target_open"}, {88, "target_close"}, {89, "bus_getspeed"},
    {90, "bus_setspeed"}, {91, "bus_enforcejtag"}, {92, "bus_enforceswd"}, {93, "target_writefromfile"},
    {94, "target_readtofile"}, {95, "sys_setcpuclock"}, {96, "sys_getcpuclock"}, {97, "sys_getsystemtime"},
    {98, "db_gethandle"}, {99, "db_get"}, {100, "target_setmemorymap"}, {101, "target_getmemorymap"},
    {102, "bus_write"}, {103, "bus_read"}, {104, "target_read"}, {105, "target_write"},
    {106, "bus_resetmode"}, {107, "sys_serialnumber"}, {108, "sys_uniqueid"}, {109, "sys_setlogmode"},
    {110, "bus_configure"}, {111, "bus_transceive"}, {112, "target_setparallelism"},
    {113, "target_getparallelism"}, {114, "target_setvoltageforparallelism"},
    {115, "target_setloaderpreference"}, {116, "target_getloaderusage"}, {117, "getbitblock"},
    {118, "setbitblock"}, {119, "fd_createarray"}, {120, "fd_remove"}, {121, "fd_idexists"},
    {122, "fd_getarraysize"}, {123, "fd_read"}, {124, "fd_readarrayelem"}, {125, "fd_readsubarray"},
    {126, "fd_write"}, {127, "fd_writearrayelem"}, {128, "fd_writesubarray"}, {129, "fd_getfreemem"},
    {130, "fd_getitemcount"}, {131, "fd_getid"}, {132, "fd_setcrc"}, {133, "fd_getcrc"}, {134, "fd_hascrc"},
    {135, "fd_calccrc"}, {136, "fd_isarray"}, {137, "fd_gettype"}, {138, "fd_getcountingbytes"},
    {139, "fd_setsinglebuffermode"}, {140, "fd_getsinglebuffermode"}, {141, "fd_cleanup"}, {142, "fd_format"},
    {143, "fd_getbyteswritten"}, {144, "fd_rename"}, {145, "sys_geterasecounters"},
    {146, "sys_firmwareupdate"}, {147, "chain"}, {148, "sys_readkeys"}, {149, "sec_decrypt"},
    {150, "sec_encrypt"}, {151, "sec_hash"}, {152, "sec_crc"}, {153, "sec_aes"}, {154, "sec_ecb"},
    {155, "sec_cbc"}, {156, "sec_ctr"}, {157, "sec_md5"}, {158, "sec_sha1"}, {159, "sec_crc32"},
    {160, "sec_firstblock"}, {161, "sec_lastblock"}, {162, "sec_singleblock"}, {163, "sec_nextblock"},
    {164, "sec_nopadding"}, {165, "sec_pkcs7"}, {166, "crypt_continue"}, {167, "zqkxw4mt"},
    {168, "color_green"}, {169, "color_red"}, {170, "fuses_low"}, {171, "fuses_high"}, {172, "fuses_ext"},
    {173, "lock_bits"}, {174, "fuses_gp"}, {175, "bank"}, {176, "sector"}, {177, "page"},
    {178, "cpu_clockmin"}, {179, "cpu_clockmax"}, {180, "gpio_tms"}, {181, "gpio_tck"}, {182, "gpio_tdo"},
    {183, "gpio_tdi"}, {184, "gpio_rst"}, {185, "gpio_gnddet"}, {186, "gpio_rtck"}, {187, "pin_input"},
    {188, "pin_activelow"}, {189, "pin_activehigh"}, {190, "pin_pushpull"}, {191, "pin_inverted"},
    {192, "tms320f28"}, {193, "stm32f0"}, {194, "stm32f1"}, {195, "stm32f2"}, {196, "stm32f3"},
    {197, "stm32f4"}, {198, "stm32f7"}, {199, "stm32l0"}, {200, "stm32l1"}, {201, "stm32l4"},
    {202, "stm32l4plus"}, {203, "stm32l5"}, {204, "stm32h7"}, {205, "stm32g0"}, {206, "stm32g4"},
    {207, "stm32wb"}, {208, "atmelisp"}, {209, "atmelpdi"}, {210, "atmelupdi"}, {211, "atmeltpi"},
    {212, "atmelavr32"}, {213, "atsam4"}, {214, "atsamc"}, {215, "atsamd"}, {216, "atsame"}, {217, "atsamg"},
    {218, "atsamh"}, {219, "atsaml"}, {220, "atsamv"}, {221, "cmsis"}, {222, "db_name"}, {223, "db_family"},
    {224, "db_coreidcode"}, {225, "db_boundaryscanidcode"}, {226, "db_flashsize"}, {227, "db_flashpagesize"},
    {228, "db_eepromsize"}, {229, "db_eeprompagesize"}, {230, "db_deviceid"}, {231, "db_flashoffset"},
    {232, "flash"}, {233, "eeprom"}, {234, "ram"}, {235, "readmemory"}, {236, "usersignature"},
    {237, "mem_startaddr"}, {238, "mem_size"}, {239, "mem_pagesize"}, {240, "mem_offset"}, {241, "hex"},
    {242, "raw"}, {243, "hex32"}, {244, "s19"}, {245, "s28"}, {246, "s37"}, {247, "srec"}, {248, "elf"},
    {249, "flm"}, {250, "cr"}, {251, "lf"}, {252, "writeonly"}, {253, "verifyonly"}, {254, "writeverify"},
    {255, "parity_none"}, {256, "parity_odd"}, {257, "parity_even"}, {258, "logmode_off"},
    {259, "logmode_normal"}, {260, "logmode_immediate"}, {261, "programmode"}, {262, "runmode"},
    {263, "jtag"}, {264, "isp"}, {265, "pdi"}, {266, "updi"}, {267, "tpi"}, {268, "awire"}, {269, "uart"},
    {270, "swd"}, {271, "irscan"}, {272, "drscan"}, {273, "dpacc"}, {274, "apacc"}, {275, "nocrc"},
    {276, "trycrc"}, {277, "usecrc"}, {278, "plannedcrc"}, {279, "sdcard"}, {280, "flashvars"},
    {281, "flashdisk"}, {282, "outofmemory"}, {283, "rootstackoverflow"}, {284, "nullpointeraccess"},
    {285, "valuerange"}, {286, "divisionbyzero"}, {287, "argumentfault"}, {288, "illegalfunction"},
    {289, "indexrange"}, {290, "typefault"}, {291, "deviceerror"}, {292, "badcluster"}, {293, "notmounted"},
    {294, "removeerror"}, {295, "createerror"}, {296, "filenotopen"}, {297, "filenotfound"},
    {298, "diskfull"}, {299, "truncateerror"}, {300, "illegalcluster"}, {301, "filelocked"},
    {302, "outoffilehandles"}, {303, "loadernotfound"}, {304, "fileisopen"}, {305, "filefound"},
    {306, "renameerror"}, {307, "datatypeerror"}, {308, "apivaluerange"}, {309, "apibadargumentcount"},
    {310, "apitypefault"}, {311, "targetwrongmode"}, {312, "targetcommunication"},
    {313, "targetmemorylayout"}, {314, "eraseerror"}, {315, "targetverify"}, {316, "hexfilesize"},
    {317, "hexfilecrc"}, {318, "hexfilesyntax"}, {319, "srecrecordtypetoosmall"}, {320, "badloader"},
    {321, "invalidhandle"}, {322, "resourceunavailable"}, {323, "unknowntarget"}, {324, "propertynotfound"},
    {325, "familynotsupported"}, {326, "functionnotsupported"}, {327, "valueunknown"},
    {328, "valuenotallowed"}, {329, "timeouterror"}, {330, "targeterror"}, {331, "writeprotecterror"},
    {332, "readprotecterror"}, {333, "writeerror"}, {334, "readerror"}, {335, "missingproperty"},
    {336, "targetresourceaccessconflict"}, {337, "fdcrcmissingerror"}, {338, "fdcrcnotsupported"},
    {339, "fdcrcalreadyseterror"}, {340, "fdcrcmismatcherror"}, {341, "fdwriteerror"},
    {342, "fdcorruptedfile"}, {343, "fdcorruptederror"}, {344, "secparamerror"}, {345, "secerror"},
    {346, "secpaddingerror"}, {347, "userexception"},
};

// Keywords have no symbol ID of their own. They share the marker keywordId, so the entry index is
// what tells one from another, and adding or removing a name that sorts earlier shifts it.
struct Keyword {
    std::string_view name;
    std::uint16_t index;
};

// The syntax keywords and punctuation with the dictionary indices the
// compiler relies on.
const Keyword keywords[] = {
    {"(", 0}, {")", 1}, {",", 4}, {"[", 15}, {"]", 16}, {"break", 42}, {"catch", 55}, {"do", 87},
    {"downto", 88}, {"else", 93}, {"elseif", 94}, {"end", 95}, {"endif", 96}, {"for", 141},
    {"function", 156}, {"global", 164}, {"if", 181}, {"local", 198}, {"loop", 204}, {"next", 212},
    {"procedure", 233}, {"return", 247}, {"step", 281}, {"to", 344}, {"until", 353}, {"while", 363},
};

// Both ends of a range are included. The rows must follow each other without gap or overlap, which
// the test that walks them asserts.
struct AttributeRow {
    std::uint16_t first;
    std::uint16_t last;
    // The top bit marks an operator and 0x40 a foldable symbol. For an operator 0x20 means binary,
    // 0x10 a prefix form, and the low four bits are the priority. For a call 0x20 means it returns
    // a value, and the low four bits are the argument count, with 15 for a variable number. So
    // 0xF7 is a foldable binary operator of priority 7 with a prefix form, and 0x22 a call with
    // two arguments and a value.
    std::uint8_t bits;
};

// Attribute bytes of consecutive symbol ID ranges.
const AttributeRow attributeRows[] = {
    {0, 0, 0xE7}, {1, 1, 0xF7}, {2, 2, 0xCA}, {3, 3, 0xE8}, {4, 5, 0xE4}, {6, 9, 0xE5}, {10, 10, 0x32},
    {11, 11, 0x03}, {12, 12, 0x22}, {13, 16, 0x6F}, {17, 17, 0x02}, {18, 18, 0x01}, {19, 19, 0xCA},
    {20, 20, 0xE2}, {21, 22, 0xE1}, {23, 23, 0xF8}, {24, 25, 0xE8}, {26, 27, 0xE6}, {28, 28, 0x01},
    {29, 29, 0x20}, {30, 30, 0x62}, {31, 31, 0x22}, {32, 32, 0x02}, {33, 35, 0x21}, {36, 36, 0x02},
    {37, 40, 0x21}, {41, 41, 0x22}, {42, 42, 0x0F}, {43, 43, 0x2F}, {44, 44, 0x01}, {45, 45, 0x21},
    {46, 46, 0x02}, {47, 47, 0x01}, {48, 48, 0x21}, {49, 49, 0x20}, {50, 50, 0x22}, {51, 51, 0x03},
    {52, 52, 0x0F}, {53, 53, 0x01}, {54, 54, 0x02}, {55, 55, 0x00}, {56, 56, 0x02}, {57, 57, 0x03},
    {58, 58, 0x04}, {59, 59, 0x05}, {60, 60, 0x21}, {61, 61, 0x0F}, {62, 63, 0x02}, {64, 64, 0x01},
    {65, 66, 0x22}, {67, 67, 0x23}, {68, 68, 0x03}, {69, 69, 0x02}, {70, 70, 0x01}, {71, 71, 0x22},
    {72, 72, 0x03}, {73, 73, 0x21}, {74, 77, 0x20}, {78, 79, 0x60}, {80, 80, 0x21}, {81, 82, 0x2F},
    {83, 83, 0x01}, {84, 84, 0x0F}, {85, 85, 0x02}, {86, 86, 0x21}, {87, 87, 0x23}, {88, 88, 0x01},
    {89, 89, 0x21}, {90, 90, 0x02}, {91, 92, 0x01}, {93, 93, 0x0F}, {94, 94, 0x07}, {95, 95, 0x01},
    {96, 97, 0x20}, {98, 98, 0x21}, {99, 99, 0x22}, {100, 100, 0x04}, {101, 101, 0x23}, {102, 102, 0x0F},
    {103, 103, 0x2F}, {104, 104, 0x24}, {105, 105, 0x05}, {106, 106, 0x02}, {107, 108, 0x20},
    {109, 109, 0x01}, {110, 110, 0x0F}, {111, 111, 0x23}, {112, 112, 0x02}, {113, 113, 0x21},
    {114, 114, 0x02}, {115, 115, 0x0F}, {116, 116, 0x21}, {117, 117, 0x23}, {118, 118, 0x04},
    {119, 119, 0x0F}, {120, 120, 0x02}, {121, 122, 0x22}, {123, 125, 0x2F}, {126, 126, 0x0F},
    {127, 128, 0x04}, {129, 130, 0x21}, {131, 131, 0x22}, {132, 132, 0x02}, {133, 138, 0x22},
    {139, 139, 0x02}, {140, 140, 0x21}, {141, 142, 0x01}, {143, 143, 0x21}, {144, 144, 0x03},
    {145, 145, 0x20}, {146, 146, 0x02}, {147, 147, 0x0F}, {148, 148, 0x20}, {149, 150, 0x0F},
    {151, 152, 0x2F}, {153, 166, 0x60}, {167, 167, 0x22}, {168, 347, 0x60},
};

// Copies exactly size() bytes and looks for no terminator, so the control byte in the prefix minus
// name survives and the result compares directly with the expected names.
std::string nameOf(std::uint16_t index)
{
    BoundedBuffer<std::uint8_t> name = entryName(index);
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) text.push_back(static_cast<char>(name[i]));
    return text;
}

// The two counts differ by one when a character was rejected: "<5" gives accepted 1 and offered 2,
// while "(" alone gives 1 and 1.
struct MatchResult {
    std::uint16_t accepted;
    std::uint16_t candidate;
    // How many characters of the input were offered before the first rejection
    // (the whole input when none was rejected).
    std::size_t offered;
};

// Feeds [text] one character at a time, as the lexer does, stopping at the
// first rejected character.
MatchResult match(std::string_view text)
{
    // A new matcher for each text, so no search state carries over from an earlier call.
    DictionaryMatcher matcher;
    std::size_t offered = 0;
    for (char c : text) {
        // Counted before the character is fed, so the rejected one is included. For "fort" the "t"
        // is the fourth character offered, though only three are accepted.
        ++offered;
        if (!matcher.feedCharacter(static_cast<std::uint8_t>(c))) break;
    }
    return {matcher.accepted(), matcher.candidate(), offered};
}

// Every proper and full prefix of every name: the texts some name begins with.
std::set<std::string> allNamePrefixes()
{
    // A set, because names share beginnings: "<", "<=", "<>" and "<<" all contribute "<", which
    // must count once when the set is compared with the matcher's states.
    std::set<std::string> prefixes;
    for (const NamedSymbol& symbol : namedSymbols) {
        // Starts at length 1, so the empty text is left out. A test that needs it has to add it.
        for (std::size_t n = 1; n <= symbol.name.size(); ++n) prefixes.insert(std::string(symbol.name.substr(0, n)));
    }
    for (const Keyword& keyword : keywords) {
        for (std::size_t n = 1; n <= keyword.name.size(); ++n) prefixes.insert(std::string(keyword.name.substr(0, n)));
    }
    return prefixes;
}

} // namespace

// Merges keywords and named symbols into one list, sorts it by name and compares it with the
// dictionary entry by entry. This proves content and order together: a missing, extra or misplaced
// name shows up as a mismatch.
TEST(DictionaryContent, EntriesAreTheNamesSortedByUnsignedBytes)
{
    struct Expected {
        std::string name;
        std::uint16_t id;
    };
    std::vector<Expected> expected;
    for (const Keyword& keyword : keywords) expected.push_back({std::string(keyword.name), keywordId});
    for (const NamedSymbol& symbol : namedSymbols) expected.push_back({std::string(symbol.name), symbol.id});
    // Has to stop the test on a mismatch, because the loop below indexes the list up to
    // entryCount. The 26 keywords and 344 named symbols make 370 entries.
    ASSERT_EQ(expected.size(), entryCount);
    // std::string orders by char_traits<char>, which compares bytes as unsigned.
    std::sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) { return a.name < b.name; });

    std::size_t totalBytes = 0;
    for (std::uint16_t i = 0; i < entryCount; ++i) {
        EXPECT_EQ(nameOf(i), expected[i].name) << "entry " << i;
        EXPECT_EQ(symbolIdOf(i), expected[i].id) << "entry " << i;
        if (i > 0) {
            // In a sorted list equal names stand side by side, so a strict comparison of
            // neighbours finds every duplicate. A duplicate would leave the sort order, and so the
            // expected ID, undecided.
            EXPECT_LT(expected[i - 1].name, expected[i].name) << "duplicate at " << i;
        }
        totalBytes += entryName(i).size();
    }
    // The sum of the name lengths alone, with no terminators or separators counted.
    EXPECT_EQ(totalBytes, 3648u);
}

// Fixes single entries to literal indices, unlike the sorted comparison, which would still pass if
// a new name were added to both sides and moved the keywords.
TEST(DictionaryContent, KeywordsSitAtTheirIndices)
{
    for (const Keyword& keyword : keywords) {
        EXPECT_EQ(nameOf(keyword.index), keyword.name);
        EXPECT_EQ(symbolIdOf(keyword.index), keywordId) << keyword.name;
    }
    struct Case {
        std::uint16_t index;
        std::string_view name;
        std::uint16_t id;
    };
    // Here the index and the symbol ID of an operator clearly differ: "<" is entry 7 but symbol 6,
    // and "<>" is entry 10 but symbol 5. Mixing up the two numbers would fail these rows.
    const Case operators[] = {
        {5, "-", 1}, {6, std::string_view("-\x01", 2), 2}, {7, "<", 6}, {9, "<=", 7}, {10, "<>", 5},
        {11, "=", 4}, {369, "zqkxw4mt", 167},
    };
    for (const Case& c : operators) {
        EXPECT_EQ(nameOf(c.index), c.name) << c.index;
        EXPECT_EQ(symbolIdOf(c.index), c.id) << c.index;
    }
    EXPECT_EQ(nameOf(idxFor), "for");
    EXPECT_EQ(nameOf(idxEquals), "=");
    EXPECT_EQ(nameOf(idxPrefixMinus), std::string("-\x01", 2));
}

// Goes from the ID to the entry and back to the name, for the whole list of named symbols.
TEST(DictionaryContent, EntryOfSymbolInvertsSymbolIdOf)
{
    for (const NamedSymbol& symbol : namedSymbols) {
        std::uint16_t index = entryOfSymbol(symbol.id);
        // entryCount is the answer for "no such entry", so the index must be below it before it is
        // used to read a name.
        ASSERT_LT(index, entryCount) << symbol.id;
        EXPECT_EQ(nameOf(index), symbol.name);
    }
    // The four IDs without a name, the first ID past the last symbol (348) and the largest 16-bit
    // value. None of them has an entry, and the lookup must say so by returning entryCount.
    for (std::uint16_t id : std::initializer_list<std::uint16_t>{10, 11, 23, 29, 348, 0xFFFF}) EXPECT_EQ(entryOfSymbol(id), entryCount) << id;
    EXPECT_EQ(nameOf(entryOfSymbol(symbolId::plus)), "+");
    EXPECT_EQ(nameOf(entryOfSymbol(symbolId::lessEqual)), "<=");
    EXPECT_EQ(nameOf(entryOfSymbol(symbolId::greaterEqual)), ">=");
}

// Walks the ranges in order and reads the byte of each ID in them, so no symbol is left unchecked.
TEST(DictionaryAttributes, EveryIdHasItsByte)
{
    std::uint16_t next = 0;
    for (const AttributeRow& row : attributeRows) {
        // A gap or an overlap between rows would leave IDs untested or test them twice, so each
        // row has to start right where the one before ended.
        ASSERT_EQ(row.first, next);
        for (std::uint16_t id = row.first; id <= row.last; ++id) EXPECT_EQ(attributeByte(id), row.bits) << id;
        next = static_cast<std::uint16_t>(row.last + 1);
    }
    // The last row ends at 347, which leaves 348 here. A symbol added without an attribute row
    // makes this fail.
    EXPECT_EQ(next, symbolCount);
}

// Decodes each operator through the accessors instead of comparing raw bytes. A higher priority
// number goes with the tighter binding operators: "*" has 8, "+" has 7 and "or" has 1.
TEST(DictionaryAttributes, OperatorsDecode)
{
    struct Operator {
        std::uint16_t id;
        bool binary;
        std::uint8_t priority;
        bool prefixForm;
    };
    const Operator operators[] = {
        {19, false, 10, false}, // not
        {2, false, 10, false},  // prefix minus
        {3, true, 8, false},    // *
        {24, true, 8, false},   // div
        {25, true, 8, false},   // mod
        {23, true, 8, true},    // (no name)
        {0, true, 7, false},    // +
        {1, true, 7, true},     // -
        {26, true, 6, false},   // <<
        {27, true, 6, false},   // >>
        {6, true, 5, false},    // <
        {7, true, 5, false},    // <=
        {8, true, 5, false},    // >
        {9, true, 5, false},    // >=
        {4, true, 4, false},    // =
        {5, true, 4, false},    // <>
        {20, true, 2, false},   // and
        {21, true, 1, false},   // xor
        {22, true, 1, false},   // or
    };
    std::set<std::uint16_t> operatorIds;
    for (const Operator& op : operators) {
        SymbolAttributes attributes = symbolAttributes(op.id);
        // Stops the test when the symbol is no operator, because the binary, priority and prefix
        // accessors have that as their precondition and abort in a build with checks.
        ASSERT_TRUE(attributes.isOperator()) << op.id;
        EXPECT_TRUE(attributes.isFoldable()) << op.id;
        EXPECT_EQ(attributes.isBinary(), op.binary) << op.id;
        EXPECT_EQ(attributes.operatorPriority(), op.priority) << op.id;
        EXPECT_EQ(attributes.hasPrefixForm(), op.prefixForm) << op.id;
        operatorIds.insert(op.id);
    }
    // The reverse direction: an ID outside the table must not claim to be an operator. A new
    // operator therefore has to be added to the table as well.
    for (std::uint16_t id = 0; id < symbolCount; ++id) {
        EXPECT_EQ(symbolAttributes(id).isOperator(), operatorIds.count(id) == 1) << id;
    }
    // The prefix form of "-" is the entry after it.
    std::uint16_t minus = entryOfSymbol(1);
    EXPECT_EQ(symbolIdOf(static_cast<std::uint16_t>(minus + 1)), 2);
}

// Only binary "-" (entry 5) has a prefix form, the entry after it; symbol 23
// has the flag too but no name reaches it, and no other entry has one.
TEST(DictionaryAttributes, PrefixFormEntryIsTheEntryAfterBinaryMinusOnly)
{
    const std::uint16_t minus = entryOfSymbol(1);
    EXPECT_EQ(prefixFormEntry(minus), minus + 1);
    // The step goes by entry, not by symbol ID: entry 5 leads to entry 6, which works only because
    // "-" followed by the byte 0x01 sorts directly after "-". A name sorting between them would
    // break the link.
    EXPECT_EQ(symbolIdOf(prefixFormEntry(minus)), 2);
    for (std::uint16_t index = 0; index < entryCount; ++index) {
        if (index != minus) {
            // entryCount stands for "no prefix form" here.
            EXPECT_EQ(prefixFormEntry(index), entryCount) << index;
        }
    }
    // An index past the last entry gets the same answer. This holds with and without
    // TARVEX_CHECKS, whereas symbolIdOf with that index is a consistency failure in a build with
    // checks.
    EXPECT_EQ(prefixFormEntry(entryCount), entryCount);
}

TEST(DictionaryAttributes, CallsDecode)
{
    struct Call {
        std::uint16_t id;
        bool value;
        bool variable;
        std::uint8_t arguments;
    };
    // A 0 in the last column of a row with variable arguments is only a filler and is not
    // compared. In the other rows it means a call without arguments, which is also how a named
    // constant decodes.
    const Call calls[] = {
        {12, true, false, 2},  // dim
        {13, true, true, 0},   // char
        {42, false, true, 0},  // print
        {43, true, true, 0},   // sprint
        {55, false, false, 0}, // led_off
        {59, false, false, 5}, // led_runninglightoutstanding
        {94, false, false, 7}, // target_readtofile
        {29, true, false, 0},  // catchValue
        {167, true, false, 2}, // zqkxw4mt
        {300, true, false, 0}, // a named constant
    };
    for (const Call& call : calls) {
        SymbolAttributes attributes = symbolAttributes(call.id);
        // The call accessors require a symbol that is no operator, so a wrong kind must end the
        // test before they run.
        ASSERT_FALSE(attributes.isOperator()) << call.id;
        EXPECT_EQ(attributes.returnsValue(), call.value) << call.id;
        EXPECT_EQ(attributes.hasVariableArguments(), call.variable) << call.id;
        // argumentCount may be asked only for a fixed number of arguments. For "print" the low
        // four bits hold 15, which is a marker and not a count.
        if (!call.variable) {
            EXPECT_EQ(attributes.argumentCount(), call.arguments) << call.id;
        }
    }
}

// Lists the foldable calls explicitly and checks all IDs in both directions, so a symbol that
// wrongly gains the flag fails just as one that loses it.
TEST(DictionaryAttributes, FoldableAreOperatorsConversionsBnotAndConstants)
{
    // IDs 78 and 79 sit among calls that are not foldable, and 167 is left out between the two
    // ranges of constants because its byte, 0x22, lacks the flag.
    std::set<std::uint16_t> foldableCalls = {13, 14, 15, 16, 30, 78, 79};
    for (std::uint16_t id = 153; id <= 166; ++id) foldableCalls.insert(id);
    for (std::uint16_t id = 168; id <= 347; ++id) foldableCalls.insert(id);
    for (std::uint16_t id = 0; id < symbolCount; ++id) {
        SymbolAttributes attributes = symbolAttributes(id);
        bool expected = attributes.isOperator() || foldableCalls.count(id) == 1;
        EXPECT_EQ(attributes.isFoldable(), expected) << id;
    }
    for (std::uint16_t id : foldableCalls) {
        // The conversions take a variable number of arguments (0x6F), bnot takes two (0x62), and
        // the rest take none (0x60). All three bytes have the foldable and the value bit set.
        int bits = id >= 13 && id <= 16 ? 0x6F : id == 30 ? 0x62 : 0x60;
        EXPECT_EQ(attributeByte(id), bits) << id;
    }
}

// Valid indices run from 0 to the count minus 1, so index 2 is the last one in a view of three.
TEST(BoundedBufferTest, ReadsInsideTheTable)
{
    const std::uint16_t words[] = {7, 8, 9};
    BoundedBuffer<std::uint16_t> view(words, 3);
    EXPECT_EQ(view.size(), 3u);
    EXPECT_EQ(view[0], 7);
    EXPECT_EQ(view[2], 9);
}

#if defined(TARVEX_CHECKS)

// Also shows that the dictionary lookups go through the same check: reading a name, a symbol ID or
// an attribute byte out of range ends with the same message as the plain view.
TEST(BoundedBufferDeathTest, IndexAtTheCountIsAConsistencyFailure)
{
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    // The array has four elements but the view is told three. Index 3 therefore exists in memory,
    // and only the view's own count can reject it.
    BoundedBuffer<std::uint8_t> view(bytes, 3);
    EXPECT_DEATH(view[3], "flashArrayBuffer_module line 64");
    // Entry 0 is "(", a single character, so index 1 is already past its end.
    EXPECT_DEATH(entryName(0)[1], "flashArrayBuffer_module line 64");
    EXPECT_DEATH(symbolIdOf(entryCount), "flashArrayBuffer_module line 64");
    EXPECT_DEATH(attributeByte(symbolCount), "flashArrayBuffer_module line 64");
    EXPECT_DEATH(entryName(entryCount), "flashArrayBuffer_module line 64");
}

// Each accessor has its own message, so a check that is moved or swapped is noticed. The three
// objects cover a call with fixed arguments, a call with variable arguments and an operator.
TEST(SymbolAttributesDeathTest, AccessorsCheckTheirPrecondition)
{
    SymbolAttributes call(0x22);
    SymbolAttributes variable(0x0F);
    SymbolAttributes op(0xE7);
    EXPECT_DEATH(call.isBinary(), "symbolData_class line 120");
    EXPECT_DEATH(call.hasPrefixForm(), "symbolData_class line 125");
    EXPECT_DEATH(call.operatorPriority(), "symbolData_class line 130");
    EXPECT_DEATH(op.returnsValue(), "symbolData_class line 136");
    EXPECT_DEATH(op.hasVariableArguments(), "symbolData_class line 141");
    // argumentCount has two conditions with separate messages: this line breaks the first by
    // passing an operator, the next breaks the second with a call whose arguments are variable.
    EXPECT_DEATH(op.argumentCount(), "symbolData_class line 147");
    EXPECT_DEATH(variable.argumentCount(), "symbolData_class line 148");
}

#else

// Without TARVEX_CHECKS an index out of range yields 0 and the program goes on. Code that relies
// on the lookups must not expect a failure there.
TEST(BoundedBufferTest, IndexAtTheCountReadsZero)
{
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    BoundedBuffer<std::uint8_t> view(bytes, 3);
    // The array holds 4 at this place, so a result of 0 proves that the view did not read past its
    // count.
    EXPECT_EQ(view[3], 0);
    EXPECT_EQ(view[1000000], 0);
    EXPECT_EQ(entryName(0)[1], 0);
    // 0 is also the symbol ID of "+", so a caller cannot tell this answer from a real one and has
    // to check the index itself.
    EXPECT_EQ(symbolIdOf(entryCount), 0);
    EXPECT_EQ(attributeByte(symbolCount), 0);
    EXPECT_EQ(entryName(entryCount).size(), 0u);
}

// In this build the accessors do not check the kind of symbol. They just pick out their bits,
// which mean something else for the other kind.
TEST(SymbolAttributesTest, FailedPreconditionsStillReturnTheBits)
{
    // 0x3A has the top bit clear, so it is a call. Read as an operator, 0x20 says binary, 0x10
    // says prefix form, and the low four bits give priority 10.
    SymbolAttributes call(0x3A);
    // 0xEF has the top bit set, so it is an operator. Read as a call, 0x20 says it returns a
    // value, and the low four bits are 15, the marker for variable arguments, which argumentCount
    // returns unchanged.
    SymbolAttributes op(0xEF);
    EXPECT_TRUE(call.isBinary());
    EXPECT_TRUE(call.hasPrefixForm());
    EXPECT_EQ(call.operatorPriority(), 10);
    EXPECT_TRUE(op.returnsValue());
    EXPECT_TRUE(op.hasVariableArguments());
    EXPECT_EQ(op.argumentCount(), 15);
}

#endif

TEST(DictionaryMatcherTest, Examples)
{
    struct Case {
        std::string_view input;
        std::uint16_t accepted;
        // The candidate the lexer reads (only meaningful when accepted > 0).
        std::uint16_t candidate;
        // Characters offered until the first rejection.
        std::size_t offered;
    };
    // For "fo " the matcher accepts 2 characters and rests on "for", so a caller must compare the
    // accepted length with the candidate's length to know whether a whole name was read. "else "
    // and "elseif " show that the longest match wins and that a shorter name is still found when
    // the next character does not continue it.
    const Case cases[] = {
        {"<=", 2, 9, 2},
        {"<5", 1, 7, 2},
        {"<>", 2, 10, 2},
        {"fo ", 2, idxFor, 3},
        {"for ", 3, idxFor, 4},
        {"fort", 3, idxFor, 4},
        {"(", 1, 0, 1},
        {"( ", 1, 0, 2},
        {"zqkxw4mt", 8, 369, 8},
        {"zqkxw4mt(", 8, 369, 9},
        {std::string_view("-\x01 ", 3), 2, 6, 3},
        {"- ", 1, 5, 2},
        {"while(", 5, idxWhile, 6},
        {"else ", 4, idxElse, 5},
        {"elseif ", 6, idxElseif, 7},
        {"target_setvoltageforparallelism ", 31, entryOfSymbol(114), 32},
    };
    for (const Case& c : cases) {
        MatchResult result = match(c.input);
        EXPECT_EQ(result.accepted, c.accepted) << c.input;
        EXPECT_EQ(result.candidate, c.candidate) << c.input;
        EXPECT_EQ(result.offered, c.offered) << c.input;
    }
    // The candidate is an entry index. Entry 6 has to be turned into symbol 2 by symbolIdOf.
    EXPECT_EQ(symbolIdOf(match(std::string_view("-\x01 ", 3)).candidate), 2);
}

// The candidate is not compared here, since it has no meaning while nothing is accepted.
TEST(DictionaryMatcherTest, CharacterThatBeginsNoNameIsRejectedAtOnce)
{
    // The byte 0x01 occurs inside the prefix minus name but begins no name, so it must be rejected
    // as a first character.
    for (char c : std::string_view("kqy?!.0_ \x01\x7f")) {
        DictionaryMatcher matcher;
        EXPECT_FALSE(matcher.feedCharacter(static_cast<std::uint8_t>(c))) << c;
        EXPECT_EQ(matcher.accepted(), 0) << c;
    }
    DictionaryMatcher matcher;
    EXPECT_FALSE(matcher.feedCharacter(0xFF));
    EXPECT_EQ(matcher.accepted(), 0);
}

TEST(DictionaryMatcherTest, StartBeginsAFreshSearch)
{
    DictionaryMatcher matcher;
    // "zq" leads to the last entry of the dictionary, while "for" lies far before it. If start()
    // left any of the narrowed position behind, the second search would fail.
    for (char c : std::string_view("zq")) EXPECT_TRUE(matcher.feedCharacter(static_cast<std::uint8_t>(c)));
    matcher.start();
    EXPECT_EQ(matcher.accepted(), 0);
    for (char c : std::string_view("for")) EXPECT_TRUE(matcher.feedCharacter(static_cast<std::uint8_t>(c)));
    // A rejected character must not disturb the match: the candidate stays on "for" with its three
    // characters.
    EXPECT_FALSE(matcher.feedCharacter(' '));
    EXPECT_EQ(matcher.candidate(), idxFor);
    EXPECT_EQ(matcher.candidateName().size(), 3u);
}

// Each name followed by each byte: the matcher accepts the byte exactly when
// some name begins with the longer text, and otherwise ends on the name itself.
TEST(DictionaryMatcherTest, EveryNameFollowedByEveryByte)
{
    const std::set<std::string> prefixes = allNamePrefixes();
    for (std::uint16_t index = 0; index < entryCount; ++index) {
        const std::string name = nameOf(index);
        // All 256 byte values are tried, including control bytes and those above 0x7F, each with a
        // new matcher that has first read the whole name.
        for (int byte = 0; byte < 256; ++byte) {
            DictionaryMatcher matcher;
            bool allAccepted = true;
            // The && skips further feeding once a character is refused, so a failure is reported
            // as one and not hidden by later characters.
            for (char c : name) allAccepted = allAccepted && matcher.feedCharacter(static_cast<std::uint8_t>(c));
            ASSERT_TRUE(allAccepted) << name;
            std::string longer = name + static_cast<char>(byte);
            bool extends = prefixes.count(longer) == 1;
            ASSERT_EQ(matcher.feedCharacter(static_cast<std::uint8_t>(byte)), extends) << name << " + " << byte;
            if (extends) {
                ASSERT_EQ(matcher.accepted(), longer.size());
                // Only the beginning is compared, because several names may share the longer text
                // and the test does not say which of them the matcher has to rest on.
                ASSERT_EQ(nameOf(matcher.candidate()).compare(0, longer.size(), longer), 0) << longer;
            } else {
                ASSERT_EQ(matcher.accepted(), name.size()) << name << " + " << byte;
                // After a rejection the candidate must be the exact entry and not a longer
                // neighbour. After "<" and a rejected byte it has to be "<" itself, although "<<",
                // "<=" and "<>" also begin with it.
                ASSERT_EQ(matcher.candidate(), index) << name << " + " << byte;
            }
        }
    }
}

// A text that only begins names is no name: the matcher ends on a longer
// entry that begins with it.
TEST(DictionaryMatcherTest, ProperPrefixEndsOnALongerName)
{
    std::set<std::string> names;
    for (std::uint16_t index = 0; index < entryCount; ++index) names.insert(nameOf(index));
    int checked = 0;
    for (const std::string& prefix : allNamePrefixes()) {
        // Texts that are names themselves, such as "else" within "elseif", end on their own entry
        // and are skipped here.
        if (names.count(prefix) == 1) continue;
        // No name contains a space, so it is rejected after every prefix and makes the matcher
        // settle. "whi" followed by a space gives accepted 3, offered 4 and the candidate "while".
        MatchResult result = match(prefix + " ");
        ASSERT_EQ(result.accepted, prefix.size()) << prefix;
        ASSERT_EQ(result.offered, prefix.size() + 1) << prefix;
        std::string candidate = nameOf(result.candidate);
        EXPECT_GT(candidate.size(), prefix.size()) << prefix;
        EXPECT_EQ(candidate.compare(0, prefix.size(), prefix), 0) << prefix << " -> " << candidate;
        ++checked;
    }
    // Guards against passing without having tested anything, should every prefix be skipped.
    EXPECT_GT(checked, 0);
}

// The matcher walks a table built from the binary search; here the two meet in
// every state the search can reach (the empty text and each text some name
// begins with), and each of the 256 bytes goes to both. They must accept the
// same bytes and agree on the accepted length and the candidate after every
// step, also where the byte is rejected and the search settles. The states
// reached this way are the whole state space, so this is the proof that the
// table answers as the search does for every input.
TEST(DictionaryMatcherTest, AnswersAsTheSearchInEveryReachableState)
{
    // One point of the walk: both matchers after reading the same text, held by value so that each
    // state can be continued on its own.
    struct State {
        DictionarySearch search;
        DictionaryMatcher matcher;
        std::string text;
    };
    std::vector<State> pending{{DictionarySearch(), DictionaryMatcher(), std::string()}};
    std::set<std::string> reached;
    // Takes the newest state first and adds its accepted continuations. It ends because a text is
    // continued only while both sides accept the byte, and names have a limited length.
    while (!pending.empty()) {
        State state = pending.back();
        pending.pop_back();
        // Each text is its parent's text plus one byte, so it can come up only once. A repeat
        // would mean the walk is broken.
        ASSERT_TRUE(reached.insert(state.text).second) << state.text;
        ASSERT_EQ(state.matcher.accepted(), state.search.accepted()) << state.text;
        ASSERT_EQ(state.matcher.candidate(), state.search.candidate()) << state.text;
        for (int byte = 0; byte < 256; ++byte) {
            auto ch = static_cast<std::uint8_t>(byte);
            // Feeding changes the object, so each byte works on fresh copies. Otherwise the second
            // byte would start from the state the first one left behind.
            DictionarySearch search = state.search;
            DictionaryMatcher matcher = state.matcher;
            bool accepted = search.feedCharacter(ch);
            ASSERT_EQ(matcher.feedCharacter(ch), accepted) << state.text << " + " << byte;
            ASSERT_EQ(matcher.accepted(), search.accepted()) << state.text << " + " << byte;
            ASSERT_EQ(matcher.candidate(), search.candidate()) << state.text << " + " << byte;
            // A rejected byte has been compared above but is not followed further, as the text
            // ends there.
            if (accepted) pending.push_back({search, matcher, state.text + static_cast<char>(ch)});
        }
    }
    std::set<std::string> expected = allNamePrefixes();
    // The walk starts from the empty text, which allNamePrefixes leaves out.
    expected.insert(std::string());
    EXPECT_EQ(reached, expected);
    // The table must have exactly one node for each reachable text, the empty one included. Adding
    // a name raises the count by the number of beginnings that no other name had before.
    EXPECT_EQ(reached.size(), dictionaryNodeCount);
}
