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
