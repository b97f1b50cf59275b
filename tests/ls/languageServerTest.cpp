// The server as a client sees it: lifecycle, the JSON-RPC errors for every
// kind of bad message, diagnostics on the lines the compiler names, and the
// language features on a small script.
#include "ls/languageServer.h"

#include "ls/exampleCalls.h"
#include "ls/jsonRpc.h"
#include "ls/textDocument.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace tarvex::ls;
using json = nlohmann::json;

namespace {

// An in-process client for one LanguageServer. request, notify and open build the JSON-RPC
// envelope and end up in sendText, which hands the body to the server and returns what came back
// through the callback. The tests rely on handle answering before it returns; there is no queue or
// thread here.
class Session {
public:
    // The callback captures this and appends to sent, so a Session must stay where it was built: a
    // copy or a move would leave the callback writing into the old object.
    Session() : server([this](const std::string& body) { sent.push_back(json::parse(body)); }) {}

    // Sends [message] and returns what the server sent in reply.
    std::vector<json> send(const json& message) { return sendText(message.dump()); }
    // Takes raw bytes instead of json, so that tests can also send text that does not parse.
    std::vector<json> sendText(const std::string& body)
    {
        // Without this the result would still hold the messages of earlier calls, and the size
        // checks in request and open would count them.
        sent.clear();
        server.handle(body);
        return sent;
    }
    // Returns the whole reply, not its result, so that callers can look at either result or error.
    // A request must produce exactly one message; anything published on the side would fail the
    // size check.
    json request(const std::string& method, const json& params = json::object())
    {
        // The id is raised before use, so the first request has id 1 and lastId afterwards still
        // names the request just sent, which the check on the reply's id depends on.
        std::vector<json> replies = send({{"jsonrpc", "2.0"}, {"id", ++lastId}, {"method", method}, {"params", params}});
        EXPECT_EQ(replies.size(), 1u) << method;
        // EXPECT_EQ records the failure but goes on, and back() on an empty vector is undefined,
        // so the null json stands in for the lost reply.
        if (replies.empty()) return nullptr;
        EXPECT_EQ(replies.back()["id"], lastId);
        return replies.back();
    }
    // Sends no id. The number of messages is left to the caller, because it differs: none for
    // "initialized", one for a didOpen that publishes diagnostics.
    std::vector<json> notify(const std::string& method, const json& params = json::object())
    {
        return send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
    }
    // The handshake that has to come before open and the language requests. Before it a request
    // gets serverNotInitialized and a didOpen is dropped, as LifecycleOrder checks.
    void start()
    {
        request("initialize", {{"processId", nullptr}, {"capabilities", json::object()}});
        notify("initialized");
    }
    // Opens [text] and returns the diagnostics published for it.
    json open(const std::string& text, const std::string& uri = "file:///s.bas")
    {
        std::vector<json> replies =
            notify("textDocument/didOpen",
                   {{"textDocument", {{"uri", uri}, {"languageId", "tarvex"}, {"version", 1}, {"text", text}}}});
        // A script without findings publishes an empty list rather than nothing, so one message is
        // expected in both cases. A null json as the result therefore means that nothing was
        // published.
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? json() : replies[0]["params"]["diagnostics"];
    }
    // Builds the parameters shared by the position requests; line and character count from 0. The
    // result is a plain object to which tests add what a method needs besides, such as "context"
    // or "newName".
    json at(int line, int character, const std::string& uri = "file:///s.bas")
    {
        return {{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
    }

    // Stands before server, so it is constructed first and destroyed last: the callback given to
    // server writes into it.
    std::vector<json> sent;
    LanguageServer server;
    int lastId = 0;
};

// Gives 0 for a reply without "error", so comparing with 0 means "was answered with a result". The
// null json that request returns for a lost reply also gives 0, but by then request has recorded
// its own failure.
int errorCode(const json& reply) { return reply.contains("error") ? reply["error"]["code"].get<int>() : 0; }

TEST(LanguageServer, LifecycleOrder)
{
    Session s;
    EXPECT_EQ(errorCode(s.request("textDocument/hover", s.at(0, 0))), serverNotInitialized);
    // A request before initialize needs an answer and gets an error; a notification has no id to
    // answer to, so the early didOpen must produce no message.
    EXPECT_TRUE(s.notify("textDocument/didOpen", {{"textDocument", {{"uri", "u"}, {"text", ""}}}}).empty());
    json init = s.request("initialize", {{"capabilities", json::object()}});
    EXPECT_EQ(init["result"]["capabilities"]["textDocumentSync"]["change"], 1);
    EXPECT_EQ(init["result"]["capabilities"]["positionEncoding"], "utf-16");
    // The handshake may be done once per server. A test that needs the capabilities after start()
    // has to take them from a fresh Session, as SemanticTokensFullAndDelta does.
    EXPECT_EQ(errorCode(s.request("initialize", {{"capabilities", json::object()}})), invalidRequest);
    EXPECT_TRUE(s.request("shutdown", nullptr)["result"].is_null());
    // After shutdown the code is invalidRequest, not the serverNotInitialized of the same request
    // before initialize.
    EXPECT_EQ(errorCode(s.request("textDocument/hover", s.at(0, 0))), invalidRequest);
    // shutdown by itself does not ask the process to end; that takes the exit notification.
    EXPECT_FALSE(s.server.exitRequested());
    s.notify("exit");
    EXPECT_TRUE(s.server.exitRequested());
    EXPECT_EQ(s.server.exitCode(), 0);

    // The same exit without a shutdown before it: the server still asks to end, but the exit code
    // is 1 instead of 0.
    Session early;
    early.start();
    early.notify("exit");
    EXPECT_TRUE(early.server.exitRequested());
    EXPECT_EQ(early.server.exitCode(), 1);
}

TEST(LanguageServer, ByteColumnsWhenTheClientOffersThem)
{
    Session s;
    // With utf-8 among the offered encodings the server picks it; when nothing is offered, as in
    // LifecycleOrder, it stays with utf-16.
    json init = s.request("initialize", {{"capabilities", {{"general", {{"positionEncodings", {"utf-8", "utf-16"}}}}}}});
    EXPECT_EQ(init["result"]["capabilities"]["positionEncoding"], "utf-8");
    s.open("s = \"\xc3\xa4\" + sys_companyname\n");
    json hover = s.request("textDocument/hover", s.at(0, 12));
    // The two bytes c3 a4 are one character. The opening quote is byte 4, the character bytes 5
    // and 6, the closing quote byte 7, the plus byte 9, so the name starts at byte 11. Counted in
    // UTF-16 units it would start at 10.
    EXPECT_EQ(hover["result"]["range"]["start"]["character"], 11);
}

TEST(LanguageServer, BadMessagesGetJsonRpcErrors)
{
    // One raw body and the answer it must get.
    struct Case {
        std::string body;
        int code;     // 0: no reply at all
        // The id the error must carry. It is null when the body gives no usable id: broken JSON,
        // an array or number at the top, or an id that is an object or a fraction. A string or
        // whole-number id is echoed even if the rest of the message is wrong.
        json id;
    };
    // The order follows how far a body gets: text that does not parse, then a wrong envelope, then
    // an unknown method, then missing parameters. An array of requests is refused as a whole with
    // one error, and the shutdown inside it is not carried out.
    const Case cases[] = {
        {"{\"jsonrpc\":\"2.0\",\"id\":1,", parseError, nullptr},
        {"", parseError, nullptr},
        {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"shutdown\"}]", invalidRequest, nullptr},
        {"42", invalidRequest, nullptr},
        {R"({"jsonrpc":"2.0","id":{"a":1},"method":"shutdown"})", invalidRequest, nullptr},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"shutdown"})", invalidRequest, nullptr},
        {R"({"jsonrpc":"1.0","id":7,"method":"shutdown"})", invalidRequest, 7},
        {R"({"id":"a","method":"shutdown"})", invalidRequest, "a"},
        {R"({"jsonrpc":"2.0","id":8,"method":5})", invalidRequest, 8},
        {R"({"jsonrpc":"2.0","id":9})", invalidRequest, 9},
        {R"({"jsonrpc":"2.0","id":10,"method":"textDocument/hover","params":"x"})", invalidRequest, 10},
        {R"({"jsonrpc":"2.0","id":11,"method":"workspace/nothing"})", methodNotFound, 11},
        {R"({"jsonrpc":"2.0","id":12,"method":"textDocument/hover"})", invalidParams, 12},
        // Notifications are never answered; responses to the server are ignored.
        {R"({"jsonrpc":"2.0","method":"workspace/nothing","params":{}})", 0, nullptr},
        {R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":3}})", 0, nullptr},
        {R"({"jsonrpc":"2.0","id":13,"result":null})", 0, nullptr},
    };
    Session s;
    // Past the handshake, so that the codes below come from the faults in the bodies and not from
    // serverNotInitialized.
    s.start();
    // Nested a million levels deep: refused before it is parsed or copied.
    const std::string deep = R"({"jsonrpc":"2.0","id":14,"method":"initialize","params":)" +
                             std::string(1000000, '[') + std::string(1000000, ']') + "}";
    std::vector<json> refused = s.sendText(deep);
    // ASSERT and not EXPECT, because the next line reads refused[0], which would be undefined on
    // an empty vector.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(errorCode(refused[0]), invalidRequest);
    // Brackets inside strings do not count.
    EXPECT_EQ(s.sendText(R"({"jsonrpc":"2.0","id":15,"method":"x","params":{"s":")" + std::string(1000, '[') +
                         R"(\"[{"}})")[0]["error"]["code"],
              methodNotFound);
    // One session serves the whole table, so a body that upset the server would also show in the
    // cases after it.
    for (const Case& c : cases) {
        std::vector<json> replies = s.sendText(c.body);
        // Silence is the expected result here, and there is no reply to look into, so the checks
        // below are skipped.
        if (c.code == 0) {
            EXPECT_TRUE(replies.empty()) << c.body;
            continue;
        }
        ASSERT_EQ(replies.size(), 1u) << c.body;
        EXPECT_EQ(errorCode(replies[0]), c.code) << c.body;
        EXPECT_EQ(replies[0]["id"], c.id) << c.body;
        EXPECT_EQ(replies[0]["jsonrpc"], "2.0");
        EXPECT_TRUE(replies[0]["error"]["message"].is_string());
    }
    // The server still works after all of them.
    EXPECT_TRUE(s.request("shutdown", nullptr)["result"].is_null());
}

TEST(LanguageServer, BadParamsAndPositionsAreInvalidParams)
{
    Session s;
    s.start();
    s.open("x = 1\ny = 2\n");
    const json cases[] = {
        s.at(3, 0),                                                                      // line past the end
        s.at(-1, 0),                                                                     // negative
        {{"textDocument", {{"uri", "file:///s.bas"}}}, {"position", {{"line", 0}, {"character", "1"}}}},
        {{"textDocument", {{"uri", "file:///s.bas"}}}, {"position", {{"line", 4294967296}, {"character", 0}}}},
        {{"textDocument", {{"uri", "file:///s.bas"}}}},                                   // no position
        s.at(0, 0, "file:///other.bas"),                                                 // not open
        {{"textDocument", 5}, {"position", {{"line", 0}, {"character", 0}}}},
    };
    for (const char* method : {"textDocument/hover", "textDocument/completion", "textDocument/definition"}) {
        for (const json& params : cases) EXPECT_EQ(errorCode(s.request(method, params)), invalidParams) << method << params;
    }
    // The last line (empty, after the final line end) and a character past
    // the end of a line are positions.
    EXPECT_EQ(errorCode(s.request("textDocument/hover", s.at(2, 0))), 0);
    EXPECT_EQ(errorCode(s.request("textDocument/hover", s.at(0, 500))), 0);
    // A notification with bad params is logged, never answered as a request.
    std::vector<json> replies = s.notify("textDocument/didChange", {{"textDocument", {{"uri", "file:///none.bas"}}}});
    // The document is not open and the message has no contentChanges. With no id to answer to, the
    // fault goes out as a log message, itself a notification.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["method"], "window/logMessage");
}

TEST(LanguageServer, DiagnosticsFollowEveryChange)
{
    Session s;
    s.start();
    // An empty array and not a missing message: publishing an empty list is what clears old
    // findings in a client.
    EXPECT_EQ(s.open("#Tarvex 2, v07\nx = 1\n"), json::array());

    // Sends the new text as a whole, without a range, which fits the full-text sync that the
    // capabilities announce. The published version must be the one just sent, so a client can tell
    // which text the findings belong to.
    auto change = [&](const std::string& text, int version) {
        // The braces around "text" matter: the inner pairs make one object, the outer pair the
        // array that contentChanges has to be.
        std::vector<json> replies = s.notify(
            "textDocument/didChange",
            {{"textDocument", {{"uri", "file:///s.bas"}, {"version", version}}}, {"contentChanges", {{{"text", text}}}}});
        EXPECT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0]["params"]["version"], version);
        return replies[0]["params"]["diagnostics"];
    };
    // An error on line 3 of the script (document line 2), where the checker
    // finds it: the expression ends at the line end without its ")".
    json errors = change("#Tarvex 2, v07\nx = 1\n   y = (x + 1\nz = 2\n", 2);
    // Checked before errors[0] is read below.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["severity"], 1);
    EXPECT_EQ(errors[0]["source"], "tarvexcheck");
    EXPECT_EQ(errors[0]["code"], "E19");
    // The line has 13 characters: three spaces, y at 3, the bracket at 7, x at 8, the plus at 10
    // and the 1 at 12. The fault is at the line end, column 13, and the range covers the last
    // character before it, so there is something to underline.
    EXPECT_EQ(errors[0]["range"], json::parse(R"({"start":{"line":2,"character":12},"end":{"line":2,"character":13}})"));
    EXPECT_EQ(errors[0]["message"], "Malformed expression");

    // A call before the definition: a warning on the name, which it names.
    json warnings = change("later 1\nprocedure later x\nend\n", 3);
    ASSERT_EQ(warnings.size(), 1u);
    // Severity 2 against the 1 of the error above: the call is legal, since `later` is defined
    // further down.
    EXPECT_EQ(warnings[0]["severity"], 2);
    EXPECT_EQ(warnings[0]["code"], "W1");
    EXPECT_NE(warnings[0]["message"].get<std::string>().find("`later`"), std::string::npos);
    EXPECT_EQ(warnings[0]["range"], json::parse(R"({"start":{"line":0,"character":0},"end":{"line":0,"character":5}})"));

    // A call of a name defined nowhere is an error, with the nearest name.
    json undefined = change("target_erse\n", 4);
    ASSERT_EQ(undefined.size(), 1u);
    // Unlike `later`, this name has no definition anywhere in the text, so the code differs and
    // the message carries a suggestion.
    EXPECT_EQ(undefined[0]["code"], "T100");
    EXPECT_NE(undefined[0]["message"].get<std::string>().find("target_erase"), std::string::npos);

    // A header fault points at the byte in the header line.
    json header = change("#Tarvex 2, x07\n", 5);
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0]["code"], "E0");
    // rfind with start position 0 can match at position 0 and nowhere else, so this tests that the
    // message begins with the text, leaving its ending free.
    EXPECT_EQ(header[0]["message"].get<std::string>().rfind("header line: 'v' expected", 0), 0u);
    // In the header "#Tarvex 2, x07" the digit 2 is at 8, the comma at 9 and the x at 11.
    EXPECT_EQ(header[0]["range"]["start"], json::parse(R"({"line":0,"character":11})"));

    // After a faulty text a good one must publish an empty list, or the old finding would stay on
    // the client's screen.
    EXPECT_EQ(change("x = 1\n", 6), json::array());
    std::vector<json> closed = s.notify("textDocument/didClose", {{"textDocument", {{"uri", "file:///s.bas"}}}});
    ASSERT_EQ(closed.size(), 1u);
    // Closing clears the findings in the same way. The hover that follows shows that the server
    // has let go of the document: its URI now counts as not open.
    EXPECT_EQ(closed[0]["params"]["diagnostics"], json::array());
    EXPECT_EQ(errorCode(s.request("textDocument/hover", s.at(0, 0))), invalidParams);
}

// Shared by the hover, completion, symbol, reference and rename tests, which address it by line
// and column. A change in a line or its spacing moves the positions in those tests. The numbers at
// the right count from 0 as the protocol does, while texts shown to the user count from 1.
const char* const script =
    "count = 0\n"                              // 0
    "procedure blink pin, times ! flash\n"     // 1
    "  for i = 1 to times\n"                   // 2
    "    led_on pin, 1\n"                      // 3
    "  next\n"                                 // 4
    "end\n"                                    // 5
    "function twice(v)\n"                      // 6
    "  return v * 2\n"                         // 7
    "end\n"                                    // 8
    "catch e\n"                                // 9
    "blink 3, twice(count) ! led_on in a comment\n" // 10
    "s = \"led_on\"\n";                        // 11

TEST(LanguageServer, HoverShowsReferenceTextsAndSignatures)
{
    Session s;
    s.start();
    s.open(script);
    // A null result becomes an empty string, so "no hover" can be compared with "" and a search
    // for text in it fails.
    auto hoverText = [&](int line, int character) {
        json reply = s.request("textDocument/hover", s.at(line, character));
        return reply["result"].is_null() ? std::string() : reply["result"]["contents"]["value"].get<std::string>();
    };
    // Column 6 is inside led_on, which starts at column 4; hovering need not hit the start of a
    // word.
    EXPECT_NE(hoverText(3, 6).find("built-in procedure, 2 arguments"), std::string::npos);
    // A built-in the examples call: one real call from them.
    EXPECT_NE(hoverText(3, 6).find("In the examples ("), std::string::npos);
    EXPECT_NE(hoverText(3, 6).find("```tarvex\nled_on "), std::string::npos);
    EXPECT_NE(hoverText(2, 2).find("counting loop"), std::string::npos); // keyword use text
    EXPECT_NE(hoverText(7, 11).find("product"), std::string::npos);     // operator "*"
    EXPECT_NE(hoverText(10, 1).find("procedure blink pin, times"), std::string::npos);
    EXPECT_NE(hoverText(10, 10).find("function twice(v)"), std::string::npos);
    EXPECT_NE(hoverText(10, 10).find("line 7"), std::string::npos);
    // The comment starts at column 22 and led_on fills columns 24 to 29, so 30 is just behind a
    // word that is a built-in elsewhere.
    EXPECT_EQ(hoverText(10, 30), "");   // a word in a comment
    EXPECT_EQ(hoverText(11, 7), "");    // a word in a string
    // A variable: its scope, where it is first written, what it holds.
    EXPECT_NE(hoverText(2, 7).find("local loop variable of procedure `blink`"), std::string::npos);
    EXPECT_NE(hoverText(2, 7).find("First written on line 3. Holds a number."), std::string::npos);
}

TEST(LanguageServer, CompletionOffersWhatFitsWhereTheCursorIs)
{
    Session s;
    s.start();
    s.open(script);
    // The spaces before the line ends are part of the test: the cursor in the table stands behind
    // them, where a new word would begin. This is a second open document, so the answers must also
    // not mix the variables of the two.
    s.open("procedure p a\n  x = global \nend\nfor k = 1 \nfor k = 1 t\nfor k = \nfor k = 1 to 3 \nfor k = n \n",
           "file:///loops.bas");
    // Gathers the offered labels with their kinds. The map holds one entry per label, so a label
    // offered twice would show as one with the later kind.
    auto kinds = [&](int line, int character, const std::string& uri = "file:///s.bas") {
        std::map<std::string, int> found;
        json items = s.request("textDocument/completion", s.at(line, character, uri))["result"]["items"];
        for (const json& item : items) found[item["label"]] = item["kind"];
        return found;
    };
    // A cursor position, what must be offered there with its kind, and what must not. The lists
    // are samples, not the complete answer.
    struct Case {
        int line, character;
        std::string uri;
        std::map<std::string, int> offered; // label -> kind
        std::vector<std::string> absent;
    };
    // The typed letters do not narrow the list: at 10:10 the cursor is one letter into `twice`,
    // yet `count` is expected, and at 4:11 of the loops a "t" is typed and `downto` is still
    // offered. The directions belong after the start value: at 5:8 there is none yet and at 6:15 a
    // direction is already there, so `downto` is absent in both.
    const Case cases[] = {
        // A statement in a routine: keywords, procedures, the routine's locals.
        {3, 4, "file:///s.bas", {{"for", 14}, {"led_on", 2}, {"blink", 3}, {"pin", 6}, {"i", 6}, {"times", 6}},
         {"twice", "sys_readkeys", "flash", "div", "count", "v"}},
        // An argument: functions, constants, operators, the locals.
        {3, 16, "file:///s.bas", {{"twice", 3}, {"sys_readkeys", 3}, {"flash", 21}, {"div", 24}, {"pin", 6}},
         {"led_on", "blink", "for", "count"}},
        // The main program: its globals, not a routine's locals.
        {10, 10, "file:///s.bas", {{"count", 6}, {"twice", 3}}, {"pin", "i", "v", "blink"}},
        // After `global` in a routine: the main program's variables.
        {1, 13, "file:///loops.bas", {{"k", 6}, {"n", 6}}, {"a", "x", "for", "size"}},
        // After `for v = start`: the direction.
        {3, 10, "file:///loops.bas", {{"to", 14}, {"downto", 14}}, {"for", "size", "k", "step"}},
        {4, 11, "file:///loops.bas", {{"to", 14}, {"downto", 14}}, {"size"}},
        {7, 10, "file:///loops.bas", {{"to", 14}, {"downto", 14}}, {"size"}},
        {5, 8, "file:///loops.bas", {{"size", 3}, {"k", 6}}, {"to", "downto"}},
        {6, 15, "file:///loops.bas", {{"size", 3}}, {"downto"}},
    };
    for (const Case& c : cases) {
        std::map<std::string, int> found = kinds(c.line, c.character, c.uri);
        for (const auto& [label, kind] : c.offered) {
            EXPECT_EQ(found.count(label), 1u) << c.line << ":" << c.character << " " << label;
            // The operator [] on a map inserts a missing key, which would report a second,
            // misleading failure and leave an entry in found.
            if (found.count(label)) {
                EXPECT_EQ(found[label], kind) << label;
            }
        }
        // This keeps the offer tied to the cursor: a function is no statement, a procedure is no
        // argument, and locals stay in their routine.
        for (const std::string& label : c.absent) EXPECT_EQ(found.count(label), 0u) << c.line << ":" << c.character << " " << label;
        EXPECT_EQ(found.count("("), 0u);
    }
    // Inside a comment or a string there is nothing to complete.
    EXPECT_TRUE(s.request("textDocument/completion", s.at(10, 30))["result"]["items"].empty());
    EXPECT_TRUE(s.request("textDocument/completion", s.at(11, 7))["result"]["items"].empty());
}

TEST(LanguageServer, SymbolsAndDefinition)
{
    Session s;
    s.start();
    s.open(script);
    json symbols = s.request("textDocument/documentSymbol", {{"textDocument", {{"uri", "file:///s.bas"}}}})["result"];
    // Two routines and the catch handler, in text order. The global variable `count` is not a
    // symbol of the outline.
    ASSERT_EQ(symbols.size(), 3u);
    EXPECT_EQ(symbols[0]["name"], "blink");
    EXPECT_EQ(symbols[0]["range"]["start"]["line"], 1);
    EXPECT_EQ(symbols[0]["range"]["end"]["line"], 5);
    EXPECT_EQ(symbols[0]["selectionRange"]["start"]["character"], 10);
    EXPECT_EQ(symbols[1]["name"], "twice");
    EXPECT_EQ(symbols[1]["detail"], "function twice(v)");
    EXPECT_EQ(symbols[2]["name"], "catch e");
    EXPECT_EQ(symbols[2]["kind"], 24);

    json target = s.request("textDocument/definition", s.at(10, 12))["result"];
    EXPECT_EQ(target["uri"], "file:///s.bas");
    EXPECT_EQ(target["range"], json::parse(R"({"start":{"line":6,"character":9},"end":{"line":6,"character":14}})"));
    // A built-in has no place in the script to jump to, so the answer is a null result and not an
    // error.
    EXPECT_TRUE(s.request("textDocument/definition", s.at(3, 6))["result"].is_null()); // a built-in
}

// Where each range starts, as "line:character".
std::vector<std::string> starts(const json& list)
{
    std::vector<std::string> out;
    // A null result has no elements to visit, so it gives an empty list, which then differs from
    // the expected places.
    for (const json& item : list) {
        const json& start = item["range"]["start"];
        out.push_back(std::to_string(start["line"].get<int>()) + ":" + std::to_string(start["character"].get<int>()));
    }
    return out;
}

TEST(LanguageServer, ReferencesHighlightsAndDefinitionOfEveryName)
{
    Session s;
    s.start();
    s.open(script);
    using Starts = std::vector<std::string>;
    // A cursor position, the places that name the same thing in text order, and the one place that
    // counts as its definition.
    struct Case {
        int line, character;
        Starts references;
        std::string definition;
    };
    // The cursor is sometimes on the definition and sometimes on a use; both must give the same
    // list. For a variable of the main program the definition is its first write, 0:0 for `count`.
    // `led_on` in the comment and the string of the script is no use of anything.
    const Case cases[] = {
        {10, 16, {"0:0", "10:15"}, "0:0"},         // count, a global
        {3, 12, {"1:16", "3:11"}, "1:16"},         // pin, a parameter
        {2, 17, {"1:21", "2:15"}, "1:21"},         // times
        {9, 6, {"9:6"}, "9:6"},                    // e, the catch variable
        {10, 1, {"1:10", "10:0"}, "1:10"},         // blink, a routine
        {7, 9, {"6:15", "7:9"}, "6:15"},           // v
    };
    for (const Case& c : cases) {
        json params = s.at(c.line, c.character);
        // at gives the position alone; references needs this flag besides. Highlights and
        // definition below are asked without it.
        params["context"] = {{"includeDeclaration", true}};
        EXPECT_EQ(starts(s.request("textDocument/references", params)["result"]), c.references) << c.line << ":" << c.character;
        json highlights = s.request("textDocument/documentHighlight", s.at(c.line, c.character))["result"];
        EXPECT_EQ(starts(highlights), c.references);
        json target = s.request("textDocument/definition", s.at(c.line, c.character))["result"];
        // A definition is a single location, so it is wrapped in an array to go through starts.
        EXPECT_EQ(starts(json::array({target})), Starts{c.definition});
    }
    // Without the declaration; writes and reads told apart.
    json params = s.at(10, 16);
    params["context"] = {{"includeDeclaration", false}};
    // The place that definition answers with, 0:0, is the one left out; the read in the call
    // remains.
    EXPECT_EQ(starts(s.request("textDocument/references", params)["result"]), Starts{"10:15"});
    json highlights = s.request("textDocument/documentHighlight", s.at(0, 1))["result"];
    EXPECT_EQ(highlights[0]["kind"], 3);
    EXPECT_EQ(highlights[1]["kind"], 2);
    // A built-in, a keyword, a comment: nothing.
    EXPECT_TRUE(s.request("textDocument/references", s.at(3, 6))["result"].is_null());
    EXPECT_TRUE(s.request("textDocument/documentHighlight", s.at(2, 3))["result"].is_null());
    EXPECT_TRUE(s.request("textDocument/references", s.at(10, 30))["result"].is_null());
}

TEST(LanguageServer, RenameEditsEveryPlaceOrSaysWhyNot)
{
    Session s;
    s.start();
    s.open(script);
    // What a client asks before it shows the input box: the text to start with and the range to be
    // replaced. The range starts at column 11, the start of the word, although the cursor is at
    // 12.
    json prepared = s.request("textDocument/prepareRename", s.at(3, 12))["result"];
    EXPECT_EQ(prepared["placeholder"], "pin");
    EXPECT_EQ(prepared["range"]["start"], json::parse(R"({"line":3,"character":11})"));
    json refused = s.request("textDocument/prepareRename", s.at(3, 6));
    // The refusal is an error with a readable reason, which a client can show to the user; a null
    // result would leave the user guessing.
    EXPECT_EQ(errorCode(refused), requestFailed);
    EXPECT_NE(refused["error"]["message"].get<std::string>().find("built-in procedure"), std::string::npos);

    json params = s.at(3, 12);
    params["newName"] = "led";
    json edit = s.request("textDocument/rename", params)["result"];
    const json& edits = edit["changes"]["file:///s.bas"];
    // The header and the one use inside the routine, and nothing else.
    EXPECT_EQ(starts(edits), (std::vector<std::string>{"1:16", "3:11"}));
    EXPECT_EQ(edits[0]["newText"], "led");

    // A new name the server must turn down, and a part of the reason it must give.
    struct Refusal {
        std::string newName;
        std::string reason;
    };
    // `next` would change how the script is read, `times` is the other parameter of the same
    // routine, so the two would become one, and a name cannot begin with a digit.
    const Refusal refusals[] = {
        {"next", "is a keyword"},
        {"times", "already a name"},
        {"9lives", "is not a name"},
    };
    for (const Refusal& r : refusals) {
        // Overwrites the name from the step before; the position in params stays on `pin`, which
        // can be renamed, so the new name alone causes the refusal.
        params["newName"] = r.newName;
        json reply = s.request("textDocument/rename", params);
        EXPECT_EQ(errorCode(reply), requestFailed) << r.newName;
        EXPECT_NE(reply["error"]["message"].get<std::string>().find(r.reason), std::string::npos) << r.newName;
    }
}

TEST(LanguageServer, SignatureHelpWithTheActiveParameter)
{
    Session s;
    s.start();
    // Three of the calls are unfinished, as they are while someone types: a missing argument, a
    // missing closing bracket, or both. The help has to work on such text.
    s.open("procedure blink pin, times\nend\nfunction twice(v)\n  return v\nend\n"
           "led_on 1, \nblink 2, twice(\nx = fs_open(\"a\", \nx = 1\n");
    // A cursor position, the signature expected there and the index of the parameter being typed,
    // counted from 0.
    struct Case {
        int line, character;
        std::string label; // empty: no help
        int active;
    };
    const Case cases[] = {
        {5, 10, "led_on argument 1, argument 2", 1},
        {6, 6, "procedure blink pin, times", 0},
        {6, 15, "function twice(v)", 0},
        {7, 18, "fs_open(argument 1, argument 2)", 1},
        {8, 5, "", 0},
        {8, 1, "", 0},
    };
    for (const Case& c : cases) {
        json help = s.request("textDocument/signatureHelp", s.at(c.line, c.character))["result"];
        // Outside a call the result is null, not an object with an empty list of signatures.
        if (c.label.empty()) {
            EXPECT_TRUE(help.is_null()) << c.line << ":" << c.character << " " << help.dump();
            continue;
        }
        ASSERT_FALSE(help.is_null()) << c.line << ":" << c.character;
        const json& signature = help["signatures"][0];
        EXPECT_EQ(signature["label"], c.label);
        EXPECT_EQ(help["activeParameter"], c.active) << c.label;
        // Each parameter's label is a range of the signature's label.
        const json& range = signature["parameters"][c.active]["label"];
        // The label is a pair of offsets into the signature text; start before end means there is
        // something to highlight.
        EXPECT_LT(range[0].get<int>(), range[1].get<int>());
    }
}

// The semantic tokens decoded to "line:character:length:type:modifiers".
std::vector<std::string> decodeTokens(const json& data)
{
    std::vector<std::string> out;
    // The position of the token before, which the next group is relative to.
    int line = 0, character = 0;
    // Five integers make one token. Writing the test as i + 4 < size keeps an incomplete last
    // group from being read and is correct for an empty array too.
    for (std::size_t i = 0; i + 4 < data.size(); i += 5) {
        int deltaLine = data[i].get<int>();
        line += deltaLine;
        // On the same line the second number is the distance from the start of the token before;
        // on a new line it counts from column 0. In the test below the number at 0:8 has 8 there,
        // and the comment at 0:10 has 2.
        character = deltaLine == 0 ? character + data[i + 1].get<int>() : data[i + 1].get<int>();
        out.push_back(std::to_string(line) + ":" + std::to_string(character) + ":" + data[i + 2].dump() + ":" +
                      data[i + 3].dump() + ":" + data[i + 4].dump());
    }
    return out;
}

TEST(LanguageServer, SemanticTokensFullAndDelta)
{
    Session s;
    s.start();
    s.open("count = 0 ! start\nprocedure p a\n  led_on a, flash\nend\np count\n");
    // The legend comes from a second server, since `s` has been initialized and would refuse to do
    // it again.
    json legend = Session().request("initialize", {{"capabilities", json::object()}})["result"]["capabilities"]
                      ["semanticTokensProvider"]["legend"];
    // Turns a type name into its index in the legend, so the expected list does not depend on the
    // order the server announces. A name missing from the legend gives the size of the list, an
    // index that no token can rightly have.
    auto type = [&](const std::string& name) {
        const json& types = legend["tokenTypes"];
        return std::to_string(std::find(types.begin(), types.end(), name) - types.begin());
    };
    json full = s.request("textDocument/semanticTokens/full", {{"textDocument", {{"uri", "file:///s.bas"}}}})["result"];
    std::vector<std::string> tokens = decodeTokens(full["data"]);
    // The last number adds up flags: 1 declared, 2 written, 4 built-in, 8 constant, 16 global. So
    // 18 is a global that is written, 17 a global that is declared, and 12 a built-in constant.
    // The signs "=" and "," get no token.
    const std::vector<std::string> expected = {
        "0:0:5:" + type("variable") + ":18",   // count: global, written
        "0:8:1:" + type("number") + ":0",
        "0:10:7:" + type("comment") + ":0",
        "1:0:9:" + type("keyword") + ":0",
        "1:10:1:" + type("function") + ":17",  // p: global, declared
        "1:12:1:" + type("parameter") + ":1",  // a: declared
        "2:2:6:" + type("function") + ":4",    // led_on: a built-in
        "2:9:1:" + type("parameter") + ":0",
        "2:12:5:" + type("enumMember") + ":12", // flash: a built-in constant
        "3:0:3:" + type("keyword") + ":0",
        "4:0:1:" + type("function") + ":16",
        "4:2:5:" + type("variable") + ":16",
    };
    // Compared as a whole, so an extra token or a wrong order fails as well as a missing one.
    EXPECT_EQ(tokens, expected);

    // After an edit, the delta against the last result rebuilds the new set.
    s.notify("textDocument/didChange", {{"textDocument", {{"uri", "file:///s.bas"}, {"version", 2}}},
                                        {"contentChanges", {{{"text", "n = 0 ! start\nprocedure p a\n  led_on a, flash\nend\np n\n"}}}}});
    json delta = s.request("textDocument/semanticTokens/full/delta",
                           {{"textDocument", {{"uri", "file:///s.bas"}}}, {"previousResultId", full["resultId"]}})["result"];
    ASSERT_TRUE(delta.contains("edits"));
    std::vector<int> data = full["data"].get<std::vector<int>>();
    // start and deleteCount count integers in the flat array, not tokens. The old numbers are
    // removed first and the new ones inserted at the same place.
    for (const json& edit : delta["edits"]) {
        std::size_t start = edit["start"];
        std::size_t deleteCount = edit["deleteCount"];
        std::vector<int> inserted = edit["data"].get<std::vector<int>>();
        data.erase(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(start + deleteCount));
        data.insert(data.begin() + static_cast<long>(start), inserted.begin(), inserted.end());
    }
    json again = s.request("textDocument/semanticTokens/full", {{"textDocument", {{"uri", "file:///s.bas"}}}})["result"];
    // The full set asked for after the change is the measure: old data plus edits must give
    // exactly that.
    EXPECT_EQ(json(data), again["data"]);
    // Guards the test itself. If the change left the tokens as they were, an empty delta would
    // pass the comparison above.
    EXPECT_NE(data, full["data"].get<std::vector<int>>());
    // An unknown previous result gets the full set.
    json unknown = s.request("textDocument/semanticTokens/full/delta",
                             {{"textDocument", {{"uri", "file:///s.bas"}}}, {"previousResultId", "nope"}})["result"];
    // The server cannot compute edits against a result it does not know, so the answer has "data"
    // in place of "edits".
    EXPECT_EQ(unknown["data"], again["data"]);
}

// [text] with the edits of one document applied (edits in text order).
std::string applied(const std::string& text, const json& edits)
{
    // Positions in the edits refer to the text before the first edit, so they are looked up in
    // this unchanged copy while out is being changed.
    TextDocument document(text, 1);
    std::string out = text;
    // From the last edit to the first: a replacement shifts just the text behind it, so the
    // offsets of the edits still to come stay right.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        const json& range = (*it)["range"];
        // Converts a position to a byte offset. UTF-16 is the encoding in force, because the
        // sessions using this offer no other. The position must lie in the text, as the result is
        // dereferenced without a test.
        auto offset = [&](const json& at) {
            return *document.offsetOf({at["line"].get<std::uint32_t>(), at["character"].get<std::uint32_t>()},
                                      PositionEncoding::utf16);
        };
        std::size_t begin = offset(range["start"]);
        out.replace(begin, offset(range["end"]) - begin, (*it)["newText"].get<std::string>());
    }
    return out;
}

TEST(LanguageServer, QuickFixesForFindingsWithOneFix)
{
    // One finding in a small script and the script after its fix.
    struct Case {
        std::string code;   // the finding fixed
        std::string before; // after the header line
        std::string after;  // empty: no fix is offered
    };
    // A fix must keep the meaning. `x *= 2 + 1` multiplies by the whole right side, so the fix
    // adds brackets: with x = 5 the result is 15, without them 11. `x/2` becomes `x div 2` with
    // spaces, since `div` is a word. A constructor with several values becomes a dim and one
    // assignment per index, and `global` is added at both places in one fix.
    const Case cases[] = {
        {"T107", "total = 1\nx = totl + 1\ntotal = x\n", "total = 1\nx = total + 1\ntotal = x\n"},
        {"T100", "blinc 3\nprocedure blink n\nend\n", "blink 3\nprocedure blink n\nend\n"},
        {"T100", "x = sise(\"ab\")\n", "x = size(\"ab\")\n"},
        {"T101", "for i = 10 to 0 step -1\nnext\n", "for i = 10 downto 0 step -1\nnext\n"},
        {"T109", "x = 1\nif x != 2\n  x = 3\nendif\n", "x = 1\nif x <> 2\n  x = 3\nendif\n"},
        {"E19", "x = 1\nif x = 1 then\n  x = 2\nendif\n", "x = 1\nif x = 1\n  x = 2\nendif\n"},
        {"E18", "x = 1\nx += 2\n", "x = 1\nx = x + 2\n"},
        {"E18", "x = 1\nx *= 2 + 1 ! twice\n", "x = 1\nx = x * (2 + 1) ! twice\n"},
        {"E32", "x = 9\nx /= 2\n", "x = 9\nx = x div 2\n"},
        {"E32", "x = 7\ny = x / 2\nx = y\n", "x = 7\ny = x div 2\nx = y\n"},
        {"E32", "x = 7\ny = x/2\nx = y\n", "x = 7\ny = x div 2\nx = y\n"},
        {"T106", "count = 1\nprocedure p\n  count = count + 1\nend\np\n",
         "count = 1\nprocedure p\n  global count = global count + 1\nend\np\n"},
        {"T103", "v = vari(1, \"a\", -(3))\nv[1] = 2\n",
         "v = dim(vari, 3) : v[0] = 1 : v[1] = \"a\" : v[2] = -(3)\nv[1] = 2\n"},
        {"T103", "procedure p\n  w = long(7, 8)\n  w[0] = 1\nend\np\n",
         "procedure p\n  w = dim(long, 2) : w[0] = 7 : w[1] = 8\n  w[0] = 1\nend\np\n"},
        // Findings with more than one fix, or none that keeps the script's meaning.
        {"T108", "total = 1\nx = totl + 1\ntotal = x\n", ""},
        {"T101", "for i = 0 downto 10 step 2\nnext\n", ""},
        {"T101", "for i = 0 to 10 step 0\nnext\n", ""},
        {"T103", "s = \"abc\"\ns[0] = 1\n", ""},
        {"T103", "v = int(1, 2)\nv = int(1, 2)\nv[0] = 5\n", ""},
    };
    for (const Case& c : cases) {
        Session s;
        s.start();
        const std::string text = "#Tarvex 2, v07\n" + c.before;
        json diagnostics = s.open(text);
        // Other findings may be in the same script, so the one wanted is picked by its code; if
        // several carry it, the last one is used.
        json found = nullptr;
        for (const json& diagnostic : diagnostics) {
            if (diagnostic["code"] == c.code) found = diagnostic;
        }
        ASSERT_FALSE(found.is_null()) << c.code << " in " << c.before << diagnostics.dump();
        // A client sends back the finding it was shown, and the server answers for that one. It
        // goes in unchanged, as published.
        json params{{"textDocument", {{"uri", "file:///s.bas"}}},
                    {"range", found["range"]},
                    {"context", {{"diagnostics", json::array({found})}}}};
        json actions = s.request("textDocument/codeAction", params)["result"];
        if (c.after.empty()) {
            EXPECT_TRUE(actions.empty()) << c.code << " in " << c.before << actions.dump();
            continue;
        }
        ASSERT_EQ(actions.size(), 1u) << c.code << " in " << c.before;
        EXPECT_EQ(actions[0]["kind"], "quickfix");
        // The action must name the finding it settles, in the form the client knows it, so the
        // client can match the two.
        EXPECT_EQ(actions[0]["diagnostics"][0], found);
        std::string fixed = applied(text, actions[0]["edit"]["changes"]["file:///s.bas"]);
        EXPECT_EQ(fixed, "#Tarvex 2, v07\n" + c.after) << c.code << ": " << actions[0]["title"];
        // The fixed script no longer has the finding.
        json after = s.open(fixed, "file:///fixed.bas");
        for (const json& diagnostic : after) EXPECT_NE(diagnostic["code"], c.code) << c.before << " -> " << fixed;
    }
    // A did-you-mean that names a word of the language, or stands on one: no fix.
    {
        Session s;
        s.start();
        s.open("#Tarvex 2, v07\nfunction f(a)\n  return a\nend\ny = f(1)\n");
        for (const auto& [character, end, message] :
             {std::tuple{0, 8, "did you mean `functions`?"}, std::tuple{9, 10, "did you mean `for`?"}}) {
            json range{{"start", {{"line", 1}, {"character", character}}}, {"end", {{"line", 1}, {"character", end}}}};
            json diagnostic{{"range", range}, {"code", "T107"}, {"message", message}};
            json params{{"textDocument", {{"uri", "file:///s.bas"}}}, {"range", range},
                        {"context", {{"diagnostics", json::array({diagnostic})}}}};
            EXPECT_TRUE(s.request("textDocument/codeAction", params)["result"].empty()) << message;
        }
    }
    // Another kind than quick fixes, and a diagnostic of another source: nothing.
    Session s;
    s.start();
    s.open("#Tarvex 2, v07\nx = 1\nx += 2\n");
    // The finding has neither source nor code, yet it lies on the plus of `x += 2`, a place with a
    // real finding that has a fix. The empty answer thus shows that the request was filtered, not
    // that there was nothing to fix.
    json other{{"range", {{"start", {{"line", 2}, {"character", 2}}}, {"end", {{"line", 2}, {"character", 3}}}}},
               {"message", "x"}};
    json params{{"textDocument", {{"uri", "file:///s.bas"}}}, {"range", other["range"]},
                {"context", {{"diagnostics", json::array({other})}, {"only", {"refactor"}}}}};
    EXPECT_TRUE(s.request("textDocument/codeAction", params)["result"].empty());
}

// Every request on the script's model at every few bytes of each example,
// whole and cut short at many places (scripts broken mid-statement): each is
// answered with a result or a request error, never an internal failure, and
// each semantic token lies inside its line.
TEST(LanguageServer, ModelRequestsAnswerEverywhereInTheExamples)
{
    // The requests that need no more than a position, with the context for references added below;
    // rename is sent apart because it also needs a new name.
    const char* const methods[] = {"textDocument/hover",          "textDocument/definition",
                                   "textDocument/references",     "textDocument/documentHighlight",
                                   "textDocument/signatureHelp",  "textDocument/prepareRename",
                                   "textDocument/completion"};
    // Counts the replies, so that the check at the end can tell a real run from one where the
    // examples were missing or empty.
    std::size_t answered = 0;
    for (const ExampleScript& example : exampleScripts()) {
        const std::string whole(example.text);
        // The whole text, and a cut a little past the middle, which may end the script inside a
        // routine, a string or an expression.
        for (std::size_t cut : {whole.size(), whole.size() / 2 + 7}) {
            Session s;
            s.start();
            const std::string text = whole.substr(0, cut);
            s.open(text);
            TextDocument document(text, 1);
            // Steps of 61 bytes keep the run short while still landing at varied columns. Offset 0
            // is tried for each text, even an empty one.
            for (std::size_t offset = 0; offset <= text.size(); offset += 61) {
                Position at = document.positionOf(offset, PositionEncoding::utf16);
                for (const char* method : methods) {
                    json params = s.at(static_cast<int>(at.line), static_cast<int>(at.character));
                    params["context"] = {{"includeDeclaration", true}};
                    json reply = s.request(method, params);
                    // Other errors are fine here: prepareRename on a built-in, for example, is
                    // rightly refused. An internal error would mean that the server failed on the
                    // text.
                    EXPECT_NE(errorCode(reply), internalError) << example.name << " " << method << " at " << offset << ": " << reply.dump();
                    ++answered;
                }
                json rename = s.at(static_cast<int>(at.line), static_cast<int>(at.character));
                rename["newName"] = "renamed_name";
                EXPECT_NE(errorCode(s.request("textDocument/rename", rename)), internalError);
            }
            json tokens = s.request("textDocument/semanticTokens/full", {{"textDocument", {{"uri", "file:///s.bas"}}}})["result"]["data"];
            std::uint32_t line = 0, character = 0;
            for (std::size_t i = 0; i + 4 < tokens.size(); i += 5) {
                std::uint32_t deltaLine = tokens[i];
                line += deltaLine;
                character = deltaLine == 0 ? character + tokens[i + 1].get<std::uint32_t>() : tokens[i + 1].get<std::uint32_t>();
                // Has to hold before the next line, which dereferences the offset looked up for
                // that line.
                ASSERT_LT(line, document.lineCount());
                std::size_t begin = *document.offsetOf({line, character}, PositionEncoding::utf16);
                // A token that ran over its line end would color part of the next line; one that
                // ends exactly at the line end is allowed.
                EXPECT_LE(begin + tokens[i + 2].get<std::uint32_t>(), document.lineEnd(line)) << example.name << " line " << line;
            }
        }
    }
    EXPECT_GT(answered, 300u);
}

// Puts the header before a body as the stream protocol wants it. The length counts bytes, not
// characters, which is what size() gives for UTF-8 text.
std::string frame(const std::string& body)
{
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Splits the output with the server's own reader and stops at the first thing that is not a
// complete message, normally the end of the output. A body that is not JSON makes parse throw and
// so fails the test.
std::vector<json> replies(const std::string& output)
{
    std::stringbuf buffer(output);
    MessageReader reader(buffer);
    std::vector<json> out;
    for (FramedMessage m = reader.next(); m.status == FramedMessage::Status::message; m = reader.next())
        out.push_back(json::parse(m.body));
    return out;
}

// Requests still queued when a $/cancelRequest arrives (everything here
// arrives at once) are answered as cancelled, unserved; a cancel for an id
// never sent changes nothing, and a later request may reuse a cancelled id.
TEST(LanguageServer, CancelledQueuedRequestsAreAnsweredAsCancelled)
{
    // The id is json and not a number, because the protocol allows strings too and the test uses
    // both.
    auto request = [](const json& id, const std::string& method, const json& params) {
        return frame(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
    };
    auto cancel = [](const json& id) {
        return frame(json{{"jsonrpc", "2.0"}, {"method", "$/cancelRequest"}, {"params", {{"id", id}}}}.dump());
    };
    const json symbols = {{"textDocument", {{"uri", "file:///s.bas"}}}};
    // The order carries the test: both cancels come after the requests they name, and the second
    // request with id 2 comes after its cancel, so it must not be caught by it. didOpen stands
    // before them so that the served request has a symbol to return.
    std::string input =
        request(1, "initialize", json::object()) +
        frame(json{{"jsonrpc", "2.0"},
                   {"method", "textDocument/didOpen"},
                   {"params", {{"textDocument", {{"uri", "file:///s.bas"}, {"version", 1}, {"text", "procedure p\nend\n"}}}}}}
                  .dump()) +
        request(2, "textDocument/documentSymbol", symbols) + request("two", "textDocument/documentSymbol", symbols) +
        cancel(2) + cancel("two") + cancel(99) + request(2, "textDocument/documentSymbol", symbols) +
        request(3, "shutdown", nullptr) + frame(R"({"jsonrpc":"2.0","method":"exit"})");
    std::stringbuf in(input), out;
    // Returns 0 because shutdown precedes exit.
    EXPECT_EQ(runLanguageServer(in, out), 0);
    std::vector<json> answers;
    // Leaves out notifications such as the published diagnostics, which have no id and could
    // otherwise come between the answers.
    for (const json& reply : replies(out.str())) {
        if (reply.contains("id")) answers.push_back(reply);
    }
    // Ids 1, 2, "two", 2 again and 3. A cancelled request is still answered, and the cancel of 99
    // gets no answer of its own.
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0]["id"], 1);
    EXPECT_TRUE(answers[0].contains("result")) << answers[0].dump();
    EXPECT_EQ(answers[1]["id"], 2);
    EXPECT_EQ(errorCode(answers[1]), requestCancelled);
    EXPECT_EQ(answers[2]["id"], "two");
    EXPECT_EQ(errorCode(answers[2]), requestCancelled);
    EXPECT_EQ(answers[3]["id"], 2); // the id reused after its cancel: served
    ASSERT_TRUE(answers[3].contains("result"));
    EXPECT_EQ(answers[3]["result"][0]["name"], "p");
    EXPECT_EQ(answers[4]["id"], 3);
}

TEST(LanguageServer, RunsOverStreamsUntilExitOrEndOfInput)
{
    // "oops" is a header block without a length. It costs one parse error, and the reader then
    // goes on with the next frame.
    std::string input = "oops\r\n\r\n" + frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})") +
                        frame(R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})") + frame(R"({"jsonrpc":"2.0","method":"exit"})") +
                        frame(R"({"jsonrpc":"2.0","id":3,"method":"shutdown"})");
    std::stringbuf in(input), out;
    EXPECT_EQ(runLanguageServer(in, out), 0);
    std::vector<json> sent = replies(out.str());
    // The parse error and the answers to 1 and 2. The shutdown with id 3 stands behind exit and is
    // not served.
    ASSERT_EQ(sent.size(), 3u); // nothing after exit
    EXPECT_EQ(errorCode(sent[0]), parseError);
    EXPECT_EQ(sent[1]["id"], 1);
    EXPECT_EQ(sent[2]["id"], 2);

    // Changes that arrive together are diagnosed once, on the last text.
    auto change = [](int version, const std::string& text) {
        return frame(json{{"jsonrpc", "2.0"},
                          {"method", "textDocument/didChange"},
                          {"params", {{"textDocument", {{"uri", "file:///a.bas"}, {"version", version}}},
                                      {"contentChanges", {{{"text", text}}}}}}}
                         .dump());
    };
    // Versions 1 and 2 each lack a closing bracket and version 3 is correct, so a stale diagnosis
    // would show as a non-empty list.
    std::stringbuf burst(frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})") +
                         frame(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":)"
                               R"({"uri":"file:///a.bas","version":1,"text":"x = (1"}}})") +
                         change(2, "y = (2") + change(3, "z = 3"));
    std::stringbuf burstOut;
    // The input ends without shutdown or exit, which counts as a broken connection and gives 1.
    EXPECT_EQ(runLanguageServer(burst, burstOut), 1);
    sent = replies(burstOut.str());
    // The answer to initialize and one set of diagnostics for three texts.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["method"], "textDocument/publishDiagnostics");
    EXPECT_EQ(sent[1]["params"]["version"], 3);
    EXPECT_EQ(sent[1]["params"]["diagnostics"], json::array());

    // The last frame promises 99 bytes and delivers one. The server must end with 1 and not serve
    // the fragment.
    std::stringbuf cut(frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})") + "Content-Length: 99\r\n\r\n{");
    std::stringbuf out2;
    EXPECT_EQ(runLanguageServer(cut, out2), 1);
}

} // namespace

namespace {

// Valid messages cut, spliced and sprinkled with random bytes, framed and
// unframed: the server answers what it can read and never stops early.
TEST(LanguageServer, SurvivesMangledInput)
{
    // The messages share the document "u", so in random order they also open it again, change it
    // before it is open, or ask about lines that are gone. The didChange gives a range that ends
    // past the last line, which a message that is not mangled can do too.
    const std::string seeds[] = {
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}})",
        R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"u","version":1,"text":"procedure p a\n  x = (a\nend\ncatch e\np 1"}}})",
        R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"u","version":2},"contentChanges":[{"range":{"start":{"line":1,"character":3},"end":{"line":9,"character":0}},"text":"\"ä"}]}})",
        R"({"jsonrpc":"2.0","id":2,"method":"textDocument/hover","params":{"textDocument":{"uri":"u"},"position":{"line":0,"character":11}}})",
        R"({"jsonrpc":"2.0","id":3,"method":"textDocument/completion","params":{"textDocument":{"uri":"u"},"position":{"line":1,"character":4}}})",
        R"({"jsonrpc":"2.0","id":4,"method":"textDocument/documentSymbol","params":{"textDocument":{"uri":"u"}}})",
        R"({"jsonrpc":"2.0","id":5,"method":"textDocument/definition","params":{"textDocument":{"uri":"u"},"position":{"line":4,"character":0}}})",
    };
    // A fixed seed, so that a failure can be run again with the same input.
    std::mt19937 random(16);
    std::string input;
    for (int i = 0; i < 1000; ++i) {
        // One of four things happens to the copy: it is cut at some length from nothing to whole,
        // one byte is replaced, another seed is inserted into it, or it stays as it is.
        std::string body = seeds[random() % std::size(seeds)];
        switch (random() % 4) {
        case 0: body = body.substr(0, random() % (body.size() + 1)); break;
        // The new byte may be a control character or break a UTF-8 sequence, so the body may no
        // longer be valid text, let alone JSON.
        case 1: body[random() % body.size()] = static_cast<char>(random() % 256); break;
        case 2: body.insert(random() % body.size(), seeds[random() % std::size(seeds)]); break;
        default: break;
        }
        // The frame is made after the damage, so its length is right and just the body is bad.
        // About one in ten goes in without a header, and the reader has to find the next frame by
        // itself.
        input += random() % 10 == 0 ? body : frame(body);
    }
    // The seeds contain neither shutdown nor exit, so the run should reach these two messages at
    // the very end.
    input += frame(R"({"jsonrpc":"2.0","id":99,"method":"shutdown"})") + frame(R"({"jsonrpc":"2.0","method":"exit"})");
    std::stringbuf in(input), out;
    // 0 needs both last messages to be read and understood, so it fails if the reader lost its
    // place or ended early.
    EXPECT_EQ(runLanguageServer(in, out), 0);
    std::vector<json> sent = replies(out.str());
    ASSERT_FALSE(sent.empty());
    // The last answer belongs to the final shutdown. How many answers come before it depends on
    // the damage and is left open.
    EXPECT_EQ(sent.back()["id"], 99);
}

} // namespace
