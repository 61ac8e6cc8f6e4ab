#pragma once
// The in-memory history (IHistory) and the provider that makes it.
//
// A history always reads back as it was written: once its header is
// written, a fixed-size history takes only records of the header's size,
// and a loaded history goes on in the same stream. Loaded bytes are outside
// input: sizes are checked against what the stream holds, so a damaged
// stream can neither loop, nor read outside the bytes, nor allocate more
// than it holds. A variable-size history also reads a fixed-size stream
// (older files recorded texts so) and keeps it in its own form.

#include "foundation/exceptions.h"
#include "foundation/interfaced.h"
#include "foundation/lockers.h"
#include "orn/model/history.h"

namespace dunel {

DUNEL_DECLARE_EXCEPTION(EHistoryStreamError, Exception);

// One record of the index.
struct TIndexPair {
    int32_t PrevDataIndex = -1; // DataIndex of the record before; -1 for the first
    int32_t DataIndex = 0;
    int32_t DataSize = 0;
    int64_t StreamPos = 0; // the byte after the record's DataIndex field

    static TIndexPair Create(int32_t aPrevDataIndex, int32_t aDataIndex, int32_t aDataSize, int64_t aStreamPos) {
        return TIndexPair{aPrevDataIndex, aDataIndex, aDataSize, aStreamPos};
    }
};

class THistoryStream final : public IHistory, public TInterfacedObject {
public:
    THistoryStream() = default;

    void Clear() override;
    int32_t Count() override;
    std::unique_ptr<TMemoryStream> GetStream() override;
    void LoadFromStream(TStream& aStream) override;
    void SetDataSizeVariable(bool aValue) override;
    bool GetDataSizeVariable() override;
    std::vector<int32_t> Lock() override;
    void Unlock() override;
    bool Find(int32_t aDataIndex, int32_t& aPosition) override;
    int32_t GetDataIndex(int32_t aPosition) override;
    bool Read(int32_t aPosition, int32_t& aDataIndex, TBytes& aData) override;
    bool ReadLast(int32_t& aDataIndex, TBytes& aData) override;
    void Write(int32_t aDataIndex, const TBytes& aData) override;
    void Append(int32_t aDataIndex, const TBytes& aData) override;
    bool ReadTail(int64_t aPosition, TBytes& aBytes, uint64_t& aGeneration) override;

private:
    // The size check, and the header before the first record.
    void PrepareRecord(const TBytes& aData);
    void AppendRecord(int32_t aDataIndex, const TBytes& aData);
    // The records of a fixed-size stream in the variable-size form; the
    // entries' positions follow.
    static TMemoryStream ToVariableSize(const TMemoryStream& aFixed, int32_t aStoredSize, std::vector<TIndexPair>& aIndexes);
    int32_t DataOffset() const { return fDataSizeVariable ? 4 : 0; }
    bool ValidPosition(int32_t aPosition) const {
        return aPosition >= 0 && static_cast<size_t>(aPosition) < fIndexes.size();
    }

    TRecursiveLock fSync; // guards every field below
    std::vector<TIndexPair> fIndexes;
    int32_t fPrevDataIndex = -1;
    TMemoryStream fStream;
    int32_t fStoredDataSize = -1;
    bool fDataSizeVariable = false;
    bool fHeaderWritten = false;
    uint64_t fGeneration = 0;
};

class THistoryStreamProvider final : public IHistoryProvider, public TInterfacedObject {
public:
    IHistoryPtr CreateHistory() override { return std::make_shared<THistoryStream>(); }
};

// Registers one provider in the global service registry as
// IHistoryProvider; part of RegisterOrnModel (modelregistration.h).
// Unregister removes it.
void RegisterHistoryProvider();
void UnregisterHistoryProvider();

} // namespace dunel
