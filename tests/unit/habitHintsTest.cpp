// The text helpers of the habit hints: places counted the way the source
// reader counts them, and the opening quote of a string that never closes.
#include "check/habitHints.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tarvex;

TEST(HabitHints, PointAtCountsEveryLineEnd)
{
    struct Case {
        const char* text;
        std::size_t offset;
        std::uint32_t line;
        std::uint32_t column;
    };
    const Case cases[] = {
        {"abc", 0, 1, 1},        {"abc", 2, 1, 3},       {"a\nbc", 2, 2, 1},    {"a\r\nbc", 3, 2, 1},
        {"a\r\nbc", 2, 1, 3},    {"a\rbc", 2, 2, 1},     {"a\n\n\nb", 5, 4, 2}, {"ab", 9, 1, 3},
    };
    for (const Case& c : cases) {
        SourcePoint point = pointAt(c.text, c.offset);
        EXPECT_EQ(point.line, c.line) << c.text << " @" << c.offset;
        EXPECT_EQ(point.column, c.column) << c.text << " @" << c.offset;
    }
}

TEST(HabitHints, UnclosedStringIsFoundAtItsOpeningQuote)
{
    struct Case {
        const char* text;
        bool unclosed;
        std::uint32_t line;
        std::uint32_t column;
    };
    const Case cases[] = {
        {"s = \"abc\"\n", false, 0, 0},
        {"s = \"abc\n", true, 1, 5},
        {"! \"in a comment\nx = 1\n", false, 0, 0},
        {"c = '\"'\nx = 1\n", false, 0, 0},
        {"c = '\\''\ns = \"a\n", true, 2, 5},
        {"s = \"a\\\"b\nc\n", true, 1, 5},
        {"s = \"a\\x22\" + \"b\\\\\"\n", false, 0, 0},
        {"#Tarvex 2 \"\nx = \"\n", true, 2, 5},
        {"s = \"runs\nacross \" + \"lines\n", true, 2, 12},
    };
    for (const Case& c : cases) {
        std::optional<SourcePoint> found = unclosedString(c.text);
        ASSERT_EQ(found.has_value(), c.unclosed) << c.text;
        // Cases with no open string hold 0, 0 as filler that is never compared.
        if (!found) continue;
        EXPECT_EQ(found->line, c.line) << c.text;
        EXPECT_EQ(found->column, c.column) << c.text;
    }
}

TEST(HabitHints, CallsOfWordsFromOtherLanguages)
{
    EXPECT_NE(callHabitHint("len", true).find("size(s)"), std::string::npos);
    EXPECT_NE(callHabitHint("sleep", false).find("delay"), std::string::npos);
    EXPECT_NE(callHabitHint("wend", false).find("loop"), std::string::npos);
    EXPECT_NE(callHabitHint("exit", false).find("break"), std::string::npos);
    EXPECT_EQ(callHabitHint("target_erse", false), "");
    // The flag tells a function-like call from a statement: wend gets a hint only as a statement.
    EXPECT_EQ(callHabitHint("wend", true), "");
}

TEST(HabitHints, ValueWordsFromOtherLanguages)
{
    EXPECT_NE(valueNameHint("true").find("write 1"), std::string::npos);
    EXPECT_NE(valueNameHint("false").find("write 0"), std::string::npos);
    EXPECT_EQ(valueNameHint("total"), "");
    // Called like a function, `true` gets the same answer.
    EXPECT_EQ(callHabitHint("true", true), valueNameHint("true"));
}

} // namespace
