// The server's formatting and range formatting: line edits that bring the
// document into tarvexfmt's layout, only for the lines that change, a range
// grown to whole statement lines, positions in the negotiated encoding.
#include "format/scriptFormatter.h"
#include "ls/formattingProvider.h"
#include "ls/languageServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace tarvex::ls;
using json = nlohmann::json;

namespace {

// Applies LSP TextEdits (non-overlapping, in any order) to [text].
std::string applyEdits(const std::string& text, const json& edits, PositionEncoding encoding)
{
    // Stays on the unedited text, because the edits' positions refer to the document as it was
    // before any of them is applied.
    TextDocument document(text, 1);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::vector<std::string> texts;
    for (const json& edit : edits) {
        // Turns a line and character into a byte offset. The character is counted in the given
        // encoding, so the same one the edits were made with has to be passed in. The position
        // must exist in the document, as the result is dereferenced directly.
        auto offset = [&](const json& p) {
            return *document.offsetOf({p["line"].get<std::uint32_t>(), p["character"].get<std::uint32_t>()}, encoding);
        };
        ranges.emplace_back(offset(edit["range"]["start"]), offset(edit["range"]["end"]));
        texts.push_back(edit["newText"].get<std::string>());
    }
    std::string out = text;
    // Going from the back keeps the offsets still to be used valid, since a replacement moves only
    // the text behind it. The index is tested before it is decremented, so an empty list leaves
    // the text as it is.
    for (std::size_t i = ranges.size(); i-- > 0;) {
        // Later edits first: each list the provider makes is in line order.
        out.replace(ranges[i].first, ranges[i].second - ranges[i].first, texts[i]);
    }
    return out;
}

const std::string script = "procedure p x\n"
                           "print  x,\"\xc3\xa9\xc3\xa9\"+x\n"
                           "end\r\n"
                           "y=1 + _\n"
                           "2\n"
                           "do\n"
                           "  y=y+1\n"
                           "loop\n";

TEST(Formatting, WholeDocumentEditsGiveTarvexfmtsText)
{
    for (PositionEncoding encoding : {PositionEncoding::utf16, PositionEncoding::utf8}) {
        TextDocument document(script, 1);
        json edits = formattingEdits(document, encoding);
        // The formatter itself gives the expected text, so this checks that edits and formatter
        // agree, not what the layout is.
        EXPECT_EQ(applyEdits(script, edits, encoding), tarvex::format::formatScript(script).text);
        // Only the lines that change: 1, 3, 4, 6.
        std::vector<int> lines;
        for (const json& edit : edits) lines.push_back(edit["range"]["start"]["line"].get<int>());
        EXPECT_EQ(lines, (std::vector<int>{1, 3, 4, 6}));
    }
}

TEST(Formatting, EndsOfEditsCountInTheNegotiatedEncoding)
{
    TextDocument document(script, 1);
    // Line 1 is 17 bytes, two of its characters two bytes each: 15 UTF-16 units.
    json utf16 = formattingEdits(document, PositionEncoding::utf16);
    json utf8 = formattingEdits(document, PositionEncoding::utf8);
    EXPECT_EQ(utf16[0]["range"]["end"]["character"], 15);
    EXPECT_EQ(utf8[0]["range"]["end"]["character"], 17);
}

TEST(Formatting, RangeEditsStayInTheRangeGrownToWholeStatements)
{
    TextDocument document(script, 1);
    struct RangeCase {
        LineRange range;
        std::vector<int> lines;
    } cases[] = {
        {{1, 1}, {1}},
        {{0, 2}, {1}},
        {{4, 4}, {3, 4}}, // the continued line pulls in its first line
        {{6, 7}, {6}},
        {{2, 2}, {}},
    };
    for (const RangeCase& c : cases) {
        json edits = formattingEdits(document, PositionEncoding::utf16, c.range);
        std::vector<int> lines;
        for (const json& edit : edits) lines.push_back(edit["range"]["start"]["line"].get<int>());
        EXPECT_EQ(lines, c.lines) << c.range.first << "-" << c.range.last;
    }
}

TEST(Formatting, ServedOverTheProtocol)
{
    std::vector<json> sent;
    // The server hands each outgoing body to this callback, so replies can be examined without
    // framing or streams.
    LanguageServer server([&](const std::string& body) { sent.push_back(json::parse(body)); });
    int id = 0;
    // Clears what was sent before, so the value returned belongs to this request: the last body
    // sent during the handle call, or a null value if there was none. Notifications go to handle
    // directly, as they get no reply to return.
    auto request = [&](const std::string& method, const json& params) {
        sent.clear();
        server.handle(json{{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", params}}.dump());
        return sent.empty() ? json() : sent.back();
    };
    // No position encoding is offered here, so the protocol's default, UTF-16, holds, and the
    // edits below are applied with it.
    json init = request("initialize", {{"processId", nullptr}, {"capabilities", json::object()}});
    EXPECT_EQ(init["result"]["capabilities"]["documentFormattingProvider"], true);
    EXPECT_EQ(init["result"]["capabilities"]["documentRangeFormattingProvider"], true);
    server.handle(json{{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}}.dump());
    // The document has to be opened before the formatting requests, which carry just its URI and
    // no text.
    server.handle(json{{"jsonrpc", "2.0"},
                       {"method", "textDocument/didOpen"},
                       {"params",
                        {{"textDocument", {{"uri", "file:///f.bas"}, {"languageId", "tarvex"}, {"version", 1}, {"text", script}}}}}}
                      .dump());
    // The tab size of 4 does not affect the result: the indented line expected below still starts
    // with two spaces.
    json options{{"tabSize", 4}, {"insertSpaces", true}};
    json whole = request("textDocument/formatting", {{"textDocument", {{"uri", "file:///f.bas"}}}, {"options", options}});
    EXPECT_EQ(applyEdits(script, whole["result"], PositionEncoding::utf16), tarvex::format::formatScript(script).text);
    json range = request("textDocument/rangeFormatting",
                         {{"textDocument", {{"uri", "file:///f.bas"}}},
                          {"range", {{"start", {{"line", 6}, {"character", 0}}}, {"end", {{"line", 7}, {"character", 0}}}}},
                          {"options", options}});
    ASSERT_EQ(range["result"].size(), 1u);
    // The new text has no line break, so the edit leaves the line's own ending in place.
    EXPECT_EQ(range["result"][0]["newText"], "  y = y + 1");
    // A range past the end of the document is a bad request.
    json bad = request("textDocument/rangeFormatting",
                       {{"textDocument", {{"uri", "file:///f.bas"}}},
                        {"range", {{"start", {{"line", 90}, {"character", 0}}}, {"end", {{"line", 91}, {"character", 0}}}}},
                        {"options", options}});
    EXPECT_EQ(bad["error"]["code"], -32602);
}

} // namespace
