// Feeds arbitrary bytes to the readers of restore points and data files:
// as a whole file (the container, then each stream it holds) and as each
// stream by itself. Refusing the input with our exception is fine; reading
// out of range, a huge allocation or any other failure is a fault.

#include "clients/datafiles.h"
#include "clients/restorepoints.h"
#include "foundation/storagestream.h"

#include <cstddef>
#include <cstdint>

using namespace dunel;

namespace {

template <typename F>
void Try(TStream& aStream, F&& aRead) {
    aStream.SetPosition(0);
    try {
        aRead(aStream);
    } catch (const Exception&) {
    }
}

void ReadStreams(TStream& aStream) {
    Try(aStream, [](TStream& s) { TRestorePointProps p; ReadRestorePointProps(s, p); });
    Try(aStream, [](TStream& s) { TDataFileProps p; ReadDataFileProps(s, p); });
    Try(aStream, [](TStream& s) { ReadRestoreSensors(s); });
    Try(aStream, [](TStream& s) { ReadHistoryRecords(s); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    TMemoryStream input(TBytes(aData, aData + aSize));
    ReadStreams(input);

    TStorageStream storage;
    input.SetPosition(0);
    try {
        storage.LoadFromStream(input);
    } catch (const Exception&) {
        return 0;
    }
    for (const char* name : {"props", "sensors", "params"}) {
        try {
            ReadStreams(*storage.GetStream(QString::fromLatin1(name)));
        } catch (const Exception&) {
        }
    }
    return 0;
}
