// Feeds arbitrary bytes to the media-library loader: as the tail of a
// firmware package, or (first byte odd) as the body that the loader
// unpacks, packed here so the body's reader sees them. Any crash, hang,
// sanitizer report or unbounded allocation is a fault. A library that
// loaded must save, and load back to the same shape.
#include "customprops/medialib.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace dunel;

namespace {

TBytes Framed(const uint8_t* aData, size_t aSize) {
    uLongf size = compressBound(static_cast<uLong>(aSize));
    TBytes framed(4 + size);
    if (compress(framed.data() + 4, &size, aData, static_cast<uLong>(aSize)) != Z_OK) std::abort();
    framed.resize(4 + size);
    for (int i = 0; i < 4; ++i) framed[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
    return framed;
}

std::vector<int32_t> Shape(const TMediaLib& aLib) {
    std::vector<int32_t> shape{aLib.Count()};
    for (int32_t c = 0; c < aLib.Count(); ++c) {
        shape.push_back(aLib.Get(c)->Count());
        for (int32_t e = 0; e < aLib.Get(c)->Count(); ++e) shape.push_back(aLib.Get(c)->Get(e)->Count());
    }
    return shape;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    TMemoryStream input((data[0] & 1) ? Framed(data + 1, size - 1) : TBytes(data + 1, data + size));
    TMediaLib lib;
    lib.LoadFromStream(input);
    for (int32_t c = 0; c < lib.Count(); ++c) {
        for (int32_t e = 0; e < lib.Get(c)->Count(); ++e) {
            try {
                lib.GetValue(lib.Get(c)->Name(), lib.Get(c)->Get(e)->Name(), QString());
                if (lib.Get(c)->Get(e)->Count() > 0) lib.Get(c)->Get(e)->Get(0)->AsColor();
            } catch (const Exception&) {
                // "Themed item is null!" and colour texts that are no colour are answers.
            }
        }
    }
    TMemoryStream saved;
    try {
        lib.SaveToStream(saved);
    } catch (const Exception&) {
        return 0; // a name that grew past its field when decoded and encoded again
    }
    saved.SetPosition(0);
    TMediaLib again;
    again.LoadFromStream(saved);
    if (Shape(again) != Shape(lib)) std::abort();
    return 0;
}
