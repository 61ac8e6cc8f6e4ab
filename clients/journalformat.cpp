#include "clients/journalformat.h"

#include "foundation/cipher.h"
#include "foundation/format.h"
#include "foundation/streamutils.h"

#include <QHash>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <limits>
#include <queue>
#include <utility>

namespace dunel {

namespace {

constexpr char kMagicV1[] = "DUNELJR1";
constexpr char kMagicV2[] = "DUNELJR2";
constexpr int64_t kMagicSize = 8;
constexpr uint8_t kFrameMagic[] = {'J', 'F', 'R', 'M'};
constexpr int64_t kFrameMagicSize = 4;
constexpr int64_t kDigestSize = 8;
constexpr int64_t kCheckSize = 4;
// Magic, length and digest; the second version adds the check of these.
constexpr int64_t kHeadV1 = kFrameMagicSize + 4 + kDigestSize;
constexpr int64_t kHeadV2 = kHeadV1 + kCheckSize;
// The time and the number of pieces; per piece its item, position and length.
constexpr int64_t kPayloadHead = 8;
constexpr int64_t kPieceHead = 16;
// Far beyond any history, and far from overflowing with a length added.
constexpr int64_t kMaxPosition = int64_t{1} << 48;

TBytes Digest(const uint8_t* aData, size_t aSize, int64_t aLength) {
    uint8_t digest[32];
    SHA256Digest(aData, aSize, digest);
    return TBytes(digest, digest + aLength);
}

bool HeadChecks(const uint8_t* aHead) {
    uint8_t digest[32];
    SHA256Digest(aHead, kHeadV1, digest);
    return std::memcmp(digest, aHead + kHeadV1, kCheckSize) == 0;
}

[[noreturn]] void Refuse(const QString& aWhy) { throw EJournalRefused(aWhy); }

const QString kNotAJournal = QStringLiteral("это не журнал записи");
const QString kDamagedHeader = QStringLiteral("заголовок журнала повреждён");

// The stream from its position to aEnd, read in bounded steps, with what
// is left of the last step kept for the next.
class TWindow {
public:
    TWindow(TStream& aIn, int64_t aEnd, int64_t aStep)
        : fIn(aIn), fPos(aIn.Position()), fEnd(aEnd), fStep(std::max<int64_t>(aStep, 1)), fBufStart(fPos) {}

    int64_t Pos() const { return fPos; }
    int64_t End() const { return fEnd; }
    int64_t Left() const { return fEnd - fPos; }
    // The bytes readable at Pos: at least min(aCount, Left()) unless the
    // stream was cut meanwhile (then End moves back).
    int64_t Fill(int64_t aCount) {
        aCount = std::min(aCount, Left());
        int64_t have = Have();
        if (have >= aCount) return have;
        if (have > 0) std::memmove(fBuf.data(), fBuf.data() + (fPos - fBufStart), static_cast<size_t>(have));
        const int64_t want = std::min(Left(), std::max(aCount, fStep));
        fBuf.resize(static_cast<size_t>(want));
        fBufStart = fPos;
        fIn.SetPosition(fPos + have);
        const int64_t got = fIn.Read(fBuf.data() + have, want - have);
        if (got < want - have) {
            fBuf.resize(static_cast<size_t>(have + got));
            fEnd = fPos + have + got;
        }
        return static_cast<int64_t>(fBuf.size());
    }
    const uint8_t* At() const { return fBuf.data() + (fPos - fBufStart); }
    void Skip(int64_t aCount) { fPos += std::min(std::max<int64_t>(aCount, 0), Left()); }
    // aCount bytes from Pos on (no more than Left); false when the stream
    // was cut meanwhile.
    bool Take(int64_t aCount, TBytes& aOut) {
        aOut.resize(static_cast<size_t>(aCount));
        const int64_t fromBuffer = std::min(std::max<int64_t>(Have(), 0), aCount);
        if (fromBuffer > 0) std::memcpy(aOut.data(), At(), static_cast<size_t>(fromBuffer));
        int64_t got = fromBuffer;
        if (got < aCount) {
            fIn.SetPosition(fPos + got);
            got += fIn.Read(aOut.data() + got, aCount - got);
        }
        fPos += got;
        if (got < aCount) {
            fEnd = fPos;
            return false;
        }
        return true;
    }
    // Pos at the next aMagic at or after it; at the end when there is none.
    bool Find(const uint8_t* aMagic, int64_t aSize) {
        while (Left() >= aSize) {
            const int64_t have = Fill(std::max(fStep, aSize));
            if (have < aSize) break;
            const auto* hit = static_cast<const uint8_t*>(::memmem(At(), static_cast<size_t>(have), aMagic, static_cast<size_t>(aSize)));
            if (hit) {
                fPos += hit - At();
                return true;
            }
            Skip(have - (aSize - 1));
        }
        fPos = fEnd;
        return false;
    }

private:
    // The buffered bytes from Pos on; none once Pos has passed them.
    int64_t Have() const {
        if (fPos < fBufStart) return 0;
        return std::max<int64_t>(0, fBufStart + static_cast<int64_t>(fBuf.size()) - fPos);
    }

    TStream& fIn;
    int64_t fPos;
    int64_t fEnd;
    const int64_t fStep;
    int64_t fBufStart;
    TBytes fBuf;
};

// The payload of a frame whose checksum holds; false when it is no frame
// of this header's items.
bool ParsePayload(const TBytes& aPayload, size_t aItems, TJournalFrame& aFrame) {
    const int64_t size = static_cast<int64_t>(aPayload.size());
    if (size < kPayloadHead) return false;
    const uint8_t* p = aPayload.data();
    aFrame.TimeMs = qFromLittleEndian<int32_t>(p);
    const uint32_t count = qFromLittleEndian<uint32_t>(p + 4);
    // The writer puts at most one piece per item into a step.
    if (count > aItems) return false;
    aFrame.Pieces.clear();
    aFrame.Pieces.reserve(count);
    int64_t at = kPayloadHead;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < kPieceHead) return false;
        const uint32_t item = qFromLittleEndian<uint32_t>(p + at);
        const int64_t position = qFromLittleEndian<int64_t>(p + at + 4);
        const uint32_t length = qFromLittleEndian<uint32_t>(p + at + 12);
        at += kPieceHead;
        if (item >= aItems || position < 0 || position > kMaxPosition || length > size - at) return false;
        aFrame.Pieces.push_back({static_cast<int32_t>(item), position, p + at, length});
        at += length;
    }
    return at == size;
}

// The records of a history stream in order, without keeping them.
class THistoryCursor {
public:
    explicit THistoryCursor(const TBytes& aData) : fData(aData) {
        const int64_t size = Size();
        if (size == 0) return;
        const int64_t flagAt = 1 + int64_t{fData[0]};
        if (flagAt + 5 > size || fData[static_cast<size_t>(flagAt)] > 1) return;
        fVariable = fData[static_cast<size_t>(flagAt)] == 1;
        fStored = qFromLittleEndian<int32_t>(fData.data() + flagAt + 1);
        if (fStored < 0) return;
        fEnd = flagAt + 5;
        fHeaderEnd = fEnd;
        fValid = true;
    }
    bool Valid() const { return fValid; }
    int64_t HeaderEnd() const { return fHeaderEnd; }
    // The next whole record; false at the end, or where the next one runs
    // past it or holds a negative size.
    bool Next() {
        if (!fValid || Size() - fEnd < 4) return false;
        const int64_t indexAt = fEnd;
        int64_t at = fEnd + 4;
        int64_t length = fStored;
        if (fVariable) {
            if (Size() - at < 4) return false;
            length = qFromLittleEndian<int32_t>(fData.data() + at);
            at += 4;
            if (length < 0) return false;
        }
        if (length > Size() - at) return false;
        fIndexAt = indexAt;
        fIndex = qFromLittleEndian<int32_t>(fData.data() + indexAt);
        fEnd = at + length;
        return true;
    }
    int32_t Index() const { return fIndex; }
    int64_t IndexAt() const { return fIndexAt; }
    // The end of the last record Next gave.
    int64_t End() const { return fEnd; }

private:
    int64_t Size() const { return static_cast<int64_t>(fData.size()); }

    const TBytes& fData;
    bool fValid = false;
    bool fVariable = false;
    int32_t fStored = 0;
    int64_t fHeaderEnd = 0;
    int64_t fEnd = 0;
    int64_t fIndexAt = 0;
    int32_t fIndex = 0;
};

// The history up to its last whole record whose data index is not below
// the one before (a recording appends in order; the first may be any, one
// recorded before the recording's first index too); a stream without one
// whole record is empty. The bytes cut away.
int64_t TrimHistory(TBytes& aData) {
    THistoryCursor cursor(aData);
    int64_t end = 0;
    int32_t previous = std::numeric_limits<int32_t>::min();
    while (cursor.Next()) {
        if (cursor.Index() < previous) break;
        previous = cursor.Index();
        end = cursor.End();
    }
    const int64_t cut = static_cast<int64_t>(aData.size()) - end;
    aData.resize(static_cast<size_t>(end));
    return cut;
}

// Walks the records of every history by data index, lowest first: each
// distinct index is counted once; aVisit(history, cursor, rank) is called
// per record with the rank of its index among the distinct ones.
template <typename F>
int64_t MergeIndexes(std::vector<TBytes*>& aHistories, F&& aVisit) {
    std::vector<THistoryCursor> cursors;
    cursors.reserve(aHistories.size());
    using TNext = std::pair<int32_t, size_t>;
    std::priority_queue<TNext, std::vector<TNext>, std::greater<>> next;
    for (size_t i = 0; i < aHistories.size(); ++i) {
        cursors.emplace_back(*aHistories[i]);
        if (cursors.back().Next()) next.emplace(cursors.back().Index(), i);
    }
    int64_t distinct = 0;
    std::optional<int32_t> last;
    while (!next.empty()) {
        const auto [index, i] = next.top();
        next.pop();
        if (!last || *last != index) {
            ++distinct;
            last = index;
        }
        aVisit(i, cursors[i], distinct - 1);
        if (cursors[i].Next()) next.emplace(cursors[i].Index(), i);
    }
    return distinct;
}

QString ItemKey(bool aParameter, const QString& aName) { return (aParameter ? u'p' : u's') + aName; }

} // namespace

// ---- writing ---------------------------------------------------------------------------

TBytes JournalHeaderBytes(const TJournalHeader& aHeader) {
    if (aHeader.RecordingID.size() > static_cast<size_t>(kMaxRecordingIDBytes))
        throw Exception(QStringLiteral("The recording's identity is too long"));
    TMemoryStream header;
    WriteStr8(header, aHeader.DataFileName);
    WriteLE<uint8_t>(header, static_cast<uint8_t>(aHeader.RecordingID.size()));
    header.WriteBytes(aHeader.RecordingID);
    WriteDataFileProps(header, aHeader.Props);
    WriteLE<int32_t>(header, static_cast<int32_t>(aHeader.Items.size()));
    for (const TJournalItemName& item : aHeader.Items) {
        WriteLE<uint8_t>(header, item.Parameter ? 1 : 0);
        WriteStr8(header, item.Name);
    }
    TMemoryStream out;
    out.WriteBuffer(kMagicV2, kMagicSize);
    WriteLE<int32_t>(out, static_cast<int32_t>(header.Size()));
    out.WriteBytes(header.Bytes());
    out.WriteBytes(Digest(header.Memory(), header.Bytes().size(), kDigestSize));
    return out.TakeBytes();
}

TBytes JournalFrameBytes(int32_t aTimeMs, const std::vector<TJournalPiece>& aPieces) {
    TMemoryStream payload;
    WriteLE<int32_t>(payload, aTimeMs);
    WriteLE<int32_t>(payload, static_cast<int32_t>(aPieces.size()));
    for (const TJournalPiece& piece : aPieces) {
        if (piece.Size > std::numeric_limits<int32_t>::max()) throw Exception(QStringLiteral("A journal piece is too long"));
        WriteLE<int32_t>(payload, piece.Item);
        WriteLE<int64_t>(payload, piece.Position);
        WriteLE<int32_t>(payload, static_cast<int32_t>(piece.Size));
        payload.WriteBuffer(piece.Bytes, piece.Size);
    }
    if (payload.Size() > std::numeric_limits<int32_t>::max()) throw Exception(QStringLiteral("A journal frame is too long"));
    TMemoryStream out;
    out.WriteBuffer(kFrameMagic, kFrameMagicSize);
    WriteLE<int32_t>(out, static_cast<int32_t>(payload.Size()));
    out.WriteBytes(Digest(payload.Memory(), payload.Bytes().size(), kDigestSize));
    out.WriteBytes(Digest(out.Memory(), static_cast<size_t>(kHeadV1), kCheckSize));
    out.WriteBytes(payload.Bytes());
    return out.TakeBytes();
}

// ---- reading ---------------------------------------------------------------------------

TJournalHeader ReadJournalHeader(TStream& aIn, const TJournalLimits& aLimits) {
    const int64_t end = std::min(aIn.Size(), aLimits.MaxBytes);
    aIn.SetPosition(0);
    char magic[kMagicSize];
    if (end < kMagicSize || aIn.Read(magic, kMagicSize) != kMagicSize) Refuse(kNotAJournal);
    TJournalHeader header;
    if (std::memcmp(magic, kMagicV2, kMagicSize) == 0) header.Version = 2;
    else if (std::memcmp(magic, kMagicV1, kMagicSize) == 0) header.Version = 1;
    else Refuse(kNotAJournal);
    uint8_t lengthBytes[4];
    if (aIn.Read(lengthBytes, 4) != 4) Refuse(kDamagedHeader);
    const uint32_t length = qFromLittleEndian<uint32_t>(lengthBytes);
    if (length > aLimits.MaxHeaderBytes || kMagicSize + 4 + int64_t{length} + kDigestSize > end) Refuse(kDamagedHeader);
    TBytes bytes(length);
    uint8_t digest[kDigestSize];
    if (aIn.Read(bytes.data(), length) != length || aIn.Read(digest, kDigestSize) != kDigestSize ||
        Digest(bytes.data(), bytes.size(), kDigestSize) != TBytes(digest, digest + kDigestSize))
        Refuse(kDamagedHeader);
    TMemoryStream in(std::move(bytes));
    try {
        if (header.Version >= 2) {
            header.DataFileName = ReadStr8(in);
            const uint8_t idLength = ReadLE<uint8_t>(in);
            if (idLength > kMaxRecordingIDBytes) Refuse(kDamagedHeader);
            header.RecordingID = in.ReadBytes(idLength);
        }
        ReadDataFileProps(in, header.Props);
        const uint32_t items = ReadLE<uint32_t>(in);
        if (items > static_cast<uint32_t>(aLimits.MaxItems))
            Refuse(Format(QStringLiteral("в журнале %d историй, а можно не больше %d"), {int64_t{items}, aLimits.MaxItems}));
        // Each item takes at least its kind and its name's length.
        if (int64_t{items} * 2 > in.Remaining()) Refuse(kDamagedHeader);
        header.Items.reserve(items);
        for (uint32_t i = 0; i < items; ++i) {
            const bool parameter = ReadLE<uint8_t>(in) != 0;
            header.Items.push_back({parameter, ReadStr8(in)});
        }
    } catch (const EStreamError&) {
        Refuse(kDamagedHeader);
    }
    return header;
}

TJournalScan ReadJournalFrames(TStream& aIn, const TJournalHeader& aHeader, const TJournalLimits& aLimits,
                               const std::function<void(const TJournalFrame&)>& aFrame) {
    TJournalScan scan;
    const int64_t size = aIn.Size();
    const int64_t end = std::max(std::min(size, aLimits.MaxBytes), aIn.Position());
    scan.UnreadBytes = size - end;
    const bool checked = aHeader.Version >= 2;
    const int64_t head = checked ? kHeadV2 : kHeadV1;
    TWindow w(aIn, end, aLimits.ReadStepBytes);
    int64_t stretchEnd = -1;
    const auto damaged = [&](int64_t aFrom, int64_t aTo) {
        if (aTo <= aFrom) return;
        scan.DamagedBytes += aTo - aFrom;
        scan.DamagedAtEnd += aTo - aFrom;
        if (aFrom != stretchEnd) ++scan.DamagedStretches;
        stretchEnd = aTo;
    };
    // A frame of the first version without its checks: nothing after it
    // can be trusted to start a frame.
    const auto restDamaged = [&](int64_t aFrom) {
        w.Skip(w.Left());
        damaged(aFrom, w.Pos());
    };
    TBytes payload;
    TJournalFrame frame;
    while (w.Left() > 0) {
        const int64_t at = w.Pos();
        const int64_t have = w.Fill(head);
        if (have <= 0) break;
        const uint8_t* h = w.At();
        if (have < head) {
            // The journal ends inside a frame's head.
            if (std::memcmp(h, kFrameMagic, static_cast<size_t>(std::min(have, kFrameMagicSize))) == 0) {
                scan.CutBytes += have;
                w.Skip(have);
            } else {
                restDamaged(at);
            }
            break;
        }
        if (std::memcmp(h, kFrameMagic, kFrameMagicSize) != 0 || (checked && !HeadChecks(h))) {
            if (!checked) {
                restDamaged(at);
                break;
            }
            // The next frame whose head holds.
            w.Skip(1);
            while (w.Find(kFrameMagic, kFrameMagicSize) && w.Fill(head) >= head && !HeadChecks(w.At())) w.Skip(1);
            damaged(at, w.Pos());
            continue;
        }
        const int64_t length = qFromLittleEndian<uint32_t>(h + kFrameMagicSize);
        const TBytes digest(h + kFrameMagicSize + 4, h + kHeadV1);
        if (length > w.Left() - head) {
            // Longer than what is left: the step under way at the end.
            scan.CutBytes += w.Left();
            w.Skip(w.Left());
            break;
        }
        w.Skip(head);
        // Longer than a frame may be, or of more pieces than the header has
        // items or than the length holds: no frame of this journal, whatever
        // its checksum says (a frame's bytes are hashed only when they may
        // be one).
        bool refused = length > aLimits.MaxFrameBytes || length < kPayloadHead;
        if (!refused && w.Fill(kPayloadHead) >= kPayloadHead) {
            const uint64_t pieces = qFromLittleEndian<uint32_t>(w.At() + 4);
            refused = pieces > aHeader.Items.size() || kPayloadHead + pieces * kPieceHead > static_cast<uint64_t>(length);
        }
        if (refused) {
            if (!checked) {
                restDamaged(at);
                break;
            }
            w.Skip(length);
            damaged(at, w.Pos());
            continue;
        }
        if (!w.Take(length, payload)) {
            scan.CutBytes += w.Pos() - at;
            break;
        }
        if (Digest(payload.data(), payload.size(), kDigestSize) != digest) {
            if (!checked) {
                damaged(at, w.Pos());
                restDamaged(w.Pos());
                break;
            }
            damaged(at, w.Pos());
            continue;
        }
        if (!ParsePayload(payload, aHeader.Items.size(), frame)) {
            damaged(at, w.Pos());
            continue;
        }
        ++scan.Frames;
        scan.DamagedAtEnd = 0;
        aFrame(frame);
    }
    return scan;
}

// ---- folding ---------------------------------------------------------------------------

TJournalFold::TJournalFold(const TJournalHeader& aHeader, TRecordingContent* aBase) {
    QHash<QString, std::vector<size_t>> entriesOf;
    if (aBase) {
        fResult.Props = aBase->Props;
        fResult.RecordingID = aBase->RecordingID;
        for (const bool parameter : {false, true})
            for (TNamedData& record : parameter ? aBase->Params : aBase->Sensors) {
                entriesOf[ItemKey(parameter, record.Name)].push_back(fEntries.size());
                const auto size = static_cast<int64_t>(record.Data.size());
                fEntries.push_back({parameter, record.Name, std::move(record.Data), size});
            }
    } else {
        fResult.Props = aHeader.Props;
        fResult.RecordingID = aHeader.RecordingID;
    }
    fReport.TimeMs = fResult.Props.TimeMilliSeconds;
    // The k-th item of a kind and name is the k-th history of that kind
    // and name in the file; the others follow the file's.
    QHash<QString, size_t> taken;
    fEntryOfItem.reserve(aHeader.Items.size());
    for (const TJournalItemName& item : aHeader.Items) {
        const QString key = ItemKey(item.Parameter, item.Name);
        const std::vector<size_t>& held = entriesOf[key];
        const size_t n = taken[key]++;
        if (n < held.size()) {
            fEntryOfItem.push_back(held[n]);
            continue;
        }
        fEntryOfItem.push_back(fEntries.size());
        fEntries.push_back({item.Parameter, item.Name, {}, 0});
    }
}

void TJournalFold::NoteLoss(int32_t aTimeMs) {
    const int32_t from = fLastUsedMs.value_or(aTimeMs);
    fReport.LossFromMs = fReport.LossFromMs ? std::min(*fReport.LossFromMs, from) : from;
    fReport.LossToMs = fReport.LossToMs ? std::max(*fReport.LossToMs, aTimeMs) : aTimeMs;
}

void TJournalFold::Apply(const TJournalFrame& aFrame) {
    bool used = aFrame.Pieces.empty();
    bool lost = false;
    for (const TJournalPiece& piece : aFrame.Pieces) {
        TEntry& entry = fEntries[fEntryOfItem[static_cast<size_t>(piece.Item)]];
        const int64_t end = piece.Position + piece.Size;
        if (end <= entry.WriterEnd) {
            used = true; // the file holds it already
            continue;
        }
        int64_t from = entry.WriterEnd - piece.Position;
        if (from < 0) {
            // A frame before it was lost: its records are missing. Later
            // records still follow the whole ones, unless the history's
            // start (its header) was lost.
            lost = true;
            if (entry.Data.empty()) {
                fReport.RefusedBytes += piece.Size;
                continue;
            }
            fReport.GapBytes += -from;
            from = 0;
        }
        entry.Data.insert(entry.Data.end(), piece.Bytes + from, piece.Bytes + piece.Size);
        fReport.GainedBytes += piece.Size - from;
        entry.WriterEnd = end;
        used = true;
    }
    if (lost) NoteLoss(aFrame.TimeMs);
    if (!used) return;
    fLastUsedMs = aFrame.TimeMs;
    fReport.TimeMs = std::max(fReport.TimeMs, aFrame.TimeMs);
}

TRecordingContent TJournalFold::Finish() {
    if (fFinished) return fResult;
    fFinished = true;
    std::vector<TBytes*> histories;
    for (TEntry& entry : fEntries) {
        fReport.DroppedBytes += TrimHistory(entry.Data);
        histories.push_back(&entry.Data);
    }
    int32_t highest = -1;
    const int64_t records = MergeIndexes(histories, [&](size_t, const THistoryCursor& aCursor, int64_t) {
        highest = std::max(highest, aCursor.Index());
    });
    // The count comes from the records there are: indexes beyond it (a gap
    // no record fills, a damaged or made-up index) are numbered anew, in
    // their order, so the records of one pass keep one index.
    if (int64_t{highest} + 1 != records) {
        fReport.Renumbered = true;
        MergeIndexes(histories, [&](size_t aHistory, const THistoryCursor& aCursor, int64_t aRank) {
            qToLittleEndian<int32_t>(static_cast<int32_t>(aRank), histories[aHistory]->data() + aCursor.IndexAt());
        });
    }
    fReport.Records = static_cast<int32_t>(records);
    for (TEntry& entry : fEntries)
        (entry.Parameter ? fResult.Params : fResult.Sensors).push_back({entry.Name, std::move(entry.Data)});
    fEntries.clear();
    fResult.Props.TotalCount = fReport.Records;
    fResult.Props.TimeMilliSeconds = fReport.TimeMs;
    return std::move(fResult);
}

} // namespace dunel
