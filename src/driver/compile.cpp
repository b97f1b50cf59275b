#include "driver/compile.h"

#include "compiler/compiler.h"
#include "driver/diagnostics.h"
#include "heap/imageFormat.h"
#include "front/sourceReader.h"
#include "heap/collector.h"
#include "heap/heap.h"
#include "heap/values.h"

namespace tarvex {

namespace {

// Both maps start as Cell arrays of 4 elements with 8 spare bytes; the
// literal pool is then made weak so that it does not keep its strings alive.
Ref newMap(bool weak)
{
    Ref map = newArray(kindCell, 4, 8);
    if (weak) setObjectType(map, typeWeakArray);
    return map;
}

} // namespace

CompileResult compileSource(std::streambuf* source, const DiagnosticSink& diagnostics, CompileObserver* observer)
{
    CompileResult result;
    initHeap();
    setErrorCode(0);
    Ref literalPool = newMap(true);
    Ref globalTable = newMap(false);

    SourceReader reader(source);
    std::string headerError = checkHeaderLine(reader);
    if (!headerError.empty()) {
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
