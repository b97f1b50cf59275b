// The device model: what it accepts, what it refuses (checked against the
// dictionary) and the order in which it answers.
#include "run/deviceModel.h"
#include "run/jsonValue.h"
#include "run/runTrace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tarvex::run;

// Loads text the model must refuse and hands back its message. A fresh model for each call keeps
// one case from affecting the next. The check is non-fatal, so a text that is wrongly accepted is
// printed and its message is still compared by the caller.
std::string modelError(const std::string& text)
{
    DeviceModel model;
    std::string error;
    EXPECT_FALSE(model.load(text, error)) << text;
    return error;
}

// Takes raw JSON members without a trailing comma: "delay": 5 becomes {"tarvexModel": 1, "calls":
// {"delay": 5}}. Cases about the outer object itself have to spell out their whole text instead.
std::string calls(const std::string& members) { return "{\"tarvexModel\": 1, \"calls\": {" + members + "}}"; }

TEST(DeviceModel, RefusesWhatTheDictionaryContradicts)
{
    // Whole messages are compared, so any change of wording, path or key list shows up here. The
    // last two cases hold the same conflict with the keys swapped: whichever of "assume" and
    // "calls" comes second in the text is the one blamed.
    struct Case {
        std::string text;
        // The path in front names the offending place, with array indexes from zero: in [null,
        // "x"] the null suits a built-in without a value, so the complaint is about answers[1].
        // Syntax errors carry a position instead: on the second line of the {]} case, the bracket
        // is the twelfth character.
        std::string error;
    } const cases[] = {
        {calls("\"target_opne\": 7"), "calls: \"target_opne\" is no built-in; did you mean \"target_open\"?"},
        {calls("\"delay\": 5"), "calls.delay: \"delay\" returns no value, so it cannot answer one"},
        {calls("\"delay\": {\"answers\": [null, \"x\"]}"),
         "calls.delay.answers[1]: \"delay\" returns no value, so it cannot answer one"},
        {calls("\"+\": 1"), "calls: \"+\" has its meaning fixed by the instruction set; a model cannot answer it"},
        {calls("\"char\": 1"), "calls: \"char\" has its meaning fixed by the instruction set; a model cannot answer it"},
        {calls("\"valuerange\": 1"),
         "calls: \"valuerange\" has its meaning fixed by the instruction set; a model cannot answer it"},
        {calls("\"target_open\": {\"arguments\": 2}"), "calls.target_open.arguments: \"target_open\" takes 3 arguments"},
        {calls("\"print\": {\"arguments\": 1}"),
         "calls.print.arguments: \"print\" takes any number of arguments (\"any\")"},
        {calls("\"target_open\": {\"answers\": [1], \"always\": 2}"),
         "calls.target_open: \"always\" excludes \"answers\" and \"then\""},
        {calls("\"target_open\": {\"when\": []}"),
         "calls.target_open: unknown key \"when\" (known: arguments, answers, then, always)"},
        {calls("\"target_open\": {\"raise\": \"swd\"}"), "calls.target_open: \"swd\" is no error-number constant"},
        {calls("\"target_open\": {\"raise\": 256}"), "calls.target_open: error number 256 is not 1 to 255"},
        {calls("\"target_open\": 4294967296"), "calls.target_open: 4294967296 is not a 32-bit integer"},
        {calls("\"sys_devicename\": \"\\u0100\""),
         "calls.sys_devicename: a byte string holds only characters U+0000 to U+00FF"},
        {"{\"tarvexModel\": 2}", "\"tarvexModel\": 1 expected"},
        {"{\"tarvexModel\": 1, \"cals\": {}}", "unknown key \"cals\" (known: tarvexModel, assume, calls)"},
        {"{\"tarvexModel\": 1, \"assume\": [\"prnt\"]}", "assume: \"prnt\" is no built-in; did you mean \"print\"?"},
        {"{\"tarvexModel\": 1, \"assume\": [\"reserve\"]}",
         "assume: the simulator has no documented reading of \"reserve\" (docs/assumptions.md)"},
        {"{\"tarvexModel\": 1,\n \"calls\": {]}", "member name expected at line 2, column 12"},
        {"{\"tarvexModel\": 1, \"assume\": [\"size\"], \"calls\": {\"size\": 1}}",
         "calls: \"size\" is assumed as well; choose one"},
        {"{\"tarvexModel\": 1, \"calls\": {\"size\": 1}, \"assume\": [\"size\"]}",
         "assume: \"size\" is answered by the model's calls as well; choose one"},
    };
    for (const Case& c : cases) EXPECT_EQ(modelError(c.text), c.error);
}

TEST(DeviceModel, AnswersInOrderThenThenOrAlways)
{
    DeviceModel model;
    std::string error;
    // Fatal on failure, since the steps below read answers that exist only after a successful
    // load.
    ASSERT_TRUE(model.load(calls("\"target_getdeviceid\": {\"arguments\": 1, \"answers\": [1, {\"raise\": "
                                 "\"targetverify\"}], \"then\": \"ok\"},"
                                 "\"target_open\": {\"always\": -7}, \"delay\": null,"
                                 "\"target_getpresent\": {\"answers\": [3]}"),
                           error))
        << error;
    const int getdeviceid = symbolOfName("target_getdeviceid");
    // Each call to next uses up one answer, so the order and number of calls below are part of the
    // test.
    const ModelAnswer* a = model.next(static_cast<std::uint16_t>(getdeviceid));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->kind, ModelAnswer::Kind::integer);
    EXPECT_EQ(a->integer, 1);
    // The second entry raises an error given by name; the answer carries its number.
    a = model.next(static_cast<std::uint16_t>(getdeviceid));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->kind, ModelAnswer::Kind::raise);
    EXPECT_EQ(a->error, 214);  // targetverify
    // Two rounds show that "then" is not used up: calls three and four both get "ok".
    for (int i = 0; i < 2; ++i) {
        a = model.next(static_cast<std::uint16_t>(getdeviceid));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->kind, ModelAnswer::Kind::bytes);
        EXPECT_EQ(a->bytes, "ok");
    }
    const auto open = static_cast<std::uint16_t>(symbolOfName("target_open"));
    // "always" answers from the first call on, with no list to run through first.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(model.next(open)->integer, -7);
    const auto delay = static_cast<std::uint16_t>(symbolOfName("delay"));
    // An explicit null in the model is still an answer, of kind none. That differs from a null
    // pointer, which means the model has nothing to say.
    ASSERT_NE(model.next(delay), nullptr);
    EXPECT_EQ(model.next(delay)->kind, ModelAnswer::Kind::none);
    // Answers that ran out without "then": no model answer (the default).
    const auto present = static_cast<std::uint16_t>(symbolOfName("target_getpresent"));
    EXPECT_EQ(model.next(present)->integer, 3);
    EXPECT_EQ(model.next(present), nullptr);
    // No entry at all.
    EXPECT_EQ(model.next(static_cast<std::uint16_t>(symbolOfName("target_close"))), nullptr);
}

TEST(DeviceModel, AssumptionsAreOptIn)
{
    DeviceModel model;
    std::string error;
    const auto print = static_cast<std::uint16_t>(symbolOfName("print"));
    // Checked before assume, so that the later true result can only come from that call.
    EXPECT_FALSE(model.isAssumed(print));
    ASSERT_TRUE(model.assume("print", error)) << error;
    EXPECT_TRUE(model.isAssumed(print));
    // Every entry of the table must carry the id its name resolves to, and must not be something
    // the specification already defines.
    for (const Assumption& a : assumptions()) {
        EXPECT_EQ(symbolOfName(a.name), a.id) << a.name;
        EXPECT_FALSE(isSpecDefined(a.id)) << a.name;
    }
}

TEST(RunTrace, ByteStringsOneCharacterPerByte)
{
    // A UTF-8 sequence in a byte string is two bytes, so two characters.
    EXPECT_EQ(jsonBytes("\xc3\xa9"), "\"\\u00c3\\u00a9\"");
    // The explicit length 6 is needed because the literal contains a NUL, at which a plain
    // conversion would stop after "a".
    EXPECT_EQ(jsonBytes(std::string("a\0\"\\\n\x7f", 6)), "\"a\\u0000\\\"\\\\\\n\\u007f\"");
    JsonValue back;
    std::string error;
    // The byte 0xff cannot occur in UTF-8, so the round trip shows that bytes survive without
    // being read as encoded text.
    ASSERT_TRUE(parseJson(jsonBytes("\xc3\xa9\xff"), back, error)) << error;
    EXPECT_EQ(back.text, "\xc3\xa9\xff");
    EXPECT_FALSE(back.wide);
}

TEST(JsonReader, RefusesBrokenTextAndBoundsNesting)
{
    JsonValue value;
    std::string error;
    for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "\"\\x\"", "01x", "nul", "{\"a\": 1, \"a\": 2}"})
        EXPECT_FALSE(parseJson(text, value, error)) << text;
    // The brackets balance, so depth is the only ground for refusal.
    std::string deep(100, '[');
    deep += std::string(100, ']');
    EXPECT_FALSE(parseJson(deep, value, error));
    // rfind from position 0 tests for a prefix, leaving the rest of the message free.
    EXPECT_EQ(error.rfind("nesting too deep", 0), 0u) << error;
}

// Member names are told apart in a wide object too: a name repeated after
// thousands of others is refused where the repeat stands, and the same
// object without it keeps every member in order.
TEST(JsonReader, WideObjectRefusesARepeatedName)
{
    std::string members;
    for (int i = 0; i < 5000; ++i) members += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",\n";
    JsonValue value;
    std::string error;
    ASSERT_TRUE(parseJson("{" + members + "\"last\": 0}", value, error)) << error;
    ASSERT_EQ(value.members.size(), 5001u);
    EXPECT_EQ(value.members[4999].first, "k4999");
    EXPECT_EQ(value.members[4999].second.integer, 4999);
    // Column 10 is where the repeated member's value starts: the quoted name fills columns 1 to 7,
    // then come the colon and a space.
    EXPECT_FALSE(parseJson("{" + members + "\"k4321\": 0}", value, error));
    EXPECT_EQ(error, "member named twice at line 5001, column 10");
}

} // namespace
