/*
 * Pairs the routines of an image with the routines recorded while its script was compiled, and
 * gives titles and source lines for a recorded routine. The pairing starts at the main program and
 * works outward: the globals that a matched routine names lead to boxes, and the routines held in
 * those boxes are matched next. The map it returns points into the caller's vector, which must
 * therefore outlive the map and keep its elements in place.
 */
#include "inspect/sourceMap.h"

namespace tarvex {

std::string routineTitle(const HeardRoutine& routine)
{
    std::string parameters;
    for (const std::string& name : routine.parameters) parameters += (parameters.empty() ? "" : ", ") + name;
    switch (routine.kind) {
    case RoutineKind::mainProgram: return "main program";
    case RoutineKind::function: return "function " + routine.name + "(" + parameters + ")";
    case RoutineKind::procedure: return "procedure " + routine.name + (parameters.empty() ? "" : " " + parameters);
    }
    return {};
}

std::map<std::uint16_t, const HeardRoutine*> matchRoutines(const ImageInspection& in,
                                                           const std::vector<HeardRoutine>& heard)
{
    std::map<std::uint16_t, const HeardRoutine*> matched;
    if (in.mainRoutine == 0 || heard.empty() || heard.front().kind != RoutineKind::mainProgram) return matched;
    auto lastDefined = [&](const std::string& name) -> const HeardRoutine* {
        for (auto it = heard.rbegin(); it != heard.rend(); ++it)
            if (it->kind != RoutineKind::mainProgram && it->name == name) return &*it;
        return nullptr;
    };
    // An address enters the map before or together with the worklist, so the lookup of
    // matched[routine] below finds an entry and does not create a null one.
    matched[in.mainRoutine] = &heard.front();
    std::vector<std::uint16_t> work{in.mainRoutine};
    while (!work.empty()) {
        std::uint16_t routine = work.back();
        work.pop_back();
        for (const auto& [element, name] : matched[routine]->globals) {
            std::uint16_t held = routineInBox(in, routine, element);
            // Skipping addresses already matched ends the walk when routines refer to themselves
            // or to each other.
            if (held == 0 || matched.count(held)) continue;
            if (const HeardRoutine* definition = lastDefined(name)) {
                matched[held] = definition;
                work.push_back(held);
            }
        }
    }
    return matched;
}

// With lines beginning at offsets 0, 4 and 9, code offset 6 gives the line that begins at 4.
std::uint32_t sourceLineAt(const HeardRoutine& routine, std::uint16_t codeOffset)
{
    std::uint32_t line = 0;
    std::uint16_t best = 0;
    for (const HeardLine& heard : routine.lines) {
        // Statements that produce no code share their offset with the next
        // one; the later one at the same offset is the one that runs.
        if (heard.codeOffset <= codeOffset && heard.codeOffset >= best) {
            best = heard.codeOffset;
            line = heard.at.line;
        }
    }
    return line;
}

} // namespace tarvex
