// Formula texts come from firmware packages: any text must compile and run
// to a value or a clean error, never a crash, a hang or a stack overflow.

#include "formula/formulan.h"

#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    if (aSize == 0) return 0;
    // The first byte chooses how the text is compiled.
    const bool raw = aData[0] & 1;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(aData + 1), static_cast<qsizetype>(aSize - 1));
    try {
        dunel::TFormulaEngineN engine;
        if (raw) {
            if (engine.Test(text)) engine.Compute();
        } else {
            engine.ComputeStr(text);
        }
    } catch (const dunel::Exception&) {
    }
    return 0;
}
