// Feeds arbitrary bytes to the history loader, as a data file would, then
// reads every record, searches, and records on top of what was loaded. Any
// crash, hang, runaway allocation or sanitizer report is a fault; the
// exceptions that refuse a damaged stream are the loader's normal answer.
#include "orn/model/historystream.h"

#include <cstddef>
#include <cstdint>

using namespace dunel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the record kind, the rest is the stream.
    auto history = std::make_shared<THistoryStream>();
    history->SetDataSizeVariable(data[0] & 1);
    TMemoryStream source(TBytes(data + 1, data + size));
    try {
        history->LoadFromStream(source);
    } catch (const Exception&) {
        return 0;
    }
    const int32_t count = history->Count();
    int32_t dataIndex = 0;
    TBytes bytes;
    for (int32_t i = 0; i < count; ++i) {
        if (!history->Read(i, dataIndex, bytes)) __builtin_trap(); // every indexed record is whole
        int32_t pos = -1;
        history->Find(dataIndex, pos);
    }
    int32_t pos = -1;
    history->Find(0, pos);
    history->ReadLast(dataIndex, bytes);

    // What was loaded, and what is recorded on top of it, reads back.
    try {
        history->Write(dataIndex, bytes);
    } catch (const Exception&) {
    }
    auto again = std::make_shared<THistoryStream>();
    again->SetDataSizeVariable(data[0] & 1);
    auto snapshot = history->GetStream();
    again->LoadFromStream(*snapshot);
    if (again->Count() != history->Count() || again->GetStream()->Bytes() != snapshot->Bytes()) __builtin_trap();
    return 0;
}
