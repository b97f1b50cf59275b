// The source-line map of an image: what the compiler told its observer while
// compiling the image's script again, per routine (names, parameters, local
// slots, the globals each element reaches, where each statement's code
// begins, the constants it computed), and which routine of the image each
// heard routine is. tarvexdump --source lays it over the disassembly;
// tarvexrun --source names routines, lines and globals with it.
#pragma once

#include "compiler/compileObserver.h"
#include "inspect/imageInspector.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarvex {

// A statement, or a line that closes a block: where it stands and where the
// code it produced begins.
struct HeardLine {
    SourcePoint at;
    std::uint16_t codeOffset = 0;
};

// A constant computed while compiling: its source range and its instruction.
struct HeardConstant {
    SourcePoint from;
    SourcePoint to;
    std::uint16_t codeOffset = 0;
};

struct HeardRoutine {
    RoutineKind kind = RoutineKind::mainProgram;
    std::string name;
    std::vector<std::string> parameters;
    // Parameters first, then the other locals: the names of the local slots.
    std::vector<std::string> slots;
    // Routine object element -> the global name whose box it holds.
    std::map<std::uint16_t, std::string> globals;
    std::vector<HeardLine> lines;
    std::vector<HeardConstant> constants;
};

// Records, per routine, what the annotations need. Definitions nest one level
// inside the main program, so the routine an event belongs to is the
// innermost one open.
class ListingRecorder : public CompileObserver {
public:
    std::vector<HeardRoutine> routines;

    void routineBegins(const RoutineEvent& event) override
    {
        HeardRoutine routine;
        routine.kind = event.kind;
        routine.name = event.name;
        routine.parameters.assign(event.parameters.begin(), event.parameters.end());
        // The header line was heard as a statement of the main program; it
        // belongs to the definition it opens.
        if (!open_.empty()) {
            std::vector<HeardLine>& outer = routines[open_.back()].lines;
            if (!outer.empty() && outer.back().at == event.at) {
                routine.lines.push_back({event.at, 0});
                outer.pop_back();
            }
        }
        open_.push_back(routines.size());
        routines.push_back(std::move(routine));
    }

    void routineEnds(const RoutineEvent& event) override
    {
        if (open_.empty()) return;
        HeardRoutine& routine = routines[open_.back()];
        routine.slots.assign(event.parameters.begin(), event.parameters.end());
        routine.slots.insert(routine.slots.end(), event.locals.begin(), event.locals.end());
        open_.pop_back();
    }

    void statementBegins(const StatementEvent& event) override
    {
        if (!open_.empty()) current().lines.push_back({event.at, event.codeOffset});
    }

    void blockCloses(const BlockCloseEvent& event) override
    {
        if (!open_.empty()) current().lines.push_back({event.at, event.codeOffset});
    }

    void globalResolved(const GlobalEvent& event) override
    {
        // A definition stores its routine into the box directly: no element.
        if (open_.empty() || event.use == GlobalUse::definition) return;
        current().globals[event.elementIndex] = event.name;
    }

    void constantEmitted(const ConstantEvent& event) override
    {
        if (!open_.empty()) current().constants.push_back({event.from, event.to, event.codeOffset});
    }

private:
    HeardRoutine& current() { return routines[open_.back()]; }

    std::vector<std::size_t> open_;
};

// "main program", "function f(a, b)" or "procedure p a, b".
std::string routineTitle(const HeardRoutine& routine);

// Which heard routine each routine of the image is: the root is the main
// program; a routine held in the box that a known routine names at some
// element is the one defined last under that name (a later definition
// replaces the box's routine).
std::map<std::uint16_t, const HeardRoutine*> matchRoutines(const ImageInspection& in,
                                                           const std::vector<HeardRoutine>& heard);

// The source line of the statement whose code holds [codeOffset] in
// [routine]: the last heard line that begins at or before it, or 0.
std::uint32_t sourceLineAt(const HeardRoutine& routine, std::uint16_t codeOffset);

} // namespace tarvex
