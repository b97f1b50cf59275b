// The named constants: every value in its smallest integer form, the company
// name text, and the IDs without a value.
#include "eval/constants.h"

#include "heap/heap.h"
#include "heap/values.h"
#include "support/heapFixture.h"
#include "symbols/dictionary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace tarvex;

namespace {

// Checks the numbers and text behind the named constants through two readings: constantValue,
// which creates a heap object and returns a Ref, and constantFact with constantGroup, which leave
// the heap alone. Named and Group form the expected table, where a constant's ID is its group's
// firstId plus its position, so inserting or reordering a name shifts the IDs after it. The tests
// walk this table, match its names with the dictionary, and then cover IDs without a value, the
// text constant and a full set of handle slots.
struct Named {
    const char* name;
    std::int32_t value;
};

// A run of consecutive IDs. With firstId 241, index 0 is ID 241 (hex) and index 8 is ID 249 (flm).
// Groups need not touch: 167 lies between the groups that end at 166 and start at 168.
struct Group {
    std::uint16_t firstId;
    std::vector<Named> constants;
};

// Marks a name that has an ID but no value: crypt_continue (166) and filefound (305). No listed
// constant has this number as its real value, so the two cannot be confused.
constexpr std::int32_t none = INT32_MIN; // no value

// The constants by group, each group's names in the order of their IDs.
const std::vector<Group> groups = {
    {79, {{"sys_imageversion", 33}}},
    {153,
     {{"sec_aes", 1}, {"sec_ecb", 1}, {"sec_cbc", 2}, {"sec_ctr", 3}, {"sec_md5", 5}, {"sec_sha1", 6},
      {"sec_crc32", 7}, {"sec_firstblock", 1}, {"sec_lastblock", 2}, {"sec_singleblock", 3},
      {"sec_nextblock", 4}, {"sec_nopadding", 64}, {"sec_pkcs7", 65}, {"crypt_continue", none}}},
    {168, {{"color_green", 1}, {"color_red", 2}}},
    {170, {{"fuses_low", 33}, {"fuses_high", 34}, {"fuses_ext", 35}, {"lock_bits", 32}, {"fuses_gp", 36}}},
    {175, {{"bank", 1}, {"sector", 2}, {"page", 3}}},
    {178, {{"cpu_clockmin", 24000000}, {"cpu_clockmax", 120000000}}},
    {180,
     {{"gpio_tms", 2}, {"gpio_tck", 4}, {"gpio_tdo", 6}, {"gpio_tdi", 8}, {"gpio_rst", 10}, {"gpio_gnddet", 9},
      {"gpio_rtck", 7}}},
    {187, {{"pin_input", 1}, {"pin_activelow", 2}, {"pin_activehigh", 3}, {"pin_pushpull", 4}, {"pin_inverted", 5}}},
    {192,
     {{"tms320f28", 1},    {"stm32f0", 257},   {"stm32f1", 258},     {"stm32f2", 259},    {"stm32f3", 260},
      {"stm32f4", 261},    {"stm32f7", 264},   {"stm32l0", 265},     {"stm32l1", 266},    {"stm32l4", 269},
      {"stm32l4plus", 270}, {"stm32l5", 271},  {"stm32h7", 272},     {"stm32g0", 273},    {"stm32g4", 274},
      {"stm32wb", 275},    {"atmelisp", 513},  {"atmelpdi", 769},    {"atmelupdi", 1025}, {"atmeltpi", 1281},
      {"atmelavr32", 1537}, {"atsam4", 1793},  {"atsamc", 1794},     {"atsamd", 1795},    {"atsame", 1796},
      {"atsamg", 1797},    {"atsamh", 1798},   {"atsaml", 1799},     {"atsamv", 1800},    {"cmsis", 2049}}},
    {222,
     {{"db_name", 1}, {"db_family", 2}, {"db_coreidcode", 3}, {"db_boundaryscanidcode", 4}, {"db_flashsize", 5},
      {"db_flashpagesize", 6}, {"db_eepromsize", 8}, {"db_eeprompagesize", 9}, {"db_deviceid", 10},
      {"db_flashoffset", 7}}},
    {232, {{"flash", 1}, {"eeprom", 3}, {"ram", 2}, {"readmemory", 4}, {"usersignature", 6}}},
    {237, {{"mem_startaddr", 1}, {"mem_size", 2}, {"mem_pagesize", 3}, {"mem_offset", 4}}},
    {241,
     {{"hex", 256}, {"raw", 1792}, {"hex32", 512}, {"s19", 1024}, {"s28", 1280}, {"s37", 1536}, {"srec", 768},
      {"elf", 2048}, {"flm", 2304}}},
    {250, {{"cr", 4096}, {"lf", 8192}}},
    {252, {{"writeonly", 1}, {"verifyonly", 2}, {"writeverify", 3}}},
    {255, {{"parity_none", 1}, {"parity_odd", 3}, {"parity_even", 2}}},
    {258, {{"logmode_off", 1}, {"logmode_normal", 2}, {"logmode_immediate", 3}}},
    {261, {{"programmode", 2}, {"runmode", 3}}},
    {263,
     {{"jtag", 2}, {"isp", 4}, {"pdi", 5}, {"updi", 6}, {"tpi", 7}, {"awire", 8}, {"uart", 9}, {"swd", 3}}},
    {271, {{"irscan", 1}, {"drscan", 2}, {"dpacc", 1}, {"apacc", 2}}},
    {275, {{"nocrc", 3}, {"trycrc", 4}, {"usecrc", 5}, {"plannedcrc", 6}}},
    {279, {{"sdcard", 1}, {"flashvars", 2}, {"flashdisk", 3}}},
    {282,
     {{"outofmemory", 1},
      {"rootstackoverflow", 2},
      {"nullpointeraccess", 3},
      {"valuerange", 4},
      {"divisionbyzero", 5},
      {"argumentfault", 6},
      {"illegalfunction", 7},
      {"indexrange", 8},
      {"typefault", 9},
      {"deviceerror", 101},
      {"badcluster", 102},
      {"notmounted", 103},
      {"removeerror", 104},
      {"createerror", 105},
      {"filenotopen", 106},
      {"filenotfound", 107},
      {"diskfull", 108},
      {"truncateerror", 109},
      {"illegalcluster", 110},
      {"filelocked", 102},
      {"outoffilehandles", 103},
      {"loadernotfound", 104},
      {"fileisopen", 105},
      {"filefound", none},
      {"renameerror", 106},
      {"datatypeerror", 107},
      {"apivaluerange", 204},
      {"apibadargumentcount", 206},
      {"apitypefault", 209},
      {"targetwrongmode", 210},
      {"targetcommunication", 211},
      {"targetmemorylayout", 212},
      {"eraseerror", 213},
      {"targetverify", 214},
      {"hexfilesize", 230},
      {"hexfilecrc", 231},
      {"hexfilesyntax", 232},
      {"srecrecordtypetoosmall", 233},
      {"badloader", 234},
      {"invalidhandle", 250},
      {"resourceunavailable", 251},
      {"unknowntarget", 252},
      {"propertynotfound", 253},
      {"familynotsupported", 254},
      {"functionnotsupported", 255},
      {"valueunknown", 256},
      {"valuenotallowed", 257},
      {"timeouterror", 258},
      {"targeterror", 260},
      {"writeprotecterror", 261},
      {"readprotecterror", 262},
      {"writeerror", 263},
      {"readerror", 264},
      {"missingproperty", 265},
      {"targetresourceaccessconflict", 266},
      {"fdcrcmissingerror", 290},
      {"fdcrcnotsupported", 291},
      {"fdcrcalreadyseterror", 292},
      {"fdcrcmismatcherror", 293},
      {"fdwriteerror", 294},
      {"fdcorruptedfile", 295},
      {"fdcorruptederror", 296},
      {"secparamerror", 340},
      {"secerror", 341},
      {"secpaddingerror", 342},
      {"userexception", 1000}}},
};

// Tests the ranges from narrow to wide, and the order matters: 65 lies in both of the first two
// and must come out as typeSmallInt. 256 gives typeInt16 and 24000000 typeInt32; a negative number
// such as -1 would give typeInt16.
std::uint8_t expectedType(std::int32_t v)
{
    if (v >= 0 && v <= 255) return typeSmallInt;
    if (v >= -32768 && v <= 32767) return typeInt16;
    return typeInt32;
}

// Goes from the symbol ID to its dictionary entry and copies the name's bytes. An entry number at
// or past entryCount gives an empty string, so entryName is not called out of range and the
// comparison with a listed name fails.
std::string nameOf(std::uint16_t id)
{
    std::uint16_t entry = entryOfSymbol(id);
    if (entry >= entryCount) return "";
    BoundedBuffer<std::uint8_t> name = entryName(entry);
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) text += static_cast<char>(name[i]);
    return text;
}

class Constants : public HeapFixture {};

// The IDs are written out here, not derived from the table: filelocked is 301 because its group
// starts at 282 and it stands at index 19. It shares the value 102 with badcluster under another
// ID.
TEST_F(Constants, ExamplesTakeTheirSmallestForm)
{
    struct Case {
        std::uint16_t id;
        std::int32_t value;
        std::uint8_t type;
    };
    const Case cases[] = {
        {179, 120000000, typeInt32}, // cpu_clockmax
        {178, 24000000, typeInt32},  // cpu_clockmin
        {241, 256, typeInt16},       // hex
        {251, 8192, typeInt16},      // lf
        {165, 65, typeSmallInt},     // sec_pkcs7
        {292, 102, typeSmallInt},    // badcluster
        {301, 102, typeSmallInt},    // filelocked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Ref v = constantValue(c.id);
        ASSERT_TRUE(v);
        EXPECT_EQ(typeOf(refCell(v)), c.type);
        EXPECT_EQ(int32Value(v), c.value);
        releaseRef(v);
    }
    EXPECT_FALSE(errorPending());
}

TEST_F(Constants, EveryConstantHasItsValue)
{
    // One flag per symbol ID, so overlapping groups are caught at the second visit. ASSERT_LT has
    // to come before the flag is read, because the vector's operator[] does no range check.
    std::vector<bool> seen(symbolCount, false);
    int total = 0;
    for (const Group& group : groups) {
        for (std::size_t i = 0; i < group.constants.size(); ++i) {
            const Named& c = group.constants[i];
            const std::uint16_t id = static_cast<std::uint16_t>(group.firstId + i);
            SCOPED_TRACE(testing::Message() << id << " " << c.name);
            ASSERT_LT(id, symbolCount);
            EXPECT_FALSE(seen[id]);
            seen[id] = true;
            ++total;
            EXPECT_EQ(nameOf(id), c.name); // the table lines up with the dictionary
            // The Refs made in this loop are not released, and there are 13 handle slots for 195
            // names. A fresh heap for each name keeps earlier ones from using up the slots and
            // gives freeSlots a known starting point.
            initHeap();
            Ref v = constantValue(id);
            EXPECT_FALSE(errorPending());
            // The name has been counted in total already, so continue skips just the checks that
            // need a value.
            if (c.value == none) {
                EXPECT_EQ(v, nullRef);
                EXPECT_EQ(freeSlots(), handleSlotCount);
                continue;
            }
            ASSERT_TRUE(v);
            EXPECT_EQ(int32Value(v), c.value);
            EXPECT_EQ(typeOf(refCell(v)), expectedType(c.value));
        }
    }
    // Catches a name dropped from the table, which the loop cannot notice. The sum includes the
    // two names without a value, so 193 of the 195 have a number.
    EXPECT_EQ(total, 195); // 196 constants, sys_companyname checked on its own
}

// The heap-free reading gives the same values, and every constant belongs to
// exactly the group the table lists it in.
TEST_F(Constants, FactsAndGroupsWithoutTheHeap)
{
    // Holds views, not copies, so the titles' text must outlive the loop. insert reports false for
    // a title that is already there.
    std::set<std::string_view> titles;
    for (const Group& group : groups) {
        const std::string_view title = constantGroup(group.firstId);
        EXPECT_FALSE(title.empty()) << group.firstId;
        EXPECT_TRUE(titles.insert(title).second) << title << " names two groups";
        for (std::size_t i = 0; i < group.constants.size(); ++i) {
            const Named& c = group.constants[i];
            const std::uint16_t id = static_cast<std::uint16_t>(group.firstId + i);
            SCOPED_TRACE(testing::Message() << id << " " << c.name);
            EXPECT_EQ(constantGroup(id), title);
            const ConstantFact fact = constantFact(id);
            if (c.value == none) {
                EXPECT_EQ(fact.kind, ConstantKind::none);
            } else {
                EXPECT_EQ(fact.kind, ConstantKind::integer);
                EXPECT_EQ(fact.number, c.value);
            }
        }
    }
    EXPECT_EQ(constantGroup(78), constantGroup(79)); // sys_companyname beside sys_imageversion
    const ConstantFact company = constantFact(78);
    EXPECT_EQ(company.kind, ConstantKind::text);
    EXPECT_EQ(company.text, "Tarvex Devices tarvex.io");
    // 77 and 80 enclose the group of 78 and 79, and 152 and 167 enclose the one from 153 to 166.
    // IDs 166 and 305 are left out because they belong to a group although they have no value.
    for (std::uint16_t id : {0, 13, 30, 77, 80, 152, 167}) {
        EXPECT_EQ(constantFact(id).kind, ConstantKind::none) << id;
        EXPECT_TRUE(constantGroup(id).empty()) << id;
    }
    EXPECT_EQ(heapUsed(), 0); // nothing was allocated
}

// A null result alone does not tell an ID without a value from a failed creation; the pending
// error does. It must stay clear here, while CreationFailureGivesNoValue expects the same nullRef
// with an error set.
TEST_F(Constants, IdsWithoutAValueGiveNoValueAndNoError)
{
    for (std::uint16_t id : {0, 10, 13, 30, 77, 80, 152, 166, 167, 305}) {
        SCOPED_TRACE(id);
        initHeap();
        EXPECT_EQ(constantValue(id), nullRef);
        EXPECT_FALSE(errorPending());
        EXPECT_EQ(freeSlots(), handleSlotCount);
    }
}

TEST_F(Constants, CompanyNameIsAFreshWritableArrayOfTwentyFourBytes)
{
    EXPECT_EQ(nameOf(78), "sys_companyname");
    Ref first = constantValue(78);
    Ref second = constantValue(78);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Both Refs are held at the same time, so two different cells prove that each use made its own
    // object.
    EXPECT_NE(refCell(first), refCell(second));
    const std::string expected = "Tarvex Devices tarvex.io";
    for (Ref text : {first, second}) {
        const Cell cell = refCell(text);
        EXPECT_EQ(typeOf(cell), typeByteArray);
        EXPECT_EQ(blockSize(cell), objectSize(cell)); // no spare room
        ASSERT_EQ(elementCount(text), 24);
        std::string bytes;
        for (std::uint16_t i = 0; i < 24; ++i) bytes += static_cast<char>(readByteElement(text, i));
        EXPECT_EQ(bytes, expected);
    }
    // Writing one use leaves the other alone.
    writeByteElement(first, 0, 'x');
    // A shared array would read 'x' here.
    EXPECT_EQ(readByteElement(second, 0), 'T');
    EXPECT_FALSE(errorPending());
}

TEST_F(Constants, CreationFailureGivesNoValue)
{
    // Each dropped Ref keeps its handle slot: this fills all 13.
    while (freeSlots() > 0) (void)newSmallInt(0);
    // 4096 needs a new object and so a handle slot, and none is left. The caller gets nullRef, and
    // errorCode tells the reason.
    EXPECT_EQ(constantValue(250), nullRef);
    EXPECT_EQ(errorCode(), errorRootStackOverflow);
}

} // namespace
