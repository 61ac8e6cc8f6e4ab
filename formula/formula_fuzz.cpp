// Formula texts come from firmware packages: any text must compile and run
// through the full engine to a value or a clean error, never a crash, a hang
// or a stack overflow, within the run's budget of work.

#include "formula/formula.h"

#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    if (aSize == 0) return 0;
    // The first byte chooses the settings that change how a text reads.
    const uint8_t flags = aData[0];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(aData + 1), static_cast<qsizetype>(aSize - 1));
    try {
        dunel::TFormulaEngine engine;
        engine.SetUnQuotedString(flags & 1);
        engine.SetNoLeadingZero(flags & 2);
        engine.SetZeroEmptyString(flags & 4);
        engine.SetAutoCreateVars(flags & 8);
        engine.SetCaseSensitiveString(!(flags & 16));
        engine.ComputeStr(text);
    } catch (const dunel::Exception&) {
    }
    return 0;
}
