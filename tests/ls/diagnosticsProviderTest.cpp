// The compiler's diagnostic lines read back into lines and messages, and a
// compile of a text through the provider.
#include "ls/diagnosticsProvider.h"

#include <gtest/gtest.h>

using namespace tarvex::ls;
using Severity = ScriptDiagnostic::Severity;

TEST(DiagnosticsProvider, ReadsEveryLineForm)
{
    struct Case {
        const char* line;
        Severity severity;
        std::uint32_t documentLine;
        std::size_t column;
        const char* message;
    };
    const std::size_t whole = ScriptDiagnostic::wholeLine;
    const Case cases[] = {
        {"Error: Illegal symbol in Line 5", Severity::error, 4, whole, "Illegal symbol"},
        {"Error: Illegal symbol in Line 0", Severity::error, 0, whole, "Illegal symbol"},
        {"Error: Out of memory in Line -32768", Severity::error, 32767, whole, "Out of memory"},
        {"Error: 'v' expected in Line 1, position 12", Severity::error, 0, 11, "'v' expected"},
        {"Warning: Call of undeclared function at line: 3", Severity::warning, 2, whole,
         "Call of undeclared function"},
        {"Error: something else", Severity::error, 0, whole, "Error: something else"},
        {"noise", Severity::information, 0, whole, "noise"},
    };
    for (const Case& c : cases) {
        ScriptDiagnostic d = parseCompilerLine(c.line);
        EXPECT_EQ(d.severity, c.severity) << c.line;
        EXPECT_EQ(d.line, c.documentLine) << c.line;
        EXPECT_EQ(d.beginColumn, c.column) << c.line;
        EXPECT_EQ(d.message, c.message) << c.line;
    }
}

TEST(DiagnosticsProvider, CompilesTheText)
{
    std::unique_ptr<DiagnosticsProvider> provider = makeDiagnosticsProvider();
    EXPECT_TRUE(provider->diagnose("x = 1\n").empty());
    std::vector<ScriptDiagnostic> found = provider->diagnose("p 1\nq 2\nx = (1\n");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].severity, Severity::warning);
    EXPECT_EQ(found[0].line, 0u);
    EXPECT_EQ(found[1].line, 1u);
    EXPECT_EQ(found[2].severity, Severity::error);
    EXPECT_EQ(found[2].line, 2u);
    // The provider is reused for every change: one run leaves nothing behind.
    EXPECT_TRUE(provider->diagnose("x = 1\n").empty());
}

TEST(DiagnosticsProvider, TellsTheHabitHintsAndTheUnclosedStringAtItsQuote)
{
    std::unique_ptr<DiagnosticsProvider> provider = makeDiagnosticsProvider();
    struct Case {
        const char* text;
        std::uint32_t line;
        std::size_t begin;
        std::size_t end;
        const char* words;
    };
    // Columns are zero-based with the end excluded: in the second line of the last text the quote
    // is at 4 and the line's four remaining characters end at 8.
    const Case cases[] = {
        {"x = 7 / 2\n", 0, 6, 7, "`div`"},
        {"x = 1\nif x = 1 then\n  print x\nendif\n", 1, 9, 13, "`then` is not written"},
        {"x = 1\ns = \"abc\ny = 2\n", 1, 4, 8, "string not closed"},
    };
    for (const Case& c : cases) {
        std::vector<ScriptDiagnostic> found = provider->diagnose(c.text);
        // Exactly one finding also means that the unclosed string causes no follow-on error on the
        // line after it.
        ASSERT_EQ(found.size(), 1u) << c.text;
        EXPECT_EQ(found[0].line, c.line) << c.text;
        EXPECT_EQ(found[0].beginColumn, c.begin) << c.text;
        EXPECT_EQ(found[0].endColumn, c.end) << c.text;
        EXPECT_NE(found[0].message.find(c.words), std::string::npos) << found[0].message;
    }
}

TEST(DiagnosticsProvider, EveryErrorOfIndependentLines)
{
    // The compiler's first error, then the model's errors of later lines.
    std::unique_ptr<DiagnosticsProvider> provider = makeDiagnosticsProvider();
    std::vector<ScriptDiagnostic> found = provider->diagnose("x = (1]\nprint x\ny = 2 +\n");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].severity, Severity::error);
    EXPECT_EQ(found[0].line, 0u);
    EXPECT_EQ(found[1].severity, Severity::error);
    EXPECT_EQ(found[1].line, 2u);
}
