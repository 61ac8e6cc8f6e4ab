// Feeds arbitrary bytes to the named-stream container's loader. An image it
// accepts is saved again; that image must load back to the same entries,
// so saving it once more gives the same bytes. Any crash, sanitizer report
// or changed image is a fault; read errors are the loader's normal answer.
#include "foundation/storagestream.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace dunel;

namespace {

TBytes Saved(TStorageStream& aContainer) {
    TMemoryStream image;
    aContainer.SaveToStream(image);
    return TBytes(image.Memory(), image.Memory() + image.Size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream source(TBytes(data, data + size));
    TStorageStream container;
    try {
        container.LoadFromStream(source);
    } catch (const EReadError&) {
        return 0;
    }
    TBytes first;
    try {
        first = Saved(container);
    } catch (const Exception&) {
        return 0; // a name that grew past 255 bytes once its broken UTF-8 was replaced
    }
    TMemoryStream image(first);
    TStorageStream again;
    again.LoadFromStream(image); // a saved image must load
    if (Saved(again) != first) {
        std::fprintf(stderr, "a saved image loads back as other entries\n");
        std::abort();
    }
    return 0;
}
