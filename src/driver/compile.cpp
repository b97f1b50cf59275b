#include "driver/compile.h"

#include "compiler/compiler.h"
#include "driver/diagnostics.h"
#include "heap/imageFormat.h"
#include "front/sourceReader.h"
#include "heap/collector.h"
#include "heap/heap.h"
#include "heap/values.h"

#include <algorithm>

namespace tarvex {

namespace {

// Both maps start as Cell arrays of 4 elements with 8 spare bytes; the
// literal pool is then made weak so that it does not keep its strings alive.
[[nodiscard]] Ref newMap(bool weak)
{
    Ref map = newArray(kindCell, 4, 8);
    if (weak) setObjectType(map, typeWeakArray);
    return map;
}

// An object of exactly [bytes] bytes, or the null Ref for fewer than 2: a
// byte array of the count whose object size is [bytes] (counts from 256 on
// take the long form's two extra bytes).
[[nodiscard]] Ref newPin(std::uint16_t bytes)
{
    if (bytes < 2) return nullRef;
    int count = bytes <= 258 ? std::min(bytes - 2, 255) : bytes - 4;
    return newArray(kindByte, static_cast<std::uint16_t>(count), 0);
}

} // namespace

CompileResult compileSource(std::streambuf* source, const DiagnosticSink& diagnostics, CompileObserver* observer,
                            std::uint16_t pinnedBytes)
{
    CompileResult result;
    initHeap();
    setErrorCode(0);
    Ref pin = newPin(pinnedBytes);
    Ref literalPool = newMap(true);
    Ref globalTable = newMap(false);

    SourceReader reader(source);
    std::string headerError = checkHeaderLine(reader);
    if (!headerError.empty()) {
        releaseRef(pin);
        if (observer != nullptr) observer->headerRejected(headerError, reader.point());
        diagnostics(headerErrorLine(headerError, reader.readCount()));
        result.status = compileFailed;
        return result;
    }

    WarningSink warnings = [&](std::string_view text, std::uint16_t line) {
        diagnostics(warningLine(text, line));
        result.status = compiledWithWarnings;
    };
    Ref program = compileProgram(reader, literalPool, globalTable, warnings, observer);
    releaseRef(pin);
    if (errorPending()) {
        std::uint16_t line = int16Value(program);
        diagnostics(errorLine(errorCode(), line));
        result.status = compileFailed;
    } else {
        releaseRef(literalPool);
        releaseRef(globalTable);
        collectGarbage(0, true);
        result.image = buildImage(program);
    }
    releaseRef(program);
    return result;
}

} // namespace tarvex
