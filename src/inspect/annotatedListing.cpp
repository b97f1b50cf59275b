/*
 * Lists a compiled image with the script's lines, names and constant texts laid over its
 * disassembly. The entry point compiles the script afresh with a recorder attached and compares
 * the result byte for byte with the given image, since the recorded code offsets fit only
 * identical code; on a mismatch the image is dumped plain. On a match, routines are paired with
 * what the recorder heard, and an annotator made for each pair is passed to the dumper, whose
 * callbacks supply the extra text. Those callbacks advance one shared cursor over the heard lines,
 * so they have to come in ascending code order.
 */
#include "inspect/annotatedListing.h"

#include "compiler/compileObserver.h"
#include "compiler/opcodes.h"
#include "driver/compile.h"
#include "front/lexicalRules.h"
#include "inspect/imageInspector.h"
#include "inspect/sourceMap.h"
#include "symbols/dictionary.h"
#include "symbols/symbolIds.h"

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tarvex {

namespace {

// ---- source text ----------------------------------------------------------------------

bool isBlank(char c) { return lexical::isBlank(static_cast<std::uint8_t>(c)); }

bool isNameCharacter(char c) { return lexical::isNameCharacter(static_cast<std::uint8_t>(c)); }

// The result is a view into the caller's text, not a copy. A carriage return counts as trailing
// blank here, so a line cut from CR LF text trims the same way as one from LF text.
std::string_view trimEnd(std::string_view text)
{
    while (!text.empty() && (isBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// A line continued on the next one ends in a '_' that is no part of a name.
bool continues(std::string_view line)
{
    line = trimEnd(line);
    if (line.empty() || line.back() != '_') return false;
    // A '_' alone on its line continues it, and testing the size first keeps the index size - 2
    // from wrapping. "a + _" continues, while "my_" ends in a name and does not.
    return line.size() == 1 || !isNameCharacter(line[line.size() - 2]);
}

// The script and where each of its physical lines starts: after an LF, and
// after a CR that no LF follows, as the source reader counts them.
class SourceText {
public:
    // Keeps a view of the script, so the script's bytes must outlive this object.
    explicit SourceText(std::string_view text) : text_(text)
    {
        lineStarts_.push_back(0);
        for (std::size_t i = 0; i < text_.size(); ++i) {
            // In a CR LF pair the LF alone opens the next line, so the pair counts once.
            // "a\r\nb\rc" gives the starts 0, 3 and 5. A line end at the very end of the text
            // opens a last, empty line.
            bool lonelyCarriageReturn = text_[i] == '\r' && (i + 1 == text_.size() || text_[i + 1] != '\n');
            if (text_[i] == '\n' || lonelyCarriageReturn) lineStarts_.push_back(i + 1);
        }
    }

    std::size_t size() const { return text_.size(); }

    // Physical line [number] (from 1) without its line end.
    std::string_view line(std::uint32_t number) const
    {
        if (number == 0 || number > lineStarts_.size()) return {};
        std::size_t start = lineStarts_[number - 1];
        // The byte before the next start is the LF or lone CR that ended this line, so subtracting
        // 1 drops it; the CR of a CR LF pair is still there and trimLineEnd takes it off. The last
        // line has no such byte and runs to the end of the text.
        std::size_t end = number < lineStarts_.size() ? lineStarts_[number] - 1 : text_.size();
        return trimLineEnd(text_.substr(start, end - start));
    }

    std::uint32_t lineCount() const { return static_cast<std::uint32_t>(lineStarts_.size()); }

    // The bytes from [from] up to [to], clipped to the text.
    std::string_view range(std::size_t from, std::size_t to) const
    {
        // [from] is clipped first because std::clamp needs its lower bound not above its upper
        // one. A reversed range then gives an empty view.
        from = std::min(from, text_.size());
        to = std::clamp(to, from, text_.size());
        return text_.substr(from, to - from);
    }

private:
    static std::string_view trimLineEnd(std::string_view line)
    {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

    std::string_view text_;
    std::vector<std::size_t> lineStarts_;
};

// Control characters other than tabs would upset a terminal: shown as '?'.
std::string printable(std::string_view text)
{
    // Each byte is replaced one for one, so the length stays the same. The unsigned cast below
    // keeps bytes from 0x80 up from comparing as negative, so they pass unchanged.
    std::string out(text);
    for (char& c : out)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) c = '?';
    return out;
}

// An expression's source text on one line: the blanks and line ends of a
// continued line become one blank. Long texts are cut.
std::string expressionText(std::string_view text)
{
    constexpr std::size_t longest = 60;
    std::string out;
    // A blank is only remembered here and written once a later visible character arrives. This
    // folds runs into one blank and drops those at either end: "a + _", a line end and "  b" come
    // out as "a + b".
    bool blank = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool lineEnd = c == '\r' || c == '\n';
        if (c == '_' && (i + 1 == text.size() || isBlank(text[i + 1]) || text[i + 1] == '\r' || text[i + 1] == '\n') &&
            (i == 0 || !isNameCharacter(text[i - 1]))) {
            // A continuation mark, when the rest of its line is blank.
            std::size_t j = i + 1;
            while (j < text.size() && isBlank(text[j])) ++j;
            // Only when nothing but blanks follows up to the line end is the '_' dropped;
            // otherwise it falls through and is copied like any other character.
            if (j == text.size() || text[j] == '\r' || text[j] == '\n') {
                blank = true;
                continue;
            }
        }
        if (isBlank(c) || lineEnd) {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    // Keeps 57 characters and adds three dots, so a cut text is exactly 60 long.
    if (out.size() > longest) out = out.substr(0, longest - 3) + "...";
    return printable(out);
}

// ---- reading instructions ------------------------------------------------------------

Group groupOfListed(const ListedInstruction& ins) { return groupOf(ins.bytes.at(0)); }

// The operand the bytes hold; nothing for a truncated instruction.
std::optional<std::int32_t> operandOf(const ListedInstruction& ins)
{
    // The length is compared before decoding, so the decoder is not run on fewer bytes than the
    // opcode calls for.
    if (ins.bytes.size() != instructionLength(ins.bytes.at(0))) return std::nullopt;
    return decodeOperand(ins.bytes[0], [&ins](std::size_t offset) { return ins.bytes[offset]; });
}

std::optional<std::uint16_t> jumpTarget(const ListedInstruction& ins)
{
    // The target is read from the listing's operand text, while the decoded operand is only tested
    // for being there. The fault and truncation tests come first because std::stoi throws on text
    // that is no number.
    if (!isJump(groupOfListed(ins)) || !ins.fault.empty() || !operandOf(ins)) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(ins.operand));
}

// What an instruction takes from the device's stack and puts on it.
struct StackEffect {
    int pops = 0;
    int pushes = 0;
};

// The stack effect of the instruction at [index] of [code], when it is known
// and the instruction does not end the straight run of code before it.
std::optional<StackEffect> stackEffect(const std::vector<ListedInstruction>& code, std::size_t index)
{
    const ListedInstruction& ins = code[index];
    std::optional<std::int32_t> operand = operandOf(ins);
    // An instruction that is faulty or cut short has no effect that can be relied on, which stops
    // the walk in producerOf.
    if (!operand || !ins.fault.empty()) return std::nullopt;
    switch (groupOfListed(ins)) {
    case Group::LOADL:
    case Group::LOADG:
    case Group::PUSHC:
    case Group::PUSHI: return StackEffect{0, 1};
    case Group::STOREL:
    case Group::STOREG: return StackEffect{1, 0};
    case Group::CALL:
        if (*operand < 0) return std::nullopt;
        // The operand is twice the argument count, plus 1 when the caller wants a value; the
        // callee lies below the arguments and is popped too. Operand 5 means two arguments and a
        // result: three pops, one push.
        return StackEffect{*operand / 2 + 1, *operand % 2};
    case Group::CALLB:
    case Group::CALLB2: {
        // CALLB2 stores its id less builtinHighBase, so the base is added back before ids are
        // compared.
        std::int32_t id = groupOfListed(ins) == Group::CALLB2 ? *operand + builtinHighBase : *operand;
        if (id == symbolId::indexRead) return StackEffect{2, 1};
        if (id == symbolId::indexWrite) return StackEffect{3, 0};
        if (id == symbolId::catchValue) return StackEffect{0, 1};
        // The range test comes before the id is narrowed to 16 bits for the attribute lookup;
        // without it an id out of range could wrap to another symbol's attributes.
        if (id < 0 || id >= symbolCount || id == symbolId::unnamed23) return std::nullopt;
        SymbolAttributes attributes = symbolAttributes(static_cast<std::uint16_t>(id));
        if (attributes.isOperator()) return StackEffect{attributes.isBinary() ? 2 : 1, 1};
        int pushes = attributes.returnsValue() ? 1 : 0;
        if (!attributes.hasVariableArguments()) return StackEffect{attributes.argumentCount(), pushes};
        // The argument count lies on top of the arguments, pushed right before.
        if (index == 0 || groupOfListed(code[index - 1]) != Group::PUSHI) return std::nullopt;
        std::optional<std::int32_t> count = operandOf(code[index - 1]);
        if (!count) return std::nullopt;
        // The count itself is popped along with the arguments, so a count of 3 pops four values. A
        // negative count pops just itself.
        return StackEffect{*count < 0 ? 1 : *count + 1, pushes};
    }
    default: return std::nullopt; // returns and jumps end a straight run
    }
}

// The instruction that pushed the value [depth] places below the top of the
// stack just before instruction [index], found by walking back through
// straight code (no jump lands in it); nothing when it cannot be told.
std::optional<std::size_t> producerOf(const std::vector<ListedInstruction>& code, std::size_t index, int depth,
                                      const std::set<std::uint16_t>& targets)
{
    while (index > 0) {
        // A jump landing here means the stack may have been filled along another path, so the code
        // before it proves nothing. The test runs before stepping back and so also covers the
        // instruction the search began at.
        if (targets.count(code[index].offset)) return std::nullopt;
        --index;
        std::optional<StackEffect> effect = stackEffect(code, index);
        if (!effect) return std::nullopt;
        // [depth] counts from the top as it stands after this instruction, so a depth below its
        // pushes names one of the values it put there.
        if (depth < effect->pushes) return index;
        // Restates the depth as it was before this instruction. For f(a + b) the callee is at
        // depth 1 before the call; the addition turns that into 1 - 1 + 2 = 2, the loads of b and
        // a bring it to 1 and then 0, and the load of f is the producer.
        depth = depth - effect->pushes + effect->pops;
    }
    return std::nullopt;
}

std::string plural(long n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// ---- one routine -------------------------------------------------------------------------

// Lays what was heard of one routine over its disassembly.
class SourceAnnotator : public RoutineAnnotator {
public:
    // The heard routine, the source and the statement starts are held by reference and must
    // outlive the annotator. The code is listed once here so that calls can be traced backwards
    // later.
    SourceAnnotator(const ImageInspection& inspection, std::uint16_t address, const HeardRoutine& heard,
                    const SourceText& source, const std::vector<std::size_t>& statementStarts)
        : heard_(heard), source_(source), statementStarts_(statementStarts),
          code_(listRoutine(inspection, address))
    {
        for (std::size_t i = 0; i < code_.size(); ++i) {
            indexAt_[code_[i].offset] = i;
            if (auto target = jumpTarget(code_[i])) targets_.insert(*target);
        }
        int number = 0;
        // Numbering waits until all jumps have been seen, as a backward jump can add a lower
        // target late. The set is ordered, so labels count upwards with the code address.
        for (std::uint16_t target : targets_) labels_[target] = ++number;
        if (!code_.empty()) codeEnd_ = static_cast<std::uint16_t>(code_.back().offset + code_.back().bytes.size());
        // Stores pointers into the heard constants, so that list must not change while the
        // annotator is in use. If two constants share a code offset, the later one is kept.
        for (const HeardConstant& constant : heard_.constants) constants_[constant.codeOffset] = &constant;
    }

    std::string afterHeader() override
    {
        std::string text;
        if (!heard_.slots.empty()) {
            text += "  local slots:";
            for (std::size_t i = 0; i < heard_.slots.size(); ++i)
                text += (i ? ", " : " ") + std::to_string(i) + " " + heard_.slots[i];
            text += "\n";
        }
        if (!heard_.globals.empty()) {
            text += "  globals:";
            bool first = true;
            for (const auto& [element, name] : heard_.globals) {
                text += (first ? " " : ", ") + std::to_string(element) + " " + name;
                first = false;
            }
            text += "\n";
        }
        return text;
    }

    std::string before(const ListedInstruction& ins) override { return linesUpTo(ins.offset, false); }

    // Uses the offset just past the last instruction, so a label for a jump to the end is still
    // printed, followed by source lines that no instruction brought out.
    std::string atEnd() override { return linesUpTo(codeEnd_, true); }

    std::string comment(const ListedInstruction& ins) override
    {
        std::optional<std::int32_t> operand = operandOf(ins);
        // Without a usable operand there is nothing to look up, so the listing's own note is kept.
        if (!operand || !ins.fault.empty()) return ins.note;
        switch (groupOfListed(ins)) {
        case Group::LOADG:
        case Group::STOREG: return globalName(*operand);
        case Group::LOADL:
        case Group::STOREL: return slotName(*operand);
        case Group::CALL: return callComment(ins, *operand);
        // The value goes along only for comparison with the source text and is not repeated in the
        // comment; PUSHC below does show its note.
        case Group::PUSHI: return constantComment(ins, ins.operand, false);
        case Group::PUSHC: return constantComment(ins, ins.note, true);
        default: break;
        }
        // The constructor collected targets with this same jumpTarget test, so a label exists for
        // each jump of the routine.
        if (auto target = jumpTarget(ins)) return "-> L" + std::to_string(labels_.at(*target));
        return ins.note;
    }

private:
    std::string globalName(std::int32_t element) const
    {
        auto found = heard_.globals.find(static_cast<std::uint16_t>(element));
        return found != heard_.globals.end() ? found->second : std::string();
    }

    std::string slotName(std::int32_t slot) const
    {
        // The sign is tested before the cast, which would turn a negative slot into a huge index.
        // An unknown slot gives an empty name.
        return slot >= 0 && static_cast<std::size_t>(slot) < heard_.slots.size() ? heard_.slots[slot] : std::string();
    }

    std::string callComment(const ListedInstruction& ins, std::int32_t operand) const
    {
        auto index = indexAt_.find(ins.offset);
        std::string callee;
        if (index != indexAt_.end()) {
            // The callee was pushed before its arguments, so it lies as many places below the top
            // as there are arguments.
            if (auto producer = producerOf(code_, index->second, operand / 2, targets_)) {
                const ListedInstruction& load = code_[*producer];
                // producerOf returns only instructions whose stack effect is known, and that
                // requires an operand, so this one holds a value. Callees pushed by anything but a
                // plain load stay unnamed and are shown as "call".
                std::optional<std::int32_t> element = operandOf(load);
                if (groupOfListed(load) == Group::LOADG) callee = globalName(*element);
                if (groupOfListed(load) == Group::LOADL) callee = slotName(*element);
            }
        }
        // Operand 3 on a callee named square reads "square with 1 argument, wants a value".
        std::string text = (callee.empty() ? "call" : callee) + " with " + plural(operand / 2, "argument");
        if (operand % 2 == 1) text += ", wants a value";
        return text;
    }

    // A pushed constant's source text, when it says more than the value.
    std::string constantComment(const ListedInstruction& ins, const std::string& value, bool showValue) const
    {
        auto found = constants_.find(ins.offset);
        std::string shown = showValue ? value : std::string();
        if (found == constants_.end()) return shown;
        const HeardConstant& constant = *found->second;
        std::string text = expressionText(source_.range(constant.from.offset, constant.to.offset));
        // A literal 5 written as 5 in the script adds nothing, while one written as limit gives
        // "from limit".
        if (text.empty() || text == value) return shown;
        return shown.empty() ? "from " + text : shown + " from " + text;
    }

    // The labels and source lines due before the code at [offset] (at the
    // end: all that are left).
    std::string linesUpTo(std::uint16_t offset, bool all)
    {
        std::string text;
        if (auto label = labels_.find(offset); label != labels_.end())
            text += "  L" + std::to_string(label->second) + ":\n";
        // The cursor does not go back, so a source line is printed once, before the first
        // instruction at or past its code offset. This relies on the heard lines being in
        // ascending code offset order.
        while (nextLine_ < heard_.lines.size() && (all || heard_.lines[nextLine_].codeOffset <= offset)) {
            text += sourceLines(heard_.lines[nextLine_].at);
            ++nextLine_;
        }
        return text;
    }

    // The source of the statement at [at]: its physical line (from the start
    // of the line, or from its own start when another statement before it
    // shares the line, up to the next statement on the line), and the lines
    // it continues on.
    std::string sourceLines(const SourcePoint& at) const
    {
        std::string_view line = source_.line(at.line);
        // Columns count from 1, so column 1 is the line start itself.
        std::size_t lineStart = at.offset - (at.column - 1);
        // The two searches step over entries equal to this statement's own offset, so a statement
        // recorded more than once is not taken for its own neighbour. Both need the starts sorted.
        auto next = std::upper_bound(statementStarts_.begin(), statementStarts_.end(), at.offset);
        auto previous = std::lower_bound(statementStarts_.begin(), statementStarts_.end(), at.offset);
        std::size_t from = 0;
        if (previous != statementStarts_.begin() && *(previous - 1) >= lineStart) from = at.column - 1;
        std::size_t to = line.size();
        // Take "a = 1 : b = 2" starting at offset 100, with statements at 100 and 108. The first
        // is cut at 8 and loses its trailing colon, giving "a = 1"; the second sees an earlier
        // start on its line and begins at column 9, giving "b = 2".
        bool cut = next != statementStarts_.end() && *next < lineStart + line.size();
        if (cut) to = *next - lineStart;
        // The inner minimums keep substr from throwing on a start past the line and the length
        // from wrapping below zero.
        std::string_view part = trimEnd(line.substr(std::min(from, line.size()), to - std::min(from, to)));
        if (cut && !part.empty() && part.back() == ':') part = trimEnd(part.substr(0, part.size() - 1));

        std::string text = numbered(at.line, part);
        // A cut statement ends where the next one begins, so it cannot run on to further lines.
        // The line count bound stops a script whose last line ends in a continuation mark.
        for (std::uint32_t number = at.line; !cut && continues(source_.line(number)) && number < source_.lineCount();) {
            ++number;
            text += numbered(number, source_.line(number));
        }
        return text;
    }

    static std::string numbered(std::uint32_t number, std::string_view text)
    {
        std::string digits = std::to_string(number);
        // Pads to four places so the bars line up; longer numbers are printed whole and push the
        // bar right.
        if (digits.size() < 4) digits.insert(0, 4 - digits.size(), ' ');
        return digits + " | " + printable(text) + "\n";
    }

    const HeardRoutine& heard_;
    const SourceText& source_;
    const std::vector<std::size_t>& statementStarts_;
    std::vector<ListedInstruction> code_;
    std::map<std::uint16_t, std::size_t> indexAt_;
    std::set<std::uint16_t> targets_;
    std::map<std::uint16_t, int> labels_;
    std::map<std::uint16_t, const HeardConstant*> constants_;
    std::uint16_t codeEnd_ = 1;
    // Index of the first heard line not yet printed; it moves forward only, so an annotator serves
    // a single pass over its routine.
    std::size_t nextLine_ = 0;
};

// "function square(x)", "procedure show a, b", "main program".
void printAnnotated(const ImageInspection& in, const std::vector<HeardRoutine>& heard, const SourceText& source,
                    std::ostream& out)
{
    // Starts are gathered from all routines, not just the one being printed, because statements of
    // different routines can share a physical line.
    std::vector<std::size_t> statementStarts;
    for (const HeardRoutine& routine : heard)
        for (const HeardLine& line : routine.lines) statementStarts.push_back(line.at.offset);
    std::sort(statementStarts.begin(), statementStarts.end());

    std::map<std::uint16_t, const HeardRoutine*> matched = matchRoutines(in, heard);
    // The main routine is listed first and the others keep the inspection's order. Address 0
    // stands for no routine and is skipped in the loop.
    std::vector<std::uint16_t> order{in.mainRoutine};
    for (std::uint16_t r : in.routines)
        if (r != in.mainRoutine) order.push_back(r);
    for (std::uint16_t r : order) {
        if (r == 0) continue;
        auto found = matched.find(r);
        // A routine that matches nothing heard is still listed, without title or source.
        if (found == matched.end()) {
            out << "routine @" << r << "\n" << dumpRoutine(in, r);
            continue;
        }
        SourceAnnotator annotator(in, r, *found->second, source, statementStarts);
        out << "routine @" << r << " " << routineTitle(*found->second) << "\n" << dumpRoutine(in, r, &annotator);
    }
    for (const std::string& fault : in.faults) out << "Fault: " << fault << "\n";
    if (in.valid()) out << "image is valid\n";
    else out << "image is faulty: " << in.faults.size() << " faults\n";
}

// Why the script's image is not [image]: sizes and the first byte that differs.
std::string difference(const std::vector<std::uint8_t>& compiled, const std::uint8_t* image, std::size_t size)
{
    std::size_t common = std::min(compiled.size(), size);
    // The comparison is bounded by the shorter length, so neither buffer is read past its end.
    // When one is a prefix of the other, the offset reported is that shorter length: 10 equal
    // bytes against 12 give offset 10.
    std::size_t first = std::mismatch(compiled.begin(), compiled.begin() + static_cast<std::ptrdiff_t>(common), image).first -
                        compiled.begin();
    return "it compiles to " + plural(static_cast<long>(compiled.size()), "byte") + ", the image has " +
           std::to_string(size) + "; first difference at offset " + std::to_string(first);
}

} // namespace

// Returns 0 when the script matches and the image is valid, and 2 when the script fails to
// compile, gives other bytes, or the image has faults.
int dumpAnnotatedImage(const std::uint8_t* image, std::size_t size, std::string_view script,
                       std::string_view scriptName, std::ostream& out)
{
    std::string copy(script);
    std::stringbuf buffer(copy, std::ios::in);
    std::vector<std::string> diagnostics;
    ListingRecorder recorder;
    // The recorder fills up during this call. Diagnostic lines arrive as views and are copied into
    // strings, as they are used after the callback has returned.
    CompileResult result = compileSource(
        &buffer, [&](std::string_view line) { diagnostics.emplace_back(line); }, &recorder);

    std::string note;
    if (result.status == compileFailed) {
        note = "does not compile";
        if (!diagnostics.empty()) note += " (" + diagnostics.back() + ")";
    } else if (result.image.size() != size || !std::equal(result.image.begin(), result.image.end(), image)) {
        // The sizes are compared before the bytes because std::equal reads as many bytes of
        // [image] as the compiled result has.
        note = "is not the source of this image: " + difference(result.image, image, size);
    }
    if (!note.empty()) {
        out << "Note: " << scriptName << " " << note << "; listing without source\n";
        dumpImage(image, size, false, out);
        return 2;
    }

    ImageInspection in = inspectImage(image, size);
    out << "source: " << scriptName << ", compiles to this image (" << size << " bytes)\n";
    // The temporary SourceText lasts until this whole statement ends, which covers the annotators
    // that refer to it.
    printAnnotated(in, recorder.routines, SourceText(script), out);
    return in.valid() ? 0 : 2;
}

} // namespace tarvex
