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
// is left of the last step kept for the next. A refill moves only what is
// left of the step (less than asked for), so reading is linear whatever
// the bytes hold.
class TWindow {
public:
    TWindow(TStream& aIn, int64_t aEnd, int64_t aStep, const std::function<void(int64_t)>& aProgress)
        : fIn(aIn), fPos(aIn.Position()), fEnd(aEnd), fStep(std::max<int64_t>(aStep, 1)), fBufStart(fPos), fProgress(aProgress) {}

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
        Progress(fPos + have + got);
        return static_cast<int64_t>(fBuf.size());
    }
    const uint8_t* At() const { return fBuf.data() + (fPos - fBufStart); }
    void Skip(int64_t aCount) { fPos += std::min(std::max<int64_t>(aCount, 0), Left()); }
    // Back (or on) to aPos, read again from there when it is not buffered.
    void Seek(int64_t aPos) { fPos = std::clamp<int64_t>(aPos, 0, fEnd); }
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
            Progress(fPos + got);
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
            const int64_t have = Fill(aSize);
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
    // The furthest position read, once it moves on (a search goes back
    // now and then).
    void Progress(int64_t aPos) {
        if (!fProgress || aPos <= fReported) return;
        fReported = aPos;
        fProgress(aPos);
    }

    TStream& fIn;
    int64_t fPos;
    int64_t fEnd;
    const int64_t fStep;
    int64_t fBufStart;
    TBytes fBuf;
    const std::function<void(int64_t)>& fProgress;
    int64_t fReported = 0;
};

// The pieces of a frame's payload (of a damaged frame too, whose pieces
// then only say what it held); false when it is no frame of this header's
// items.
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

// A history's record layout, from its header.
struct THistoryFormat {
    bool Variable = false;
    int32_t Stored = 0;
    int64_t HeaderEnd = 0;
};

// The format the header at the start of aData gives; none while the
// header is not whole, or is none a history writes.
std::optional<THistoryFormat> ReadHistoryFormat(const uint8_t* aData, int64_t aSize) {
    if (aSize == 0) return std::nullopt;
    const int64_t flagAt = 1 + int64_t{aData[0]};
    if (flagAt + 5 > aSize || aData[flagAt] > 1) return std::nullopt;
    const int32_t stored = qFromLittleEndian<int32_t>(aData + flagAt + 1);
    if (stored < 0) return std::nullopt;
    return THistoryFormat{aData[flagAt] == 1, stored, flagAt + 5};
}

// The whole record at aAt of aData (records only, of aFormat): its data
// index and its end; false where none is whole there (or one holds a
// negative size).
bool NextRecord(const uint8_t* aData, int64_t aSize, int64_t aAt, const THistoryFormat& aFormat, int32_t& aIndex, int64_t& aEnd) {
    if (aSize - aAt < 4) return false;
    int64_t at = aAt + 4;
    int64_t length = aFormat.Stored;
    if (aFormat.Variable) {
        if (aSize - at < 4) return false;
        length = qFromLittleEndian<int32_t>(aData + at);
        at += 4;
        if (length < 0) return false;
    }
    if (length > aSize - at) return false;
    aIndex = qFromLittleEndian<int32_t>(aData + aAt);
    aEnd = at + length;
    return true;
}

// The records of a history stream in order, without keeping them.
class THistoryCursor {
public:
    explicit THistoryCursor(const TBytes& aData) : fData(aData) {
        if (const auto format = ReadHistoryFormat(fData.data(), Size())) {
            fFormat = *format;
            fEnd = format->HeaderEnd;
            fValid = true;
        }
    }
    // The next whole record; false at the end, or where the next one runs
    // past it or holds a negative size.
    bool Next() {
        int32_t index = 0;
        int64_t end = 0;
        if (!fValid || !NextRecord(fData.data(), Size(), fEnd, fFormat, index, end)) return false;
        fIndexAt = fEnd;
        fIndex = index;
        fEnd = end;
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
    THistoryFormat fFormat;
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

int64_t JournalMinFrameBytes(const TJournalHeader& aHeader) { return (aHeader.Version >= 2 ? kHeadV2 : kHeadV1) + kPayloadHead; }

TJournalScan ReadJournalFrames(TStream& aIn, const TJournalHeader& aHeader, const TJournalLimits& aLimits,
                               const std::function<void(const TJournalFrame&)>& aFrame,
                               const std::function<void(int64_t aPosition)>& aProgress) {
    TJournalScan scan;
    const int64_t size = aIn.Size();
    const int64_t start = aIn.Position();
    const int64_t end = std::max(std::min(size, aLimits.MaxBytes), start);
    scan.UnreadBytes = size - end;
    const bool checked = aHeader.Version >= 2;
    const int64_t head = checked ? kHeadV2 : kHeadV1;
    TWindow w(aIn, end, aLimits.ReadStepBytes, aProgress);
    // A frame the end cuts short: at the file's end, the step under way
    // when the program ended; at the read bound, bytes left unread.
    const auto cutShort = [&](int64_t aBytes) { (end < size ? scan.UnreadBytes : scan.CutBytes) += aBytes; };
    int64_t stretchEnd = -1;
    // Damage since the last whole frame that no damaged frame's head
    // accounts for, and where the last damaged frame whose head held ended.
    int64_t unknown = 0;
    int64_t accountedTo = -1;
    const auto damaged = [&](int64_t aFrom, int64_t aTo) {
        if (aTo <= aFrom) return;
        scan.DamagedBytes += aTo - aFrom;
        scan.DamagedAtEnd += aTo - aFrom;
        if (aFrom != stretchEnd) ++scan.DamagedStretches;
        stretchEnd = aTo;
        // A damaged frame that showed its pieces accounts for its own bytes.
        const int64_t from = std::max(aFrom, std::min(aTo, accountedTo));
        unknown += aTo - from;
        scan.UnknownAtEnd += aTo - from;
    };
    // A frame of the first version without its checks: nothing after it
    // can be trusted to start a frame.
    const auto restDamaged = [&](int64_t aFrom) {
        w.Skip(w.Left());
        damaged(aFrom, w.Pos());
    };
    // The next head whose own check holds, after aAt; false at the end.
    const auto nextHead = [&](int64_t aAt) {
        w.Seek(aAt + 1);
        while (w.Find(kFrameMagic, kFrameMagicSize)) {
            if (w.Fill(head) < head) return false;
            if (HeadChecks(w.At())) return true;
            w.Skip(1);
        }
        return false;
    };
    // A head that holds but whose frame does not costs the reading and
    // hashing of its payload, before the next head is looked for right
    // after it. What is so spent in vain is paid for by the bytes the search
    // moves on (and as many again at the start): a payload is taken up only
    // when there is enough left to pay for it, so no bytes are read over
    // and over however many heads claim them; a head there is not enough
    // for is passed by as no frame.
    int64_t spent = 0;
    int64_t front = start;
    const auto affordable = [&](int64_t aAt, int64_t aLength) {
        front = std::max(front, aAt);
        return (end - start) + (front - start) - spent >= aLength;
    };
    TBytes payload;
    TJournalFrame frame;
    TJournalFrame damagedFrame;
    damagedFrame.Damaged = true;
    const auto deliver = [&] {
        frame.Damaged = false;
        frame.UnknownBefore = unknown;
        unknown = 0;
        ++scan.Frames;
        scan.DamagedAtEnd = 0;
        scan.UnknownAtEnd = 0;
        aFrame(frame);
    };
    while (w.Left() > 0) {
        const int64_t at = w.Pos();
        const int64_t have = w.Fill(head + kPayloadHead);
        if (have <= 0) break;
        const uint8_t* h = w.At();
        if (have < head) {
            // The journal ends inside a frame's head.
            if (std::memcmp(h, kFrameMagic, static_cast<size_t>(std::min(have, kFrameMagicSize))) == 0) {
                cutShort(have);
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
            nextHead(at);
            damaged(at, w.Pos());
            continue;
        }
        const int64_t length = qFromLittleEndian<uint32_t>(h + kFrameMagicSize);
        const TBytes digest(h + kFrameMagicSize + 4, h + kHeadV1);
        const bool pastEnd = length > w.Left() - head;
        // Longer than a frame may be, or of more pieces than the header has
        // items or than the length holds: no frame of this journal, whatever
        // its checksum says (a frame's bytes are hashed only when they may
        // be one).
        bool refused = length > aLimits.MaxFrameBytes || length < kPayloadHead;
        if (!refused && have >= head + kPayloadHead) {
            const uint64_t pieces = qFromLittleEndian<uint32_t>(h + head + 4);
            refused = pieces > aHeader.Items.size() || kPayloadHead + pieces * kPieceHead > static_cast<uint64_t>(length);
        }
        if (pastEnd || refused || (checked && !affordable(at, length))) {
            if (!checked) {
                if (pastEnd) {
                    cutShort(w.Left());
                    w.Skip(w.Left());
                } else {
                    restDamaged(at);
                }
                break;
            }
            // Past the end with no head after it: the step under way when
            // the program ended. Otherwise it was no frame.
            if (!nextHead(at) && pastEnd && !refused) {
                cutShort(w.End() - at);
                w.Seek(w.End());
                break;
            }
            damaged(at, w.Pos());
            continue;
        }
        w.Skip(head);
        if (!w.Take(length, payload)) {
            cutShort(w.Pos() - at);
            break;
        }
        const bool whole = Digest(payload.data(), payload.size(), kDigestSize) == digest;
        const bool parsed = ParsePayload(payload, aHeader.Items.size(), whole ? frame : damagedFrame);
        if (whole && parsed) {
            deliver();
            continue;
        }
        if (!checked) {
            damaged(at, w.Pos());
            restDamaged(w.Pos());
            break;
        }
        // Its pieces tell what it took with it.
        if (!whole && parsed) {
            aFrame(damagedFrame);
            accountedTo = w.Pos();
        }
        spent += length;
        nextHead(at);
        damaged(at, w.Pos());
    }
    return scan;
}

// ---- folding ---------------------------------------------------------------------------

namespace {

// Numbers the distinct data indexes of a recording, lowest first: a jump
// that a loss noted between its ends accounts for stays (as far as the
// lost bytes could hold records, four bytes each at the least); any other
// jump is closed.
class TNumbering {
public:
    TNumbering(const std::vector<int32_t>& aLossAt, int64_t aAllowance) : fLossAt(aLossAt), fAllowance(aAllowance) {}
    int32_t Next(int32_t aIndex) {
        const int64_t jump = int64_t{aIndex} - fPrevious - 1;
        int64_t keep = 0;
        if (jump > 0) {
            while (fLoss < fLossAt.size() && fLossAt[fLoss] < fPrevious) ++fLoss;
            if (fLoss < fLossAt.size() && fLossAt[fLoss] < aIndex) {
                keep = std::min(jump, fAllowance);
                fAllowance -= keep;
                fKept += keep;
            }
        }
        fPrevious = aIndex;
        fPreviousNew += 1 + keep;
        return static_cast<int32_t>(fPreviousNew);
    }
    int64_t Kept() const { return fKept; }
    int64_t Last() const { return fPreviousNew; }

private:
    const std::vector<int32_t>& fLossAt;
    int64_t fAllowance;
    size_t fLoss = 0;
    int64_t fPrevious = -1;
    int64_t fPreviousNew = -1;
    int64_t fKept = 0;
};

} // namespace

TJournalFold::TJournalFold(const TJournalHeader& aHeader, TRecordingContent* aBase) : fMinFrameBytes(JournalMinFrameBytes(aHeader)) {
    QHash<QString, std::vector<size_t>> entriesOf;
    if (aBase) {
        fResult.Props = aBase->Props;
        fResult.RecordingID = aBase->RecordingID;
        for (const bool parameter : {false, true})
            for (TNamedData& record : parameter ? aBase->Params : aBase->Sensors) {
                entriesOf[ItemKey(parameter, record.Name)].push_back(fEntries.size());
                const auto size = static_cast<int64_t>(record.Data.size());
                TEntry entry;
                entry.Parameter = parameter;
                entry.Name = record.Name;
                entry.Data = std::move(record.Data);
                entry.WriterEnd = size;
                fEntries.push_back(std::move(entry));
                Walk(fEntries.back());
                if (const auto last = fEntries.back().LastIndex) fHighest = std::max(fHighest.value_or(*last), *last);
            }
    } else {
        fResult.Props = aHeader.Props;
        fResult.RecordingID = aHeader.RecordingID;
    }
    fBaseTimeMs = fResult.Props.TimeMilliSeconds;
    fReport.TimeMs = fBaseTimeMs;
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
        TEntry entry;
        entry.Parameter = item.Parameter;
        entry.Name = item.Name;
        fEntries.push_back(std::move(entry));
    }
}

void TJournalFold::Walk(TEntry& aEntry) {
    const auto size = static_cast<int64_t>(aEntry.Data.size());
    if (!aEntry.FormatKnown) {
        const auto format = ReadHistoryFormat(aEntry.Data.data(), size);
        if (!format) return;
        aEntry.FormatKnown = true;
        aEntry.Variable = format->Variable;
        aEntry.Stored = format->Stored;
        aEntry.Walked = format->HeaderEnd;
    }
    const THistoryFormat format{aEntry.Variable, aEntry.Stored, 0};
    int32_t index = 0;
    int64_t end = 0;
    while (NextRecord(aEntry.Data.data(), size, aEntry.Walked, format, index, end)) {
        aEntry.LastIndex = index;
        aEntry.Walked = end;
    }
}

int64_t TJournalFold::CountRecords(const TEntry& aEntry, const uint8_t* aBytes, int64_t aSize, int32_t& aHighest, int64_t& aUsed) const {
    THistoryFormat format{aEntry.Variable, aEntry.Stored, 0};
    if (!aEntry.FormatKnown) {
        // Only a piece that starts the history tells its format.
        const auto read = ReadHistoryFormat(aBytes, aSize);
        if (!read) return -1;
        format = *read;
    }
    int64_t at = aEntry.FormatKnown ? 0 : format.HeaderEnd;
    int64_t count = 0;
    int32_t previous = aEntry.LastIndex.value_or(0);
    int32_t index = 0;
    int64_t end = 0;
    while (NextRecord(aBytes, aSize, at, format, index, end) && index >= previous) {
        previous = index;
        aHighest = std::max(aHighest, index);
        at = end;
        ++count;
    }
    aUsed = at;
    return count;
}

int64_t TJournalFold::GapRecords(const TEntry& aEntry, int64_t aBytes, const TJournalPiece& aNext) const {
    const int64_t unclaimed = aBytes - aEntry.ClaimedBytes;
    if (unclaimed <= 0 || !aEntry.FormatKnown) return 0;
    // As many as the bytes hold (exactly, for records of one size; records
    // that carry their size take 8 bytes at the least) ...
    int64_t records = std::max<int64_t>(1, unclaimed / (aEntry.Variable ? 8 : 4 + int64_t{aEntry.Stored}));
    // ... and no more than the data indexes between the ends leave room
    // for: a position that jumps further lost no record.
    if (aNext.Size >= 4 && aEntry.LastIndex) {
        const int64_t between = int64_t{qFromLittleEndian<int32_t>(aNext.Bytes)} - *aEntry.LastIndex - 1;
        records = std::clamp<int64_t>(between, 1, records);
    }
    return records;
}

void TJournalFold::NoteLoss(int32_t aAt, std::optional<int32_t> aFromMs, int64_t aRecords, bool aConfirmed) {
    fLosses.push_back({aAt, aFromMs, std::nullopt, aRecords, aConfirmed});
}

void TJournalFold::CountDamaged(const TJournalFrame& aFrame) {
    bool any = false;
    int64_t capacity = 0;
    int64_t most = 0;
    for (const TJournalPiece& piece : aFrame.Pieces) {
        TEntry& entry = fEntries[fEntryOfItem[static_cast<size_t>(piece.Item)]];
        const int64_t held = std::max(entry.WriterEnd, entry.ClaimedEnd);
        const int64_t end = piece.Position + piece.Size;
        if (end <= held) continue;
        const int64_t from = std::max<int64_t>(0, held - piece.Position);
        int32_t highest = entry.LastIndex.value_or(-1);
        int64_t used = 0;
        const int64_t records = CountRecords(entry, piece.Bytes + from, piece.Size - from, highest, used);
        // What could not be counted is left to a later piece's gap, or
        // stays uncounted.
        if (records < 0 || used < piece.Size - from) entry.Open = true;
        if (records > 0) {
            fReport.LostValues += records;
            most = std::max(most, records);
            fClaimedHighest = std::max(fClaimedHighest, highest);
        }
        entry.ClaimedEnd = end;
        entry.ClaimedBytes += std::max<int64_t>(used, 0);
        // What it held: the records counted, and what the bytes not
        // counted could hold.
        capacity += std::max<int64_t>(records, 0) + (piece.Size - from - std::max<int64_t>(used, 0)) / 4;
        any = true;
    }
    fClaimedRecords += most;
    if (any) NoteLoss(fHighest.value_or(-1), fLastWholeMs, capacity);
}

void TJournalFold::Apply(const TJournalFrame& aFrame) {
    if (aFrame.Damaged) {
        CountDamaged(aFrame);
        return;
    }
    // Damage that could have held steps: any history may lack what they
    // held, until its next piece says.
    if (aFrame.UnknownBefore >= fMinFrameBytes) {
        for (TEntry& entry : fEntries) entry.Open = true;
        NoteLoss(fHighest.value_or(-1), fLastWholeMs, aFrame.UnknownBefore / 4, false);
    }
    const std::optional<int32_t> highestBefore = fHighest;
    for (const TJournalPiece& piece : aFrame.Pieces) {
        TEntry& entry = fEntries[fEntryOfItem[static_cast<size_t>(piece.Item)]];
        const int64_t end = piece.Position + piece.Size;
        if (end <= entry.WriterEnd) continue; // the file holds it already
        int64_t from = entry.WriterEnd - piece.Position;
        if (from < 0) {
            // A frame before it was lost: its records are missing. Later
            // records still follow the whole ones, unless the history's
            // start (its header) was lost.
            if (entry.Data.empty()) {
                fReport.RefusedBytes += piece.Size;
                fReport.Uncounted = true;
                NoteLoss(fHighest.value_or(-1), fLastWholeMs, piece.Size / 4);
                continue;
            }
            fReport.GapBytes += -from;
            const int64_t records = GapRecords(entry, -from, piece);
            fReport.LostValues += records;
            NoteLoss(entry.LastIndex.value_or(-1), entry.LastPieceMs ? entry.LastPieceMs : fLastWholeMs, records);
            from = 0;
        }
        entry.Data.insert(entry.Data.end(), piece.Bytes + from, piece.Bytes + piece.Size);
        fReport.GainedBytes += piece.Size - from;
        entry.WriterEnd = end;
        entry.LastPieceMs = aFrame.TimeMs;
        entry.ClaimedEnd = 0;
        entry.ClaimedBytes = 0;
        entry.Open = false;
        Walk(entry);
        if (entry.LastIndex) fHighest = std::max(fHighest.value_or(*entry.LastIndex), *entry.LastIndex);
    }
    if (fHighest && fHighest != highestBefore) fRises.emplace_back(*fHighest, aFrame.TimeMs);
    for (; fLossesToEnd < fLosses.size(); ++fLossesToEnd) fLosses[fLossesToEnd].ToMs = aFrame.TimeMs;
    fLastWholeMs = aFrame.TimeMs;
}

TRecordingContent TJournalFold::Finish(const TJournalScan& aScan) {
    if (fFinished) return fResult;
    fFinished = true;
    // Damage after the last frame, or a part not read: whatever it held is gone.
    if (aScan.UnknownAtEnd >= fMinFrameBytes || aScan.UnreadBytes > 0) {
        for (TEntry& entry : fEntries) entry.Open = true;
        NoteLoss(fHighest.value_or(-1), fLastWholeMs, (aScan.UnknownAtEnd + aScan.UnreadBytes) / 4);
    }
    for (const TEntry& entry : fEntries)
        if (entry.Open) fReport.Uncounted = true;
    // Damage that may have held steps lost something only when a history
    // had no piece after it; the others lost nothing there.
    std::vector<int32_t> lossAt;
    int64_t allowance = 0;
    for (const TLoss& loss : fLosses) {
        if (!loss.Confirmed && !fReport.Uncounted) continue;
        if (lossAt.empty()) fReport.LossFromMs = loss.FromMs;
        fReport.LossToMs = loss.ToMs;
        lossAt.push_back(loss.At);
        allowance += loss.Records;
    }
    std::vector<TBytes*> histories;
    for (TEntry& entry : fEntries) {
        fReport.DroppedBytes += TrimHistory(entry.Data);
        histories.push_back(&entry.Data);
    }
    std::sort(lossAt.begin(), lossAt.end());
    int32_t highest = -1;
    bool changed = false;
    TNumbering numbering(lossAt, allowance);
    std::optional<int32_t> last;
    const int64_t records = MergeIndexes(histories, [&](size_t, const THistoryCursor& aCursor, int64_t) {
        highest = std::max(highest, aCursor.Index());
        if (last == aCursor.Index()) return;
        last = aCursor.Index();
        if (numbering.Next(aCursor.Index()) != aCursor.Index()) changed = true;
    });
    // A jump no loss accounts for (a damaged or made-up index) is closed,
    // in order, so the records of one pass keep one index.
    if (changed) {
        fReport.Renumbered = true;
        TNumbering again(lossAt, allowance);
        std::optional<int32_t> previous;
        int32_t number = 0;
        MergeIndexes(histories, [&](size_t aHistory, const THistoryCursor& aCursor, int64_t) {
            if (previous != aCursor.Index()) {
                previous = aCursor.Index();
                number = again.Next(aCursor.Index());
            }
            qToLittleEndian<int32_t>(number, histories[aHistory]->data() + aCursor.IndexAt());
        });
    }
    fReport.Records = static_cast<int32_t>(records);
    fReport.GapRecords = static_cast<int32_t>(numbering.Kept());
    // Records a damaged frame showed past the last one kept.
    const int64_t tail = fClaimedHighest > highest ? std::min<int64_t>(int64_t{fClaimedHighest} - highest, fClaimedRecords) : 0;
    fReport.LostRecords = numbering.Kept() + tail;
    // The time of the frame that brought the last record kept; the file's
    // own when it held it.
    const auto rise = std::lower_bound(fRises.begin(), fRises.end(), highest,
                                       [](const std::pair<int32_t, int32_t>& aRise, int32_t aIndex) { return aRise.first < aIndex; });
    fReport.TimeMs = rise != fRises.end() && records > 0 ? rise->second : fBaseTimeMs;
    for (TEntry& entry : fEntries)
        (entry.Parameter ? fResult.Params : fResult.Sensors).push_back({entry.Name, std::move(entry.Data)});
    fEntries.clear();
    fResult.Props.TotalCount = static_cast<int32_t>(numbering.Last() + 1);
    fResult.Props.TimeMilliSeconds = fReport.TimeMs;
    return std::move(fResult);
}

} // namespace dunel
