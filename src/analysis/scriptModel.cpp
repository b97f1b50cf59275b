// The tools' model of a script. The reader follows the compiler step for
// step (the same statements read at the same moments, the same line counter,
// the same checks in the same order), so that its first error, its local
// slots and its globals are the compiler's; where the compiler stops at its
// first error, the model notes the error and goes on with the next
// statement.
#include "analysis/scriptModel.h"

#include "compiler/compilerContext.h"
#include "compiler/opcodes.h"
#include "front/lexicalRules.h"
#include "support/errorCodes.h"
#include "symbols/dictionary.h"

#include <algorithm>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace tarvex::analysis {

namespace {

// ---- the lexical rules: the compiler's own --------------------------------------------

using lexical::foldCase;
using lexical::hexDigitValue;
using lexical::isBlank;
using lexical::isDigit;
using lexical::isLetter;
using lexical::isNameCharacter;

// The largest signed 32-bit value, held in 64 bits so that the next digit can be added before the
// comparison without overflow.
constexpr std::int64_t largestDecimal = 2147483647;
// Larger than prefixPriority, so an expression in which no operator was found is not taken for a
// binary one, and the first operator found replaces it as the lowest.
constexpr std::uint8_t noOperator = 255;
// An expression whose lowest priority is below this is split into operands and binary operators.
// From this value up it is read as a prefix operator, an element, a call or a single operand.
constexpr std::uint8_t prefixPriority = 10;

std::string entryText(std::uint16_t entry)
{
    BoundedBuffer<std::uint8_t> name = entryName(entry);
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) text.push_back(static_cast<char>(name[i]));
    return text;
}

// Tells whether a block ends at this token, whichever block it is. The word is not matched to its
// opener here: compileBlock stops at it, and the caller raises an error when it is not the closer
// it needs.
bool isBlockClosingWord(const Token* token)
{
    if (token == nullptr || token->kind != TokenKind::dictionary) return false;
    std::uint16_t e = token->entry;
    return e == idxElse || e == idxElseif || e == idxEnd || e == idxEndif || e == idxLoop || e == idxNext;
}

// One statement's tokens.
struct Line {
    std::vector<Token> tokens;
    // Where the reader stood when the statement ended. An error past the last token is placed
    // here, and so is a statement without tokens.
    SourcePoint end;
};

// Builds the model in one pass. lexStatement fills line_ with a statement's tokens, and the
// compile methods move position_ over them and append to model_. An error sets pending_, which
// silences further errors while the methods run on to their end; compileBlock then clears it and
// takes the next statement. Entries of model_ refer to each other by index, and an entry that is
// completed later is found again by index, because the vectors grow while expressions are read.
class ModelBuilder {
public:
    // The buffer is filled from text_ and the reader reads the buffer, so the three members must
    // stay declared in this order.
    explicit ModelBuilder(std::string_view source)
        : text_(source), buffer_(text_, std::ios::in | std::ios::binary), reader_(&buffer_)
    {
    }

    ScriptModel build();

private:
    // ---- reading statements ----
    void advance() { reader_.advance(); }
    std::uint8_t current() const { return reader_.current(); }
    void skipBlanks()
    {
        while (isBlank(current())) advance();
    }
    bool endOfLine();
    bool endOfStatement()
    {
        // A separator ends the statement but not the line, so it returns before the line-end test
        // and lineNumber_ keeps its value.
        if (current() == lexical::statementSeparator) {
            advance();
            return true;
        }
        return endOfLine();
    }
    void lexError(std::uint8_t code, const SourcePoint& at);
    std::uint8_t readCharacter();
    bool readLiteral(Token& token);
    bool readWord(Token& token);
    void lexStatement();
    void nextLine();

    // ---- tokens of the current statement ----
    const Token* tokenAt(int position) const
    {
        // A position outside the statement, negative ones included, gives null. The methods rely
        // on this when they look at the token before or after the current one, and findToken ends
        // its search by it.
        if (position < 0 || position >= static_cast<int>(line_.tokens.size())) return nullptr;
        return &line_.tokens[static_cast<std::size_t>(position)];
    }
    bool isWord(int position, std::uint16_t entry) const
    {
        const Token* t = tokenAt(position);
        return t != nullptr && t->kind == TokenKind::dictionary && t->entry == entry;
    }
    bool isIdentifier(int position) const
    {
        const Token* t = tokenAt(position);
        return t != nullptr && t->kind == TokenKind::identifier;
    }
    bool atEnd(int position) const { return tokenAt(position) == nullptr; }
    std::uint16_t symbolAt(int position) const
    {
        const Token* t = tokenAt(position);
        // keywordId stands for "no symbol": it is given for identifiers, for literals and past the
        // end of the statement, as well as for words that are plain keywords.
        return t != nullptr && t->kind == TokenKind::dictionary ? symbolIdOf(t->entry) : keywordId;
    }
    int findToken(std::uint16_t entry, int start, int step) const;

    // ---- errors ----
    bool pending() const { return pending_; }
    void raiseAt(int position, std::uint8_t code);
    void raise(std::uint8_t code) { raiseAt(position_, code); }
    void raiseHere(std::uint8_t code, const SourcePoint& at, std::string name);
    // Raises without moving position_ and without stopping the caller. Callers step on as if the
    // token were there, and the pending error mutes what follows from that.
    void expectToken(int position, std::uint16_t entry, std::uint8_t code)
    {
        if (!isWord(position, entry)) raiseAt(position, code);
    }
    void expectLineEnd(int position)
    {
        if (!atEnd(position)) raiseAt(position, errorLineEnd);
    }
    // The name at [position], or empty after raising 16.
    std::string expectIdentifier(int position)
    {
        if (!isIdentifier(position)) {
            raiseAt(position, errorIdentifier);
            return {};
        }
        return tokenAt(position)->name;
    }

    // ---- names ----
    bool parseScope(bool defaultGlobal);
    Index localSlot(const std::string& name);
    void noteGlobal(const std::string& name, const SourcePoint& at);
    void resolve(const std::string& name, int position, bool isGlobal, NameRole role, ValueKind stored = ValueKind::unknown,
                 bool catchVariable = false, bool loopVariable = false);

    // ---- expressions ----
    struct Range {
        // One past the last token of the expression.
        int end;
        std::uint8_t lowest;
        bool hasSuffix;
        bool foldable;
    };
    // The end goes in as the limit and comes out as the index one past the last token of the
    // expression. The result tells whether the expression is foldable; position_ is not moved.
    bool scanExpression(std::uint8_t level, int& end, std::uint8_t& lowest, bool& hasSuffix);
    ValueKind compileExpression(std::uint8_t level, int end);
    ValueKind compileCall(const Range& range, std::uint16_t firstId);
    void compileVariableLoad(bool defaultGlobal, bool call, std::uint16_t arguments = 0);
    // Reads a whole expression with no limit set. The scan finds the end itself: a comma, "to",
    // "downto" or "step" outside brackets, an unmatched closing bracket or the end of the
    // statement.
    ValueKind compileValue() { return compileExpression(0, noEnd); }

    // ---- statements and blocks ----
    Index beginStatement(StatementKind kind);
    void compileStatement();
    void compileBlock(Index owner);
    void compileRoutine(RoutineKind kind, Index definition);
    void compileDefinition();
    void compileReturn();
    void compileBreak();
    void compileCatch();
    void compileTarget(bool loopVariable, ValueKind& stored, std::string& name, int& namePosition, bool& isGlobal);
    void compileFor();
    void compileDo();
    void compileIf();
    void compileCallStatement();
    void compileAssignment();
    void compileLoopBody(std::uint16_t closer, std::uint8_t code);
    // An error in a keyword line of a loop or an if-chain stays recorded;
    // the model then reads the block that follows as usual.
    void settleLine() { pending_ = false; }

    Statement& statement() { return model_.statements[statement_]; }
    // Between statements there is nothing to mark, hence the test for noIndex.
    void markFailing()
    {
        if (statement_ != noIndex) model_.statements[statement_].canFail = true;
    }
    void markCall()
    {
        if (statement_ != noIndex) {
            model_.statements[statement_].calls = true;
            model_.statements[statement_].canFail = true;
        }
    }

    // Larger than any token index in practice, so the scan stops at a token or at the end of the
    // statement instead.
    static constexpr int noEnd = 0x7FFFFFFF;

    std::string text_;
    std::stringbuf buffer_;
    SourceReader reader_;
    ScriptModel model_;

    Line line_;
    // Index of the next token to read. It may run past the end of the statement, which
    // compileBlock takes as the statement being done.
    int position_ = 0;
    std::uint16_t lineNumber_ = 0;
    // A shift register of the blanks before the first seven tokens; lexStatement fills it and
    // reads it out.
    std::uint8_t spacing_ = 0;

    Index routine_ = 0;
    Index block_ = 0;
    // noIndex between statements and while a routine's header gives way to its body. Errors raised
    // then belong to no statement.
    Index statement_ = noIndex;
    // Blocks and expressions are counted apart, each against maxActiveCalls, so that deep nesting
    // in a script ends in an error and not in an exhausted stack.
    int activeBlocks_ = 0;
    int activeExpressions_ = 0;

    // An error is pending in the statement being read (the compiler's sticky
    // error code, which the model clears when it moves to the next statement).
    bool pending_ = false;
    // The last parseScope stepped over a prefix.
    bool prefixed_ = false;
    // Names already in model_.globals. Each global is listed once, at the first place it was
    // noted, and this set saves a search through the list.
    std::unordered_set<std::string> globalsSeen_;
    struct SlotIndex {
        std::unordered_map<std::string, Index> byName;
        // How many of the routine's slots have been entered in byName. Slots beyond it were
        // appended without going through localSlot.
        std::size_t indexed = 0;
    };
    // Per routine, its local slots by name (see localSlot).
    std::vector<SlotIndex> slotIndex_;
    // The variable the last expression read when it was a name alone.
    std::uint32_t operandName_ = noName;
    static constexpr std::uint32_t noName = 0xFFFFFFFF;
    // An error that later ones may follow from: a block's structure, a
    // routine's header, the nesting limit.
    bool structureBroken_ = false;
    // The lexer found a fault in the statement being read.
    bool lexFault_ = false;
};

// ---- reading statements ----------------------------------------------------------------

// The compiler's end-of-line test, on the model's reader and line counter.
bool ModelBuilder::endOfLine() { return lexical::readLineEnd(reader_, lineNumber_); }

void ModelBuilder::raiseHere(std::uint8_t code, const SourcePoint& at, std::string name)
{
    // The first error of a statement wins. Because of this line the other methods can raise and
    // carry on without testing after each step.
    if (pending_) return;
    pending_ = true;
    ModelError error;
    error.code = code;
    error.at = at;
    error.lineNumber = lineNumber_;
    error.statement = statement_;
    error.name = std::move(name);
    error.lexical = lexFault_;
    // structureBroken_ is read at this moment. A caller that raises first and sets the flag
    // afterwards, as compileLoopBody does, keeps its own error independent and marks only later
    // ones; compileExpression sets it first, so the nesting error itself is marked.
    error.independent = !structureBroken_;
    model_.errors.push_back(std::move(error));
    if (statement_ != noIndex) model_.statements[statement_].faulty = true;
}

// A fault of the lexer is told where the reader stands when it is found.
void ModelBuilder::lexError(std::uint8_t code, const SourcePoint& at)
{
    (void)at;
    lexFault_ = true;
    raiseHere(code, reader_.point(), {});
}

// One character or escape of a string or character literal.
std::uint8_t ModelBuilder::readCharacter()
{
    // Leaves the reader on the last character it used, for a plain character and an escape alike,
    // and the caller advances past it. After a fault the returned byte has no meaning, and callers
    // test pending_ before they use it.
    if (current() != lexical::escapeMark) return current();
    SourcePoint at = reader_.point();
    advance();
    const std::uint8_t letter = current();
    if (int simple = lexical::simpleEscapeValue(letter); simple >= 0) return static_cast<std::uint8_t>(simple);
    if (letter == lexical::hexEscapeLetter) {
        unsigned value = 0;
        for (int i = 0; i < lexical::hexEscapeDigits; ++i) {
            advance();
            int digit = hexDigitValue(current());
            if (digit < 0) {
                lexError(errorIllegalStringLiteral, at);
            } else {
                // The digits 4 and 1 give 4 * 16 + 1 = 65. After a bad digit the loop still reads
                // its fixed number of characters, but the error already stands.
                value = value * 16 + static_cast<unsigned>(digit);
            }
        }
        return static_cast<std::uint8_t>(value);
    }
    if (letter == lexical::decimalEscapeLetter) {
        unsigned value = 0;
        for (int i = 0; i < lexical::decimalEscapeDigits; ++i) {
            advance();
            if (isDigit(current())) {
                value = value * 10 + static_cast<unsigned>(current() - '0');
            } else {
                lexError(errorIllegalStringLiteral, at);
            }
        }
        // Tested once the digits are in, since a number of the right length can still be too large
        // for the escape.
        if (value > lexical::largestDecimalEscape) lexError(errorIllegalStringLiteral, at);
        return static_cast<std::uint8_t>(value & 0xFF);
    }
    lexError(errorIllegalStringLiteral, at);
    return 0;
}

// A literal at current(), if one starts here; false when none does.
bool ModelBuilder::readLiteral(Token& token)
{
    // The kind is set before it is known whether a literal starts here. When none does, readWord
    // sets it again, and if that fails too the token is dropped.
    token.kind = TokenKind::literal;
    std::uint8_t c = current();
    if (c == lexical::stringQuote) {
        token.literalKind = ValueKind::byteString;
        advance();
        for (;;) {
            if (current() == lexical::stringQuote) break;
            // At the real end of the input the compiler's string keeps taking
            // zero bytes until the heap is exhausted.
            if (current() == 0 && reader_.readCount() > text_.size()) {
                // A zero byte that is part of the script is ordinary string content. The end is
                // told apart by the read count, which has then gone beyond the length of the text.
                lexError(errorOutOfMemory, token.at);
                return true;
            }
            std::uint8_t byte = readCharacter();
            // True although the literal is broken: it means that a literal began here, so that
            // readWord is not tried on the rest. lexStatement finds the error by pending_.
            if (pending_) return true;
            token.bytes.push_back(static_cast<char>(byte));
            advance();
        }
        advance();
        return true;
    }
    if (c == lexical::characterQuote) {
        token.literalKind = ValueKind::integer;
        advance();
        std::uint8_t byte = readCharacter();
        if (pending_) return true;
        token.value = byte;
        advance();
        if (current() != lexical::characterQuote) lexError(errorIllegalCharacterLiteral, token.at);
        advance();
        return true;
    }
    if (c == lexical::hexadecimalPrefix) {
        token.literalKind = ValueKind::integer;
        advance();
        std::uint32_t value = 0;
        for (int digit = hexDigitValue(current()); digit >= 0; digit = hexDigitValue(current())) {
            // Unsigned arithmetic keeps the low 32 bits, so there is no range error: FFFFFFFF
            // becomes -1, and 100000005 keeps 5. A prefix with no digit after it gives 0.
            value = value * 16 + static_cast<std::uint32_t>(digit);
            advance();
        }
        token.value = static_cast<std::int32_t>(value);
        return true;
    }
    if (isDigit(c)) {
        token.literalKind = ValueKind::integer;
        std::int64_t value = 0;
        while (isDigit(current())) {
            std::int64_t next = value * 10 + (current() - '0');
            // Tested before the digit is taken. After 214748364 a 7 gives 2147483647 and passes,
            // while an 8 gives 2147483648 and is refused with the reader still on that digit.
            if (next > largestDecimal) {
                lexError(errorValueRange, token.at);
                return true;
            }
            value = next;
            advance();
        }
        token.value = static_cast<std::int32_t>(value);
        return true;
    }
    return false;
}

// A dictionary name or an identifier at current(); false when neither starts here.
bool ModelBuilder::readWord(Token& token)
{
    // Feeds case-folded characters to the matcher for as long as it takes them, then decides
    // between a dictionary name and an identifier from what was matched and the character that
    // follows.
    DictionaryMatcher matcher;
    while (matcher.feedCharacter(foldCase(current()))) advance();
    std::uint16_t accepted = matcher.accepted();
    BoundedBuffer<std::uint8_t> name = matcher.candidateName();
    bool identifier = lexical::readsAsIdentifier(name, accepted, current());
    if (identifier) {
        token.kind = TokenKind::identifier;
        // The reader has already gone past the characters the matcher took, so they are put at the
        // front of the name before the rest of the word is read.
        for (std::uint16_t i = 0; i < accepted; ++i) token.name.push_back(static_cast<char>(name[i]));
        while (isNameCharacter(foldCase(current()))) {
            token.name.push_back(static_cast<char>(foldCase(current())));
            advance();
        }
        return true;
    }
    if (accepted > 0) {
        token.kind = TokenKind::dictionary;
        token.entry = matcher.candidate();
        token.name = entryText(token.entry);
        return true;
    }
    return false;
}

// Reads one statement into line_, as the compiler's lexer does. After a
// fault the rest of the physical line is skipped, so that the next
// statement starts where a fresh line does.
void ModelBuilder::lexStatement()
{
    line_.tokens.clear();
    // The set bit is a marker that moves right by one for each token, while the blank flag of the
    // newest token enters at the top. After seven shifts the marker is at bit 0 and the register
    // stays as it is. For "a = 1" it goes 0x40, 0xA0, 0xD0, and 0x68 at the end of the statement.
    spacing_ = 0x80;
    lexFault_ = false;
    std::vector<bool> blanks;
    for (;;) {
        line_.end = reader_.point();
        if (pending_) break;
        // The zero is left unread, so that nextLine and compileBlock see it too and stop there.
        // The last line is counted here because no line end follows it.
        if (current() == 0) {
            ++lineNumber_;
            break;
        }
        if ((spacing_ & 1) == 0) {
            spacing_ = static_cast<std::uint8_t>(spacing_ >> 1);
            if (isBlank(current())) spacing_ |= 0x80;
        }
        skipBlanks();
        line_.end = reader_.point();
        if (current() == lexical::commentStart) {
            Comment comment;
            comment.at = reader_.point();
            if (!line_.tokens.empty()) {
                const Token& last = line_.tokens.back();
                // True when the comment mark follows something that can be an operand: a literal,
                // an identifier or a closing bracket. After any other dictionary word it stays
                // unset.
                comment.afterOperand = last.kind != TokenKind::dictionary || last.entry == idxCloseParen ||
                                       last.entry == idxCloseBracket;
            }
            advance();
            // The character directly after the comment mark, taken before the rest of the line is
            // skipped.
            comment.next = static_cast<char>(current());
            model_.comments.push_back(comment);
            while (!endOfLine()) advance();
            break;
        }
        bool broken = false;
        while (current() == lexical::continuationMark) {
            SourcePoint at = reader_.point();
            advance();
            skipBlanks();
            // Blanks aside, a line end must follow the mark. The statement then goes on in the
            // next line, and the loop allows that line to begin with another mark.
            if (!endOfLine()) {
                lexError(errorLineBreakExpected, at);
                broken = true;
                break;
            }
            skipBlanks();
        }
        if (broken) break;
        line_.end = reader_.point();
        if (endOfStatement()) break;

        Token token;
        token.at = reader_.point();
        std::uint32_t startOffset = reader_.readCount();
        if (!readLiteral(token)) {
            if (!readWord(token)) {
                lexError(errorIllegalSymbol, token.at);
                break;
            }
        }
        if (pending_) break;
        // A string that runs over line ends may be one whose closing quote
        // is missing: what the model reads after it is no longer sure.
        if (token.literalKind == ValueKind::byteString &&
            token.bytes.find_first_of("\r\n") != std::string::npos) {
            structureBroken_ = true;
        }
        // Counted in characters read, so it covers quotes, escapes and prefixes as they stand in
        // the script and can differ from the length of the value.
        token.length = reader_.readCount() - startOffset;
        line_.tokens.push_back(std::move(token));
    }
    while ((spacing_ & 1) == 0) spacing_ = static_cast<std::uint8_t>(spacing_ >> 1);
    // The loop above has moved the marker down to bit 0, so token i has its flag at bit i + 1. For
    // "a = 1" the register ends as 0x0D: no blank before "a", one before "=" and one before "1".
    // Tokens from the eighth on get no flag.
    for (std::size_t i = 0; i < line_.tokens.size() && i < 7; ++i) {
        line_.tokens[i].blankBefore = ((spacing_ >> (i + 1)) & 1) != 0;
    }
    if (lexFault_) {
        // The compiler stops here; the model skips to the next line end.
        while (current() != 0 && current() != '\n' && current() != '\r') advance();
        endOfLine();
    }
}

// Moves to the next statement that has tokens, passing over blank lines and comment lines. It also
// comes back without usable tokens at the end of the input, and with an error pending after a
// lexer fault, so callers must allow for both.
void ModelBuilder::nextLine()
{
    do {
        position_ = 0;
        lexStatement();
    } while (line_.tokens.empty() && current() != 0 && !pending_);
}

// Finds [entry] outside brackets, walking in the direction of [step], or gives -1. Depth changes
// before the comparison, so a backward search that starts on a closing bracket finds its own
// opener. In f ( a ) ( b ) the search for "(" from the last token gives 4, the start of the last
// list, and not 1.
int ModelBuilder::findToken(std::uint16_t entry, int start, int step) const
{
    int depth = 0;
    for (int i = start;; i += step) {
        const Token* t = tokenAt(i);
        if (t == nullptr) return -1;
        if (t->kind == TokenKind::dictionary) {
            if (t->entry == idxOpenParen || t->entry == idxOpenBracket) ++depth;
            if (t->entry == idxCloseParen || t->entry == idxCloseBracket) --depth;
            if (t->entry == entry && depth == 0) return i;
        }
    }
}

void ModelBuilder::raiseAt(int position, std::uint8_t code)
{
    const Token* t = tokenAt(position);
    if (t != nullptr) {
        // A literal has no name to tell, so its error carries an empty one.
        raiseHere(code, t->at, t->kind == TokenKind::literal ? std::string() : t->name);
    } else {
        raiseHere(code, line_.end, {});
    }
}

// ---- names ------------------------------------------------------------------------------

bool ModelBuilder::parseScope(bool defaultGlobal)
{
    // Decides whether the name that follows is global and steps over a prefix. In the main program
    // names are global and a prefix is an error. In a routine a plain x is local and "global x" is
    // not, while with defaultGlobal, used for callees, a plain f is global and "local f" is not.
    // Any other dictionary word in this place is raised as a wrong prefix and stepped over as
    // well.
    const Token* t = tokenAt(position_);
    bool top = model_.routines[routine_].kind == RoutineKind::mainProgram;
    prefixed_ = false;
    if (t == nullptr || t->kind != TokenKind::dictionary) return top || defaultGlobal;
    prefixed_ = true;
    bool isGlobal;
    bool prefix = t->entry == idxLocal || t->entry == idxGlobal;
    if (top) {
        raise(errorIllegalPrefix);
        isGlobal = true;
    } else if (defaultGlobal) {
        isGlobal = t->entry != idxLocal;
        if (!prefix) raise(errorIllegalPrefix);
    } else {
        isGlobal = t->entry == idxGlobal;
        if (!prefix) raise(errorIllegalPrefix);
    }
    ++position_;
    return isGlobal;
}

// Gives the slot of a local and adds one at the first mention, whether that is a read or a write.
// Slot numbers thus follow the order in which names are resolved: with parameters a and b, the
// first other local gets slot 2. Changing the order in which a statement's parts are read changes
// the numbers.
Index ModelBuilder::localSlot(const std::string& name)
{
    std::vector<std::string>& slots = model_.routines[routine_].slots;
    // The slots by name, the first of each name (a routine may hold
    // thousands of locals): slots added since the last look-up (the
    // parameters) are indexed on the way.
    if (slotIndex_.size() <= routine_) slotIndex_.resize(routine_ + 1);
    SlotIndex& index = slotIndex_[routine_];
    for (; index.indexed < slots.size(); ++index.indexed)
        index.byName.emplace(slots[index.indexed], static_cast<Index>(index.indexed));
    auto found = index.byName.find(name);
    if (found != index.byName.end()) return found->second;
    slots.push_back(name);
    index.byName.emplace(name, static_cast<Index>(slots.size() - 1));
    index.indexed = slots.size();
    return static_cast<Index>(slots.size() - 1);
}

void ModelBuilder::noteGlobal(const std::string& name, const SourcePoint& at)
{
    if (globalsSeen_.insert(name).second) model_.globals.push_back({name, at});
}

void ModelBuilder::resolve(const std::string& name, int position, bool isGlobal, NameRole role, ValueKind stored,
                           bool catchVariable, bool loopVariable)
{
    // An empty name means that expectIdentifier has already raised. No use is added then, which is
    // why callers compare the size of model_.names before they index it.
    if (name.empty()) return;
    const Token* t = tokenAt(position);
    NameUse use;
    use.name = name;
    if (t != nullptr) {
        use.at = t->at;
        use.length = t->length;
    }
    use.routine = routine_;
    use.statement = statement_;
    use.isGlobal = isGlobal;
    use.role = role;
    use.stored = stored;
    use.catchVariable = catchVariable;
    use.loopVariable = loopVariable;
    // Left by the last parseScope, so resolve has to come before another name is parsed.
    use.prefixed = prefixed_;
    if (isGlobal) {
        // The compiler notes a global only while no error is pending.
        if (!pending_) noteGlobal(name, use.at);
    } else {
        // A local gets its slot even while an error is pending, unlike a global, which is noted
        // only without one.
        use.slot = localSlot(name);
    }
    model_.names.push_back(std::move(use));
}

// ["local" | "global"] name: a load, or the callee of a call.
void ModelBuilder::compileVariableLoad(bool defaultGlobal, bool call, std::uint16_t arguments)
{
    bool isGlobal = parseScope(defaultGlobal);
    int namePosition = position_;
    std::string name = expectIdentifier(position_);
    ++position_;
    resolve(name, namePosition, isGlobal, call ? NameRole::call : NameRole::read);
    (void)arguments;
}

// ---- expressions ------------------------------------------------------------------------

// The compiler's scan of an expression range (see scanExpression in the
// compiler): its end, the lowest binary precedence at depth 0, whether a
// bracket opens after the first token, and whether it folds.
bool ModelBuilder::scanExpression(std::uint8_t level, int& end, std::uint8_t& lowest, bool& hasSuffix)
{
    // Looks ahead without moving position_ and tracks bracket depth, so that operators and
    // separators inside brackets don't end or split the expression.
    const int start = position_;
    int depth = 0;
    bool foldable = true;
    bool expectOperand = true;
    lowest = noOperator;
    hasSuffix = false;
    int i = start;
    for (; i < end; ++i) {
        const Token* t = tokenAt(i);
        if (t == nullptr) break;
        int delta = 0;
        bool dictionary = t->kind == TokenKind::dictionary;
        if (dictionary && (t->entry == idxOpenParen || t->entry == idxOpenBracket)) delta = 1;
        if (dictionary && (t->entry == idxCloseParen || t->entry == idxCloseBracket)) delta = -1;
        int previous = depth;
        depth += delta;
        // A bracket that opens at the first token only groups: (a) has no suffix, while f(a) and
        // (a)(b) do.
        if (previous == 0 && depth == 1 && i > start) hasSuffix = true;
        // A closing bracket without an opener in this range belongs to the caller, which steps
        // over it.
        if (depth < 0) break;
        std::uint16_t id = keywordId;
        if (dictionary) {
            if (depth == 0 && (t->entry == idxComma || t->entry == idxTo || t->entry == idxDownto || t->entry == idxStep)) {
                break;
            }
            id = symbolIdOf(t->entry);
            if (id != keywordId) {
                SymbolAttributes attributes = symbolAttributes(id);
                if (attributes.isOperator() && depth == 0) {
                    if (attributes.isBinary() && expectOperand) {
                        if (!attributes.hasPrefixForm()) {
                            raiseAt(i, errorBinaryAsUnary);
                            return true;
                        }
                        // Where an operand is expected, an operator with a prefix form is that
                        // form, and its dictionary entry is the one right after the binary entry.
                        id = symbolIdOf(static_cast<std::uint16_t>(t->entry + 1));
                        attributes = symbolAttributes(id);
                    }
                    std::uint8_t priority = attributes.operatorPriority();
                    // Stops at an operator that binds no tighter than [level]. Reading operands at
                    // the level of the lowest operator therefore splits a chain at each operator
                    // of that level: where "*" has the higher priority, a + b * c becomes the
                    // operands a and b * c.
                    if (level >= priority) break;
                    if (priority < lowest) lowest = priority;
                }
                if (!attributes.isFoldable()) foldable = false;
            }
        }
        if (t->kind == TokenKind::identifier) foldable = false;
        if (dictionary && t->entry == idxOpenParen && i > start) {
            const Token* before = tokenAt(i - 1);
            if (before->kind == TokenKind::literal ||
                (before->kind == TokenKind::dictionary &&
                 (before->entry == idxCloseParen || before->entry == idxCloseBracket))) {
                // A bracket after a literal or a closing bracket is a call on that value, which
                // can't be worked out in advance.
                foldable = false;
            }
        }
        expectOperand = dictionary;
        // The name of a built-in is an operand by itself, so an operator after it is a binary one,
        // unlike after other dictionary words.
        if (depth == 0 && id != keywordId && !symbolAttributes(id).isOperator()) expectOperand = false;
        if (i == 0) expectOperand = true;
        if (delta == -1) expectOperand = false;
    }
    end = i;
    return foldable;
}

// Reads one expression range as the compiler compiles it; gives its kind
// where the text tells it.
ValueKind ModelBuilder::compileExpression(std::uint8_t level, int end)
{
    // Cleared first, so that an early return does not leave the name of an earlier expression for
    // the caller.
    operandName_ = noName;
    if (activeExpressions_ >= maxActiveCalls) {
        structureBroken_ = true;
        raise(errorOutOfMemory);
        return ValueKind::unknown;
    }
    ++activeExpressions_;
    // Lowers the count on each way out, the early returns after an error included.
    struct Leave {
        int& count;
        ~Leave() { --count; }
    } leave{activeExpressions_};

    std::uint8_t lowest = noOperator;
    bool hasSuffix = false;
    bool foldable = scanExpression(level, end, lowest, hasSuffix);
    if (position_ == end) raise(errorMalformed);
    // Must come before the tokens are looked at: with no error pending the range holds at least
    // one token, so first and last are not null.
    if (pending_) return ValueKind::unknown;

    const Token* first = tokenAt(position_);
    const Token* last = tokenAt(end - 1);
    std::uint16_t firstId = first->kind == TokenKind::dictionary ? symbolIdOf(first->entry) : keywordId;
    SymbolAttributes firstAttributes(firstId != keywordId ? attributeByte(firstId) : 0);
    Range range{end, lowest, hasSuffix, foldable};
    ValueKind kind = ValueKind::unknown;
    // The variable the expression reads when it is a name alone (or in brackets).
    std::uint32_t name = noName;

    if (lowest < prefixPriority) {
        // operand {op operand}
        std::uint16_t op = keywordId;
        std::vector<Operand> operands;
        std::vector<int> operators;
        for (;;) {
            Operand operand;
            // Read at the lowest priority found, the operand ends just before the next operator of
            // that priority, or at the end of the range.
            operand.kind = compileExpression(lowest, noEnd);
            operand.name = operandName_;
            operands.push_back(operand);
            if (position_ >= end || pending_) break;
            int opPosition = position_;
            op = symbolAt(position_);
            operators.push_back(opPosition);
            ++position_;
            if (op == keywordId) raiseAt(opPosition, errorBinaryExpected);
        }
        // The operators of one level apply left to right. Arithmetic,
        // shifts, comparisons and logic on numbers give numbers; "+" of two
        // byte strings joins them; comparisons give numbers.
        if (!pending_) {
            // Folds from the left and records an operation for each step, with the result so far
            // as its left operand. Two byte strings and an integer joined by "+" give a byte
            // string first, and then a result of no known kind.
            Operand acc = operands.front();
            for (std::size_t i = 0; i < operators.size() && i + 1 < operands.size(); ++i) {
                const Token* t = tokenAt(operators[i]);
                Operation operation;
                operation.at = t->at;
                operation.symbol = symbolIdOf(t->entry);
                operation.text = t->name;
                operation.left = acc;
                operation.right = operands[i + 1];
                operation.statement = statement_;
                model_.operations.push_back(operation);
                ValueKind a = acc.kind;
                ValueKind b = operands[i + 1].kind;
                Operand result;
                bool comparison = operation.symbol >= 4 && operation.symbol <= 9;
                if (comparison || (a == ValueKind::integer && b == ValueKind::integer)) {
                    result.kind = ValueKind::integer;
                } else if (operation.symbol == 0 && a == ValueKind::byteString && b == ValueKind::byteString) {
                    result.kind = ValueKind::byteString;
                }
                acc = result;
            }
            kind = acc.kind;
        }
        // An operation on constants is left unmarked; one that involves a variable or a call may
        // fail when the script runs.
        if (!foldable) markFailing();
    } else if (firstId != keywordId && firstAttributes.isOperator()) {
        std::uint16_t at = static_cast<std::uint16_t>(position_);
        if (firstAttributes.isBinary() && !firstAttributes.hasPrefixForm()) {
            raiseAt(at, errorUnaryExpected);
            return ValueKind::unknown;
        }
        ++position_;
        // Binary operators outside brackets were handled above, so what follows the prefix
        // operator, up to the end of the range, is its operand.
        ValueKind operand = compileExpression(0, end);
        if (operand == ValueKind::integer) kind = ValueKind::integer;
        if (!foldable) markFailing();
    } else if (last->kind == TokenKind::dictionary && last->entry == idxCloseBracket) {
        // The opener of the last bracket pair splits the range: in a[i][j] the container is a[i]
        // and the index is j. The container is read before the index, which settles the order of
        // new slots.
        int open = findToken(idxOpenBracket, end - 1, -1);
        if (open < 0) {
            raise(errorMalformed);
            return ValueKind::unknown;
        }
        compileExpression(0, open);
        ++position_;
        compileExpression(0, end - 1);
        ++position_;
        if (!foldable) markFailing();
    } else if (hasSuffix) {
        kind = compileCall(range, firstId);
    } else if (end == position_ + 1 && firstId != keywordId) {
        // A built-in name without an argument list.
        Call call;
        call.routine = routine_;
        call.statement = statement_;
        call.at = first->at;
        call.length = first->length;
        call.callee = first->name;
        call.builtin = true;
        call.symbol = firstId;
        call.inExpression = true;
        call.bare = true;
        model_.calls.push_back(std::move(call));
        if (!foldable) markCall();
        ++position_;
    } else if (first->kind == TokenKind::literal) {
        kind = first->literalKind;
        ++position_;
    } else if (last->kind == TokenKind::identifier) {
        std::size_t before = model_.names.size();
        compileVariableLoad(false, false);
        // A use was added, so its index identifies the variable the expression reads.
        if (model_.names.size() == before + 1) name = static_cast<std::uint32_t>(before);
    } else {
        // Steps over the opening bracket and reads the inside without a limit, as the unmatched
        // closing bracket ends the scan; then steps over that one. The name is passed on, so (x)
        // still counts as the variable x.
        ++position_;
        kind = compileExpression(0, noEnd);
        name = operandName_;
        ++position_;
    }

    // Whichever form was read has to end exactly where the scan said it would; tokens left over or
    // overrun make the expression malformed.
    if (position_ != end) raise(errorMalformed);
    // Set last, because reading the inner expressions has overwritten it.
    operandName_ = pending_ ? noName : name;
    return pending_ ? ValueKind::unknown : kind;
}

// callee "(" args ")": a built-in whose name stands before the "(", a plain
// name (a global routine), or any other expression as the callee.
ValueKind ModelBuilder::compileCall(const Range& range, std::uint16_t firstId)
{
    // The last bracket pair is the argument list of this call and what stands before it is the
    // callee. In f(a)(b) the callee is the range f(a), which compileExpression reads as a call of
    // its own.
    int open = findToken(idxOpenParen, range.end - 1, -1);
    if (open < 0) {
        raise(errorMalformed);
        return ValueKind::unknown;
    }
    const int start = position_;
    const Token* first = tokenAt(position_);
    bool builtin = open == position_ + 1 && firstId != keywordId;
    Call call;
    call.routine = routine_;
    call.statement = statement_;
    call.at = first->at;
    call.length = first->length;
    call.inExpression = true;
    // The callee's use, if one is added, lands at this index, which lets its name and place be
    // copied into the call afterwards.
    std::size_t nameIndex = model_.names.size();
    if (!builtin && open != position_ + 1) {
        compileExpression(0, open);
        // A prefixed name before the "(" calls that name.
        if (model_.names.size() == nameIndex + 1 && open - 2 == start && isIdentifier(open - 1) &&
            (isWord(start, idxLocal) || isWord(start, idxGlobal))) {
            // compileExpression has recorded the name as a read; for "local f(x)" or "global f(x)"
            // it is turned into a call.
            model_.names[nameIndex].role = NameRole::call;
            call.callee = model_.names[nameIndex].name;
            call.isGlobal = model_.names[nameIndex].isGlobal;
            call.at = model_.names[nameIndex].at;
            call.length = model_.names[nameIndex].length;
        }
    } else if (builtin) {
        call.builtin = true;
        call.symbol = firstId;
        call.callee = first->name;
        ++position_;
    } else {
        compileVariableLoad(true, true);
        if (model_.names.size() > nameIndex) {
            call.callee = model_.names[nameIndex].name;
            call.isGlobal = model_.names[nameIndex].isGlobal;
        }
    }

    ++position_;
    std::uint16_t count = 0;
    if (!isWord(position_, idxCloseParen)) {
        for (;;) {
            ++count;
            compileExpression(0, noEnd);
            if (isWord(position_, idxCloseParen) || atEnd(position_) || pending_) break;
            ++position_;
        }
    }
    ++position_;

    call.arguments = count;
    if (builtin) {
        SymbolAttributes attributes = symbolAttributes(firstId);
        if (!attributes.hasVariableArguments() && count != attributes.argumentCount()) {
            // The token before the bracket is the built-in's name, so the error points at that and
            // not at the arguments.
            raiseAt(open - 1, errorArgumentCount);
        }
    }
    // A built-in on constant arguments can be worked out in advance and does not mark the
    // statement; a call of a routine does.
    bool fallible = !builtin || !range.foldable;
    // The builders and dim make arrays.
    bool makesArray = builtin && (call.callee == "char" || call.callee == "int" || call.callee == "long" ||
                                  call.callee == "vari" || call.callee == "dim");
    // Added after the arguments have been read, so inner calls stand before outer ones: f(g(x))
    // records g and then f. Code that looks for a certain call has to go by its place.
    model_.calls.push_back(std::move(call));
    if (fallible) markCall();
    return makesArray ? ValueKind::array : ValueKind::unknown;
}

// ---- statements -------------------------------------------------------------------------

Index ModelBuilder::beginStatement(StatementKind kind)
{
    // Adds a statement to the model and to the current block and gives its index. The kind is
    // settled by the caller before the parts are read, so a statement with an error is in the
    // model too.
    Statement s;
    s.kind = kind;
    s.routine = routine_;
    s.block = block_;
    s.at = line_.tokens.empty() ? line_.end : line_.tokens.front().at;
    s.lineNumber = lineNumber_;
    model_.statements.push_back(s);
    auto index = static_cast<Index>(model_.statements.size() - 1);
    model_.blocks[block_].statements.push_back(index);
    return index;
}

// Statements until a line begins with a block-closing word or the input
// ends. After an error the model goes on with the next statement.
void ModelBuilder::compileBlock(Index owner)
{
    // Refuses to nest deeper before it adds a block, so the owner gets no block for the refused
    // level.
    if (activeBlocks_ >= maxActiveCalls) {
        structureBroken_ = true;
        raise(errorOutOfMemory);
        return;
    }
    ++activeBlocks_;
    Block block;
    block.routine = routine_;
    block.owner = owner;
    model_.blocks.push_back(block);
    const Index saved = block_;
    block_ = static_cast<Index>(model_.blocks.size() - 1);
    // A block without an owner is the body of its routine; the blocks of loops and if-chains name
    // the statement they belong to.
    if (owner == noIndex) model_.routines[routine_].body = block_;
    const Index savedStatement = statement_;

    for (;;) {
        if (pending_) {
            // The compiler stops at its first error; the model drops the rest
            // of the statement and goes on with the next one.
            pending_ = false;
            // Tokens left over from the faulty statement are dropped, so that the test below
            // fetches a new one. A line already used up needs no clearing.
            if (!atEnd(position_)) {
                line_.tokens.clear();
                position_ = 0;
            }
        }
        if (atEnd(position_)) {
            if (current() == 0) break;
            nextLine();
        }
        // A fault of the lexer in the new statement: it was skipped.
        if (pending_) continue;
        // The closing word stays unread at position_, and the caller checks that it is the right
        // one.
        if (isBlockClosingWord(tokenAt(position_))) break;
        if (position_ == 0) statement_ = noIndex;
        compileStatement();
    }
    // The statement that owns the block goes on after it, for example with the condition after
    // "until".
    statement_ = savedStatement;
    block_ = saved;
    --activeBlocks_;
}

// Picks the reader for a statement from its first token. Words with a form of their own are
// handled in the switch; the rest is a call or an assignment, told apart by the blank after the
// first name.
void ModelBuilder::compileStatement()
{
    const Token* first = tokenAt(0);
    if (first == nullptr) return;
    const bool main = model_.routines[routine_].kind == RoutineKind::mainProgram;
    const bool fresh = statement_ == noIndex || position_ == 0;
    auto begin = [&](StatementKind kind) {
        if (fresh) statement_ = beginStatement(kind);
    };
    if (first->kind == TokenKind::dictionary) {
        // Definitions are taken in the main program only, so routines do not nest.
        if (main && (first->entry == idxProcedure || first->entry == idxFunction)) {
            begin(StatementKind::definition);
            compileDefinition();
            return;
        }
        switch (first->entry) {
        case idxReturn: begin(StatementKind::returnStatement); compileReturn(); return;
        case idxBreak: begin(StatementKind::breakStatement); compileBreak(); return;
        case idxCatch: begin(StatementKind::catchPoint); compileCatch(); return;
        case idxFor: begin(StatementKind::forLoop); compileFor(); return;
        case idxDo: begin(StatementKind::doLoop); compileDo(); return;
        case idxIf: begin(StatementKind::ifChain); compileIf(); return;
        default: break;
        }
    }
    int p = isWord(0, idxLocal) ? 1 : 0;
    const Token* name = tokenAt(p);
    const Token* next = tokenAt(p + 1);
    bool blankBeforeNext = next != nullptr && p + 1 < 7 && next->blankBefore;
    bool builtinName = name != nullptr && name->kind == TokenKind::dictionary && symbolIdOf(name->entry) != keywordId;
    // A name alone is a call, and so is a name followed by a blank and more: "f x", "f -1" and "a
    // [1] = 2" are calls. "x = 1" is an assignment because of the "=" after the blank, and "x=1"
    // and "a[1] = 2" because no blank follows the name.
    bool isCall = next == nullptr ||
                  (blankBeforeNext &&
                   ((name != nullptr && name->kind == TokenKind::identifier &&
                     !(next->kind == TokenKind::dictionary && (next->entry == idxEquals || next->entry == idxCloseBracket))) ||
                    builtinName));
    if (isCall) {
        begin(builtinName ? StatementKind::builtinCall : StatementKind::routineCall);
        compileCallStatement();
    } else {
        int equals = findToken(idxEquals, 0, +1);
        bool element = equals > 0 && isWord(equals - 1, idxCloseBracket);
        begin(element ? StatementKind::elementAssignment : StatementKind::assignment);
        compileAssignment();
    }
}

void ModelBuilder::compileReturn()
{
    position_ = 1;
    // In a procedure a value after "return" is raised as a line-end error. In a function or the
    // main program the value is required, and its absence makes the expression malformed.
    if (model_.routines[routine_].kind == RoutineKind::procedure) {
        // RET 0
    } else {
        compileValue();
    }
    expectLineEnd(position_);
}

void ModelBuilder::compileBreak()
{
    position_ = 1;
    expectLineEnd(position_);
}

void ModelBuilder::compileCatch()
{
    position_ = 1;
    bool isGlobal = parseScope(false);
    int namePosition = position_;
    std::string name = expectIdentifier(position_);
    ++position_;
    // The catch variable counts as written here, with a kind that the text does not tell.
    resolve(name, namePosition, isGlobal, NameRole::write, ValueKind::unknown, true);
    expectLineEnd(position_);
}

// ["local" | "global"] name "=": the target of an assignment or a "for" loop.
void ModelBuilder::compileTarget(bool loopVariable, ValueKind& stored, std::string& name, int& namePosition,
                                 bool& isGlobal)
{
    (void)loopVariable;
    (void)stored;
    // Reads the target but leaves the use to the caller, which must call resolve next, while
    // prefixed_ still belongs to this name. As "=" is checked first, a global whose "=" is missing
    // is not noted as one.
    isGlobal = parseScope(false);
    namePosition = position_;
    name = expectIdentifier(position_);
    ++position_;
    expectToken(position_, idxEquals, errorEqualsExpected);
    ++position_;
}

// Finishes the loop's first line, reads its block and checks the closing word. Afterwards
// position_ is just past that word and statement_ is the loop again, so the caller can read what
// follows the closer on the same line.
void ModelBuilder::compileLoopBody(std::uint16_t closer, std::uint8_t code)
{
    expectLineEnd(position_);
    const Index owner = statement_;
    settleLine();
    nextLine();
    compileBlock(owner);
    statement_ = owner;
    if (!isWord(position_, closer)) {
        // Raised before the flag is set, so a missing closer is reported as an independent error
        // and those after it are not.
        raiseAt(position_, code);
        structureBroken_ = true;
    }
    ++position_;
}

// "for" v "=" a ("to" | "downto") b ["step" s], block, "next". The compiler
// names the variable, then reads a, then the step, then the limit.
void ModelBuilder::compileFor()
{
    position_ = 1;
    ValueKind stored = ValueKind::unknown;
    std::string name;
    int namePosition = 0;
    bool isGlobal = false;
    compileTarget(true, stored, name, namePosition, isGlobal);
    // The index of the target's use, needed again below; a reference would not survive the uses
    // added in between.
    const std::size_t targetUse = model_.names.size();
    resolve(name, namePosition, isGlobal, NameRole::write, ValueKind::unknown, false, true);
    ValueKind start = compileValue();
    const Token* direction = tokenAt(position_);
    ++position_;
    if (!(direction != nullptr && direction->kind == TokenKind::dictionary &&
          (direction->entry == idxTo || direction->entry == idxDownto))) {
        raiseAt(position_ - 1, errorToOrDownto);
    }
    // In "for i = 1 to 9 step 2" the limit starts at token 5 and "step" is token 6. The step is
    // read from 7 and ends at 8, position_ goes back to 5 for the limit, and is then set to 8.
    // Variables first met in the step thus get their slots before those in the limit.
    int limitStart = position_;
    int stepAt = findToken(idxStep, position_, +1);
    // The loop reads its variable to step it and to compare it.
    if (!name.empty() && model_.names.size() > targetUse) {
        NameUse read = model_.names[targetUse];
        read.role = NameRole::read;
        read.loopVariable = true;
        model_.names.push_back(read);
    }
    int stepEnd = 0;
    if (stepAt >= 0) {
        position_ = stepAt + 1;
        compileValue();
        stepEnd = position_;
    }
    position_ = limitStart;
    compileValue();
    // The kind of the start value becomes known only after the use was recorded, so it is filled
    // in now.
    if (targetUse < model_.names.size()) model_.names[targetUse].stored = start;
    markFailing();
    if (stepAt >= 0) position_ = stepEnd;
    compileLoopBody(idxNext, errorNextExpected);
    expectLineEnd(position_);
    ++position_;
}

void ModelBuilder::compileDo()
{
    position_ = 1;
    // Both conditions are optional and independent of each other: "while" is read before the
    // block, and "until" on the line of the closing "loop".
    if (isWord(position_, idxWhile)) {
        ++position_;
        compileValue();
    }
    compileLoopBody(idxLoop, errorLoopExpected);
    if (isWord(position_, idxUntil)) {
        ++position_;
        compileValue();
    }
    expectLineEnd(position_);
}

void ModelBuilder::compileIf()
{
    // Each turn handles one branch, with [word] the keyword at position_: a condition for "if" and
    // "elseif", none for "else", and then the block. The blocks of the branches share this one
    // statement as their owner, in the order of the script.
    const Index owner = statement_;
    std::uint16_t word = idxIf;
    for (;;) {
        ++position_;
        if (word == idxElse) {
            expectLineEnd(position_);
            settleLine();
            nextLine();
            compileBlock(owner);
            statement_ = owner;
            // After "else" only "endif" can follow; another "else" or "elseif" is an error here.
            if (!isWord(position_, idxEndif)) {
                raise(errorEndifExpected);
                structureBroken_ = true;
            }
            break;
        }
        // A closing word of another construct, such as "next" or "loop", ended the block.
        // position_ has already moved, so the error points one token back.
        if (word != idxIf && word != idxElseif) {
            raiseAt(position_ - 1, errorElseExpected);
            structureBroken_ = true;
            break;
        }
        compileValue();
        expectLineEnd(position_);
        settleLine();
        nextLine();
        if (pending_) {
            // A fault of the lexer: the compiler stops here; the model
            // reads the block from the next statement on.
            pending_ = false;
            line_.tokens.clear();
            position_ = 0;
            nextLine();
        }
        compileBlock(owner);
        statement_ = owner;
        const Token* t = tokenAt(position_);
        // At the end of the input there is no token, and the error is then placed at the end of
        // the last statement read.
        if (t == nullptr || t->kind != TokenKind::dictionary) {
            raiseAt(position_, errorElseExpected);
            structureBroken_ = true;
            break;
        }
        word = t->entry;
        if (word == idxEndif) break;
    }
    ++position_;
    expectLineEnd(position_);
}

void ModelBuilder::compileCallStatement()
{
    const int targetPosition = position_;
    const Token* target = tokenAt(targetPosition);
    bool builtin = target->kind == TokenKind::dictionary && symbolIdOf(target->entry) != keywordId;
    std::uint16_t id = keywordId;
    Call call;
    call.routine = routine_;
    call.statement = statement_;
    call.at = target->at;
    call.length = target->length;
    std::size_t nameIndex = model_.names.size();
    if (!builtin) {
        compileVariableLoad(true, true);
        if (model_.names.size() > nameIndex) {
            call.callee = model_.names[nameIndex].name;
            call.isGlobal = model_.names[nameIndex].isGlobal;
            call.at = model_.names[nameIndex].at;
            call.length = model_.names[nameIndex].length;
        }
    } else {
        ++position_;
        id = symbolIdOf(target->entry);
        SymbolAttributes attributes = symbolAttributes(id);
        call.builtin = true;
        call.symbol = id;
        call.callee = target->name;
        // An operator, or a built-in that gives a value, can't stand as a statement. The method
        // returns before the arguments, so no call is recorded for it.
        if (attributes.isOperator() || attributes.returnsValue()) {
            raiseAt(targetPosition, errorSystemCall);
            return;
        }
    }
    std::uint16_t count = 0;
    if (!atEnd(position_)) {
        for (;;) {
            compileValue();
            if (pending_) return;
            ++count;
            const Token* t = tokenAt(position_);
            ++position_;
            // The statement ended after an argument. A comma at the very end is no such end: it
            // leads to one more value being read, which is then empty and malformed.
            if (t == nullptr) break;
            if (!(t->kind == TokenKind::dictionary && t->entry == idxComma)) {
                raiseAt(position_ - 1, errorCommaExpected);
                return;
            }
        }
    }
    call.arguments = count;
    if (builtin) {
        SymbolAttributes attributes = symbolAttributes(id);
        bool variable = attributes.hasVariableArguments();
        std::uint16_t expected = variable ? 0 : attributes.argumentCount();
        // The count is compared for built-ins with a fixed number of arguments. For a routine it
        // is stored in the call and not judged here.
        if (count != expected && !variable) raiseAt(targetPosition, errorArgumentCount);
    }
    model_.calls.push_back(std::move(call));
    markCall();
}

void ModelBuilder::compileAssignment()
{
    int equals = findToken(idxEquals, 0, +1);
    // The method goes on after raising: equals is then -1, and the position before it gives no
    // token, so the code falls to the plain target, where the pending error mutes the rest.
    if (equals < 0) raise(errorSyntax);
    if (isWord(equals - 1, idxCloseBracket)) {
        // The container, the index and the value are read in that order. In a[i][j] = v the opener
        // found is the second one, so the container is a[i].
        int open = findToken(idxOpenBracket, equals - 1, -1);
        if (open < 0) {
            raise(errorMalformed);
            return;
        }
        compileExpression(0, open);
        ++position_;
        compileExpression(0, equals - 1);
        // Past the closing bracket and the "=".
        position_ += 2;
        compileValue();
        markFailing();
        return;
    }
    ValueKind stored = ValueKind::unknown;
    std::string name;
    int namePosition = 0;
    bool isGlobal = false;
    compileTarget(false, stored, name, namePosition, isGlobal);
    const std::size_t targetUse = model_.names.size();
    // Recorded before the value is read, so in x = x + 1 the write stands before the read in
    // model_.names.
    resolve(name, namePosition, isGlobal, NameRole::write);
    const std::size_t callsBefore = model_.calls.size();
    const int valueStart = position_;
    ValueKind value = compileValue();
    if (targetUse < model_.names.size() && !pending_) {
        // Taken only after the value was read, as uses added by the value may have moved the
        // vector's elements.
        NameUse& use = model_.names[targetUse];
        use.stored = value;
        use.valueCalls = model_.calls.size() > callsBefore;
        // The array the value writes out whole, if it is one.
        const Token* first = tokenAt(valueStart);
        if (position_ == valueStart + 1 && first->kind == TokenKind::literal &&
            first->literalKind == ValueKind::byteString) {
            use.builder = "char";
            // The value is a string literal and nothing else: "abc" counts as a char array of 3
            // elements.
            use.elements = static_cast<std::uint32_t>(first->bytes.size());
        } else if (first != nullptr && first->kind == TokenKind::dictionary &&
                   (first->name == "char" || first->name == "int" || first->name == "long" || first->name == "vari") &&
                   isWord(valueStart + 1, idxOpenParen) && isWord(position_ - 1, idxCloseParen) &&
                   findToken(idxOpenParen, position_ - 1, -1) == valueStart + 1) {
            // The test above holds when the last ")" closes the bracket right after the builder's
            // name, so int(1, 2) passes and int(1) + int(2) does not. The call is found by its
            // place, because calls among the arguments were recorded before it.
            for (std::size_t i = callsBefore; i < model_.calls.size(); ++i) {
                if (model_.calls[i].builtin && model_.calls[i].at == first->at) {
                    use.builder = first->name;
                    use.elements = model_.calls[i].arguments;
                    break;
                }
            }
        }
    }
}

// ---- routines ---------------------------------------------------------------------------

void ModelBuilder::compileDefinition()
{
    // compileRoutine makes the new routine and its block the current ones, so the main program's
    // are kept here and put back.
    const Index savedRoutine = routine_;
    const Index savedBlock = block_;
    const Index definition = statement_;
    RoutineKind kind = isWord(0, idxProcedure) ? RoutineKind::procedure : RoutineKind::function;
    compileRoutine(kind, definition);
    routine_ = savedRoutine;
    block_ = savedBlock;
    statement_ = definition;
}

// Reads a whole routine: the header, unless it is the main program, then the body, then the
// closing "end". It adds the routine first, so that the names in the header already belong to it.
void ModelBuilder::compileRoutine(RoutineKind kind, Index definition)
{
    Routine routine;
    routine.kind = kind;
    routine.definition = definition;
    model_.routines.push_back(routine);
    routine_ = static_cast<Index>(model_.routines.size() - 1);
    const bool isMain = kind == RoutineKind::mainProgram;
    const bool isFunction = kind == RoutineKind::function;
    bool headerFault = false;
    const std::size_t errorsBefore = model_.errors.size();

    if (!isMain) {
        Routine& r = model_.routines[routine_];
        r.at = line_.tokens.empty() ? line_.end : line_.tokens.front().at;
        std::string name = expectIdentifier(1);
        position_ = 2;
        r.name = name;
        if (!name.empty()) {
            NameUse use;
            use.name = name;
            use.at = tokenAt(1)->at;
            use.length = tokenAt(1)->length;
            use.routine = routine_;
            use.statement = definition;
            use.role = NameRole::definition;
            // A routine's name is itself a global, noted under the same rule as in resolve.
            if (!pending_) noteGlobal(name, use.at);
            model_.names.push_back(std::move(use));
        }
        if (isFunction) {
            // A function needs brackets around its parameters, even when there are none; a
            // procedure lists them bare up to the end of the line.
            expectToken(position_, idxOpenParen, errorOpenParen);
            ++position_;
        }
        if (!atEnd(position_) && !isWord(position_, idxCloseParen)) {
            std::uint16_t params = 0;
            for (;;) {
                int parameterPosition = position_;
                std::string parameter = expectIdentifier(position_);
                ++position_;
                if (!parameter.empty()) {
                    model_.routines[routine_].parameters.push_back(parameter);
                    // Parameters take the first slots in the order written, before any other
                    // local. They are appended directly, and localSlot indexes them at its next
                    // look-up.
                    model_.routines[routine_].slots.push_back(parameter);
                    NameUse use;
                    use.name = parameter;
                    use.at = tokenAt(parameterPosition)->at;
                    use.length = tokenAt(parameterPosition)->length;
                    use.routine = routine_;
                    use.statement = definition;
                    use.isGlobal = false;
                    use.slot = static_cast<Index>(model_.routines[routine_].slots.size() - 1);
                    use.role = NameRole::parameter;
                    model_.names.push_back(std::move(use));
                }
                ++params;
                if (params > maxParameters) raise(errorArgumentCount);
                if ((isFunction && isWord(position_, idxCloseParen)) || atEnd(position_)) break;
                expectToken(position_, idxComma, errorCommaExpected);
                ++position_;
                // Stops at a broken list rather than reading its remaining tokens as parameters.
                if (pending_) break;
            }
        }
        if (isFunction) {
            expectToken(position_, idxCloseParen, errorCloseParen);
            ++position_;
        }
        expectLineEnd(position_);
        // Compares the number of errors because the header's checks share one pending error and
        // none of them reports back.
        headerFault = model_.errors.size() > errorsBefore;
        // A routine whose header is wrong reads its body all the same, but its
        // errors may follow from the header's.
        if (headerFault) structureBroken_ = true;
    }

    // The body's statements are the routine's own; the definition
    // statement belongs to the main program.
    statement_ = noIndex;
    // A header with an error leaves the rest of its line unread.
    if (pending_) {
        pending_ = false;
        line_.tokens.clear();
        position_ = 0;
    }
    compileBlock(noIndex);
    statement_ = noIndex;

    if (!isMain) {
        Routine& r = model_.routines[routine_];
        if (!isWord(position_, idxEnd)) {
            raiseAt(position_, errorEndExpected);
            structureBroken_ = true;
        }
        ++position_;
        expectLineEnd(position_);
        // Errors in the body don't count, since compileBlock has cleared them. What is pending
        // here is a missing "end" or text after it.
        r.complete = !headerFault && !pending_;
    } else {
        // A closing word in the main program that no block claimed ends the reading of the script.
        // It is kept so that a tool can tell where and by which word that happened.
        const Token* closer = tokenAt(position_);
        if (closer != nullptr) {
            model_.mainCloser = closer->name;
            model_.mainClosedAt = closer->at;
        }
        model_.routines[routine_].complete = true;
    }
}

// Can be used once per builder, as the model is moved out on return.
ScriptModel ModelBuilder::build()
{
    std::string header = checkHeaderLine(reader_);
    // A refused header ends the work: the model then holds this one error, with code 0, and no
    // routine at all.
    if (!header.empty()) {
        model_.headerRejected = true;
        model_.headerMessage = header;
        ModelError error;
        error.code = 0;
        error.at = reader_.point();
        error.lineNumber = 1;
        model_.errors.push_back(error);
        return std::move(model_);
    }
    // The first statement is read here and may be empty; compileBlock then fetches the next one.
    lexStatement();
    compileRoutine(RoutineKind::mainProgram, noIndex);
    model_.routines[0].at = SourcePoint{};
    // The first error stays in front, since it is the one the compiler stops at. The others are
    // put in the order of the text, which differs from the order of reading where, for instance, a
    // loop's step is read before its limit.
    std::stable_sort(model_.errors.begin() + (model_.errors.empty() ? 0 : 1), model_.errors.end(),
                     [](const ModelError& a, const ModelError& b) { return a.at.offset < b.at.offset; });
    return std::move(model_);
}

} // namespace

ScriptModel buildScriptModel(std::string_view source)
{
    ModelBuilder builder(source);
    return builder.build();
}

} // namespace tarvex::analysis
