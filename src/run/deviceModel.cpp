/*
 * Turns a JSON device model into answers for the built-in calls a script makes, and holds the
 * texts of the readings the simulator can assume instead. load() parses the text, resolves each
 * name through the dictionary, and passes names under "assume" to assume() and entries under
 * "calls" to readEntry(), which has readAnswer() check each single answer. The results live in two
 * members, the assumed ids and the entries by id; assume() and load() both refuse a built-in that
 * would stand in both. After loading, next() hands out the answers call by call and advances a
 * position kept in the entry, so the order of calls matters. Failures come back as false with a
 * message that names the place in the model.
 */
#include "run/deviceModel.h"

#include "check/scriptCheck.h"
#include "eval/constants.h"
#include "run/jsonValue.h"
#include "symbols/dictionary.h"
#include "symbols/symbolIds.h"

#include <algorithm>

namespace tarvex::run {

namespace {

// The model file format this simulator reads.
constexpr std::int64_t modelVersion = 1;

// The bytes go over one to one, with no change of encoding, so a name compares equal only to text
// with the same bytes.
std::string entryText(std::uint16_t index)
{
    BoundedBuffer<std::uint8_t> name = entryName(index);
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) text += static_cast<char>(name[i]);
    return text;
}

// Built by appending: GCC 12's optimiser reports a false overlap for a
// literal + std::string.
std::string quoted(std::string_view name)
{
    std::string text = "\"";
    text.append(name).append("\"");
    return text;
}

// "; did you mean "x"?" for the dictionary names closest to [name], or "".
std::string didYouMean(std::string_view name)
{
    std::vector<std::string> names;
    // Keywords are left out because symbolOfName() skips them too; a name suggested here is
    // therefore one that the lookup would accept.
    for (std::uint16_t i = 0; i < entryCount; ++i)
        if (symbolIdOf(i) != keywordId) names.push_back(entryText(i));
    std::vector<std::string> closest = closestNames(name, names);
    if (closest.empty()) return {};
    std::string text = "; did you mean ";
    for (std::size_t i = 0; i < closest.size(); ++i) {
        // The last name is joined with "or" and those before it with commas: three names give "a",
        // "b" or "c", two give "a" or "b".
        if (i > 0) text += i + 1 == closest.size() ? " or " : ", ";
        text += quoted(closest[i]);
    }
    return text + "?";
}

// An operator counts as giving a value whether or not its returnsValue attribute is set.
bool returnsValueOf(std::uint16_t id)
{
    SymbolAttributes a = symbolAttributes(id);
    return a.isOperator() || a.returnsValue();
}

// Checks one JSON value and turns it into an answer for the built-in id; where is the path put in
// front of each message. Null and raise return from inside the switch because any call may answer
// nothing or fail. Integers and strings leave it by break and must still pass the check for a
// returned value at the end. After false the answer may be half filled, and the callers drop it.
bool readAnswer(const JsonValue& v, std::uint16_t id, const std::string& where, ModelAnswer& answer,
                std::string& error)
{
    const std::string name = symbolName(id);
    switch (v.kind) {
    case JsonValue::Kind::null: answer.kind = ModelAnswer::Kind::none; return true;
    case JsonValue::Kind::integer:
        // The range is tested on the wider JSON integer before the cast: -2147483648 and
        // 2147483647 pass, while 2147483648 is refused rather than wrapped to a negative number.
        if (v.integer < INT32_MIN || v.integer > INT32_MAX) {
            error = where + ": " + std::to_string(v.integer) + " is not a 32-bit integer";
            return false;
        }
        answer.kind = ModelAnswer::Kind::integer;
        answer.integer = static_cast<std::int32_t>(v.integer);
        break;
    case JsonValue::Kind::string:
        if (v.wide) {
            error = where + ": a byte string holds only characters U+0000 to U+00FF";
            return false;
        }
        if (v.text.size() > 0xFFFF) {
            error = where + ": a byte string of more than 65535 bytes";
            return false;
        }
        answer.kind = ModelAnswer::Kind::bytes;
        answer.bytes = v.text;
        break;
    case JsonValue::Kind::object: {
        const JsonValue* raise = v.member("raise");
        // The object must hold raise and nothing else, so {"raise": 9, "then": 0} is refused
        // instead of having its second key ignored.
        if (raise == nullptr || v.members.size() != 1) {
            error = where + ": an object answer is {\"raise\": NAME-or-NUMBER}";
            return false;
        }
        answer.kind = ModelAnswer::Kind::raise;
        if (raise->kind == JsonValue::Kind::integer) {
            // Tested before the narrowing to eight bits; 256 would otherwise be stored as 0 and
            // 265 as 9.
            if (raise->integer < 1 || raise->integer > 255) {
                error = where + ": error number " + std::to_string(raise->integer) + " is not 1 to 255";
                return false;
            }
            answer.error = static_cast<std::uint8_t>(raise->integer);
            return true;
        }
        if (raise->kind == JsonValue::Kind::string) {
            int errorId = symbolOfName(raise->text);
            // The negative test has to come first: -1 cast to 16 bits is 65535, which would be
            // looked up as if it were a symbol id.
            if (errorId < 0 || constantGroup(static_cast<std::uint16_t>(errorId)) != "error numbers") {
                error = where + ": " + quoted(raise->text) + " is no error-number constant" + didYouMean(raise->text);
                return false;
            }
            ConstantFact fact = constantFact(static_cast<std::uint16_t>(errorId));
            // Belonging to the group is not enough. The constant must also be an integer that fits
            // the same 1 to 255 range as a number written directly, since it is narrowed in the
            // same way.
            if (fact.kind != ConstantKind::integer || fact.number < 1 || fact.number > 255) {
                error = where + ": " + quoted(raise->text) + " is not an error number from 1 to 255";
                return false;
            }
            answer.error = static_cast<std::uint8_t>(fact.number);
            return true;
        }
        error = where + ": \"raise\" takes an error-number name or a number";
        return false;
    }
    default:
        error = where + ": an answer is null, an integer, a string or {\"raise\": ...}";
        return false;
    }
    // Reached by integer and string answers alone. For a built-in without a value, 5 or "abc" is
    // refused here, while null and {"raise": 5} have already been accepted.
    if (!returnsValueOf(id)) {
        error = where + ": " + quoted(name) + " returns no value, so it cannot answer one";
        return false;
    }
    return true;
}

// An entry is either a bare answer or an object with keys. An object may itself be a bare raise
// answer, which shows only when the loop meets that key.
bool readEntry(const JsonValue& v, std::uint16_t id, ModelEntry& entry, std::string& error)
{
    const std::string where = "calls." + symbolName(id);
    if (v.kind != JsonValue::Kind::object) {
        // A bare answer stands for "always".
        ModelAnswer answer;
        if (!readAnswer(v, id, where, answer, error)) return false;
        entry.always = answer;
        return true;
    }
    for (const auto& [key, value] : v.members) {
        if (key == "answers") {
            if (value.kind != JsonValue::Kind::array) {
                error = where + ".answers: a list of answers expected";
                return false;
            }
            // List order is kept, as next() gives the answers out by position. A null in the list
            // takes up a call of its own, and the index in the path points at the item that
            // failed.
            for (std::size_t i = 0; i < value.items.size(); ++i) {
                ModelAnswer answer;
                if (!readAnswer(value.items[i], id, where + ".answers[" + std::to_string(i) + "]", answer, error))
                    return false;
                entry.answers.push_back(answer);
            }
        } else if (key == "then" || key == "always") {
            ModelAnswer answer;
            if (!readAnswer(value, id, where + "." + key, answer, error)) return false;
            (key == "then" ? entry.then : entry.always) = answer;
        } else if (key == "arguments") {
            // The argument count, as --model-skeleton writes it: checked
            // against the dictionary so that a model written for another
            // call shape is refused.
            SymbolAttributes a = symbolAttributes(id);
            // A built-in with variable arguments must be described by the string "any", a fixed
            // one by its exact count; neither form stands in for the other. The value is compared
            // and then dropped, so it has no effect on the answers.
            bool variable = a.hasVariableArguments();
            bool matches = variable ? value.kind == JsonValue::Kind::string && value.text == "any"
                                    : value.kind == JsonValue::Kind::integer && value.integer == a.argumentCount();
            if (!matches) {
                error = where + ".arguments: " + quoted(symbolName(id)) + " takes " +
                        (variable ? std::string("any number of arguments (\"any\")")
                                  : std::to_string(a.argumentCount()) + " arguments");
                return false;
            }
        } else if (key == "raise") {
            ModelAnswer answer;
            // The whole object is passed on, not just the value of this key, so that readAnswer()
            // applies its rule of a single member. That also makes the early return sound: no
            // other key can be left unread, and the check on "always" below has nothing to
            // compare.
            if (!readAnswer(v, id, where, answer, error)) return false;
            entry.always = answer;
            return true;
        } else {
            error = where + ": unknown key " + quoted(key) + " (known: arguments, answers, then, always)";
            return false;
        }
    }
    // next() looks at "always" first, so answers or a "then" beside it would never be given out.
    // What counts is whether the key was given: "then": null is a set answer and clashes too,
    // whereas an empty "answers" list does not.
    if (entry.always && (!entry.answers.empty() || entry.then)) {
        error = where + ": \"always\" excludes \"answers\" and \"then\"";
        return false;
    }
    return true;
}

} // namespace

// Built once on first use, so the reference stays valid for later callers. hasAssumption()
// searches it by id, which makes an entry here enough for assume() to accept the name. The number
// must therefore be the dictionary's id for that name; nothing here compares the two.
const std::vector<Assumption>& assumptions()
{
    static const std::vector<Assumption> list = {
        {42, "print",
         "writes its arguments to standard output one after the other, with nothing between them, then a line end: an integer in "
         "decimal, a byte array as its bytes, any other value as `--globals` shows it"},
        {37, "size", "gives the element count of an array; a value that is no array raises 9 (Type fault)"},
        {28, "throw",
         "raises the error whose number its argument is (1 to 255); any other number raises 4 (Value out of range)"},
        {12, "dim",
         "`dim(kind, count)` gives a new writable array of count zero elements of the element kind (0 char, "
         "1 int, 2 long, 3 vari); another kind or a negative count raises 4 (Value out of range)"},
        {43, "sprint",
         "gives the text `print` would write for the same arguments, without the line end, as a new writable "
         "byte array"},
        {39, "isarray", "gives 1 for an array (a byte string included) and 0 for any other value"},
        {36, "append",
         "`append(array, value)` grows the writable array by one element at its end and stores value there, "
         "converted as an element write converts it; a frozen array or a value that is no array raises 9 (Type "
         "fault)"},
        {32, "push", "`push(array, value)` does what `append` does"},
        {33, "pop",
         "`pop(array)` removes the last element of the writable array and gives it; an empty array raises 8 "
         "(Illegal array index), a frozen one or a value that is no array 9 (Type fault)"},
        {34, "top",
         "`top(array)` gives the last element of the array; an empty array raises 8 (Illegal array index), a "
         "value that is no array 9 (Type fault)"},
        {35, "copy",
         "`copy(value)` gives a new writable array with the elements of the array value, of the same element "
         "kind; any other value is given back as it is"},
        {41, "same", "`same(a, b)` gives 1 when a and b are the same value (the same object, or equal small "
                     "integers 0 to 255), else 0"},
    };
    return list;
}

std::string assumptionsDocument()
{
    std::string text =
        "# Readings the simulator assumes\n"
        "\n"
        "<!-- Generated by `tarvexrun --assumptions`; the tests check that this file matches. -->\n"
        "\n"
        "The instruction set fixes the operators, the array builders, element reads and writes, calls,\n"
        "returns and catch points. It does not fix the meaning of the core built-ins below, nor of any\n"
        "device call. `tarvexrun` runs a core built-in by the reading given here only when the device\n"
        "model's `\"assume\"` list or `--assume NAME,...` names it; every call it answers so is marked\n"
        "`assumed` in the trace. Without the opt-in the call gets the default answer (nothing, or 0 when\n"
        "it returns a value), is noted, and the run exits with 1.\n"
        "\n"
        "| Built-in | ID | Reading |\n"
        "|---|---|---|\n";
    // Rows follow the order of the list. The reading goes into the table cell unescaped, so a
    // vertical bar or a line break in its text would split the row.
    for (const Assumption& a : assumptions())
        text += "| `" + std::string(a.name) + "` | " + std::to_string(a.id) + " | " + a.reading + " |\n";
    text += "\n"
            "Core built-ins without a reading yet (a model entry answers them, or they get the default):\n";
    bool first = true;
    // Kept by hand and not derived from assumptions(): a built-in that gains a reading has to be
    // taken out here, or the document would list it in both places.
    for (const char* name : {"resize", "del", "mutable", "type", "reserve"}) {
        text += first ? "`" : ", `";
        text += name;
        text += "`";
        first = false;
    }
    text += ".\n";
    return text;
}

// Scans the dictionary for an exact match and gives the id of the first one. The result is an int
// so that -1 can mean "not found" beside the full range of 16-bit ids; callers test the sign
// before they narrow it.
int symbolOfName(std::string_view name)
{
    for (std::uint16_t i = 0; i < entryCount; ++i) {
        if (symbolIdOf(i) == keywordId) continue;
        if (entryText(i) == name) return symbolIdOf(i);
    }
    return -1;
}

std::string symbolName(std::uint16_t id)
{
    // These three ids get fixed names ahead of the dictionary lookup.
    if (id == symbolId::indexRead) return "indexRead";
    if (id == symbolId::indexWrite) return "indexWrite";
    if (id == symbolId::catchValue) return "catchValue";
    std::uint16_t entry = entryOfSymbol(id);
    // An id without a dictionary entry still gets a printable name, for example "#300" for 300.
    // Such a name is for messages and does not lead back to the id through symbolOfName().
    if (entry >= entryCount) return std::string("#").append(std::to_string(id));
    return entryText(entry);
}

// Searches the constants in ascending id order, so if two share a number the one with the lower id
// names it. A code that no constant in the group has gives an empty string.
std::string errorNumberName(std::uint8_t code)
{
    for (std::uint16_t id = 0; id < symbolCount; ++id) {
        if (constantGroup(id) != "error numbers") continue;
        ConstantFact fact = constantFact(id);
        if (fact.kind == ConstantKind::integer && fact.number == code) return symbolName(id);
    }
    return {};
}

bool isSpecDefined(std::uint16_t id)
{
    if (id == symbolId::indexRead || id == symbolId::indexWrite || id == symbolId::catchValue) return true;
    // The bound is tested before the attributes are read, so an id past the symbol table yields
    // false without a lookup.
    return id < symbolCount && symbolAttributes(id).isFoldable();
}

bool hasAssumption(std::uint16_t id)
{
    const auto& list = assumptions();
    return std::any_of(list.begin(), list.end(), [id](const Assumption& a) { return a.id == id; });
}

bool DeviceModel::assume(std::string_view name, std::string& error)
{
    int id = symbolOfName(name);
    if (id < 0) {
        error = "assume: " + quoted(name) + " is no built-in" + didYouMean(name);
        return false;
    }
    if (!hasAssumption(static_cast<std::uint16_t>(id))) {
        error = "assume: the simulator has no documented reading of " + quoted(name) + " (docs/assumptions.md)";
        return false;
    }
    // Covers a model entry that was loaded before the name is assumed. load() has the opposite
    // check, so a clash is found whichever of "assume" and "calls" comes first.
    if (hasEntry(static_cast<std::uint16_t>(id))) {
        error = "assume: " + quoted(name) + " is answered by the model's calls as well; choose one";
        return false;
    }
    // Naming a built-in twice is not an error; the id is stored once.
    if (!isAssumed(static_cast<std::uint16_t>(id))) assumed_.push_back(static_cast<std::uint16_t>(id));
    return true;
}

bool DeviceModel::isAssumed(std::uint16_t id) const
{
    return std::find(assumed_.begin(), assumed_.end(), id) != assumed_.end();
}

// Stops at the first problem and leaves its message in error. Nothing is rolled back: assumptions
// and entries taken before that point stay in the object.
bool DeviceModel::load(std::string_view text, std::string& error)
{
    JsonValue root;
    if (!parseJson(text, root, error)) return false;
    if (root.kind != JsonValue::Kind::object) {
        error = "a device model is a JSON object";
        return false;
    }
    // Checked before the loop, so a wrong or absent version is reported ahead of any other
    // complaint, wherever the key stands in the object.
    const JsonValue* version = root.member("tarvexModel");
    if (version == nullptr || version->kind != JsonValue::Kind::integer || version->integer != modelVersion) {
        error = "\"tarvexModel\": 1 expected";
        return false;
    }
    for (const auto& [key, value] : root.members) {
        if (key == "tarvexModel") continue;
        if (key == "assume") {
            if (value.kind != JsonValue::Kind::array) {
                error = "assume: a list of built-in names expected";
                return false;
            }
            for (const JsonValue& item : value.items) {
                if (item.kind != JsonValue::Kind::string) {
                    error = "assume: a list of built-in names expected";
                    return false;
                }
                if (!assume(item.text, error)) return false;
            }
        } else if (key == "calls") {
            if (value.kind != JsonValue::Kind::object) {
                error = "calls: an object of built-in names expected";
                return false;
            }
            for (const auto& [name, entryValue] : value.members) {
                int id = symbolOfName(name);
                if (id < 0) {
                    error = "calls: " + quoted(name) + " is no built-in" + didYouMean(name);
                    return false;
                }
                if (isSpecDefined(static_cast<std::uint16_t>(id))) {
                    error = "calls: " + quoted(name) + " has its meaning fixed by the instruction set; a model cannot answer it";
                    return false;
                }
                if (isAssumed(static_cast<std::uint16_t>(id))) {
                    error = "calls: " + quoted(name) + " is assumed as well; choose one";
                    return false;
                }
                ModelEntry entry;
                if (!readEntry(entryValue, static_cast<std::uint16_t>(id), entry, error)) return false;
                // An entry already held for this id is replaced as a whole, its position in the
                // answers included, and not merged with the new one.
                entries_[static_cast<std::uint16_t>(id)] = std::move(entry);
            }
        } else {
            error = "unknown key " + quoted(key) + " (known: tarvexModel, assume, calls)";
            return false;
        }
    }
    return true;
}

// Gives the answer for the next call of id, or null when the model has none, which differs from an
// answer of kind none. With "answers": [1, 2] and "then": 0 the calls get 1, 2, 0, 0 and so on;
// without "then" the third call gets null. The pointer refers to the stored entry, so it must not
// be kept past a change to that entry.
const ModelAnswer* DeviceModel::next(std::uint16_t id)
{
    auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    ModelEntry& entry = it->second;
    if (entry.always) return &*entry.always;
    // The position moves on here alone and stops at the end of the list, so further calls fall
    // through to "then" however many there are.
    if (entry.used < entry.answers.size()) return &entry.answers[entry.used++];
    if (entry.then) return &*entry.then;
    return nullptr;
}

} // namespace tarvex::run
