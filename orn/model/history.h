#pragma once
// The recorded history of one sensor or parameter: one record of its bytes
// per data index (the number of the polling pass that produced the value),
// kept in memory as a byte stream that is saved into data files and loaded
// back to be replayed. The program-wide IHistoryProvider (global service
// registry) makes a new, empty history for each sensor or parameter whose
// history is switched on; the history belongs to that item.
//
// Stream format, integers little-endian. Header, written with the first
// record: name length (1 byte, always 0), then the name; variable-size flag
// (1 byte: 0 = every record has the header's size, 1 = every record carries
// its own); record data size (4 bytes signed: the length of the first
// record). Then records up to the end of the stream, no count: DataIndex (4
// bytes signed), the data size (4 bytes signed, only with the flag), the
// data.
//
// Threads: each history has one re-entrant lock that every operation holds,
// so a reader on the main thread never sees a half-written record while the
// work thread records. Lock/Unlock hold it across several calls.

#include "foundation/streams.h"
#include "foundation/types.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace dunel {

class IHistory {
public:
    virtual ~IHistory() = default;
    // Back to empty (no header, no records); DataSizeVariable stays.
    virtual void Clear() = 0;
    virtual int32_t Count() = 0;
    // A copy of all the bytes, owned by the caller.
    virtual std::unique_ptr<TMemoryStream> GetStream() = 0;
    // Replaces the history by the whole of aStream (from its beginning). The
    // stream's flag must match DataSizeVariable, except that a variable-size
    // history also takes a fixed-size stream (and keeps its records in the
    // variable-size form). A damaged stream is refused
    // and the history stays as it was; the records from the first one cut
    // short on are dropped (with none left, the history is empty).
    // Appending afterwards continues the loaded stream.
    virtual void LoadFromStream(TStream& aStream) = 0;
    // Records carry their own size. Set it before anything is written or
    // loaded; changing it once records are written is refused.
    virtual void SetDataSizeVariable(bool aValue) = 0;
    virtual bool GetDataSizeVariable() = 0;
    // The DataIndex of every record in stream order; the history stays
    // locked until Unlock, and the locking thread may call everything else.
    virtual std::vector<int32_t> Lock() = 0;
    virtual void Unlock() = 0;
    // The position of the last record whose DataIndex is not above
    // aDataIndex (the first record when every one is above it); False and
    // -1 when there are no records.
    virtual bool Find(int32_t aDataIndex, int32_t& aPosition) = 0;
    // EArgumentOutOfRangeException for a position outside 0..Count-1.
    virtual int32_t GetDataIndex(int32_t aPosition) = 0;
    // The record at aPosition; False (and no data) outside 0..Count-1.
    virtual bool Read(int32_t aPosition, int32_t& aDataIndex, TBytes& aData) = 0;
    // The last record; False with aDataIndex untouched when there is none.
    virtual bool ReadLast(int32_t& aDataIndex, TBytes& aData) = 0;
    // Records the value of aDataIndex: appended when it is not below the last
    // record's DataIndex (a repeated index adds a record that Find prefers);
    // for an older index the fixed-size record of exactly that index is
    // overwritten, and a variable-size history refuses.
    virtual void Write(int32_t aDataIndex, const TBytes& aData) = 0;
    // Adds a record whatever the DataIndex.
    virtual void Append(int32_t aDataIndex, const TBytes& aData) = 0;
    // For a reader that follows the stream as it grows (the journal of a
    // recording): the bytes from aPosition to the end, whole records only,
    // and the stream's generation, which changes whenever bytes before the
    // end change (Clear, LoadFromStream, a record overwritten in place).
    // False, with no bytes, when the stream is shorter than aPosition.
    virtual bool ReadTail(int64_t aPosition, TBytes& aBytes, uint64_t& aGeneration) = 0;

    bool DataSizeVariable() { return GetDataSizeVariable(); }
};

using IHistoryPtr = std::shared_ptr<IHistory>;

class IHistoryProvider {
public:
    static constexpr const char* InterfaceName = "IHistoryProvider";
    virtual ~IHistoryProvider() = default;
    // A new, empty history on every call; any thread.
    virtual IHistoryPtr CreateHistory() = 0;
};

} // namespace dunel
