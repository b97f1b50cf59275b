// The values of the named constants. The device interprets these numbers, so
// each one is fixed; a script's use of a constant folds to its value.
#include "eval/constants.h"

#include "heap/imageFormat.h"
#include "heap/values.h"
#include "symbols/symbolIds.h"

#include <cstdint>
#include <iterator>
#include <string_view>

namespace tarvex {

namespace {

constexpr std::uint16_t idCompanyName = symbolId::companyName;
constexpr std::uint16_t idImageVersion = symbolId::imageVersion;
constexpr std::uint16_t firstTableId = symbolId::firstTableConstant;
constexpr std::uint16_t lastTableId = symbolId::lastTableConstant;

constexpr std::uint16_t companyNameLength = 24;
static_assert(sizeof companyName - 1 == companyNameLength, "sys_companyname holds exactly 24 characters");

// Marks an ID inside the table that has no value (crypt_continue, the
// ordinary function at 167, filefound).
constexpr std::int32_t noValue = INT32_MIN;

// The values of IDs 153..347, in ID order.
constexpr std::int32_t tableValues[] = {
    // 153-166 cryptography selectors: sec_aes, sec_ecb, sec_cbc, sec_ctr,
    // sec_md5, sec_sha1, sec_crc32, sec_firstblock, sec_lastblock,
    // sec_singleblock, sec_nextblock, sec_nopadding, sec_pkcs7, crypt_continue
    1, 1, 2, 3, 5, 6, 7, 1, 2, 3, 4, 64, 65, noValue,
    // 167 is an ordinary function
    noValue,
    // 168-169 LED colours: green, red
    1, 2,
    // 170-174 fuses_low, fuses_high, fuses_ext, lock_bits, fuses_gp
    33, 34, 35, 32, 36,
    // 175-177 bank, sector, page
    1, 2, 3,
    // 178-179 cpu_clockmin, cpu_clockmax
    24000000, 120000000,
    // 180-186 gpio_tms, gpio_tck, gpio_tdo, gpio_tdi, gpio_rst, gpio_gnddet, gpio_rtck
    2, 4, 6, 8, 10, 9, 7,
    // 187-191 pin_input, pin_activelow, pin_activehigh, pin_pushpull, pin_inverted
    1, 2, 3, 4, 5,
    // 192-221 target families: tms320f28; stm32 f0 f1 f2 f3 f4 f7 l0 l1 l4
    // l4plus l5 h7 g0 g4 wb; atmel isp pdi updi tpi avr32; atsam 4 c d e g h
    // l v; cmsis
    1, 257, 258, 259, 260, 261, 264, 265, 266, 269, 270, 271, 272, 273, 274, 275,
    513, 769, 1025, 1281, 1537, 1793, 1794, 1795, 1796, 1797, 1798, 1799, 1800, 2049,
    // 222-231 db_name, db_family, db_coreidcode, db_boundaryscanidcode,
    // db_flashsize, db_flashpagesize, db_eepromsize, db_eeprompagesize,
    // db_deviceid, db_flashoffset
    1, 2, 3, 4, 5, 6, 8, 9, 10, 7,
    // 232-236 flash, eeprom, ram, readmemory, usersignature
    1, 3, 2, 4, 6,
    // 237-240 mem_startaddr, mem_size, mem_pagesize, mem_offset
    1, 2, 3, 4,
    // 241-249 hex, raw, hex32, s19, s28, s37, srec, elf, flm
    256, 1792, 512, 1024, 1280, 1536, 768, 2048, 2304,
    // 250-251 cr, lf
    4096, 8192,
    // 252-254 writeonly, verifyonly, writeverify
    1, 2, 3,
    // 255-257 parity_none, parity_odd, parity_even
    1, 3, 2,
    // 258-260 logmode_off, logmode_normal, logmode_immediate
    1, 2, 3,
    // 261-262 programmode, runmode
    2, 3,
    // 263-270 jtag, isp, pdi, updi, tpi, awire, uart, swd
    2, 4, 5, 6, 7, 8, 9, 3,
    // 271-274 irscan, drscan, dpacc, apacc
    1, 2, 1, 2,
    // 275-278 nocrc, trycrc, usecrc, plannedcrc
    3, 4, 5, 6,
    // 279-281 sdcard, flashvars, flashdisk
    1, 2, 3,
    // 282-290 the compiler's own error codes 1..9, outofmemory to typefault
    1, 2, 3, 4, 5, 6, 7, 8, 9,
    // 291-300 deviceerror, badcluster, notmounted, removeerror, createerror,
    // filenotopen, filenotfound, diskfull, truncateerror, illegalcluster
    101, 102, 103, 104, 105, 106, 107, 108, 109, 110,
    // 301-307 filelocked, outoffilehandles, loadernotfound, fileisopen,
    // filefound (no value), renameerror, datatypeerror
    102, 103, 104, 105, noValue, 106, 107,
    // 308-315 apivaluerange, apibadargumentcount, apitypefault,
    // targetwrongmode, targetcommunication, targetmemorylayout, eraseerror,
    // targetverify
    204, 206, 209, 210, 211, 212, 213, 214,
    // 316-320 hexfilesize, hexfilecrc, hexfilesyntax, srecrecordtypetoosmall,
    // badloader
    230, 231, 232, 233, 234,
    // 321-328 invalidhandle, resourceunavailable, unknowntarget,
    // propertynotfound, familynotsupported, functionnotsupported,
    // valueunknown, valuenotallowed
    250, 251, 252, 253, 254, 255, 256, 257,
    // 329-336 timeouterror, targeterror, writeprotecterror, readprotecterror,
    // writeerror, readerror, missingproperty, targetresourceaccessconflict
    258, 260, 261, 262, 263, 264, 265, 266,
    // 337-343 fdcrcmissingerror, fdcrcnotsupported, fdcrcalreadyseterror,
    // fdcrcmismatcherror, fdwriteerror, fdcorruptedfile, fdcorruptederror
    290, 291, 292, 293, 294, 295, 296,
    // 344-347 secparamerror, secerror, secpaddingerror, userexception
    340, 341, 342, 1000,
};
static_assert(sizeof tableValues / sizeof tableValues[0] == lastTableId - firstTableId + 1,
              "one value per ID from 153 to 347");

// The groups of constants by ID range, in ID order; the ranges follow the
// comments of tableValues. 167 is the ordinary function between two groups.
struct GroupRange {
    std::uint16_t firstId;
    std::uint16_t lastId;
    std::string_view title;
};

constexpr GroupRange groupRanges[] = {
    {78, 79, "system values"},
    {153, 166, "cryptography selectors"},
    {168, 169, "LED colours"},
    {170, 174, "fuse and lock-bit selectors"},
    {175, 177, "memory units"},
    {178, 179, "processor clock limits"},
    {180, 186, "pin numbers"},
    {187, 191, "pin modes"},
    {192, 221, "target families"},
    {222, 231, "device database properties"},
    {232, 236, "memory types"},
    {237, 240, "memory properties"},
    {241, 249, "file formats"},
    {250, 251, "line ends"},
    {252, 254, "write modes"},
    {255, 257, "parity"},
    {258, 260, "log modes"},
    {261, 262, "target run modes"},
    {263, 270, "target interfaces"},
    {271, 274, "scan and access kinds"},
    {275, 278, "checksum modes"},
    {279, 281, "storage media"},
    {282, 347, "error numbers"},
};

// True when the groups follow each other without overlap and cover 153..347
// except the ordinary function 167.
constexpr bool groupsCoverTheTable()
{
    std::uint16_t next = firstTableId;
    for (std::size_t i = 1; i < std::size(groupRanges); ++i) {
        const GroupRange& group = groupRanges[i];
        if (group.firstId > group.lastId) return false;
        if (group.firstId != next && !(next == 167 && group.firstId == 168)) return false;
        next = static_cast<std::uint16_t>(group.lastId + 1);
    }
    return next == lastTableId + 1;
}
static_assert(groupRanges[0].firstId == idCompanyName && groupRanges[0].lastId == idImageVersion);
static_assert(groupsCoverTheTable(), "every constant from 153 to 347 belongs to one group");

// sys_companyname: a new writable byte array of the 24 characters.
[[nodiscard]] Ref newCompanyName()
{
    Ref text = newArray(kindByte, companyNameLength, 0);
    if (!text) return nullRef;
    for (std::uint16_t i = 0; i < companyNameLength; ++i) {
        writeByteElement(text, i, static_cast<std::uint8_t>(companyName[i]));
    }
    return text;
}

} // namespace

// constantValue(symbolId): a fresh value of the named constant [symbolId] in
// its smallest integer form (sys_companyname: a new byte array each time), or
// the null Ref without an error for an ID that has no value.
Ref constantValue(std::uint16_t symbolId)
{
    const ConstantFact fact = constantFact(symbolId);
    if (fact.kind == ConstantKind::text) return newCompanyName();
    if (fact.kind == ConstantKind::integer) return newInteger(fact.number);
    return nullRef;
}

// constantFact(symbolId): the value of constant [symbolId] as the table holds
// it; nothing of its own outside the table and for its gaps.
ConstantFact constantFact(std::uint16_t symbolId)
{
    ConstantFact fact;
    if (symbolId == idCompanyName) {
        fact.kind = ConstantKind::text;
        fact.text = std::string_view(companyName, companyNameLength);
    } else if (symbolId == idImageVersion) {
        fact.kind = ConstantKind::integer;
        fact.number = imageVersion;
    } else if (symbolId >= firstTableId && symbolId <= lastTableId &&
               tableValues[symbolId - firstTableId] != noValue) {
        fact.kind = ConstantKind::integer;
        fact.number = tableValues[symbolId - firstTableId];
    }
    return fact;
}

// constantGroup(symbolId): the title of the group whose range holds [symbolId].
std::string_view constantGroup(std::uint16_t symbolId)
{
    for (const GroupRange& group : groupRanges) {
        if (symbolId >= group.firstId && symbolId <= group.lastId) return group.title;
    }
    return {};
}

} // namespace tarvex
