// Feeds arbitrary bytes to the length-prefixed field readers, in an order
// the bytes choose. Each field read is written back with its writer and
// read again, which must give the same value. Any crash, sanitizer report
// or changed value is a fault; read errors at the end of the data are the
// readers' normal answer.
#include "foundation/streamutils.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace dunel;

namespace {

template <typename T, typename Read, typename Write>
void RoundTrip(TStream& aSource, Read&& aRead, Write&& aWrite) {
    const T value = aRead(aSource);
    TMemoryStream copy;
    try {
        aWrite(copy, value);
    } catch (const Exception&) {
        return; // longer once broken text was replaced, or not in the code page
    }
    copy.SetPosition(0);
    if (aRead(copy) != value || copy.Remaining() != 0) {
        std::fprintf(stderr, "a field written back reads as another value\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream source(TBytes(data, data + size));
    try {
        while (source.Remaining() > 0) {
            const uint8_t op = ReadLE<uint8_t>(source);
            const char* encoding = op & 8 ? kAnsiEncoding : nullptr;
            switch (op % 5) {
            case 0:
                RoundTrip<QString>(
                    source, [&](TStream& s) { return ReadStr8(s, encoding); },
                    [&](TStream& s, const QString& v) { WriteStr8(s, v, encoding); });
                break;
            case 1:
                RoundTrip<QString>(
                    source, [&](TStream& s) { return ReadStr16(s, encoding); },
                    [&](TStream& s, const QString& v) { WriteStr16(s, v, encoding); });
                break;
            case 2:
                RoundTrip<TBytes>(source, [](TStream& s) { return ReadBytes16(s); },
                                  [](TStream& s, const TBytes& v) { WriteBytes16(s, v); });
                break;
            default:
                RoundTrip<TBytes>(
                    source,
                    [](TStream& s) {
                        TMemoryStream nested;
                        ReadStream(s, &nested);
                        return TBytes(nested.Memory(), nested.Memory() + nested.Size());
                    },
                    [](TStream& s, const TBytes& v) {
                        TMemoryStream nested(v);
                        WriteStream(s, &nested);
                    });
                break;
            }
        }
    } catch (const EReadError&) {
    }
    return 0;
}
