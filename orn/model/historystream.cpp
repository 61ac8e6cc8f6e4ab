/*
 * Keeps the records as one growing byte stream plus an index of where each lies, so a lookup
 * searches the index and a read copies straight from the stream. New data passes PrepareRecord,
 * which writes the header or checks the size, then AppendRecord, which extends stream and index
 * together; loading rebuilds the index by walking the bytes. Stream, index and header state must
 * describe the same records, so they change under one re-entrant lock, which also lets the methods
 * call each other. A generation counter rises when bytes before the end may have changed, telling
 * a reader of the tail to start again.
 */
#include "orn/model/historystream.h"

#include "foundation/format.h"
#include "foundation/interfacecontainer.h"
#include "foundation/streamutils.h"
#include "generics/collections/interfacedlist.h"
#include "generics/collections/registrylookup.h"

#include <QtEndian>
#include <algorithm>
#include <mutex>

namespace dunel {

namespace {

constexpr int64_t kIntSize = 4;

// Nothing is checked here: the caller must know that four bytes remain at aPos.
int32_t ReadInt(const TBytes& aBytes, int64_t aPos) {
    return qFromLittleEndian<int32_t>(aBytes.data() + aPos);
}

// LoadFromStream raises through this before it assigns any field, which is what keeps the old
// history in place.
[[noreturn]] void RaiseDamaged(const char* aWhat) {
    throw Exception(QStringLiteral("Архивные данные содержат ошибку: ") + QString::fromUtf8(aWhat));
}

} // namespace

void THistoryStream::Clear() {
    std::lock_guard g(fSync);
    fIndexes.clear();
    // Marks the next record as the first; Find takes a negative predecessor as no lower bound.
    fPrevDataIndex = -1;
    fStoredDataSize = 0;
    fHeaderWritten = false;
    fStream.Clear();
    ++fGeneration;
}

int32_t THistoryStream::Count() {
    std::lock_guard g(fSync);
    return static_cast<int32_t>(fIndexes.size());
}

std::unique_ptr<TMemoryStream> THistoryStream::GetStream() {
    std::lock_guard g(fSync);
    return std::make_unique<TMemoryStream>(fStream.Bytes());
}

void THistoryStream::SetDataSizeVariable(bool aValue) {
    std::lock_guard g(fSync);
    if (aValue == fDataSizeVariable) return;
    // The header's flag is written once; records of the other kind after it
    // would not read back.
    if (fHeaderWritten) throw Exception(QStringLiteral("The record kind of a history that holds records cannot change!"));
    fDataSizeVariable = aValue;
}

bool THistoryStream::GetDataSizeVariable() {
    std::lock_guard g(fSync);
    return fDataSizeVariable;
}

std::vector<int32_t> THistoryStream::Lock() {
    // No guard object, because the lock must outlive the return; each call needs its own Unlock on
    // the same thread.
    fSync.Lock();
    std::vector<int32_t> result;
    result.reserve(fIndexes.size());
    for (const TIndexPair& e : fIndexes) result.push_back(e.DataIndex);
    return result;
}

void THistoryStream::Unlock() { fSync.Unlock(); }

bool THistoryStream::Find(int32_t aDataIndex, int32_t& aPosition) {
    std::lock_guard g(fSync);
    aPosition = -1;
    if (fIndexes.empty()) return false;
    const int32_t last = static_cast<int32_t>(fIndexes.size()) - 1;
    // A key at or past the last index needs no search, and of several records with the latest
    // index this gives the newest.
    if (aDataIndex >= fIndexes.back().DataIndex) {
        aPosition = last;
        return true;
    }
    // An entry matches the key when it is the first one past it: its
    // predecessor is not after the key, and it is.
    const auto compare = [&](int32_t aI) {
        const TIndexPair& e = fIndexes[static_cast<size_t>(aI)];
        // With 10, 20, 30 and key 25, entry 20 gives -1, and entry 30 gives 0 because its
        // predecessor 20 is not above 25.
        if (e.PrevDataIndex >= 0 && e.PrevDataIndex > aDataIndex) return 1;
        if (e.DataIndex > aDataIndex) return 0;
        return -1;
    };
    int32_t low = 0;
    int32_t high = last;
    while (low <= high) {
        const int32_t mid = low + (high - low) / 2;
        const int c = compare(mid);
        if (c < 0) {
            low = mid + 1;
        } else if (c > 0) {
            high = mid - 1;
        } else {
            // Neighbours can match together when indexes are negative, since compare ignores a
            // negative PrevDataIndex: with -3, -2, 5 and key -5 both -3 and -2 match, and the walk
            // back ends on the first.
            int32_t i = mid;
            while (i > 0 && compare(i - 1) == 0) --i;
            // The answer is the record before the match. If the first record itself matches, the
            // key lies before it and position 0 is given: key 5 in 10, 20, 30 gives 0.
            aPosition = i > 0 ? i - 1 : 0;
            return true;
        }
    }
    return false;
}

int32_t THistoryStream::GetDataIndex(int32_t aPosition) {
    std::lock_guard g(fSync);
    if (!ValidPosition(aPosition)) throw EArgumentOutOfRangeException(ListErrOutOfRange());
    return fIndexes[static_cast<size_t>(aPosition)].DataIndex;
}

bool THistoryStream::Read(int32_t aPosition, int32_t& aDataIndex, TBytes& aData) {
    std::lock_guard g(fSync);
    aData.clear();
    if (!ValidPosition(aPosition)) return false;
    const TIndexPair& e = fIndexes[static_cast<size_t>(aPosition)];
    aDataIndex = e.DataIndex;
    if (e.StreamPos < 0) return false;
    const TBytes& bytes = fStream.Bytes();
    // StreamPos is the byte after the DataIndex field. In the variable-size form the size field
    // stands there, so StreamPos 10 means data from 14; in the fixed form the data starts at 10.
    const int64_t start = e.StreamPos + DataOffset();
    const int64_t size = static_cast<int64_t>(bytes.size());
    if (start > size) return false;
    const int64_t available = std::min<int64_t>(e.DataSize, size - start);
    aData.assign(bytes.begin() + start, bytes.begin() + start + available);
    return available == e.DataSize;
}

bool THistoryStream::ReadLast(int32_t& aDataIndex, TBytes& aData) {
    std::lock_guard g(fSync);
    aData.clear();
    if (fIndexes.empty()) return false;
    // Read takes the lock a second time; holding it here as well keeps the computed position the
    // last one.
    return Read(static_cast<int32_t>(fIndexes.size()) - 1, aDataIndex, aData);
}

// Runs before any byte is added, so a refused size leaves stream and index as they were. The
// caller holds the lock.
void THistoryStream::PrepareRecord(const TBytes& aData) {
    const int32_t size = static_cast<int32_t>(aData.size());
    if (fHeaderWritten && !fDataSizeVariable && size != fStoredDataSize)
        throw EHistoryStreamError(
            Format(QStringLiteral("Размер данных сохранённых в истории (%d) не совпадает с запрашиваемым (%d)!"),
                   {fStoredDataSize, size}));
    if (fHeaderWritten) return;
    // From here on this length binds a fixed-size history, even when it is 0; a variable-size one
    // only stores it in the header.
    fStoredDataSize = size;
    fStream.Clear();
    WriteStr8(fStream, QString()); // the name, never set
    WriteLE<uint8_t>(fStream, fDataSizeVariable ? 1 : 0);
    WriteLE<int32_t>(fStream, fStoredDataSize);
    fHeaderWritten = true;
}

void THistoryStream::AppendRecord(int32_t aDataIndex, const TBytes& aData) {
    const int32_t size = static_cast<int32_t>(aData.size());
    fStream.Seek(0, TSeekOrigin::soEnd);
    WriteLE<int32_t>(fStream, aDataIndex);
    // Taken before the size field is written, so StreamPos means the same for both kinds. After
    // the 6-byte header and a 4-byte DataIndex, the first record gets 10.
    const int64_t pos = fStream.Position();
    if (fDataSizeVariable) WriteLE<int32_t>(fStream, size);
    fIndexes.push_back(TIndexPair::Create(fPrevDataIndex, aDataIndex, size, pos));
    fPrevDataIndex = aDataIndex;
    if (size > 0) fStream.WriteBytes(aData);
}

void THistoryStream::Append(int32_t aDataIndex, const TBytes& aData) {
    std::lock_guard g(fSync);
    PrepareRecord(aData);
    AppendRecord(aDataIndex, aData);
}

void THistoryStream::Write(int32_t aDataIndex, const TBytes& aData) {
    std::lock_guard g(fSync);
    // On an empty history this writes the header, and the branch below then appends, so no header
    // is left without a record.
    PrepareRecord(aData);
    if (fIndexes.empty() || aDataIndex >= fIndexes.back().DataIndex) {
        AppendRecord(aDataIndex, aData);
        return;
    }
    // An older data index: only a record of fixed size can be replaced in place.
    if (fDataSizeVariable) throw Exception(QStringLiteral("Обновление данных для индекса переменного размера невозможно!"));
    int32_t pos = -1;
    if (!Find(aDataIndex, pos)) return;
    // Find gives the nearest record at or before the index, so the match has to be checked: with
    // 10, 20, 30, writing 15 finds 10 and changes nothing.
    const TIndexPair& e = fIndexes[static_cast<size_t>(pos)];
    if (e.DataIndex != aDataIndex || aData.empty()) return;
    // PrepareRecord has already matched the sizes, so the copy covers exactly this record's data
    // and leaves its neighbours alone.
    std::copy(aData.begin(), aData.end(), fStream.Memory() + e.StreamPos);
    ++fGeneration;
}

bool THistoryStream::ReadTail(int64_t aPosition, TBytes& aBytes, uint64_t& aGeneration) {
    std::lock_guard g(fSync);
    aBytes.clear();
    aGeneration = fGeneration;
    const TBytes& bytes = fStream.Bytes();
    // A position equal to the size is valid and gives True with no bytes: nothing new yet. The
    // generation is reported even with False.
    if (aPosition < 0 || aPosition > static_cast<int64_t>(bytes.size())) return false;
    aBytes.assign(bytes.begin() + aPosition, bytes.end());
    return true;
}

void THistoryStream::LoadFromStream(TStream& aStream) {
    TMemoryStream copy;
    // Copied before the lock is taken, so reading the source does not hold up recording.
    copy.CopyFrom(aStream, 0);
    const TBytes& bytes = copy.Bytes();
    const int64_t size = static_cast<int64_t>(bytes.size());

    std::lock_guard g(fSync);
    // Parsing fills locals only, and the fields are assigned after the last check, so a refusal
    // halfway changes nothing.
    std::vector<TIndexPair> indexes;
    int32_t prev = -1;
    int32_t stored = 0;
    int64_t end = 0; // the end of the last whole record
    bool streamVariable = fDataSizeVariable;
    if (size > 0) {
        // The length byte is untrusted: for the bytes 03 41 42 this gives 4, past the size of 3,
        // and the check below refuses it.
        int64_t pos = 1 + bytes[0]; // the name is skipped
        if (pos >= size) RaiseDamaged("не удалось прочитать тип данных!");
        // A history that takes each length also reads a fixed-size stream:
        // texts were once recorded so.
        const uint8_t flag = bytes[static_cast<size_t>(pos)];
        if (flag > 1 || (flag == 1 && !fDataSizeVariable)) RaiseDamaged("неверный тип данных!");
        streamVariable = flag == 1;
        ++pos;
        if (size - pos < kIntSize) RaiseDamaged("не удалось прочитать размер!");
        stored = ReadInt(bytes, pos);
        pos += kIntSize;
        // Every record of a fixed-size stream has this size; a variable-size
        // stream does not read it.
        if (stored < 0 || (!streamVariable && stored > size - pos)) RaiseDamaged("не удалось прочитать размер!");
        end = pos;
        // Records up to the first one that runs past the end.
        while (size - pos >= kIntSize) {
            // Each pass consumes at least these four bytes, so the loop ends even when the records
            // are empty.
            const int32_t dataIndex = ReadInt(bytes, pos);
            pos += kIntSize;
            const int64_t recordPos = pos;
            int32_t recordSize = stored;
            if (streamVariable) {
                if (size - pos < kIntSize) break;
                recordSize = ReadInt(bytes, pos);
                pos += kIntSize;
                if (recordSize < 0) RaiseDamaged("не удалось прочитать размер!");
            }
            if (recordSize > size - pos) break;
            pos += recordSize;
            indexes.push_back(TIndexPair::Create(prev, dataIndex, recordSize, recordPos));
            prev = dataIndex;
            end = pos;
        }
        // Without one whole record nothing was recorded: the history is empty.
        if (indexes.empty()) {
            // Cutting to 0 drops the header too, so the next record writes a new one with its own
            // size.
            end = 0;
            stored = 0;
        }
    }
    // A damaged tail is dropped, so that records appended later follow the
    // last whole one.
    copy.SetSize(end);
    if (streamVariable != fDataSizeVariable && !indexes.empty()) copy = ToVariableSize(copy, stored, indexes);
    fStream = std::move(copy);
    fStream.Seek(0, TSeekOrigin::soEnd);
    fIndexes = std::move(indexes);
    fPrevDataIndex = prev;
    fStoredDataSize = stored;
    // Decides what the next record meets in PrepareRecord: a size check against the loaded header,
    // or a new header.
    fHeaderWritten = fStream.Size() > 0;
    ++fGeneration;
}

// Each record grows by its 4-byte size field, so later positions shift: with 2-byte records, the
// second StreamPos goes from 16 to 20.
TMemoryStream THistoryStream::ToVariableSize(const TMemoryStream& aFixed, int32_t aStoredSize,
                                             std::vector<TIndexPair>& aIndexes) {
    const TBytes& bytes = aFixed.Bytes();
    TMemoryStream out;
    WriteStr8(out, QString());
    WriteLE<uint8_t>(out, 1);
    WriteLE<int32_t>(out, aStoredSize);
    for (TIndexPair& e : aIndexes) {
        WriteLE<int32_t>(out, e.DataIndex);
        const int64_t pos = out.Position();
        WriteLE<int32_t>(out, e.DataSize);
        // Reads from the old StreamPos, so the entry may be moved to its new position only after
        // this.
        if (e.DataSize > 0) out.WriteBytes(TBytes(bytes.begin() + e.StreamPos, bytes.begin() + e.StreamPos + e.DataSize));
        e.StreamPos = pos;
    }
    return out;
}

void RegisterHistoryProvider() {
    Reg<IHistoryProvider>(GlobalInterfaceContainer(), std::make_shared<THistoryStreamProvider>());
}

void UnregisterHistoryProvider() { Unreg<IHistoryProvider>(GlobalInterfaceContainer()); }

} // namespace dunel
