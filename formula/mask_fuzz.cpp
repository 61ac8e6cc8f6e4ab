// Masks and texts from anywhere: a match must answer promptly, an invalid
// mask must fail with its own error.

#include "formula/mask.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    // The mask, a NUL, and the text.
    const char* data = reinterpret_cast<const char*>(aData);
    const void* nul = std::memchr(data, 0, aSize);
    const size_t maskSize = nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : aSize;
    const QString mask = QString::fromUtf8(data, static_cast<qsizetype>(maskSize));
    const QString text = maskSize < aSize ? QString::fromUtf8(data + maskSize + 1, static_cast<qsizetype>(aSize - maskSize - 1)) : QString();
    try {
        dunel::MatchesMask(text, mask);
    } catch (const dunel::EMaskException&) {
    }
    return 0;
}
