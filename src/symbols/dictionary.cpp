// The built-in symbol dictionary: its constant tables, the bounded views that
// read them, the attribute decoding and the incremental name matcher with the
// table it walks.
#include "symbols/dictionary.h"

#include "support/check.h"

#include <array>
#include <string_view>

namespace tarvex {

namespace {

// One dictionary entry as written down here: its name and its symbol ID.
struct EntrySource {
    std::string_view name;
    std::uint16_t id;
};

constexpr std::uint16_t kw = keywordId;

// All 370 names in strictly ascending byte order, so that the position of a
// name is its dictionary index (the comment gives the index of the first entry
// of each line). Entry 6 is "-" followed by the byte 0x01: the prefix form of
// the minus operator, found as the entry after "-". Syntax keywords and
// punctuation carry keywordId. ORDER MATTERS: the indices are the lexer's
// tokens and the compiler tests the keyword indices of dictionary.h.
constexpr EntrySource entrySources[] = {
    /*   0 */ {"(", kw}, {")", kw}, {"*", 3}, {"+", 0},
    /*   4 */ {",", kw}, {"-", 1}, {"-\x01", 2}, {"<", 6},
    /*   8 */ {"<<", 26}, {"<=", 7}, {"<>", 5}, {"=", 4},
    /*  12 */ {">", 8}, {">=", 9}, {">>", 27}, {"[", kw},
    /*  16 */ {"]", kw}, {"and", 20}, {"apacc", 274}, {"apibadargumentcount", 309},
    /*  20 */ {"apitypefault", 310}, {"apivaluerange", 308}, {"append", 36}, {"argumentfault", 287},
    /*  24 */ {"atmelavr32", 212}, {"atmelisp", 208}, {"atmelpdi", 209}, {"atmeltpi", 211},
    /*  28 */ {"atmelupdi", 210}, {"atsam4", 213}, {"atsamc", 214}, {"atsamd", 215},
    /*  32 */ {"atsame", 216}, {"atsamg", 217}, {"atsamh", 218}, {"atsaml", 219},
    /*  36 */ {"atsamv", 220}, {"awire", 268}, {"badcluster", 292}, {"badloader", 320},
    /*  40 */ {"bank", 175}, {"bnot", 30}, {"break", kw}, {"bus_close", 83},
    /*  44 */ {"bus_configure", 110}, {"bus_enforcejtag", 91}, {"bus_enforceswd", 92}, {"bus_getspeed", 89},
    /*  48 */ {"bus_open", 81}, {"bus_read", 103}, {"bus_resetmode", 106}, {"bus_scan", 80},
    /*  52 */ {"bus_setspeed", 90}, {"bus_transceive", 111}, {"bus_write", 102}, {"catch", kw},
    /*  56 */ {"chain", 147}, {"char", 13}, {"cmsis", 221}, {"color_green", 168},
    /*  60 */ {"color_red", 169}, {"copy", 35}, {"cpu_clockmax", 179}, {"cpu_clockmin", 178},
    /*  64 */ {"cr", 250}, {"createerror", 295}, {"crypt_continue", 166}, {"datatypeerror", 307},
    /*  68 */ {"db_boundaryscanidcode", 225}, {"db_coreidcode", 224}, {"db_deviceid", 230}, {"db_eeprompagesize", 229},
    /*  72 */ {"db_eepromsize", 228}, {"db_family", 223}, {"db_flashoffset", 231}, {"db_flashpagesize", 227},
    /*  76 */ {"db_flashsize", 226}, {"db_get", 99}, {"db_gethandle", 98}, {"db_name", 222},
    /*  80 */ {"del", 18}, {"delay", 44}, {"deviceerror", 291}, {"dim", 12},
    /*  84 */ {"diskfull", 298}, {"div", 24}, {"divisionbyzero", 286}, {"do", kw},
    /*  88 */ {"downto", kw}, {"dpacc", 273}, {"drscan", 272}, {"eeprom", 233},
    /*  92 */ {"elf", 248}, {"else", kw}, {"elseif", kw}, {"end", kw},
    /*  96 */ {"endif", kw}, {"eraseerror", 314}, {"familynotsupported", 325}, {"fd_calccrc", 135},
    /* 100 */ {"fd_cleanup", 141}, {"fd_createarray", 119}, {"fd_format", 142}, {"fd_getarraysize", 122},
    /* 104 */ {"fd_getbyteswritten", 143}, {"fd_getcountingbytes", 138}, {"fd_getcrc", 133}, {"fd_getfreemem", 129},
    /* 108 */ {"fd_getid", 131}, {"fd_getitemcount", 130}, {"fd_getsinglebuffermode", 140}, {"fd_gettype", 137},
    /* 112 */ {"fd_hascrc", 134}, {"fd_idexists", 121}, {"fd_isarray", 136}, {"fd_read", 123},
    /* 116 */ {"fd_readarrayelem", 124}, {"fd_readsubarray", 125}, {"fd_remove", 120}, {"fd_rename", 144},
    /* 120 */ {"fd_setcrc", 132}, {"fd_setsinglebuffermode", 139}, {"fd_write", 126}, {"fd_writearrayelem", 127},
    /* 124 */ {"fd_writesubarray", 128}, {"fdcorruptederror", 343}, {"fdcorruptedfile", 342}, {"fdcrcalreadyseterror", 339},
    /* 128 */ {"fdcrcmismatcherror", 340}, {"fdcrcmissingerror", 337}, {"fdcrcnotsupported", 338}, {"fdwriteerror", 341},
    /* 132 */ {"filefound", 305}, {"fileisopen", 304}, {"filelocked", 301}, {"filenotfound", 297},
    /* 136 */ {"filenotopen", 296}, {"flash", 232}, {"flashdisk", 281}, {"flashvars", 280},
    /* 140 */ {"flm", 249}, {"for", kw}, {"fs_close", 70}, {"fs_create", 61},
    /* 144 */ {"fs_fileexists", 65}, {"fs_filesize", 71}, {"fs_mediaexists", 73}, {"fs_mkdir", 63},
    /* 148 */ {"fs_open", 66}, {"fs_present", 60}, {"fs_read", 67}, {"fs_remove", 62},
    /* 152 */ {"fs_rename", 72}, {"fs_sync", 64}, {"fs_truncate", 69}, {"fs_write", 68},
    /* 156 */ {"function", kw}, {"functionnotsupported", 326}, {"fuses_ext", 172}, {"fuses_gp", 174},
    /* 160 */ {"fuses_high", 171}, {"fuses_low", 170}, {"getbitblock", 117}, {"gettargetboardvoltage", 49},
    /* 164 */ {"global", kw}, {"gpio_get", 86}, {"gpio_gnddet", 185}, {"gpio_open", 82},
    /* 168 */ {"gpio_rst", 184}, {"gpio_rtck", 186}, {"gpio_set", 85}, {"gpio_setmode", 84},
    /* 172 */ {"gpio_tck", 181}, {"gpio_tdi", 183}, {"gpio_tdo", 182}, {"gpio_tms", 180},
    /* 176 */ {"hex", 241}, {"hex32", 243}, {"hexfilecrc", 317}, {"hexfilesize", 316},
    /* 180 */ {"hexfilesyntax", 318}, {"if", kw}, {"illegalcluster", 300}, {"illegalfunction", 288},
    /* 184 */ {"indexrange", 289}, {"int", 14}, {"invalidhandle", 321}, {"irscan", 271},
    /* 188 */ {"isarray", 39}, {"isp", 264}, {"jtag", 263}, {"led_blink", 57},
    /* 192 */ {"led_off", 55}, {"led_on", 56}, {"led_runninglight", 58}, {"led_runninglightoutstanding", 59},
    /* 196 */ {"lf", 251}, {"loadernotfound", 303}, {"local", kw}, {"lock_bits", 173},
    /* 200 */ {"logmode_immediate", 260}, {"logmode_normal", 259}, {"logmode_off", 258}, {"long", 15},
    /* 204 */ {"loop", kw}, {"mem_offset", 240}, {"mem_pagesize", 239}, {"mem_size", 238},
    /* 208 */ {"mem_startaddr", 237}, {"missingproperty", 335}, {"mod", 25}, {"mutable", 38},
    /* 212 */ {"next", kw}, {"nocrc", 275}, {"not", 19}, {"notmounted", 293},
    /* 216 */ {"nullpointeraccess", 284}, {"or", 22}, {"outoffilehandles", 302}, {"outofmemory", 282},
    /* 220 */ {"page", 177}, {"parity_even", 257}, {"parity_none", 255}, {"parity_odd", 256},
    /* 224 */ {"pdi", 265}, {"pin_activehigh", 189}, {"pin_activelow", 188}, {"pin_input", 187},
    /* 228 */ {"pin_inverted", 191}, {"pin_pushpull", 190}, {"plannedcrc", 278}, {"pop", 33},
    /* 232 */ {"print", 42}, {"procedure", kw}, {"programmode", 261}, {"propertynotfound", 324},
    /* 236 */ {"push", 32}, {"ram", 234}, {"raw", 242}, {"readerror", 334},
    /* 240 */ {"readmemory", 235}, {"readprotecterror", 332}, {"removeerror", 294}, {"renameerror", 306},
    /* 244 */ {"reserve", 31}, {"resize", 17}, {"resourceunavailable", 322}, {"return", kw},
    /* 248 */ {"rootstackoverflow", 283}, {"runmode", 262}, {"s19", 244}, {"s28", 245},
    /* 252 */ {"s37", 246}, {"same", 41}, {"sdcard", 279}, {"sec_aes", 153},
    /* 256 */ {"sec_cbc", 155}, {"sec_crc", 152}, {"sec_crc32", 159}, {"sec_ctr", 156},
    /* 260 */ {"sec_decrypt", 149}, {"sec_ecb", 154}, {"sec_encrypt", 150}, {"sec_firstblock", 160},
    /* 264 */ {"sec_hash", 151}, {"sec_lastblock", 161}, {"sec_md5", 157}, {"sec_nextblock", 163},
    /* 268 */ {"sec_nopadding", 164}, {"sec_pkcs7", 165}, {"sec_sha1", 158}, {"sec_singleblock", 162},
    /* 272 */ {"secerror", 345}, {"secpaddingerror", 346}, {"secparamerror", 344}, {"sector", 176},
    /* 276 */ {"setbitblock", 118}, {"size", 37}, {"sprint", 43}, {"srec", 247},
    /* 280 */ {"srecrecordtypetoosmall", 319}, {"step", kw}, {"stm32f0", 193}, {"stm32f1", 194},
    /* 284 */ {"stm32f2", 195}, {"stm32f3", 196}, {"stm32f4", 197}, {"stm32f7", 198},
    /* 288 */ {"stm32g0", 205}, {"stm32g4", 206}, {"stm32h7", 204}, {"stm32l0", 199},
    /* 292 */ {"stm32l1", 200}, {"stm32l4", 201}, {"stm32l4plus", 202}, {"stm32l5", 203},
    /* 296 */ {"stm32wb", 207}, {"swd", 270}, {"sys_bootloaderversion", 76}, {"sys_companyname", 78},
    /* 300 */ {"sys_devicename", 77}, {"sys_firmwareupdate", 146}, {"sys_getcpuclock", 96}, {"sys_geterasecounters", 145},
    /* 304 */ {"sys_getsystemtime", 97}, {"sys_hardwareversion", 75}, {"sys_imageversion", 79}, {"sys_readkeys", 148},
    /* 308 */ {"sys_serialnumber", 107}, {"sys_setcpuclock", 95}, {"sys_setlogmode", 109}, {"sys_softwareversion", 74},
    /* 312 */ {"sys_uniqueid", 108}, {"target_clearmemorylayout", 53}, {"target_close", 88}, {"target_erase", 52},
    /* 316 */ {"target_getdeviceid", 48}, {"target_getloaderusage", 116}, {"target_getmemorymap", 101}, {"target_getparallelism", 113},
    /* 320 */ {"target_getpresent", 45}, {"target_open", 87}, {"target_read", 104}, {"target_readbits", 50},
    /* 324 */ {"target_readtofile", 94}, {"target_restart", 47}, {"target_setextendedaddressmode", 54}, {"target_setloaderpreference", 115},
    /* 328 */ {"target_setmemorymap", 100}, {"target_setmode", 46}, {"target_setparallelism", 112}, {"target_setvoltageforparallelism", 114},
    /* 332 */ {"target_write", 105}, {"target_writebits", 51}, {"target_writefromfile", 93}, {"targetcommunication", 312},
    /* 336 */ {"targeterror", 330}, {"targetmemorylayout", 313}, {"targetresourceaccessconflict", 336}, {"targetverify", 315},
    /* 340 */ {"targetwrongmode", 311}, {"throw", 28}, {"timeouterror", 329}, {"tms320f28", 192},
    /* 344 */ {"to", kw}, {"top", 34}, {"tpi", 267}, {"truncateerror", 299},
    /* 348 */ {"trycrc", 276}, {"type", 40}, {"typefault", 290}, {"uart", 269},
    /* 352 */ {"unknowntarget", 323}, {"until", kw}, {"updi", 266}, {"usecrc", 277},
    /* 356 */ {"userexception", 347}, {"usersignature", 236}, {"valuenotallowed", 328}, {"valuerange", 285},
    /* 360 */ {"valueunknown", 327}, {"vari", 16}, {"verifyonly", 253}, {"while", kw},
    /* 364 */ {"writeerror", 333}, {"writeonly", 252}, {"writeprotecterror", 331}, {"writeverify", 254},
    /* 368 */ {"xor", 21}, {"zqkxw4mt", 167},
};

static_assert(std::size(entrySources) == entryCount, "the dictionary has 370 names");

// The total number of name bytes, the size of nameBlob.
constexpr std::size_t nameBytesTotal()
{
    std::size_t total = 0;
    for (const EntrySource& entry : entrySources) total += entry.name.size();
    return total;
}

constexpr std::size_t nameBlobSize = 3648;
static_assert(nameBytesTotal() == nameBlobSize, "the names take 3648 bytes");

// Compares [a] and [b] byte by byte as unsigned bytes; a prefix is smaller.
// Negative, zero or positive like strcmp.
constexpr int compareNames(std::string_view a, std::string_view b)
{
    std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// True when every name is strictly greater than the one before it (sorted,
// no duplicates), which the matcher's binary search depends on.
constexpr bool namesStrictlyAscending()
{
    for (std::size_t i = 1; i < entryCount; ++i) {
        if (compareNames(entrySources[i - 1].name, entrySources[i].name) >= 0) return false;
    }
    return true;
}
static_assert(namesStrictlyAscending(), "dictionary names must be in strictly ascending byte order");

// True when every name is 1 to 31 bytes of lower-case letters, digits, '_'
// and the punctuation ( ) * + , - < = > [ ], the byte 0x01 only in entry 6.
constexpr bool namesUseTheNameAlphabet()
{
    constexpr std::string_view punctuation = "()*+,-<=>[]";
    for (std::size_t i = 0; i < entryCount; ++i) {
        std::string_view name = entrySources[i].name;
        if (name.empty() || name.size() > 31) return false;
        for (char c : name) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      punctuation.find(c) != std::string_view::npos || (c == '\x01' && i == idxPrefixMinus);
            if (!ok) return false;
        }
    }
    return true;
}
static_assert(namesUseTheNameAlphabet(), "dictionary names use only the name alphabet");

// The names concatenated in index order, without separators or terminators.
constexpr std::array<std::uint8_t, nameBlobSize> nameBlob = [] {
    std::array<std::uint8_t, nameBlobSize> blob{};
    std::size_t at = 0;
    for (const EntrySource& entry : entrySources) {
        for (char c : entry.name) blob[at++] = static_cast<std::uint8_t>(c);
    }
    return blob;
}();

// nameStart[i] is the offset of entry i's name in nameBlob; nameStart[370]
// is the end of the blob, so entry i ends where entry i + 1 begins.
constexpr std::array<std::uint16_t, entryCount + 1> nameStart = [] {
    std::array<std::uint16_t, entryCount + 1> start{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < entryCount; ++i) {
        start[i] = static_cast<std::uint16_t>(at);
        at += entrySources[i].name.size();
    }
    start[entryCount] = static_cast<std::uint16_t>(at);
    return start;
}();
static_assert(nameStart[0] == 0 && nameStart[entryCount] == nameBlobSize);

// The number of leading bytes [a] and [b] share.
constexpr std::size_t commonPrefix(std::string_view a, std::string_view b)
{
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

// The nodes of the matcher's table: the empty text and every distinct text
// some name begins with. The names are sorted, so the texts name i begins
// with that name i - 1 does not are those longer than what the two share.
constexpr std::size_t matcherNodeCount = [] {
    std::size_t count = 1;
    std::string_view previous;
    for (const EntrySource& entry : entrySources) {
        count += entry.name.size() - commonPrefix(previous, entry.name);
        previous = entry.name;
    }
    return count;
}();
static_assert(matcherNodeCount == dictionaryNodeCount, "the matcher's table has 2301 nodes");
static_assert(dictionaryNodeCount <= 0xFFFF, "node indices are 16 bits");
static_assert(sizeof(DictionaryNode) == 8, "the table stays small: 8 bytes a node");

// The symbol ID of each entry (0 to 347, or keywordId), as 32-bit values of
// which consumers use the low 16 bits.
constexpr std::array<std::uint32_t, entryCount> symbolIdTable = [] {
    std::array<std::uint32_t, entryCount> ids{};
    for (std::size_t i = 0; i < entryCount; ++i) ids[i] = entrySources[i].id;
    return ids;
}();

// The attribute byte of each symbol ID 0 to 347 (the comment gives the ID of
// the first byte of each line). Bit layout:
//
//   bit    operator (bit 7 set)          anything else (bit 7 clear)
//   7      1                             0
//   6      foldable                      foldable
//   5      binary (clear: prefix only)   returns a value
//   4      has a prefix form at index+1  unused
//   3..0   priority, larger binds        argument count 0..14;
//          tighter                       15 = any number of arguments
constexpr std::uint8_t attributeTable[] = {
    /*   0 */ 0xE7, 0xF7, 0xCA, 0xE8, 0xE4, 0xE4, 0xE5, 0xE5, 0xE5, 0xE5, 0x32, 0x03,
    /*  12 */ 0x22, 0x6F, 0x6F, 0x6F, 0x6F, 0x02, 0x01, 0xCA, 0xE2, 0xE1, 0xE1, 0xF8,
    /*  24 */ 0xE8, 0xE8, 0xE6, 0xE6, 0x01, 0x20, 0x62, 0x22, 0x02, 0x21, 0x21, 0x21,
    /*  36 */ 0x02, 0x21, 0x21, 0x21, 0x21, 0x22, 0x0F, 0x2F, 0x01, 0x21, 0x02, 0x01,
    /*  48 */ 0x21, 0x20, 0x22, 0x03, 0x0F, 0x01, 0x02, 0x00, 0x02, 0x03, 0x04, 0x05,
    /*  60 */ 0x21, 0x0F, 0x02, 0x02, 0x01, 0x22, 0x22, 0x23, 0x03, 0x02, 0x01, 0x22,
    /*  72 */ 0x03, 0x21, 0x20, 0x20, 0x20, 0x20, 0x60, 0x60, 0x21, 0x2F, 0x2F, 0x01,
    /*  84 */ 0x0F, 0x02, 0x21, 0x23, 0x01, 0x21, 0x02, 0x01, 0x01, 0x0F, 0x07, 0x01,
    /*  96 */ 0x20, 0x20, 0x21, 0x22, 0x04, 0x23, 0x0F, 0x2F, 0x24, 0x05, 0x02, 0x20,
    /* 108 */ 0x20, 0x01, 0x0F, 0x23, 0x02, 0x21, 0x02, 0x0F, 0x21, 0x23, 0x04, 0x0F,
    /* 120 */ 0x02, 0x22, 0x22, 0x2F, 0x2F, 0x2F, 0x0F, 0x04, 0x04, 0x21, 0x21, 0x22,
    /* 132 */ 0x02, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x02, 0x21, 0x01, 0x01, 0x21,
    /* 144 */ 0x03, 0x20, 0x02, 0x0F, 0x20, 0x0F, 0x0F, 0x2F, 0x2F, 0x60, 0x60, 0x60,
    /* 156 */ 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x22,
    /* 168 */ 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60,
    /* 180 */ 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60,
    /* 192 */ 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60,
    /* 204 */ 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60,
    /* 216 */ 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60,
    /* 228 */ 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60,
    /* 240 */ 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60,
    /* 252 */ 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60,
    /* 264 */ 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60,
    /* 276 */ 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60,
    /* 288 */ 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60,
    /* 300 */ 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60,
    /* 312 */ 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60,
    /* 324 */ 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60,
    /* 336 */ 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60,
};
static_assert(std::size(attributeTable) == symbolCount, "one attribute byte for each of the 348 symbol IDs");

// The dictionary index of each symbol ID, entryCount for the IDs no name carries.
constexpr std::array<std::uint16_t, symbolCount> entryBySymbol = [] {
    std::array<std::uint16_t, symbolCount> entries{};
    for (auto& entry : entries) entry = entryCount;
    for (std::size_t i = 0; i < entryCount; ++i) {
        if (entrySources[i].id != keywordId) entries[entrySources[i].id] = static_cast<std::uint16_t>(i);
    }
    return entries;
}();

// True when the IDs are as the compiler and the device expect: 26 keyword
// entries, every other entry an ID below 348 carried by no other entry, and
// exactly IDs 10, 11, 23 and 29 without a name.
constexpr bool symbolIdsAreConsistent()
{
    std::array<int, symbolCount> uses{};
    int keywords = 0;
    for (const EntrySource& entry : entrySources) {
        if (entry.id == keywordId) {
            ++keywords;
        } else {
            if (entry.id >= symbolCount) return false;
            ++uses[entry.id];
        }
    }
    if (keywords != 26) return false;
    for (std::size_t id = 0; id < symbolCount; ++id) {
        bool nameless = id == symbolId::indexRead || id == symbolId::indexWrite || id == symbolId::unnamed23 ||
                        id == symbolId::catchValue;
        if (uses[id] != (nameless ? 0 : 1)) return false;
    }
    return true;
}
static_assert(symbolIdsAreConsistent(), "each named symbol ID has exactly one name");

// The name of entry [index] as seen at compile time.
constexpr std::string_view sourceName(std::uint16_t index) { return entrySources[index].name; }

// True when entry [index] is the keyword [name].
constexpr bool isKeyword(std::uint16_t index, std::string_view name)
{
    return sourceName(index) == name && entrySources[index].id == keywordId;
}

static_assert(isKeyword(idxOpenParen, "("));
static_assert(isKeyword(idxCloseParen, ")"));
static_assert(isKeyword(idxComma, ","));
static_assert(isKeyword(idxOpenBracket, "["));
static_assert(isKeyword(idxCloseBracket, "]"));
static_assert(isKeyword(idxBreak, "break"));
static_assert(isKeyword(idxCatch, "catch"));
static_assert(isKeyword(idxDo, "do"));
static_assert(isKeyword(idxDownto, "downto"));
static_assert(isKeyword(idxElse, "else"));
static_assert(isKeyword(idxElseif, "elseif"));
static_assert(isKeyword(idxEnd, "end"));
static_assert(isKeyword(idxEndif, "endif"));
static_assert(isKeyword(idxFor, "for"));
static_assert(isKeyword(idxFunction, "function"));
static_assert(isKeyword(idxGlobal, "global"));
static_assert(isKeyword(idxIf, "if"));
static_assert(isKeyword(idxLocal, "local"));
static_assert(isKeyword(idxLoop, "loop"));
static_assert(isKeyword(idxNext, "next"));
static_assert(isKeyword(idxProcedure, "procedure"));
static_assert(isKeyword(idxReturn, "return"));
static_assert(isKeyword(idxStep, "step"));
static_assert(isKeyword(idxTo, "to"));
static_assert(isKeyword(idxUntil, "until"));
static_assert(isKeyword(idxWhile, "while"));

// The operator entries the compiler finds by index, and the prefix form of
// the minus operator directly after the binary one.
static_assert(sourceName(idxEquals) == "=" && entrySources[idxEquals].id == symbolId::equal);
static_assert(sourceName(idxMinus) == "-" && entrySources[idxMinus].id == symbolId::minus);
static_assert(sourceName(idxPrefixMinus) == std::string_view("-\x01", 2) && entrySources[idxPrefixMinus].id == symbolId::negate);
static_assert(idxPrefixMinus == idxMinus + 1);
// Every symbol ID the compiler, the evaluator and the inspector use by number
// belongs to the name symbolIds.h writes beside it.
constexpr bool symbolIs(std::uint16_t id, std::string_view name) { return sourceName(entryBySymbol[id]) == name; }
static_assert(symbolIs(symbolId::plus, "+"));
static_assert(symbolIs(symbolId::minus, "-"));
static_assert(symbolIs(symbolId::times, "*"));
static_assert(symbolIs(symbolId::equal, "="));
static_assert(symbolIs(symbolId::notEqual, "<>"));
static_assert(symbolIs(symbolId::less, "<"));
static_assert(symbolIs(symbolId::lessEqual, "<="));
static_assert(symbolIs(symbolId::greater, ">"));
static_assert(symbolIs(symbolId::greaterEqual, ">="));
static_assert(symbolIs(symbolId::charBuilder, "char"));
static_assert(symbolIs(symbolId::intBuilder, "int"));
static_assert(symbolIs(symbolId::longBuilder, "long"));
static_assert(symbolIs(symbolId::variBuilder, "vari"));
static_assert(symbolIs(symbolId::logicalNot, "not"));
static_assert(symbolIs(symbolId::bitAnd, "and"));
static_assert(symbolIs(symbolId::bitXor, "xor"));
static_assert(symbolIs(symbolId::bitOr, "or"));
static_assert(symbolIs(symbolId::div, "div"));
static_assert(symbolIs(symbolId::mod, "mod"));
static_assert(symbolIs(symbolId::shiftLeft, "<<"));
static_assert(symbolIs(symbolId::shiftRight, ">>"));
static_assert(symbolIs(symbolId::bnot, "bnot"));
static_assert(symbolIs(symbolId::companyName, "sys_companyname"));
static_assert(symbolIs(symbolId::imageVersion, "sys_imageversion"));
static_assert(symbolIs(symbolId::firstTableConstant, "sec_aes"));
static_assert(symbolIs(symbolId::lastTableConstant, "userexception"));
static_assert(sourceName(entryBySymbol[symbolId::negate]) == std::string_view("-\x01", 2));
static_assert(entryBySymbol[symbolId::indexRead] == entryCount && entryBySymbol[symbolId::indexWrite] == entryCount &&
              entryBySymbol[symbolId::unnamed23] == entryCount && entryBySymbol[symbolId::catchValue] == entryCount);
static_assert(sourceName(entryCount - 1) == "zqkxw4mt" && entrySources[entryCount - 1].id == 167);
static_assert(attributeTable[167] == 0x22);

// Views of the tables that check every read.
constexpr BoundedBuffer<std::uint32_t> symbolIds() { return {symbolIdTable.data(), symbolIdTable.size()}; }
constexpr BoundedBuffer<std::uint8_t> attributes() { return {attributeTable, symbolCount}; }

} // namespace

// The name bytes of entry [index]; an index past the last entry is a
// consistency failure and yields an empty name.
BoundedBuffer<std::uint8_t> entryName(std::uint16_t index)
{
    TARVEX_CHECK(index < entryCount, "flashArrayBuffer_module", 64);
    if (index >= entryCount) return {};
    return {nameBlob.data() + nameStart[index], static_cast<std::size_t>(nameStart[index + 1] - nameStart[index])};
}

const BoundedBuffer<std::uint32_t> symbolIdTableView = symbolIds();
const BoundedBuffer<std::uint8_t> attributeTableView = attributes();

// The entry that carries symbol ID [id], or entryCount when none does.
std::uint16_t entryOfSymbol(std::uint16_t id)
{
    if (id >= symbolCount) return entryCount;
    return entryBySymbol[id];
}


// The entry after a binary operator whose attributes say it has a prefix form.
std::uint16_t prefixFormEntry(std::uint16_t index)
{
    if (index >= entryCount - 1) return entryCount;
    std::uint16_t id = symbolIdOf(index);
    if (id == keywordId) return entryCount;
    SymbolAttributes attributes = symbolAttributes(id);
    if (!attributes.isOperator() || !attributes.isBinary() || !attributes.hasPrefixForm()) return entryCount;
    return static_cast<std::uint16_t>(index + 1);
}




// Call: yields a value (bit 5); clear for a call used as a statement.
bool SymbolAttributes::returnsValue() const
{
    TARVEX_CHECK(!isOperator(), "symbolData_class", 136);
    return (bits_ & 0x20) != 0;
}

// Call: takes any number of arguments (bits 3..0 all set).
bool SymbolAttributes::hasVariableArguments() const
{
    TARVEX_CHECK(!isOperator(), "symbolData_class", 141);
    return (bits_ & 0x0F) == 0x0F;
}

// Call: the fixed argument count 0..14 (bits 3..0).
std::uint8_t SymbolAttributes::argumentCount() const
{
    TARVEX_CHECK(!isOperator(), "symbolData_class", 147);
    TARVEX_CHECK((bits_ & 0x0F) != 0x0F, "symbolData_class", 148);
    return static_cast<std::uint8_t>(bits_ & 0x0F);
}

namespace {

// The name bytes of entry [index] as the search reads them while the table is
// made: the search keeps every index below entryCount and every byte offset
// below the name's size, and a constant evaluation would refuse any other.
constexpr std::uint16_t nameSize(std::uint16_t index)
{
    return static_cast<std::uint16_t>(nameStart[index + 1] - nameStart[index]);
}
constexpr std::uint8_t nameByte(std::uint16_t index, std::uint16_t at) { return nameBlob[nameStart[index] + at]; }

// After a rejection: walks down from the candidate, no further than lo, past
// the names longer than the accepted text; the first shorter-or-equal name
// becomes the candidate when it is exactly the accepted text.
constexpr void settleSearch(DictionarySearchState& s)
{
    std::uint16_t k = s.candidate;
    while (nameSize(k) > s.accepted) {
        if (k <= s.lo) return;
        --k;
    }
    if (nameSize(k) != s.accepted) return;
    for (std::uint16_t i = 0; i < s.accepted; ++i) {
        if (nameByte(k, i) != nameByte(s.candidate, i)) return;
    }
    s.candidate = k;
}

// Offers [ch] after the accepted text. The search space is [lo, hi): every
// entry there that begins with the accepted text agrees with it in the first
// min(loMatched, hiMatched) bytes, so a probe compares only the bytes after
// that. Returns true and moves the candidate to an entry beginning with the
// longer text when some name begins with it; otherwise settles on the entry
// equal to the accepted text (if any) and returns false.
constexpr bool feedSearch(DictionarySearchState& s, std::uint8_t ch)
{
    std::uint16_t l = s.lo;
    std::uint16_t lm = s.loMatched;
    std::uint16_t k = s.candidate;
    std::uint16_t n = s.accepted;
    // The accepted text is the first s.accepted bytes of the candidate's name.
    const std::uint16_t acceptedFrom = s.candidate;
    for (;;) {
        bool smaller;
        if (n == nameSize(k)) {
            // The name is a proper prefix of the probe.
            smaller = true;
        } else {
            std::uint8_t p = n == s.accepted ? ch : nameByte(acceptedFrom, n);
            std::uint8_t q = nameByte(k, n);
            if (q == p) {
                if (n == s.accepted) {
                    ++s.accepted;
                    s.candidate = k;
                    s.lo = l;
                    s.loMatched = lm;
                    return true;
                }
                ++n;
                continue;
            }
            smaller = q < p;
        }
        if (smaller) {
            l = k;
            lm = n;
        } else {
            if (k == 0) break;
            s.hi = k;
            s.hiMatched = n;
        }
        std::uint16_t m = static_cast<std::uint16_t>((l + s.hi) / 2);
        if (m == k) break;
        k = m;
        n = lm < s.hiMatched ? lm : s.hiMatched;
    }
    settleSearch(s);
    return false;
}

constexpr std::uint16_t settledCandidateOf(DictionarySearchState s)
{
    settleSearch(s);
    return s.candidate;
}

// The matcher's table with the number of nodes its making produced.
struct MadeTable {
    DictionaryTable table{};
    std::size_t count = 0;
};

// Makes the matcher's table breadth first, so that the children of each node
// are consecutive. A node stands for the state of the search after accepting
// its text; its children are the bytes that search accepts next, tried among
// the bytes that follow the text in the names that begin with it (entries
// [first, last)), in ascending order.
constexpr MadeTable makeDictionaryTable()
{
    struct Pending {
        DictionarySearchState search;
        std::uint16_t first = 0;
        std::uint16_t last = 0;
        std::uint16_t depth = 0;
    };

    MadeTable made;
    std::array<DictionaryNode, dictionaryNodeCount>& nodes = made.table.nodes;
    std::array<Pending, dictionaryNodeCount> pending{};
    DictionarySearchState root;
    nodes[0] = {0, 0, 0, root.candidate, settledCandidateOf(root)};
    pending[0] = {root, 0, entryCount, 0};
    std::size_t count = 1;
    for (std::size_t at = 0; at < count; ++at) {
        const Pending here = pending[at];
        nodes[at].firstChild = static_cast<std::uint16_t>(count);
        std::uint16_t entry = here.first;
        // The name equal to the text, if any, sorts first and goes no further.
        if (entry < here.last && nameSize(entry) == here.depth) ++entry;
        while (entry < here.last) {
            std::uint8_t byte = nameByte(entry, here.depth);
            std::uint16_t groupEnd = static_cast<std::uint16_t>(entry + 1);
            while (groupEnd < here.last && nameByte(groupEnd, here.depth) == byte) ++groupEnd;
            DictionarySearchState child = here.search;
            if (feedSearch(child, byte)) {
                // More nodes than the table holds: counted, not stored; the
                // check below refuses such a table.
                if (count < dictionaryNodeCount) {
                    nodes[count] = {0, 0, byte, child.candidate, settledCandidateOf(child)};
                    pending[count] = {child, entry, groupEnd, static_cast<std::uint16_t>(here.depth + 1)};
                    ++nodes[at].childCount;
                }
                ++count;
            }
            entry = groupEnd;
        }
        if (count > dictionaryNodeCount) break;
    }
    made.count = count;

    const DictionaryNode& rootNode = nodes[0];
    for (std::uint16_t child = rootNode.firstChild; child < rootNode.firstChild + rootNode.childCount; ++child) {
        made.table.rootChild[nodes[child].byte] = child;
    }
    return made;
}

constexpr MadeTable madeDictionaryTable = makeDictionaryTable();
// The search accepts every byte that continues some name: one node per text.
static_assert(madeDictionaryTable.count == dictionaryNodeCount, "the matcher's table has one node per prefix");

} // namespace

constexpr DictionaryTable builtDictionaryTable = madeDictionaryTable.table;

void DictionarySearch::start() { state_ = DictionarySearchState{}; }

bool DictionarySearch::feedCharacter(std::uint8_t ch) { return feedSearch(state_, ch); }

std::uint16_t DictionarySearch::settledCandidate() const { return settledCandidateOf(state_); }

} // namespace tarvex
