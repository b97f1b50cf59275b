/*
 * Serves a script editor over JSON-RPC: it keeps the text of each open document and answers
 * requests about it from a token scan, a cached model and the language's dictionary.
 * runLanguageServer reads what has arrived into a queue, notes cancellations, then hands each body
 * to handle, which parses it and dispatches to request or notification. Handlers share one State,
 * and a change of text drops the cached model before anything reads it again. Failures travel as
 * exceptions: RpcError becomes an error response, and bad_alloc is answered from a buffer reserved
 * at construction. The client must send initialize first; after shutdown only exit has an effect.
 */
#include "ls/languageServer.h"

#include "front/lexicalRules.h"
#include "ls/exampleCalls.h"
#include "ls/jsonRpc.h"
#include "ls/memoryReserve.h"
#include "ls/quickFixes.h"
#include "ls/scriptNavigation.h"
#include "ls/sourceOutline.h"
#include "ls/textDocument.h"
#include "reference/languageReference.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace tarvex::ls {

using json = nlohmann::json;

namespace {

// A request that cannot be served; becomes the error of its response.
struct RpcError : std::runtime_error {
    // The message text is what the client sees: handleMessage puts what() into the error response,
    // or into a log line when the failed message was a notification.
    RpcError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
    int code;
};

// The protocol's enumerations used here.
enum CompletionKind { completionMethod = 2, completionFunction = 3, completionVariable = 6, completionKeyword = 14,
                      completionConstant = 21, completionOperator = 24 };
// The json library writes an enum as its number, so these values go to the client as they stand.
// They are the protocol's own and can't be renumbered.
enum SymbolKind { symbolFunction = 12, symbolEvent = 24 };
enum DiagnosticSeverity { severityError = 1, severityWarning = 2, severityInformation = 3 };

// The lookup behind the handlers' required parameters: a missing key, or params that are null or
// an array, ends as an invalidParams error instead of a failed json access. A key whose value is
// null counts as present. The reference points into [object] and lives no longer than it does.
const json& member(const json& object, const char* key)
{
    if (!object.is_object()) throw RpcError(invalidParams, "params must be an object");
    auto found = object.find(key);
    if (found == object.end()) throw RpcError(invalidParams, std::string("missing '") + key + "'");
    return *found;
}

std::string stringMember(const json& object, const char* key)
{
    const json& value = member(object, key);
    if (!value.is_string()) throw RpcError(invalidParams, std::string("'") + key + "' must be a string");
    return value.get<std::string>();
}

// Reads line and character numbers. The value goes through a signed 64-bit integer, so an unsigned
// JSON number of 2^63 or more turns negative there and is refused by the same test as -1. What
// passes lies between 0 and 4294967295 and the final cast loses nothing.
std::uint32_t unsignedMember(const json& object, const char* key)
{
    const json& value = member(object, key);
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
        value.get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max())
        throw RpcError(invalidParams, std::string("'") + key + "' must be an unsigned integer");
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
}

// Unlike the other readers this one accepts a missing or null value and gives 0, which
// publishDiagnostics takes as "no version". The callers have already read another member of
// [object], so it is known to be an object here.
std::int64_t versionMember(const json& object)
{
    auto found = object.find("version");
    if (found == object.end() || found->is_null()) return 0;
    if (!found->is_number_integer()) throw RpcError(invalidParams, "'version' must be an integer");
    return found->get<std::int64_t>();
}

// The words of the dictionary by folded name (the minus sign has two
// entries: the operator and its prefix form).
class Dictionary {
public:
    Dictionary() : entries_(languageReference())
    {
        // The map holds pointers into entries_, so that vector must not grow or be reassigned
        // after this loop. A copy of the Dictionary would still point into the vector of the one
        // it was copied from. Entries of the same name keep their order in the reference, which
        // matters to callers that take only the front one.
        for (const ReferenceEntry& entry : entries_) byName_[entry.name].push_back(&entry);
    }
    const std::vector<ReferenceEntry>& entries() const { return entries_; }
    // Null means the name is unknown. A list that is found holds at least one entry, because lists
    // are created only by the push_back in the constructor; callers rely on this when they use
    // front() unchecked. The key must already be folded.
    const std::vector<const ReferenceEntry*>* find(const std::string& folded) const
    {
        auto found = byName_.find(folded);
        return found == byName_.end() ? nullptr : &found->second;
    }

private:
    std::vector<ReferenceEntry> entries_;
    std::map<std::string, std::vector<const ReferenceEntry*>> byName_;
};

const Dictionary& dictionary()
{
    // Built at the first lookup and shared from then on. If building it throws, for want of memory
    // for instance, the static stays unset and the next call tries again.
    static const Dictionary instance;
    return instance;
}

std::string argumentsText(int arguments)
{
    // A negative count stands for a routine that takes any number; signatureHelp reads the field
    // the same way. 1 gives "1 argument", 0 and 2 give "0 arguments" and "2 arguments".
    if (arguments < 0) return "any number of arguments";
    return std::to_string(arguments) + (arguments == 1 ? " argument" : " arguments");
}

std::string constantValueText(const ConstantFact& value)
{
    switch (value.kind) {
    case ConstantKind::integer: return std::to_string(value.number);
    case ConstantKind::text: {
        std::string quoted = "\"";
        quoted += value.text;
        quoted += '"';
        return quoted;
    }
    case ConstantKind::none: break;
    }
    return "0 (no value of its own)";
}

// One line saying what a dictionary name is.
std::string detailOf(const ReferenceEntry& entry)
{
    // The line shown beside completions, at the head of the reference text and in the refusal to
    // rename a word of the language. A function of two arguments with a result reads "built-in
    // function, 2 arguments, returns a value"; a one-operand operator of precedence 7 reads
    // "prefix operator, precedence 7".
    switch (entry.family) {
    case SymbolFamily::keyword: return "keyword";
    case SymbolFamily::operatorSymbol:
        return std::string(entry.operands == 1 ? "prefix operator" : "operator") + ", precedence " +
               std::to_string(entry.precedence);
    case SymbolFamily::function:
    case SymbolFamily::procedure:
        return std::string(entry.family == SymbolFamily::function ? "built-in function" : "built-in procedure") +
               ", " + argumentsText(entry.arguments) + (entry.returnsValue ? ", returns a value" : "");
    case SymbolFamily::constant: return "constant = " + constantValueText(entry.value);
    }
    return {};
}

// The reference text of a dictionary name, in Markdown.
std::string referenceText(const ReferenceEntry& entry)
{
    // The heading repeats detailOf, and each family then adds a paragraph only if it has something
    // to say. The blank line in front of each addition is what makes Markdown start a new
    // paragraph.
    std::string text = "**`" + entry.name + "`** — " + detailOf(entry);
    switch (entry.family) {
    case SymbolFamily::keyword:
    case SymbolFamily::operatorSymbol:
        if (!entry.use.empty()) text += "\n\n" + entry.use;
        break;
    case SymbolFamily::function:
    case SymbolFamily::procedure:
        if (entry.compileTime) text += "\n\nEvaluated at compile time when its arguments are constants.";
        break;
    case SymbolFamily::constant:
        if (!entry.group.empty()) text += "\n\nGroup: " + entry.group + ".";
        break;
    }
    return text;
}

int completionKindOf(const ReferenceEntry& entry)
{
    switch (entry.family) {
    case SymbolFamily::keyword: return completionKeyword;
    case SymbolFamily::operatorSymbol: return completionOperator;
    case SymbolFamily::function: return completionFunction;
    case SymbolFamily::procedure: return completionMethod;
    case SymbolFamily::constant: return completionConstant;
    }
    return completionKeyword;
}

bool isWordName(const std::string& name)
{
    // Tells the names a user can type as words from operators written in symbols. The cast matters
    // where char is signed: a byte above 127 would otherwise reach isLetter as a negative number.
    return !name.empty() && lexical::isLetter(static_cast<std::uint8_t>(name[0]));
}

// The script's own names sort before the dictionary's.
std::string sortFirst(std::string_view name)
{
    // The digit 0 sorts before every ASCII letter. Dictionary items carry no sortText, and the
    // protocol then sorts them by label, so a script name "total" with the key "0total" comes
    // ahead of a dictionary word such as "abs".
    std::string key = "0";
    key += foldCase(name);
    return key;
}

// Protocol messages nest a few levels deep. A deeper one is refused before
// it is parsed: copying or walking a value nested a million levels would
// exhaust the stack.
constexpr int maxNesting = 256;

bool nestsTooDeep(std::string_view body)
{
    // One pass with a counter, no recursion and no allocation, so the check itself can't run out
    // of stack or memory. Brackets inside strings don't count, which is why strings have to be
    // followed as well.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (inString) {
            // Steps over the character after a backslash. In "a\"[" the escaped quote would
            // otherwise seem to end the string, and the bracket after it would be counted as
            // nesting.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Level 256 is still accepted and level 257 is refused, at the bracket that opens it;
            // the rest of the body is not looked at.
            if (++depth > maxNesting) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Whether [value] is the string [text]. (Comparing a json with a string
// literal converts the literal to a json first, which allocates inside a
// comparison that must not throw.)
bool isString(const json& value, std::string_view text)
{
    // get_ref hands out the stored string itself, so the comparison makes no copy. The type test
    // has to come first, since get_ref throws on a value of another type.
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

// A check point of the loops that build large answers: once memory has run
// out in this message, the request is abandoned here, in ordinary code,
// rather than in a destructor that must not fail.
void ensureRoom()
{
    // The bad_alloc passes through the request's handler and handleMessage up to State::handle,
    // which answers from the spare buffer. The half-built answer is freed on the way.
    if (MemoryReserve::memoryShort()) throw std::bad_alloc();
}

json markdown(const std::string& text)
{
    return json{{"kind", "markdown"}, {"value", text}};
}

// The colours by meaning: the token types and modifiers of the legend, by
// their place in it.
enum SemanticType { semanticKeyword, semanticOperator, semanticFunction, semanticVariable, semanticParameter,
                    // A token type is sent as its index in the list that semanticTokenTypes
                    // returns, so the two must keep the same order: semanticVariable is 3, and
                    // entry 3 of the list is "variable". Add new types to both, at the same place.
                    semanticEnumMember, semanticComment, semanticString, semanticNumber };
// Each value is one bit, and bit n stands for entry n of semanticTokenModifiers. A built-in
// constant gets 4 | 8 = 12, bits 2 and 3, which the client reads as defaultLibrary and readonly.
enum SemanticModifier { modifierDeclaration = 1, modifierModification = 2, modifierDefaultLibrary = 4,
                        modifierReadonly = 8, modifierGlobal = 16 };

json semanticTokenTypes()
{
    return json{"keyword", "operator", "function", "variable", "parameter", "enumMember", "comment", "string", "number"};
}

json semanticTokenModifiers()
{
    return json{"declaration", "modification", "defaultLibrary", "readonly", "global"};
}

// The protocol's numbers for a name that is read and one that is written; documentHighlight picks
// between them by the role of each occurrence.
enum HighlightKind { highlightRead = 2, highlightWrite = 3 };

bool isWriteRole(analysis::NameRole role)
{
    // A definition and a parameter give the name its value, so they are highlighted like an
    // assignment.
    return role == analysis::NameRole::write || role == analysis::NameRole::definition ||
           role == analysis::NameRole::parameter;
}

} // namespace

struct LanguageServer::State {
    // Moves one way only: initialize leads from starting to running, shutdown from running to
    // shutDown. request and notification test it before they dispatch, and exitCode reads it at
    // the end.
    enum class Phase { starting, running, shutDown };

    Send send;
    std::unique_ptr<DiagnosticsProvider> diagnostics;
    Phase phase = Phase::starting;
    bool exit = false;
    // Settled once, in initialize. Every conversion between offsets and positions uses it, so that
    // both sides count characters in the same unit; the protocol's default is UTF-16.
    PositionEncoding encoding = PositionEncoding::utf16;
    // Keyed by the URI exactly as the client wrote it. Map nodes don't move, so a reference to one
    // document stays valid while others are opened or closed.
    std::map<std::string, TextDocument> documents;
    // The model of each open document's text, made when a request first
    // needs it and dropped when the text changes.
    std::map<std::string, std::shared_ptr<const ScriptIndex>> indexes;
    // Documents changed since their diagnostics were last published, when
    // publishing waits for the input to fall quiet.
    bool deferDiagnostics = false;
    // Each URI stands here at most once, in the order of first change. diagnosticsDue adds to it,
    // publishChanged empties it and didClose takes a closed document out.
    std::vector<std::string> changed;
    // The ids (as JSON text) of queued requests that a $/cancelRequest names.
    std::set<std::string> cancelled;
    // Room, reserved at the start, for the one message that answers a request
    // the server ran out of memory serving: writing it allocates nothing.
    std::string spare;
    // Enough for either text that answerOutOfMemory builds: the error response has under 100 bytes
    // around an id of at most 128, and the log message has no id and stays under 150. Longer
    // wording has to be checked against this size.
    static constexpr std::size_t spareBytes = 256 + RequestIdScanner::maxText;

    // Answers the request whose id is [idText] (its JSON text) with an
    // internal error, or, for a message without an id, logs that it was
    // dropped. Allocates nothing.
    void answerOutOfMemory(std::string_view idText, bool outOfMemory = true) noexcept
    {
        try {
            std::string_view why = outOfMemory ? "the server ran out of memory" : "an internal failure in the server";
            // Clearing keeps the reserved room, so the appends that follow don't allocate.
            spare.clear();
            if (!idText.empty()) {
                spare += R"({"jsonrpc":"2.0","id":)";
                // Goes in without quoting or escaping because it already is JSON text: 7 stays 7
                // and "a" keeps its quotes. Only text from a RequestIdScanner meets this condition
                // and the length limit.
                spare += idText;
                spare += R"(,"error":{"code":-32603,"message":")";
                spare += why;
                spare += R"("}})";
            } else {
                // Without an id there is no request to answer, so the client is told by a log
                // message; type 1 marks it as an error.
                spare += R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"type":1,)"
                         R"("message":"a message was dropped: )";
                spare += why;
                spare += R"("}})";
            }
            send(spare);
        } catch (...) {
            // The output itself failed: nothing is left to tell the client.
        }
    }

    // Diagnostics for one document, or a logged error when they cannot be
    // made: the other documents and the session go on.
    void publishGuarded(const std::string& uri) noexcept
    {
        // This runs outside the handling of any one request, so failures must end here. If one
        // escaped, the documents still waiting in publishChanged would get no diagnostics.
        try {
            publishDiagnostics(uri);
        } catch (const std::bad_alloc&) {
            answerOutOfMemory({});
        } catch (const std::exception& error) {
            logGuarded(std::string("diagnostics: ") + error.what());
        }
    }

    void logGuarded(const std::string& message) noexcept
    {
        // Building the log message takes memory too. If that fails, the fixed text from the spare
        // buffer goes out in its place.
        try {
            logError(message);
        } catch (...) {
            answerOutOfMemory({});
        }
    }

    void diagnosticsDue(const std::string& uri)
    {
        // Without deferral the diagnostics go out before the next message is served. With it, ten
        // changes to one document leave one entry and lead to one run over the last text.
        if (!deferDiagnostics) {
            publishGuarded(uri);
        } else if (std::find(changed.begin(), changed.end(), uri) == changed.end()) {
            changed.push_back(uri);
        }
    }

    void publishChanged()
    {
        std::vector<std::string> due;
        // The list is emptied before any document is diagnosed. One whose diagnostics fail is
        // therefore not tried again until its text changes.
        due.swap(changed);
        for (const std::string& uri : due) {
            // publishDiagnostics looks the document up with at(), which throws for a URI that is
            // no longer open.
            if (documents.count(uri) != 0) publishGuarded(uri);
        }
    }

    void sendJson(const json& message)
    {
        // Turning the message into text needs a further large block. Stopping here means nothing
        // has been sent yet, so the request can still be answered with an error.
        ensureRoom();
        // The replace handler writes U+FFFD for bytes that aren't valid UTF-8. With the default
        // handler dump would throw on them, and a script holding one such byte could make whole
        // answers fail.
        send(message.dump(-1, ' ', false, json::error_handler_t::replace));
    }

    void respond(const json& id, const json& result)
    {
        // The json library turns a braced list whose items are all pairs with a string first into
        // an object; the answers in this class are built on that rule. A null result is sent as an
        // explicit null, which the protocol needs in a successful response.
        sendJson(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
    }
    void respondError(const json& id, int code, const std::string& message)
    {
        sendJson(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
    }
    void notify(const std::string& method, const json& params)
    {
        sendJson(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
    }
    void logError(const std::string& message) { notify("window/logMessage", {{"type", 1}, {"message", message}}); }

    // ---- documents and positions --------------------------------------

    TextDocument& document(const json& params)
    {
        // Every request on a document passes here or through indexOf, so a document that isn't
        // open is refused with an error rather than treated as empty. The reference stays valid
        // until the document is closed.
        std::string uri = stringMember(member(params, "textDocument"), "uri");
        auto found = documents.find(uri);
        if (found == documents.end()) throw RpcError(invalidParams, "document not open: " + uri);
        return found->second;
    }

    // Turns the client's line and character into a byte offset in the text. An empty result is
    // reported as a line past the end, with the line count in the message, so that a client out of
    // step with the server can be recognised from its log.
    std::size_t offsetOf(const TextDocument& document, const json& position)
    {
        Position at{unsignedMember(position, "line"), unsignedMember(position, "character")};
        std::optional<std::size_t> offset = document.offsetOf(at, encoding);
        if (!offset)
            throw RpcError(invalidParams, "line " + std::to_string(at.line) + " is past the end of the document (" +
                                              std::to_string(document.lineCount()) + " lines)");
        return *offset;
    }

    json positionJson(const TextDocument& document, std::size_t offset)
    {
        // The inverse of offsetOf, in the same encoding. Offsets inside the server are bytes; only
        // here do they become the client's units.
        Position at = document.positionOf(offset, encoding);
        return json{{"line", at.line}, {"character", at.character}};
    }
    json rangeJson(const TextDocument& document, std::size_t begin, std::size_t end)
    {
        return json{{"start", positionJson(document, begin)}, {"end", positionJson(document, end)}};
    }

    // ---- lifecycle -----------------------------------------------------

    json initialize(const json& params)
    {
        if (!params.is_object()) throw RpcError(invalidParams, "params must be an object");
        // A client that can count in bytes saves both sides the conversion.
        auto general = params.find("capabilities");
        // `general` points at the client's capabilities object, and `g` at the "general" member
        // inside it. Each level is optional, so each is tested before the next is looked up, and a
        // gap at any level leaves UTF-16 in force.
        if (general != params.end() && general->is_object()) {
            auto g = general->find("general");
            if (g != general->end() && g->is_object()) {
                auto encodings = g->find("positionEncodings");
                if (encodings != g->end() && encodings->is_array()) {
                    for (const json& e : *encodings) {
                        // The client's order of preference isn't considered: UTF-8 is taken
                        // wherever it stands in the list.
                        if (isString(e, "utf-8")) encoding = PositionEncoding::utf8;
                    }
                }
            }
        }
        // Built after the encoding is settled, because the client must be told the one that was
        // chosen. Change kind 1 asks for the full text at each change, and the legend fixes the
        // meaning of the numbers that semanticData sends.
        json result{
            {"capabilities",
             {{"positionEncoding", encoding == PositionEncoding::utf8 ? "utf-8" : "utf-16"},
              {"textDocumentSync", {{"openClose", true}, {"change", 1}}},
              {"hoverProvider", true},
              {"completionProvider", {{"resolveProvider", false}}},
              {"documentSymbolProvider", true},
              {"definitionProvider", true},
              {"referencesProvider", true},
              {"documentHighlightProvider", true},
              {"renameProvider", {{"prepareProvider", true}}},
              {"signatureHelpProvider", {{"triggerCharacters", {"(", ",", " "}}, {"retriggerCharacters", {","}}}},
              {"semanticTokensProvider",
               {{"legend", {{"tokenTypes", semanticTokenTypes()}, {"tokenModifiers", semanticTokenModifiers()}}},
                {"full", {{"delta", true}}}}},
              {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}}}},
            {"serverInfo", {{"name", "tarvexls"}, {"version", "1.0.0"}}}};
        // Set only once the answer has been built. If building it throws, the phase is still
        // starting and the client may send initialize again.
        phase = Phase::running;
        return result;
    }

    // ---- synchronisation -------------------------------------------------

    void didOpen(const json& params)
    {
        const json& item = member(params, "textDocument");
        std::string uri = stringMember(item, "uri");
        // Made in full before it replaces an open document of the same name.
        TextDocument opened(stringMember(item, "text"), versionMember(item));
        // Opening a URI that is already open replaces its text. The cached model belongs to the
        // old text and is dropped on the next line.
        documents.insert_or_assign(uri, std::move(opened));
        indexes.erase(uri);
        diagnosticsDue(uri);
    }

    void didChange(const json& params)
    {
        const json& identifier = member(params, "textDocument");
        std::string uri = stringMember(identifier, "uri");
        auto found = documents.find(uri);
        if (found == documents.end()) throw RpcError(invalidParams, "document not open: " + uri);
        TextDocument& document = found->second;
        // The shape of the list is checked before anything is touched, so a malformed notification
        // leaves the text and the cached model as they were.
        const json& changes = member(params, "contentChanges");
        if (!changes.is_array()) throw RpcError(invalidParams, "'contentChanges' must be an array");
        std::int64_t version = versionMember(identifier);
        // Dropped before the first edit, not after the last. If a later change in the list is
        // refused, the earlier ones have already altered the text, and the old model would no
        // longer fit it.
        indexes.erase(uri);
        for (const json& change : changes) {
            std::string text = stringMember(change, "text");
            auto range = change.find("range");
            if (range == change.end()) {
                // Replaces the whole text, whatever the earlier changes in the list did to it.
                document.setText(std::move(text), version);
            } else {
                // Sync is full text, but a ranged change is applied as well.
                std::size_t begin = offsetOf(document, member(*range, "start"));
                // Both ends are measured in the text as the previous changes left it, so the
                // changes have to be applied one by one and in the order given.
                std::size_t end = offsetOf(document, member(*range, "end"));
                // A range whose end lies before its start is treated as empty, which makes the
                // change a plain insertion at begin.
                document.replace(begin, std::max(begin, end), text, version);
            }
        }
        diagnosticsDue(uri);
    }

    void didClose(const json& params)
    {
        std::string uri = stringMember(member(params, "textDocument"), "uri");
        // erase tells how many entries it removed, so this one call both closes the document and
        // finds out whether it was open.
        if (documents.erase(uri) == 0) throw RpcError(invalidParams, "document not open: " + uri);
        indexes.erase(uri);
        // A delta request after the document is opened again finds nothing to compare with and
        // gets the full set.
        semanticResults.erase(uri);
        changed.erase(std::remove(changed.begin(), changed.end(), uri), changed.end());
        // The protocol leaves published diagnostics in force until they are replaced; the empty
        // list clears them in the client.
        notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}});
    }

    void publishDiagnostics(const std::string& uri)
    {
        const TextDocument& document = documents.at(uri);
        json list = json::array();
        for (const ScriptDiagnostic& found : diagnostics->diagnose(document.text())) {
            ensureRoom();
            // A diagnostic past the last line is moved to the last line, so that it is still
            // shown. This relies on a document having at least one line, since lineCount() - 1
            // would wrap at zero.
            std::size_t line = std::min<std::size_t>(found.line, document.lineCount() - 1);
            std::size_t start = document.lineStart(line);
            std::size_t end = document.lineEnd(line);
            std::size_t begin = start;
            // A diagnostic without columns covers its line from the first character that isn't a
            // space or tab. On a line of blanks alone begin runs up to end and the range is empty.
            if (found.beginColumn == ScriptDiagnostic::wholeLine) {
                const std::string& text = document.text();
                while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
            } else {
                // Columns are cut to the line. For a line at offsets 100 to 120, columns 5 and 40
                // give 105 and 120; an end column of 2 would be raised to 105, so that the range
                // never runs backwards.
                begin = std::min(start + found.beginColumn, end);
                end = found.endColumn == ScriptDiagnostic::wholeLine ? end
                                                                        : std::clamp(start + found.endColumn, begin, end);
            }
            json diagnostic{{"range", rangeJson(document, begin, end)},
                            {"severity", found.severity == ScriptDiagnostic::Severity::error     ? severityError
                                         : found.severity == ScriptDiagnostic::Severity::warning ? severityWarning
                                                                                                 : severityInformation},
                            {"source", diagnostics->sourceName()},
                            {"message", found.message}};
            // Left out when empty rather than sent as an empty string. codeAction needs the code:
            // it passes over diagnostics that come back without one.
            if (!found.code.empty()) diagnostic["code"] = found.code;
            list.push_back(std::move(diagnostic));
        }
        json params{{"uri", uri}, {"diagnostics", std::move(list)}};
        // 0 is also what versionMember gives for a missing version, so it isn't sent as if the
        // client had named it.
        if (document.version() != 0) params["version"] = document.version();
        notify("textDocument/publishDiagnostics", params);
    }

    // ---- language features ---------------------------------------------

    // The token under the cursor and the text it stands in.
    struct Cursor {
        // Points into the documents map, and token points into the tokens vector of this same
        // struct. Returning or moving a Cursor keeps both good, but a copy's token would still
        // point into the vector it was copied from. A Cursor must not outlive a change of the
        // text.
        const TextDocument* document = nullptr;
        std::size_t offset = 0;
        std::vector<SourceToken> tokens;
        const SourceToken* token = nullptr;
        std::string word; // the token's text (folded for words)
    };

    Cursor cursorAt(const json& params)
    {
        Cursor cursor;
        cursor.document = &document(params);
        cursor.offset = offsetOf(*cursor.document, member(params, "position"));
        // The text is scanned again for each request; only the model is cached. Token offsets and
        // the cursor's offset both count bytes of this same text.
        cursor.tokens = scanTokens(cursor.document->text());
        cursor.token = tokenAt(cursor.tokens, cursor.offset);
        if (cursor.token) {
            std::string_view text(cursor.document->text());
            std::string_view raw = text.substr(cursor.token->begin, cursor.token->end - cursor.token->begin);
            // Words are folded because the dictionary and the outline are searched by folded name;
            // punctuation is looked up as written. Callers that need the original spelling, such
            // as prepareRename, cut it from the text.
            cursor.word = cursor.token->kind == SourceToken::Kind::word ? foldCase(raw) : std::string(raw);
        }
        return cursor;
    }

    // The model of the document the request names, made once per text.
    const ScriptIndex& indexOf(const json& params)
    {
        std::string uri = stringMember(member(params, "textDocument"), "uri");
        auto found = indexes.find(uri);
        // A hit skips the check that the document is open. That holds because didClose drops the
        // model together with the text.
        if (found != indexes.end()) return *found->second;
        const TextDocument& doc = document(params);
        auto made = std::make_shared<const ScriptIndex>(doc.text());
        // The map shares ownership, so the reference returned here lasts until the text changes or
        // the document closes. Messages are served one at a time, so neither can happen during a
        // request. If making the model throws, nothing has been stored.
        indexes[uri] = made;
        return *made;
    }

    json hover(const json& params)
    {
        Cursor cursor = cursorAt(params);
        if (!cursor.token) return nullptr;
        using Kind = SourceToken::Kind;
        // Comments, strings and numbers get no hover. Punctuation stays in because operators
        // written in symbols have dictionary entries.
        if (cursor.token->kind != Kind::word && cursor.token->kind != Kind::punctuation) return nullptr;
        std::string text;
        // The dictionary is asked first, so a word of the language is explained as such without
        // making a model. All its entries are shown, divided by a rule, as for the two forms of
        // the minus sign.
        if (const auto* entries = dictionary().find(cursor.word)) {
            for (const ReferenceEntry* entry : *entries) {
                if (!text.empty()) text += "\n\n---\n\n";
                text += referenceText(*entry);
                const bool routine = entry->family == SymbolFamily::function || entry->family == SymbolFamily::procedure;
                if (const ExampleCall* example = routine ? exampleCallOf(entry->name) : nullptr) {
                    text += "\n\nIn the examples (" + example->file + ", line " + std::to_string(example->line) +
                            "):\n```tarvex\n" + example->text + "\n```";
                }
            }
        } else if (cursor.token->kind == Kind::word) {
            // The script's own names are looked up in two steps: the model at this offset, then
            // the outline by name. The outline still finds a routine when the model has no symbol
            // here.
            const ScriptIndex& index = indexOf(params);
            if (std::optional<ScriptSymbol> symbol = index.symbolAt(cursor.offset)) {
                return json{{"contents", markdown(index.hoverText(*symbol))},
                            {"range", rangeJson(*cursor.document, cursor.token->begin, cursor.token->end)}};
            }
            Outline outline = scanOutline(cursor.document->text());
            const Routine* routine = outline.findRoutine(cursor.word);
            if (!routine) return nullptr;
            // Positions count lines from 0 but the text shown to the user counts from 1, hence the
            // + 1 below.
            Position at = cursor.document->positionOf(routine->begin, encoding);
            text = "```tarvex\n" + routine->signature() + "\n```\n\nDefined on line " + std::to_string(at.line + 1) +
                   " of this script.";
        }
        if (text.empty()) return nullptr;
        return json{{"contents", markdown(text)},
                    {"range", rangeJson(*cursor.document, cursor.token->begin, cursor.token->end)}};
    }

    json completion(const json& params)
    {
        Cursor cursor = cursorAt(params);
        json items = json::array();
        // Nothing to offer inside a comment, a string or a character literal.
        if (cursor.token && cursor.offset > cursor.token->begin) {
            using Kind = SourceToken::Kind;
            const std::string& text = cursor.document->text();
            // A literal is closed when its last character equals its first and it is longer than
            // one. A lone opening quote equals itself, so the length test keeps it from passing as
            // closed. Behind the closing quote of "ab" completion is offered; behind an unclosed
            // "ab it isn't.
            bool closed = cursor.token->end - cursor.token->begin > 1 && text[cursor.token->end - 1] == text[cursor.token->begin];
            if (cursor.token->kind == Kind::comment) return json{{"isIncomplete", false}, {"items", items}};
            if ((cursor.token->kind == Kind::string || cursor.token->kind == Kind::character) &&
                (cursor.offset < cursor.token->end || !closed))
                return json{{"isIncomplete", false}, {"items", items}};
        }
        const std::string& text = cursor.document->text();
        // The place decides which groups of names fit, so it has to be known before any item is
        // added. Only the loop-direction case is complete by itself and returns without making the
        // model.
        const CompletionPlace place = completionPlaceAt(text, cursor.offset);
        auto offerEntry = [&](const ReferenceEntry& entry) {
            ensureRoom();
            items.push_back({{"label", entry.name},
                             {"kind", completionKindOf(entry)},
                             {"detail", detailOf(entry)},
                             {"documentation", markdown(referenceText(entry))}});
        };
        if (place == CompletionPlace::loopDirection) {
            for (std::string_view word : loopDirectionWords()) {
                // A direction word that has no dictionary entry is passed over, as there would be
                // no detail or documentation to show with it.
                if (const auto* entries = dictionary().find(std::string(word))) offerEntry(*entries->front());
            }
            return json{{"isIncomplete", false}, {"items", std::move(items)}};
        }
        const ScriptIndex& index = indexOf(params);
        const analysis::ScriptModel& model = index.model();
        const bool statementStart = place == CompletionPlace::statementStart;
        if (place != CompletionPlace::afterGlobal) {
            // A statement begins with a keyword or calls a procedure; a value
            // is made of functions, constants and operators.
            for (const ReferenceEntry& entry : dictionary().entries()) {
                if (!isWordName(entry.name)) continue;
                // Script routines are split by the same rule below: procedures at the start of a
                // statement, the others inside an expression. Operators written in symbols were
                // already passed over, so the operators offered here are those spelled as words.
                const bool fits = statementStart ? entry.family == SymbolFamily::keyword || entry.family == SymbolFamily::procedure
                                                 : entry.family == SymbolFamily::function || entry.family == SymbolFamily::constant ||
                                                       entry.family == SymbolFamily::operatorSymbol;
                if (fits) offerEntry(entry);
            }
            // Entry 0 isn't offered, and semanticData likewise starts its loop over routines at 1.
            for (std::size_t i = 1; i < model.routines.size(); ++i) {
                const analysis::Routine& routine = model.routines[i];
                if (routine.name.empty() || (routine.kind == RoutineKind::procedure) != statementStart) continue;
                ensureRoom();
                items.push_back({{"label", routine.name},
                                 {"kind", completionFunction},
                                 {"detail", routineSignature(routine)},
                                 {"sortText", sortFirst(routine.name)}});
            }
        }
        // The variables in scope: a routine's own locals inside it (names
        // there are local unless written after `global`), the main program's
        // globals elsewhere and after `global`.
        Outline outline = scanOutline(text);
        // Negative when the cursor is in no routine. Otherwise the outline's number is turned into
        // the model's routine by name, as the two lists need not number routines alike. If the
        // model has no such routine, the pointer stays null and the globals are offered.
        int here = outline.routineAt(cursor.offset);
        const analysis::Routine* routine =
            here >= 0 ? index.routineNamed(foldCase(outline.routines[static_cast<std::size_t>(here)].name)) : nullptr;
        std::unordered_set<std::string> offered;
        auto offer = [&](const std::string& name, const std::string& detail) {
            ensureRoom();
            // Names that belong to the dictionary or to a routine have their own items, so they
            // aren't listed a second time as variables.
            if (dictionary().find(name) || index.routineNamed(name)) return;
            // insert reports whether the name was new, so a name met twice gives one item.
            if (!offered.insert(name).second) return;
            items.push_back({{"label", name}, {"kind", completionVariable}, {"detail", detail}, {"sortText", sortFirst(name)}});
        };
        if (routine && place != CompletionPlace::afterGlobal) {
            // Parameters take the first slots. In a routine with 2 parameters and 5 slots, slots 0
            // and 1 are shown as parameters and 2 to 4 as local variables.
            for (std::size_t slot = 0; slot < routine->slots.size(); ++slot)
                offer(routine->slots[slot], slot < routine->parameters.size() ? "parameter" : "local variable");
        } else {
            for (const analysis::GlobalName& global : model.globals) offer(global.name, "global variable");
        }
        return json{{"isIncomplete", false}, {"items", std::move(items)}};
    }

    json documentSymbol(const json& params)
    {
        const TextDocument& doc = document(params);
        Outline outline = scanOutline(doc.text());
        // Kept apart from the final list at first, so that entry i here is routine i of the
        // outline and a catch point can find its parent by number.
        std::vector<json> routines;
        for (const Routine& routine : outline.routines) {
            ensureRoom();
            routines.push_back({{"name", routine.name},
                                {"detail", routine.signature()},
                                {"kind", symbolFunction},
                                {"range", rangeJson(doc, routine.begin, routine.end)},
                                {"selectionRange", rangeJson(doc, routine.nameBegin, routine.nameEnd)},
                                {"children", json::array()}});
        }
        json symbols = json::array();
        for (const CatchPoint& point : outline.catchPoints) {
            ensureRoom();
            json symbol{{"name", "catch " + point.variable},
                        {"kind", symbolEvent},
                        {"range", rangeJson(doc, point.begin, point.end)},
                        {"selectionRange", rangeJson(doc, point.begin, point.end)}};
            // A catch point inside a routine becomes its child; a negative number marks one in the
            // main program, which goes to the top level.
            if (point.routine >= 0) routines[static_cast<std::size_t>(point.routine)]["children"].push_back(symbol);
            else symbols.push_back(symbol);
        }
        // The routines are moved out only now, when their children are complete; after this loop
        // the vector holds empty values.
        for (json& routine : routines) symbols.push_back(std::move(routine));
        // The list so far has the catch points first and the routines after them. Sorting by line,
        // then character, puts them into the order of the script. Children aren't sorted and keep
        // the outline's order.
        std::stable_sort(symbols.begin(), symbols.end(), [](const json& a, const json& b) {
            const json& x = a["range"]["start"];
            const json& y = b["range"]["start"];
            return std::make_pair(x["line"].get<int>(), x["character"].get<int>()) <
                   std::make_pair(y["line"].get<int>(), y["character"].get<int>());
        });
        return symbols;
    }

    json definition(const json& params, const std::string& uri)
    {
        Cursor cursor = cursorAt(params);
        if (!cursor.token || cursor.token->kind != SourceToken::Kind::word) return nullptr;
        const ScriptIndex& index = indexOf(params);
        if (std::optional<ScriptSymbol> symbol = index.symbolAt(cursor.offset)) {
            std::optional<Occurrence> found = index.definition(*symbol);
            // The model can know a symbol without having a definition for it; the search then goes
            // on by name in the outline.
            if (found) return json{{"uri", uri}, {"range", rangeJson(*cursor.document, found->begin, found->end)}};
        }
        Outline outline = scanOutline(cursor.document->text());
        const Routine* routine = outline.findRoutine(cursor.word);
        if (!routine) return nullptr;
        return json{{"uri", uri}, {"range", rangeJson(*cursor.document, routine->nameBegin, routine->nameEnd)}};
    }

    // ---- the script's own names ------------------------------------------

    json references(const json& params, const std::string& uri)
    {
        Cursor cursor = cursorAt(params);
        const ScriptIndex& index = indexOf(params);
        std::optional<ScriptSymbol> symbol = index.symbolAt(cursor.offset);
        if (!symbol) return nullptr;
        // The declaration is included unless the client says otherwise with a boolean; a missing
        // context or a value of another type counts as true.
        bool withDeclaration = true;
        auto context = params.find("context");
        if (context != params.end() && context->is_object()) {
            auto include = context->find("includeDeclaration");
            if (include != context->end() && include->is_boolean()) withDeclaration = include->get<bool>();
        }
        std::optional<Occurrence> declaration = index.definition(*symbol);
        json locations = json::array();
        for (const Occurrence& found : index.occurrences(*symbol)) {
            ensureRoom();
            // The declaration is recognised by where it begins, since the occurrences include it
            // without a mark of its own.
            if (!withDeclaration && declaration && found.begin == declaration->begin) continue;
            locations.push_back({{"uri", uri}, {"range", rangeJson(*cursor.document, found.begin, found.end)}});
        }
        return locations;
    }

    json documentHighlight(const json& params)
    {
        Cursor cursor = cursorAt(params);
        const ScriptIndex& index = indexOf(params);
        // The symbol is found by offset alone, so the token isn't needed here. An answer of null
        // tells the client there is nothing to highlight.
        std::optional<ScriptSymbol> symbol = index.symbolAt(cursor.offset);
        if (!symbol) return nullptr;
        json highlights = json::array();
        for (const Occurrence& found : index.occurrences(*symbol)) {
            ensureRoom();
            highlights.push_back({{"range", rangeJson(*cursor.document, found.begin, found.end)},
                                  {"kind", isWriteRole(found.role) ? highlightWrite : highlightRead}});
        }
        return highlights;
    }

    // Why the name under the cursor cannot be renamed, or nothing.
    std::string renameRefusal(const Cursor& cursor, const std::optional<ScriptSymbol>& symbol)
    {
        // The order decides what the user reads: a symbol is renamed even if the tests below would
        // match, then comes the case without a word, then a word of the language. What is left is
        // a word the model has no symbol for.
        if (symbol) return {};
        if (!cursor.token || cursor.token->kind != SourceToken::Kind::word) return "there is no name here to rename";
        if (const auto* entries = dictionary().find(cursor.word))
            return "`" + cursor.word + "` is a word of the language (" + detailOf(*entries->front()) + "), not a name of the script";
        return "`" + cursor.word + "` is not a name the script reads or writes";
    }

    json prepareRename(const json& params)
    {
        Cursor cursor = cursorAt(params);
        const ScriptIndex& index = indexOf(params);
        std::optional<ScriptSymbol> symbol = index.symbolAt(cursor.offset);
        // prepareRename and rename ask the same function, so a place accepted by the first isn't
        // refused for that reason by the second. requestFailed marks a well-formed request that
        // can't be carried out, and its message is meant for the user.
        if (std::string refusal = renameRefusal(cursor, symbol); !refusal.empty()) throw RpcError(requestFailed, refusal);
        // The placeholder is the name as the script spells it, not the folded form held in
        // cursor.word.
        return json{{"range", rangeJson(*cursor.document, cursor.token->begin, cursor.token->end)},
                    {"placeholder", cursor.document->text().substr(cursor.token->begin, cursor.token->end - cursor.token->begin)}};
    }

    json rename(const json& params, const std::string& uri)
    {
        Cursor cursor = cursorAt(params);
        std::string newName = stringMember(params, "newName");
        const ScriptIndex& index = indexOf(params);
        std::optional<ScriptSymbol> symbol = index.symbolAt(cursor.offset);
        if (std::string refusal = renameRefusal(cursor, symbol); !refusal.empty()) throw RpcError(requestFailed, refusal);
        // The plan is either complete or refused with a reason; a refusal sends no edits, so the
        // script is never half renamed. The symbol is known to be set here, as renameRefusal gives
        // a reason whenever it isn't.
        RenamePlan plan = index.planRename(*symbol, newName);
        if (!plan.refusal.empty()) throw RpcError(requestFailed, plan.refusal);
        json edits = json::array();
        for (const Occurrence& edit : plan.edits) {
            ensureRoom();
            edits.push_back({{"range", rangeJson(*cursor.document, edit.begin, edit.end)}, {"newText", newName}});
        }
        return json{{"changes", {{uri, std::move(edits)}}}};
    }

    // ---- calls -------------------------------------------------------------

    json signatureHelp(const json& params)
    {
        const TextDocument& doc = document(params);
        std::size_t offset = offsetOf(doc, member(params, "position"));
        // The call is found from the text around the offset rather than from the model. It says
        // whether the arguments stand in brackets and which of them the cursor is in.
        std::optional<CallSite> site = callSiteAt(doc.text(), offset);
        if (!site) return nullptr;
        std::string label;
        std::vector<std::string> parameters;
        bool anyNumber = false;
        std::string documentation;
        if (const auto* entries = dictionary().find(site->callee)) {
            const ReferenceEntry* routine = nullptr;
            for (const ReferenceEntry* entry : *entries) {
                // A name can have entries of several families, and only a function or procedure
                // has a signature. A dictionary word that is neither ends the search: the script's
                // routines aren't tried for it.
                if (entry->family == SymbolFamily::function || entry->family == SymbolFamily::procedure) routine = entry;
            }
            if (!routine) return nullptr;
            // A statement calls procedures; a bracket follows a function's name.
            if (!site->parenthesised && routine->family != SymbolFamily::procedure) return nullptr;
            anyNumber = routine->arguments < 0;
            // The dictionary knows how many arguments there are but not their names, so they are
            // numbered: two give "argument 1" and "argument 2". For a negative count the loop
            // doesn't run and the single "arguments..." stands for them all.
            for (int i = 0; i < routine->arguments; ++i) parameters.push_back("argument " + std::to_string(i + 1));
            if (anyNumber) parameters.push_back("arguments...");
            label = routine->name;
            documentation = detailOf(*routine);
        } else if (const analysis::Routine* routine = indexOf(params).routineNamed(site->callee)) {
            if (!site->parenthesised && routine->kind != RoutineKind::procedure) return nullptr;
            parameters = routine->parameters;
            label = (routine->kind == RoutineKind::function ? "function " : "procedure ") + routine->name;
            documentation = "defined in this script";
        } else {
            return nullptr;
        }
        const bool bracketed = site->parenthesised;
        // A call in brackets is shown with them, while a procedure call without brackets gets a
        // space before its first argument, or nothing if it takes none.
        label += bracketed ? "(" : (parameters.empty() ? "" : " ");
        json parameterInfos = json::array();
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            if (i > 0) label += ", ";
            std::size_t begin = label.size();
            label += parameters[i];
            // A parameter is named by its begin and end within the label, so both are read off
            // while the label grows. For "function f(a, b)" they are 11 to 12 and 14 to 15. Text
            // put in front of the parameters later would shift them all.
            parameterInfos.push_back({{"label", {begin, label.size()}}});
        }
        if (bracketed) label += ")";
        std::size_t active = site->activeArgument;
        // With any number of arguments there is one entry for all of them, so it stays marked
        // however many have been typed.
        if (anyNumber) active = 0;
        json signature{{"label", label}, {"documentation", documentation}, {"parameters", std::move(parameterInfos)}};
        // Left out when the cursor is past the last parameter, as at the third argument of a
        // routine that takes two. The index is given both in the signature and in the help around
        // it, for clients that read only one of them.
        if (active < parameters.size()) signature["activeParameter"] = active;
        json help{{"signatures", json::array({std::move(signature)})}, {"activeSignature", 0}};
        if (active < parameters.size()) help["activeParameter"] = active;
        return help;
    }

    // ---- colours by meaning ------------------------------------------------

    // The last full set of tokens sent for each document, for deltas.
    struct SemanticResult {
        std::string id;
        std::vector<std::uint32_t> data;
    };
    std::map<std::string, SemanticResult> semanticResults;
    // Raised for every set that is begun and shared by all documents, so a result id isn't used
    // twice in a session, even after a document is closed and opened again.
    std::uint64_t semanticSerial = 0;

    std::vector<std::uint32_t> semanticData(const json& params)
    {
        const TextDocument& doc = document(params);
        const ScriptIndex& index = indexOf(params);
        const std::string& text = doc.text();
        // The model's names by place: what each script name means.
        std::unordered_map<std::size_t, const analysis::NameUse*> names;
        names.reserve(index.model().names.size());
        for (const analysis::NameUse& use : index.model().names) {
            // The model can list one place more than once. The first use is kept unless a later
            // one is not a plain read, so a name that is both read and assigned at the same spot
            // is coloured as modified.
            auto [it, added] = names.try_emplace(use.at.offset, &use);
            if (!added && use.role != analysis::NameRole::read) it->second = &use;
        }
        std::unordered_map<std::string, std::uint32_t> routineKinds;
        // Only whether a name is present matters; the number stored with it isn't looked at.
        for (std::size_t i = 1; i < index.model().routines.size(); ++i) routineKinds.emplace(index.model().routines[i].name, 1);
        std::vector<std::uint32_t> data;
        Position last;
        auto emit = [&](std::size_t begin, std::size_t end, std::uint32_t type, std::uint32_t modifiers) {
            ensureRoom();
            // A token ends at its line's end: tokens never span lines.
            for (std::size_t i = begin; i < end; ++i) {
                // A token that runs over several lines is coloured up to the end of its first
                // line.
                if (lexical::isLineEnd(static_cast<std::uint8_t>(text[i]))) {
                    end = i;
                    break;
                }
            }
            // An empty token is dropped before `last` is moved, so the next token is still
            // measured from the one that was really sent.
            if (end <= begin) return;
            Position at = doc.positionOf(begin, encoding);
            Position to = doc.positionOf(end, encoding);
            data.push_back(at.line - last.line);
            data.push_back(at.line == last.line ? at.character - last.character : at.character);
            data.push_back(to.character - at.character);
            data.push_back(type);
            data.push_back(modifiers);
            last = at;
        };
        using Kind = SourceToken::Kind;
        for (const SourceToken& token : scanTokens(text)) {
            switch (token.kind) {
            case Kind::comment: emit(token.begin, token.end, semanticComment, 0); break;
            case Kind::string:
            case Kind::character: emit(token.begin, token.end, semanticString, 0); break;
            case Kind::number: emit(token.begin, token.end, semanticNumber, 0); break;
            case Kind::word: {
                // The model is asked before the dictionary, so a word that the script uses as a
                // name of its own takes the colour of that name.
                auto named = names.find(token.begin);
                if (named != names.end()) {
                    const analysis::NameUse& use = *named->second;
                    std::uint32_t modifiers = use.isGlobal ? modifierGlobal : 0;
                    if (use.role == analysis::NameRole::definition || use.role == analysis::NameRole::parameter)
                        modifiers |= modifierDeclaration;
                    if (use.role == analysis::NameRole::write) modifiers |= modifierModification;
                    std::uint32_t type = semanticVariable;
                    // Only a global name can mean a routine; a local of the same name stays a
                    // variable. A local whose slot is among the routine's first ones is a
                    // parameter, as in completion.
                    if (use.isGlobal && routineKinds.count(use.name) != 0) type = semanticFunction;
                    else if (!use.isGlobal && use.routine < index.model().routines.size() &&
                             use.slot < index.model().routines[use.routine].parameters.size())
                        type = semanticParameter;
                    emit(token.begin, token.end, type, modifiers);
                    break;
                }
                const auto* entries = dictionary().find(foldCase(std::string_view(text).substr(token.begin, token.end - token.begin)));
                // A word known neither to the model nor to the dictionary gets no token and keeps
                // the client's plain colour.
                if (!entries) break;
                // The first entry alone decides the colour, while hover shows them all.
                const ReferenceEntry& entry = *entries->front();
                switch (entry.family) {
                case SymbolFamily::keyword: emit(token.begin, token.end, semanticKeyword, 0); break;
                case SymbolFamily::operatorSymbol: emit(token.begin, token.end, semanticOperator, 0); break;
                case SymbolFamily::function:
                case SymbolFamily::procedure: emit(token.begin, token.end, semanticFunction, modifierDefaultLibrary); break;
                case SymbolFamily::constant:
                    emit(token.begin, token.end, semanticEnumMember, modifierDefaultLibrary | modifierReadonly);
                    break;
                }
                break;
            }
            case Kind::punctuation:
            case Kind::continuation: break;
            }
        }
        return data;
    }

    json semanticTokensFull(const json& params)
    {
        std::string uri = stringMember(member(params, "textDocument"), "uri");
        SemanticResult result{std::to_string(++semanticSerial), semanticData(params)};
        json answer{{"resultId", result.id}, {"data", result.data}};
        // Stored once the answer has been built. If anything above throws, the set the client
        // still holds remains the one to compare with.
        semanticResults[uri] = std::move(result);
        return answer;
    }

    json semanticTokensDelta(const json& params)
    {
        std::string uri = stringMember(member(params, "textDocument"), "uri");
        std::string previous = stringMember(params, "previousResultId");
        SemanticResult result{std::to_string(++semanticSerial), semanticData(params)};
        auto known = semanticResults.find(uri);
        json answer;
        // The difference only makes sense against the very set the client holds. The protocol
        // allows a full set as the answer to a delta request, so a client with an old id recovers
        // in one step.
        if (known == semanticResults.end() || known->second.id != previous) {
            // Not the set the client holds: the full set.
            answer = json{{"resultId", result.id}, {"data", result.data}};
        } else {
            // One edit: what lies between the common start and the common end.
            const std::vector<std::uint32_t>& before = known->second.data;
            const std::vector<std::uint32_t>& after = result.data;
            std::size_t start = 0;
            while (start < before.size() && start < after.size() && before[start] == after[start]) ++start;
            std::size_t tail = 0;
            // The common end is counted only within what the common start has left, so the two
            // can't overlap. With 5,5 before and 5,5,5 after, start is 2 and tail must stay 0; an
            // unbounded count would reach 2 and make deleteCount wrap below zero.
            while (tail < before.size() - start && tail < after.size() - start &&
                   before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
                ++tail;
            json edits = json::array();
            // If both sets are equal, start reaches both sizes and the list of edits stays empty.
            // The client then keeps its numbers and only takes over the new result id.
            if (start != before.size() || start != after.size()) {
                json inserted(std::vector<std::uint32_t>(after.begin() + static_cast<std::ptrdiff_t>(start),
                                                         after.end() - static_cast<std::ptrdiff_t>(tail)));
                // Start and count are in single numbers, not tokens, so an edit may begin in the
                // middle of a token's five. In the example above it is start 2, deleteCount 0 and
                // the data 5.
                edits.push_back({{"start", start}, {"deleteCount", before.size() - start - tail}, {"data", std::move(inserted)}});
            }
            answer = json{{"resultId", result.id}, {"edits", std::move(edits)}};
        }
        // This must come last: `before` refers to the set that is replaced here.
        semanticResults[uri] = std::move(result);
        return answer;
    }

    // ---- quick fixes ---------------------------------------------------------

    json codeAction(const json& params, const std::string& uri)
    {
        const TextDocument& doc = document(params);
        const json& context = member(params, "context");
        const json& diagnostics = member(context, "diagnostics");
        if (!diagnostics.is_array()) throw RpcError(invalidParams, "'diagnostics' must be an array");
        auto only = context.find("only");
        if (only != context.end() && only->is_array()) {
            bool wanted = false;
            // Matches the kind "quickfix" exactly. A list without it, even an empty one, gets an
            // empty answer.
            for (const json& kind : *only) wanted = wanted || isString(kind, "quickfix");
            if (!wanted) return json::array();
        }
        json actions = json::array();
        for (const json& diagnostic : diagnostics) {
            ensureRoom();
            auto code = diagnostic.find("code");
            auto message = diagnostic.find("message");
            // A fix is chosen by code and message, so a diagnostic that lacks either as a string
            // is passed over and the others are still served. find gives end() for a value that
            // isn't an object, which covers that case too.
            if (code == diagnostic.end() || !code->is_string() || message == diagnostic.end() || !message->is_string())
                continue;
            const json& range = member(diagnostic, "range");
            // A missing or impossible range, unlike a missing code, fails the whole request with
            // invalidParams.
            std::size_t begin = offsetOf(doc, member(range, "start"));
            std::size_t end = offsetOf(doc, member(range, "end"));
            // The model is made at the first diagnostic that gets this far and comes from the
            // cache for the rest. Begin and end are offsets in the current text.
            std::optional<QuickFix> fix = quickFixFor(indexOf(params), code->get_ref<const std::string&>(),
                                                      message->get_ref<const std::string&>(), begin, end);
            if (!fix) continue;
            json edits = json::array();
            for (const TextEdit& edit : fix->edits)
                edits.push_back({{"range", rangeJson(doc, edit.begin, edit.end)}, {"newText", edit.text}});
            // The diagnostic goes back as it came, so the client can tell which one the action
            // settles.
            actions.push_back({{"title", fix->title},
                               {"kind", "quickfix"},
                               {"diagnostics", json::array({diagnostic})},
                               {"isPreferred", true},
                               {"edit", {{"changes", {{uri, std::move(edits)}}}}}});
        }
        return actions;
    }

    // ---- dispatch --------------------------------------------------------

    json request(const std::string& method, const json& params)
    {
        if (method == "initialize") {
            // A second initialize is refused, so the position encoding can't change while the
            // client is using it.
            if (phase != Phase::starting) throw RpcError(invalidRequest, "initialize was already received");
            return initialize(params);
        }
        // These tests stand ahead of the dispatch, so no handler below runs before initialize or
        // after shutdown.
        if (phase == Phase::starting) throw RpcError(serverNotInitialized, "initialize must come first");
        if (phase == Phase::shutDown) throw RpcError(invalidRequest, "the server is shutting down");
        if (method == "shutdown") {
            phase = Phase::shutDown;
            return nullptr;
        }
        if (method == "textDocument/hover") return hover(params);
        if (method == "textDocument/completion") return completion(params);
        if (method == "textDocument/documentSymbol") return documentSymbol(params);
        if (method == "textDocument/definition")
            return definition(params, stringMember(member(params, "textDocument"), "uri"));
        if (method == "textDocument/references")
            return references(params, stringMember(member(params, "textDocument"), "uri"));
        if (method == "textDocument/documentHighlight") return documentHighlight(params);
        if (method == "textDocument/prepareRename") return prepareRename(params);
        if (method == "textDocument/rename") return rename(params, stringMember(member(params, "textDocument"), "uri"));
        if (method == "textDocument/signatureHelp") return signatureHelp(params);
        if (method == "textDocument/semanticTokens/full") return semanticTokensFull(params);
        if (method == "textDocument/semanticTokens/full/delta") return semanticTokensDelta(params);
        if (method == "textDocument/codeAction")
            return codeAction(params, stringMember(member(params, "textDocument"), "uri"));
        // The protocol expects an answer to every request, so an unknown one gets an error, where
        // an unknown notification is ignored.
        throw RpcError(methodNotFound, "unknown method " + method);
    }

    void notification(const std::string& method, const json& params)
    {
        // Accepted in every phase; a client may leave without shutdown, and exitCode then reports
        // 1. The flag is only set here, and runLanguageServer stops once this message is done.
        if (method == "exit") {
            exit = true;
            return;
        }
        if (method == "$/cancelRequest") {
            // Its request was served (or cancelled) before it; forget the id
            // so that a later request that reuses it is served.
            if (params.is_object() && params.contains("id")) cancelled.erase(params["id"].dump());
            return;
        }
        // Before initialize and after shutdown, notifications are dropped.
        if (phase != Phase::running) return;
        if (method == "textDocument/didOpen") didOpen(params);
        else if (method == "textDocument/didChange") didChange(params);
        else if (method == "textDocument/didClose") didClose(params);
        // initialized, $/cancelRequest (requests still queued are answered as
        // cancelled; see noteQueued),
        // once), $/setTrace and every unknown notification: nothing to do.
    }

    // Serves one message. A failure to allocate anywhere in it answers the
    // request with an internal error (or logs a dropped notification); the
    // session goes on.
    void handle(std::string_view body) noexcept
    {
        // Nothing may leave this function, since it is noexcept. Ordinary errors are already
        // answered in handleMessage; what arrives here is a lack of memory or a failure while
        // sending an answer.
        try {
            handleMessage(body);
        } catch (const std::bad_alloc&) {
            // The id is searched in the raw body because parsing may be the very step that failed.
            // The view points into the temporary scanner, which lives until the end of this
            // statement, so the call has to stay in one expression.
            answerOutOfMemory(scanRequestId(body).text());
        } catch (...) {
            answerOutOfMemory(scanRequestId(body).text(), false);
        }
    }

    void handleMessage(std::string_view body)
    {
        if (nestsTooDeep(body)) {
            respondError(nullptr, invalidRequest,
                         "the message nests deeper than " + std::to_string(maxNesting) + " levels");
            return;
        }
        // With exceptions switched off, bad JSON gives a discarded value instead of a throw. This
        // runs before the try block below, where a parse error would count as bad parameters.
        json message = json::parse(body, nullptr, false);
        if (message.is_discarded()) {
            respondError(nullptr, parseError, "the message is not valid JSON");
            return;
        }
        // find further down needs an object. The id is null in these early answers because none
        // has been read yet, as JSON-RPC prescribes.
        if (!message.is_object()) {
            respondError(nullptr, invalidRequest,
                         message.is_array() ? "batches are not supported" : "a message must be a JSON object");
            return;
        }
        json id = nullptr;
        bool isRequest = message.contains("id");
        if (isRequest) {
            id = message["id"];
            // A number with a fraction is refused, as are objects and booleans. null is let
            // through and treated as the id of a request.
            if (!id.is_string() && !id.is_number_integer() && !id.is_null()) {
                respondError(nullptr, invalidRequest, "'id' must be a string or an integer");
                return;
            }
        }
        auto method = message.find("method");
        if (method == message.end()) {
            // A response to a request of the server's (it sends none) is
            // ignored; anything else is no message at all.
            if (isRequest && (message.contains("result") || message.contains("error"))) return;
            // id is still null if the message had none, so this answer goes out even for something
            // that might have been meant as a notification.
            respondError(id, invalidRequest, "a message must have a 'method'");
            return;
        }
        auto version = message.find("jsonrpc");
        if (version == message.end() || !isString(*version, "2.0") || !method->is_string()) {
            respondError(id, invalidRequest, "not a JSON-RPC 2.0 request");
            return;
        }
        // A missing params becomes null. Handlers that need members then fail in member with a
        // clear error, and those that need none, such as shutdown, still work.
        json params = message.contains("params") ? message["params"] : json(nullptr);
        const std::string name = method->get<std::string>();
        if (!params.is_null() && !params.is_object() && !params.is_array()) {
            // A notification can't be answered, so one with params of the wrong kind is dropped.
            if (isRequest) respondError(id, invalidRequest, "'params' must be an object or an array");
            return;
        }
        if (isRequest && !cancelled.empty()) {
            // Both sides compare the JSON text, so the number 7 and the string "7" are different
            // ids. noteQueued stores them in the same form.
            auto found = cancelled.find(id.dump());
            if (found != cancelled.end()) {
                // A cancellation counts once; a later request with the same id is served.
                cancelled.erase(found);
                respondError(id, requestCancelled, "the request was cancelled before it was served");
                return;
            }
        }
        try {
            // The handler finishes before respond is called, so a failure in it leads to one error
            // response and no partial result.
            if (isRequest) respond(id, request(name, params));
            else notification(name, params);
        } catch (const RpcError& error) {
            // The order of the handlers matters: RpcError and bad_alloc are both std::exception,
            // and the general handler at the end would otherwise take them and answer with the
            // wrong code, or try to allocate when it can't.
            if (isRequest) respondError(id, error.code, error.what());
            else logError(name + ": " + error.what());
        } catch (const json::exception& error) {
            // An exception of the json library here usually means a value of another type than the
            // handler reads, so the parameters are blamed.
            if (isRequest) respondError(id, invalidParams, error.what());
            else logError(name + ": " + error.what());
        } catch (const std::bad_alloc&) {
            throw; // answered without allocating, by handle
        } catch (const std::exception& error) {
            if (isRequest) respondError(id, internalError, error.what());
            else logError(name + ": " + error.what());
        }
    }
};

LanguageServer::LanguageServer(Send send, std::unique_ptr<DiagnosticsProvider> diagnostics)
    : state_(std::make_unique<State>())
{
    state_->send = std::move(send);
    state_->diagnostics = std::move(diagnostics);
    // Reserved now, while there is memory, because answerOutOfMemory may not allocate when it is
    // needed.
    state_->spare.reserve(State::spareBytes);
}

// Defined here because the unique_ptr needs the complete State to destroy it.
LanguageServer::~LanguageServer() = default;

void LanguageServer::handle(std::string_view body) { state_->handle(body); }

void LanguageServer::handleFramingError(std::string_view problem)
{
    // The message text is put together inside the try, so that a lack of memory for it also ends
    // in the fixed log message.
    try {
        state_->respondError(nullptr, parseError, "cannot read the message: " + std::string(problem));
    } catch (...) {
        state_->answerOutOfMemory({});
    }
}

void LanguageServer::handleOutOfMemory(std::string_view idText) { state_->answerOutOfMemory(idText); }

void LanguageServer::noteQueued(std::string_view body)
{
    // The search costs little and spares ordinary messages a second parse. It may match the words
    // inside a document's text, so the method is checked properly below.
    if (body.find("$/cancelRequest") == std::string_view::npos || nestsTooDeep(body)) return;
    try {
        json message = json::parse(body, nullptr, false);
        // This also covers bad JSON, as a discarded value isn't an object. Such a body gets its
        // error later, when it is served.
        if (!message.is_object() || message.contains("id")) return;
        auto method = message.find("method");
        auto params = message.find("params");
        if (method == message.end() || !isString(*method, "$/cancelRequest") || params == message.end() ||
            !params->is_object())
            return;
        auto id = params->find("id");
        // dump gives the same text that handleMessage looks for. If the request was already
        // served, the entry stays until the cancel message itself is handled and erases it.
        if (id != params->end() && (id->is_string() || id->is_number_integer())) state_->cancelled.insert(id->dump());
    } catch (...) {
        // Not noted: the request is served as usual.
    }
}

void LanguageServer::deferDiagnostics(bool defer) { state_->deferDiagnostics = defer; }

void LanguageServer::publishDeferredDiagnostics() { state_->publishChanged(); }

bool LanguageServer::exitRequested() const { return state_->exit; }

// The protocol asks for 0 if shutdown came before the end and 1 if not. The end of the input
// without exit is judged in the same way.
int LanguageServer::exitCode() const { return state_->phase == State::Phase::shutDown ? 0 : 1; }

int runLanguageServer(std::streambuf& input, std::streambuf& output, std::size_t reserveBytes)
{
    // Room for finishing the message being served when memory runs out.
    MemoryReserve reserve(reserveBytes);
    MessageReader reader(input);
    // The server writes through this one function, and writeMessage allocates nothing, so an
    // answer from the spare buffer gets out even with no memory left.
    LanguageServer server([&](const std::string& body) { writeMessage(output, body); });
    // A compile takes long on a large script: while more messages wait (an
    // editor sends one change per keystroke), only the text they leave is
    // diagnosed.
    server.deferDiagnostics(true);
    // Everything that has arrived is read before any of it is served, so that
    // a $/cancelRequest finds the requests queued ahead of it (up to
    // maxQueued messages or maxQueuedBytes of them at a time).
    constexpr std::size_t maxQueued = 64;
    // Checked after a message has been added, so the last one may go beyond it: with 15 MiB
    // queued, one more body of any accepted size is still read.
    constexpr std::size_t maxQueuedBytes = 16u << 20;
    std::vector<FramedMessage> queue;
    // A round stops at 64 messages, so push_back doesn't outgrow this room, and clear keeps it for
    // the next round.
    queue.reserve(maxQueued); // read ahead without allocating
    for (;;) {
        queue.clear();
        std::size_t queuedBytes = 0;
        // The first read waits for a message. Further ones are read only if in_avail reports
        // input, so requests already in the queue don't wait for the client to write more.
        do {
            // A message is served only with the reserve in hand; while memory
            // is too short to take it back, requests are answered with an
            // internal error and notifications are dropped (and logged),
            // unread.
            queue.push_back(reader.next(reserve.replenish()));
            queuedBytes += queue.back().body.size();
        } while (queue.back().status != FramedMessage::Status::endOfInput && input.in_avail() > 0 &&
                 queue.size() < maxQueued && queuedBytes < maxQueuedBytes);
        // A pass of its own, ahead of the serving. With request 7 and its cancellation both
        // queued, 7 is noted here and then answered as cancelled; in a single pass it would have
        // been served before the cancellation was seen.
        for (const FramedMessage& message : queue) {
            if (message.status == FramedMessage::Status::message) server.noteQueued(message.body);
        }
        for (const FramedMessage& message : queue) {
            switch (message.status) {
            // Reading stops at the end of input, so this is the last entry and all messages before
            // it have been served. Diagnostics still waiting are not published.
            case FramedMessage::Status::endOfInput: return server.exitCode();
            case FramedMessage::Status::malformed: server.handleFramingError(message.problem); break;
            case FramedMessage::Status::message: server.handle(message.body); break;
            // The body was skipped while reading, but the scanner kept the id, so the request
            // still gets its error response.
            case FramedMessage::Status::outOfMemory: server.handleOutOfMemory(message.id.text()); break;
            }
            // Tested after each message, so whatever is queued behind exit is not served.
            if (server.exitRequested()) return server.exitCode();
        }
        // Published only when nothing more is waiting and the reserve is back in hand, since
        // diagnosing a script takes memory. Otherwise the changed documents stay listed for a
        // later round.
        if (input.in_avail() <= 0 && reserve.replenish()) server.publishDeferredDiagnostics();
    }
}

} // namespace tarvex::ls
