// Feeds arbitrary bytes to the readers of restore points and data files:
// as a whole file (the container, then each stream it holds) and as each
// stream by itself; the records then go where the program takes them: a
// restore point's blocks through the restore's ranges, a data file's
// histories into histories. The same bytes are read as what folds left to
// say beside a visit's recordings. Refusing the input with our exception is fine;
// reading out of range, a huge allocation or any other failure is a fault.

#include "clients/datafiles.h"
#include "clients/recordingfolds.h"
#include "clients/restoreplan.h"
#include "clients/restorepoints.h"
#include "foundation/dataparts.h"
#include "foundation/storagestream.h"
#include "orn/model/historystream.h"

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

// The ranges a restore would write of a stored block, the record's name
// taken as its include list and as its exclude list: each lies inside the
// block, in ascending order without overlaps, and only the 18 bytes at
// 0x1C00 come last out of order.
void CheckRestoreRanges(const TNamedData& aRecord) {
    const int32_t size = static_cast<int32_t>(aRecord.Data.size());
    for (const TRestoreInfo& info : {TRestoreInfo{true, {}, aRecord.Name, {}}, TRestoreInfo{true, {}, {}, aRecord.Name}}) {
        TDataParts ranges = RestoreRanges(info, size);
        if (!ranges.empty() && ranges.back().Start == kRestoreLastStart) ranges.pop_back();
        int64_t end = 0;
        for (const TDataPart& range : ranges) {
            if (range.Size <= 0 || range.Start < end || int64_t{range.Start} + range.Size > size) __builtin_trap();
            if (range.Start < kRestoreNeverStart + kRestoreNeverSize && range.Start + range.Size > kRestoreNeverStart)
                __builtin_trap();
            if (range.Get(aRecord.Data).size() != static_cast<size_t>(range.Size)) __builtin_trap();
            end = int64_t{range.Start} + range.Size;
        }
    }
}

// A recorded history as the archive loads it, into a history of each kind.
void LoadHistory(const TNamedData& aRecord) {
    for (bool variable : {false, true}) {
        THistoryStream history;
        history.SetDataSizeVariable(variable);
        TMemoryStream bytes(aRecord.Data);
        try {
            history.LoadFromStream(bytes);
        } catch (const Exception&) {
            continue;
        }
        int32_t dataIndex = 0;
        TBytes data;
        for (int32_t i = 0; i < history.Count(); ++i)
            if (!history.Read(i, dataIndex, data)) __builtin_trap();
    }
}

void ReadStreams(TStream& aStream) {
    Try(aStream, [](TStream& s) { TRestorePointProps p; ReadRestorePointProps(s, p); });
    Try(aStream, [](TStream& s) { TDataFileProps p; ReadDataFileProps(s, p); });
    Try(aStream, [](TStream& s) {
        for (const TNamedData& record : ReadRestoreSensors(s)) CheckRestoreRanges(record);
    });
    Try(aStream, [](TStream& s) {
        for (const TNamedData& record : ReadHistoryRecords(s)) LoadHistory(record);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    TMemoryStream input(TBytes(aData, aData + aSize));
    ReadStreams(input);
    try {
        // Every note names files of the folder only, and a journal only as
        // its journal.
        for (const TRecordingNote& note : ReadPendingNotes(input.Bytes(), QStringLiteral("/visit/"))) {
            for (const QString& name : {note.JournalFileName, note.DataFileName, note.KeptAs})
                if (!name.isEmpty() && (!name.startsWith(QStringLiteral("/visit/")) || name.mid(7).contains(u'/'))) __builtin_trap();
            if (!note.JournalFileName.isEmpty() && !IsJournalName(note.JournalFileName.mid(7))) __builtin_trap();
        }
    } catch (const Exception&) {
    }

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
