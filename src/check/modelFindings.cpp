// The checker's findings over the model of the script. Each is told only
// where the model knows: a name that could hold a routine is never called a
// variable, a routine defined twice or also assigned is left alone, and a
// statement after a return that a catch point below may still reach is not
// called dead.
#include "check/modelFindings.h"

#include "reference/languageReference.h"

#include <algorithm>
#include <map>
#include <set>

namespace tarvex {

namespace {

using namespace analysis;

// Built by appending: GCC 12's optimiser takes the sum of a literal and a
// string for an overlapping copy and warns.
std::string quoted(std::string_view name)
{
    std::string text;
    text.reserve(name.size() + 2);
    text += '`';
    text += name;
    text += '`';
    return text;
}
std::string lineText(const SourcePoint& at) { return "line " + std::to_string(at.line); }

// Severity and code come from the rule table, so a finding cannot disagree with what the table
// lists for its id. The text is copied into the finding, which therefore does not depend on the
// caller's strings.
Finding finding(const SourcePoint& at, CheckId id, std::string message)
{
    const CheckRule& rule = checkRule(id);
    return Finding{at.line, at.column, rule.severity, std::string(rule.code), std::move(message)};
}

std::string argumentsText(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " argument" : " arguments");
}

// What the model knows about the script's names, gathered once.
struct Names {
    // Global name -> the routines defined under it.
    std::map<std::string, std::vector<Index>> routines;
    // Global name -> its writes (assignments, loops, catch points).
    std::map<std::string, std::vector<const NameUse*>> globalWrites;
    // Global name -> its reads and calls.
    std::map<std::string, std::vector<const NameUse*>> globalReads;
    // (routine, slot) -> its uses in that routine.
    std::map<std::pair<Index, Index>, std::vector<const NameUse*>> locals;
    // Every name the script writes or defines, for suggestions.
    std::vector<std::string> known;

    // One pass over the model's uses fills the tables. They hold pointers into model.names and
    // indices into model.routines, so the model must outlive this object and stay unchanged. Uses
    // keep the order of model.names, which is what the checks below mean by the first read or
    // write.
    explicit Names(const ScriptModel& model)
    {
        std::set<std::string> seen;
        // Entry 0 is the main program, which is not a routine a script can call by name, so the
        // count starts at 1.
        for (Index r = 1; r < model.routines.size(); ++r) {
            routines[model.routines[r].name].push_back(r);
        }
        for (const NameUse& use : model.names) {
            // Definitions and parameters count as writes only for the suggestion list; the maps
            // below go by the exact role.
            bool writes = use.role == NameRole::write || use.role == NameRole::definition || use.role == NameRole::parameter;
            if (writes && seen.insert(use.name).second) known.push_back(use.name);
            // The branch for locals below takes a use whatever its role, so a definition has to be
            // dropped before it; otherwise one not marked global would pass for a use of a local.
            if (use.role == NameRole::definition) continue;
            if (use.isGlobal) {
                if (use.role == NameRole::write) globalWrites[use.name].push_back(&use);
                if (use.role == NameRole::read || use.role == NameRole::call) globalReads[use.name].push_back(&use);
            } else {
                // The key is the slot, not the name, so locals of the same name in two routines
                // stay apart. Parameters land here too, and readers of this map have to filter by
                // role and slot.
                locals[{use.routine, use.slot}].push_back(&use);
            }
        }
    }

    // The one routine of [name], or null when there is none, several, or the
    // name is also assigned as a variable.
    const Routine* routine(const ScriptModel& model, const std::string& name) const
    {
        auto it = routines.find(name);
        // Null does not mean that the name is unknown: a routine defined twice, or one whose name
        // is also assigned, gives null as well. A caller that needs the difference looks in
        // routines itself, as callFindings does.
        if (it == routines.end() || it->second.size() != 1 || globalWrites.count(name) != 0) return nullptr;
        return &model.routines[it->second.front()];
    }
};

// Joins the names as prose: three names give "did you mean `a`, `b` or `c`?". An empty list would
// leave a question without a name, so callers test for that first.
std::string didYouMean(const std::vector<std::string>& names)
{
    std::string text = "did you mean ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += quoted(names[i]);
    }
    return text + "?";
}

// Only functions and constants are offered, as a misspelt name that is read as a value may have
// been meant as one of these.
std::vector<std::string> referenceNames()
{
    std::vector<std::string> names;
    for (const ReferenceEntry& entry : languageReference()) {
        if (entry.family == SymbolFamily::function || entry.family == SymbolFamily::constant) names.push_back(entry.name);
    }
    return names;
}

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// a kind is added. An unknown kind falls out of the switch to the neutral wording.
const char* kindText(ValueKind kind)
{
    switch (kind) {
    case ValueKind::integer: return "a number";
    case ValueKind::byteString: return "a string";
    case ValueKind::array: return "an array";
    case ValueKind::unknown: break;
    }
    return "a value";
}

// ---- T105: calls of the wrong kind or count -------------------------------------------------

void callFindings(const ScriptModel& model, const Names& names, std::vector<Finding>& out)
{
    constexpr const char* error6 = "(device error 6, \"Bad number of arguments\")";
    for (const Call& call : model.calls) {
        // Built-ins, calls without a callee name and calls through a local are left out, since the
        // tables of routines and global writes say nothing about them.
        if (call.builtin || call.callee.empty() || !call.isGlobal) continue;
        const Routine* routine = names.routine(model, call.callee);
        if (routine != nullptr) {
            std::string name = quoted(call.callee);
            std::string where = " (" + lineText(routine->at) + ")";
            // The kind is tested before the count, and the branches exclude each other, so one
            // call gives at most one finding. A function called as a statement with too few
            // arguments is told only about its kind.
            if (routine->kind == RoutineKind::function && !call.inExpression) {
                out.push_back(finding(call.at, CheckId::callKindOrCount,
                                      name + " is a function" + where + ": called as a statement it fails on the device " +
                                          error6 + "; use its value, such as `x = " + call.callee + "(...)`"));
            } else if (routine->kind == RoutineKind::procedure && call.inExpression) {
                out.push_back(finding(call.at, CheckId::callKindOrCount,
                                      name + " is a procedure" + where + ", which gives no value: called in an expression "
                                          "it fails on the device " + error6 + "; call it as a statement, `" +
                                          call.callee + " arg, ...`"));
            } else if (call.arguments != routine->parameters.size()) {
                out.push_back(finding(call.at, CheckId::callKindOrCount,
                                      name + " takes " + argumentsText(routine->parameters.size()) + where +
                                          ", not " + std::to_string(call.arguments) + ": the call fails on the device " +
                                          error6));
            }
            continue;
        }
        // A name that is no routine and holds a number, a string or an array wherever
        // the script assigns it.
        if (names.routines.count(call.callee) != 0) continue;
        // No writes at all means that the name is simply undefined, which is not this check's
        // matter.
        auto writes = names.globalWrites.find(call.callee);
        if (writes == names.globalWrites.end()) continue;
        // A single write of unknown kind is enough to stay silent, because the value might then be
        // something callable. The known kinds need not agree: after `x = 1` and later `x = "a"`
        // the call still fails, and the message names the kind and line of the first write.
        bool plainValue = std::all_of(writes->second.begin(), writes->second.end(), [](const NameUse* use) {
            return !use->catchVariable && use->stored != ValueKind::unknown;
        });
        if (!plainValue) continue;
        const NameUse* first = writes->second.front();
        const char* kind = kindText(first->stored);
        out.push_back(finding(call.at, CheckId::callKindOrCount,
                              quoted(call.callee) + " is a variable that holds " + kind + " (assigned at " +
                                  lineText(first->at) + "), not a routine: calling it fails on the device (device error "
                                                        "7, \"Illegal function\")"));
    }
}

// ---- T110: kinds that fail on the device ----------------------------------------------------

// The kind a variable holds wherever the script assigns it, when every
// assignment tells the same one (a parameter, a catch point's variable or a
// routine's name holds what the device gives it).
ValueKind variableKind(const ScriptModel& model, const Names& names, const NameUse& read)
{
    // Both branches collect only real assignments, so the test at the end is the same for globals
    // and locals. With `n = 1` in one place and `n = "a"` in another the result is unknown,
    // because the order in which they run is not followed.
    std::vector<const NameUse*> writes;
    if (read.isGlobal) {
        if (names.routines.count(read.name) != 0) return ValueKind::unknown;
        auto it = names.globalWrites.find(read.name);
        if (it == names.globalWrites.end()) return ValueKind::unknown;
        writes = it->second;
    } else {
        // The parameters take the first slots of a routine, so a slot below their count is filled
        // by the caller and its kind cannot be told from the assignments here.
        if (read.slot < model.routines[read.routine].parameters.size()) return ValueKind::unknown;
        auto it = names.locals.find({read.routine, read.slot});
        if (it == names.locals.end()) return ValueKind::unknown;
        for (const NameUse* use : it->second) {
            if (use->role == NameRole::write) writes.push_back(use);
        }
    }
    if (writes.empty()) return ValueKind::unknown;
    ValueKind kind = writes.front()->stored;
    for (const NameUse* write : writes) {
        // The first write is compared with itself too, which matters for its catchVariable flag.
        // If all stored kinds are unknown, the loop passes and unknown is returned just the same.
        if (write->catchVariable || write->stored != kind) return ValueKind::unknown;
    }
    return kind;
}


void kindFindings(const ScriptModel& model, const Names& names, std::vector<Finding>& out)
{
    // Gives the kind of an operand and, through the second parameter, its wording for the message.
    // An operand with a known kind, or with no valid index into model.names, is described by kind
    // alone; otherwise the name's assignments decide, and the text reads such as "`n` (a number)".
    auto kindOf = [&](const Operand& operand, std::string& described) {
        if (operand.kind != ValueKind::unknown || operand.name >= model.names.size()) {
            described = kindText(operand.kind);
            return operand.kind;
        }
        const NameUse& read = model.names[operand.name];
        ValueKind kind = variableKind(model, names, read);
        described = quoted(read.name) + " (" + kindText(kind) + ")";
        return kind;
    };
    for (const Operation& operation : model.operations) {
        std::uint16_t id = operation.symbol;
        // The symbol ids are grouped by how the message words them: 6 to 9 order two values, 0
        // joins them, and the others listed compute. An id outside both groups is skipped, so a
        // new operator gives no finding until it is added here.
        bool ordering = id >= 6 && id <= 9;
        bool arithmetic = id == 0 || id == 1 || id == 3 || (id >= 20 && id <= 22) || (id >= 24 && id <= 27);
        if (!ordering && !arithmetic) continue;
        std::string left;
        std::string right;
        ValueKind a = kindOf(operation.left, left);
        ValueKind b = kindOf(operation.right, right);
        auto isArray = [](ValueKind k) { return k == ValueKind::byteString || k == ValueKind::array; };
        // Exactly one side has to be a number and the other a string or an array. An unknown kind
        // on either side makes this false, and so does a string against an array, as both count as
        // arrays here.
        bool mixed = (isArray(a) && b == ValueKind::integer) || (a == ValueKind::integer && isArray(b));
        if (!mixed) continue;
        std::string op = quoted(operation.text);
        std::string what = id == 0 ? "joins " + left + " with " + right
                           : ordering ? "orders " + left + " against " + right
                                      : "computes with " + left + " and " + right;
        std::string remedy = id == 0 ? "; make the number a string first, such as with `sprint`, or print the parts "
                                       "one by one"
                                     : "";
        out.push_back(finding(operation.at, CheckId::kindMismatch,
                              op + " " + what + ": on the device this fails (error 9, \"Type fault\")" + remedy));
    }
}

// ---- T106, T107, T108: names --------------------------------------------------------------

void nameFindings(const ScriptModel& model, const Names& names, const CheckOptions& options, std::vector<Finding>& out)
{
    // The three checks share the passes below, so they are switched off at the point of reporting
    // and not by skipping the whole function as the other checks are.
    const bool t106 = !options.isDisabled(CheckId::hiddenGlobal);
    const bool t107 = !options.isDisabled(CheckId::neverWritten);
    const bool t108 = !options.isDisabled(CheckId::neverRead);
    // Built once, on the first call, and shared by later ones, since the language reference does
    // not depend on the script.
    static const std::vector<std::string> reference = referenceNames();
    std::vector<std::string> candidates = names.known;
    candidates.insert(candidates.end(), reference.begin(), reference.end());

    // `true` and `false` are answered before the search for similar names, because the useful
    // advice is the number to write, not a name that happens to look alike.
    auto unwritten = [&](const NameUse& use) {
        std::string name = quoted(use.name);
        if (use.name == "true" || use.name == "false") {
            return name + " is no built-in name: it is a variable that nothing writes, so it reads 0; write " +
                   (use.name == "true" ? "1" : "0") + " instead";
        }
        std::string text = name + " is read but written nowhere in " +
                           (use.isGlobal ? std::string("the script") : quoted(model.routines[use.routine].name)) +
                           ", so it reads 0";
        std::vector<std::string> close = closestNames(use.name, candidates);
        if (!close.empty()) text += "; " + didYouMean(close);
        return text;
    };

    // The names the script reads anywhere.
    std::set<std::string> readSet;
    // Calls are left out on purpose of the suggestions: these names are offered for a variable
    // that is written but not read, and only a plain read could have meant it.
    for (const NameUse& use : model.names) {
        if (use.role == NameRole::read) readSet.insert(use.name);
    }
    const std::vector<std::string> readNames(readSet.begin(), readSet.end());

    // Globals.
    for (const auto& [name, reads] : names.globalReads) {
        if (names.routines.count(name) != 0 || names.globalWrites.count(name) != 0) continue;
        const NameUse* read = nullptr;
        // globalReads mixes reads and calls. Only the first plain read is reported, so a name
        // gives one finding however often it is read, and a name that is only called gives none
        // here.
        for (const NameUse* use : reads) {
            if (use->role == NameRole::read) {
                read = use;
                break;
            }
        }
        if (read != nullptr && t107) out.push_back(finding(read->at, CheckId::neverWritten, unwritten(*read)));
    }
    for (const auto& [name, writes] : names.globalWrites) {
        // A call counts as a use as well, and a name that is also a routine is ambiguous, so both
        // are left alone.
        if (names.globalReads.count(name) != 0 || names.routines.count(name) != 0) continue;
        const NameUse* write = nullptr;
        for (const NameUse* use : writes) {
            if (!use->catchVariable && write == nullptr) write = use;
        }
        // A function fails when called as a statement, so a script may need a variable just to
        // take its value. If any write holds a call, the variable is taken to serve that purpose.
        if (std::any_of(writes.begin(), writes.end(), [](const NameUse* use) { return use->valueCalls; })) continue;
        // A main-program variable that nothing reads may be kept on purpose;
        // it is told when the script reads a name a slip away from it. Names
        // of one or two characters are all a slip away from each other
        // (`c` and `i`), so they tell nothing.
        std::vector<std::string> close;
        if (name.size() >= 3) close = closestNames(name, readNames);
        // The length limit has to hold for the suggestions too: a three-letter name such as `cnt`
        // could otherwise be matched with a two-letter one.
        std::erase_if(close, [](const std::string& other) { return other.size() < 3; });
        if (write != nullptr && t108 && !close.empty()) {
            out.push_back(finding(write->at, CheckId::neverRead,
                                  quoted(name) + " is written but never read; " + didYouMean(close)));
        }
    }

    // The names the main program writes.
    std::set<std::string> mainWrites;
    // Narrower than globalWrites, which also holds writes to globals made inside routines. The
    // hidden-global message speaks of the main program's variable, so only its own writes count.
    for (const NameUse& use : model.names) {
        if (use.routine == 0 && use.isGlobal && use.role == NameRole::write) mainWrites.insert(use.name);
    }

    // Locals of each routine.
    for (const auto& [key, uses] : names.locals) {
        const Routine& routine = model.routines[key.first];
        // A parameter gets its value from the caller and may be unused for the sake of the call's
        // shape, so neither the written nor the read check applies to it.
        bool parameter = key.second < routine.parameters.size();
        if (parameter || uses.empty()) continue;
        bool written = false;
        bool read = false;
        bool explicitLocal = false;
        for (const NameUse* use : uses) {
            if (use->role == NameRole::write) written = true;
            if (use->role == NameRole::read || use->role == NameRole::call) read = true;
            if (use->prefixed) explicitLocal = true;
        }
        const std::string& name = uses.front()->name;

        // The first statement that names it: does it read the name (and not
        // as a loop's own variable)?
        Index firstStatement = uses.front()->statement;
        const NameUse* firstRead = nullptr;
        bool loop = false;
        for (const NameUse* use : uses) {
            if (use->statement != firstStatement) continue;
            if (use->loopVariable) loop = true;
            if (use->role == NameRole::read && firstRead == nullptr) firstRead = use;
        }
        bool hides = false;
        // With `count = count + 1` as the first statement in a routine, and `count` written by the
        // main program, the read sees a fresh local at 0 and the result is 1 on each call. A first
        // statement that only writes the name shows a local of the routine's own and gives no
        // finding.
        if (!explicitLocal && !loop && firstRead != nullptr && mainWrites.count(name) != 0) {
            // Set even when T106 is turned off, so that the same read does not come back as a T107
            // finding below.
            hides = true;
            if (t106) {
                out.push_back(finding(firstRead->at, CheckId::hiddenGlobal,
                                      quoted(name) + " in " + quoted(routine.name) +
                                          " is a new local that starts at 0; the main program's " + quoted(name) +
                                          " needs `global " + name + "`"));
            }
        }
        // A local that is only called sets read too, but the loop looks for a plain read and then
        // reports nothing.
        if (!written && read && !hides && t107) {
            for (const NameUse* use : uses) {
                if (use->role == NameRole::read) {
                    out.push_back(finding(use->at, CheckId::neverWritten, unwritten(*use)));
                    break;
                }
            }
        }
        bool keepsCall = std::any_of(uses.begin(), uses.end(), [](const NameUse* use) { return use->valueCalls; });
        if (written && !read && !keepsCall && t108) {
            for (const NameUse* use : uses) {
                // A catch point's variable has to be named even if nobody looks at it, so the
                // finding goes to the first ordinary assignment, and there is none if the catch
                // point is the only write.
                if (use->role == NameRole::write && !use->catchVariable) {
                    out.push_back(finding(use->at, CheckId::neverRead,
                                          quoted(name) + " in " + quoted(routine.name) + " is written but never read"));
                    break;
                }
            }
        }
    }
}

// ---- T109: '!' taken for "not" ------------------------------------------------------------

void commentFindings(const ScriptModel& model, std::vector<Finding>& out)
{
    for (const Comment& comment : model.comments) {
        // `if x != 1` is taken as `if x` followed by a comment, which is valid and so raises no
        // error. Where the same habit does lead to an error, errorHabitHint explains it instead.
        if (!comment.afterOperand || comment.next != '=') continue;
        out.push_back(finding(comment.at, CheckId::bangComment,
                              "`!` starts a comment, so this compares nothing: the rest of the line is dropped; "
                              "not-equal is `<>`"));
    }
}

// ---- T111, T112: flow ---------------------------------------------------------------------

void flowFindings(const ScriptModel& model, const CheckOptions& options, std::vector<Finding>& out)
{
    const bool t111 = !options.isDisabled(CheckId::unreachableCatch);
    const bool t112 = !options.isDisabled(CheckId::neverRuns);
    // Statements of each routine in source order (which is their code order).
    std::vector<std::vector<Index>> byRoutine(model.routines.size());
    // Walking the statements in index order keeps each list in source order, which the searches
    // for what comes before or after a catch point rely on.
    for (Index i = 0; i < model.statements.size(); ++i) byRoutine[model.statements[i].routine].push_back(i);

    if (t111) {
        for (const auto& statements : byRoutine) {
            // The first statement with a call after each position.
            std::vector<const Statement*> callAfter(statements.size() + 1, nullptr);
            // Filled from the end, so each entry either names its own statement or takes over the
            // next entry; the extra null at the end serves the last one. For a catch point, an
            // assignment and a call, entries 0 to 2 all point to the call, and the catch point at
            // 0 reads entry 1.
            for (std::size_t k = statements.size(); k-- > 0;) {
                const Statement& s = model.statements[statements[k]];
                callAfter[k] = s.calls ? &s : callAfter[k + 1];
            }
            bool failingBefore = false;
            for (std::size_t k = 0; k < statements.size(); ++k) {
                const Statement& s = model.statements[statements[k]];
                if (s.kind == StatementKind::catchPoint && !failingBefore) {
                    const Statement* call = callAfter[k + 1];
                    if (call != nullptr) {
                        out.push_back(finding(s.at, CheckId::unreachableCatch,
                                              "nothing before this catch point can fail, and after an error the device "
                                              "resumes at the first catch point after the failing instruction: the "
                                              "errors of the calls below (" + lineText(call->at) +
                                                  ") never come here; put the catch point after the code it guards"));
                    }
                }
                // Set after the test, so a catch point is judged only by the statements above it.
                // From the first statement that can fail on, later catch points of the routine
                // have something to catch and are not reported.
                if (s.canFail) failingBefore = true;
            }
        }
    }

    if (t112) {
        // The last catch point of each routine.
        std::vector<std::size_t> lastCatch(model.routines.size(), 0);
        // Index 0 is a valid statement, so lastCatch alone could not tell a catch point there from
        // a routine without one.
        std::vector<bool> hasCatch(model.routines.size(), false);
        for (Index i = 0; i < model.statements.size(); ++i) {
            const Statement& s = model.statements[i];
            if (s.kind == StatementKind::catchPoint) {
                lastCatch[s.routine] = i;
                hasCatch[s.routine] = true;
            }
        }
        for (const Block& block : model.blocks) {
            for (std::size_t k = 0; k < block.statements.size(); ++k) {
                const Statement& leave = model.statements[block.statements[k]];
                if (leave.faulty ||
                    (leave.kind != StatementKind::returnStatement && leave.kind != StatementKind::breakStatement)) {
                    continue;
                }
                // After an error the device resumes at a catch point: the code
                // from a later catch point of the routine on may still run.
                if (hasCatch[leave.routine] && lastCatch[leave.routine] > block.statements[k]) break;
                // Reports the first statement after the exit that is no definition, and only that
                // one: the rest of the block is dead for the same reason, and one finding is
                // enough for it.
                for (std::size_t j = k + 1; j < block.statements.size(); ++j) {
                    const Statement& dead = model.statements[block.statements[j]];
                    // A definition in the main program emits no code there.
                    if (dead.kind == StatementKind::definition) continue;
                    const char* word = leave.kind == StatementKind::returnStatement ? "`return`" : "`break`";
                    const char* leaves = leave.routine == 0 ? "ends the main program" : "leaves the routine";
                    if (leave.kind == StatementKind::breakStatement) {
                        // Climbs from the block of the `break` through the statements that own the
                        // blocks. For a `break` in an `if` inside a `do` loop, the first owner is
                        // the `if` and the second the loop, so the text becomes "leaves the loop".
                        // Reaching a block without an owner means there is no loop around it, and
                        // the wording for the routine or main program stays.
                        for (Index b = leave.block; b != noIndex;) {
                            Index owner = model.blocks[b].owner;
                            if (owner == noIndex) break;
                            StatementKind kind = model.statements[owner].kind;
                            if (kind == StatementKind::forLoop || kind == StatementKind::doLoop) {
                                leaves = "leaves the loop";
                                break;
                            }
                            b = model.statements[owner].block;
                        }
                    }
                    out.push_back(finding(dead.at, CheckId::neverRuns,
                                          std::string("this statement never runs: ") + word + " at " +
                                              lineText(leave.at) + " " + leaves));
                    break;
                }
                break;
            }
        }
    }
}

} // namespace

std::vector<Finding> modelFindings(const ScriptModel& model, std::string_view source, const CheckOptions& options)
{
    (void)source;
    std::vector<Finding> out;
    // The checks reason from what is absent, such as a write or a catch point, so a model with
    // errors could give false findings. They also index routines by number, with the main program
    // at 0, which an empty list would not allow.
    if (model.headerRejected || !model.errors.empty() || model.routines.empty()) return out;
    Names names(model);
    if (!options.isDisabled(CheckId::callKindOrCount)) callFindings(model, names, out);
    // This and flowFindings run in any case and test their own options, as each covers several
    // checks. Findings are added check by check, and by name within the name checks, so the result
    // is not sorted by line.
    nameFindings(model, names, options, out);
    if (!options.isDisabled(CheckId::bangComment)) commentFindings(model, out);
    if (!options.isDisabled(CheckId::kindMismatch)) kindFindings(model, names, out);
    flowFindings(model, options, out);
    return out;
}

} // namespace tarvex
