#include "clients/journalformat.h"

#include "foundation/cipher.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/streamutils.h"

#include <QHash>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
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

// The pieces of a frame the journal's end cut short, as far as their heads
// are there (aPayload: its bytes that are; aLength: what its head says it
// held); a piece no frame of this header's items could hold ends them.
void ParseCutPayload(const TBytes& aPayload, int64_t aLength, size_t aItems, TJournalFrame& aFrame) {
    aFrame.Pieces.clear();
    aFrame.Damaged = true;
    aFrame.Cut = true;
    const int64_t size = static_cast<int64_t>(aPayload.size());
    const uint8_t* p = aPayload.data();
    aFrame.HasTime = size >= 4;
    aFrame.TimeMs = aFrame.HasTime ? qFromLittleEndian<int32_t>(p) : 0;
    if (size < kPayloadHead || qFromLittleEndian<uint32_t>(p + 4) > aItems) return;
    const uint32_t count = qFromLittleEndian<uint32_t>(p + 4);
    int64_t at = kPayloadHead;
    for (uint32_t i = 0; i < count && size - at >= kPieceHead; ++i) {
        const uint32_t item = qFromLittleEndian<uint32_t>(p + at);
        const int64_t position = qFromLittleEndian<int64_t>(p + at + 4);
        const int64_t length = qFromLittleEndian<uint32_t>(p + at + 12);
        at += kPieceHead;
        if (item >= aItems || position < 0 || position > kMaxPosition || length > aLength - at) return;
        const int64_t there = std::min(length, size - at);
        aFrame.Pieces.push_back({static_cast<int32_t>(item), position, p + at, there, length - there});
        at += length;
    }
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
    explicit THistoryCursor(const THistoryBytes& aData) : fData(aData.Data()), fSize(aData.Size()) {
        if (const auto format = ReadHistoryFormat(fData, fSize)) {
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
        if (!fValid || !NextRecord(fData, fSize, fEnd, fFormat, index, end)) return false;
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
    const uint8_t* fData;
    int64_t fSize;
    bool fValid = false;
    THistoryFormat fFormat;
    int64_t fEnd = 0;
    int64_t fIndexAt = 0;
    int32_t fIndex = 0;
};

// Walks the records of every history by data index, lowest first: each
// distinct index is counted once; aVisit(history, cursor, rank) is called
// per record with the rank of its index among the distinct ones.
template <typename F>
int64_t MergeIndexes(std::vector<THistoryBytes*>& aHistories, F&& aVisit) {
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

// ---- a history's bytes -------------------------------------------------------------------

THistoryBytes::~THistoryBytes() { std::free(fData); }

THistoryBytes::THistoryBytes(THistoryBytes&& aOther) noexcept
    : fData(std::exchange(aOther.fData, nullptr)), fSize(std::exchange(aOther.fSize, 0)), fCapacity(std::exchange(aOther.fCapacity, 0)) {}

THistoryBytes& THistoryBytes::operator=(THistoryBytes&& aOther) noexcept {
    if (this != &aOther) {
        std::free(fData);
        fData = std::exchange(aOther.fData, nullptr);
        fSize = std::exchange(aOther.fSize, 0);
        fCapacity = std::exchange(aOther.fCapacity, 0);
    }
    return *this;
}

void THistoryBytes::Append(const uint8_t* aBytes, int64_t aCount) {
    if (aCount <= 0) return;
    if (aCount > fCapacity - fSize) {
        // A small history doubles, so one of a few records takes about what
        // it holds (a package may have tens of thousands of them); a large
        // one grows an eighth at a time: the room not yet written takes
        // address space but no memory, and little of the one either.
        constexpr int64_t kSmall = int64_t{1} << 16;
        const int64_t step = fCapacity < kSmall ? std::max<int64_t>(fCapacity, 64) : std::max(fCapacity / 8, kSmall);
        const int64_t capacity = std::max(fSize + aCount, fCapacity + step);
        void* data = std::realloc(fData, static_cast<size_t>(capacity));
        if (!data) throw std::bad_alloc();
        fData = static_cast<uint8_t*>(data);
        fCapacity = capacity;
    }
    std::memcpy(fData + fSize, aBytes, static_cast<size_t>(aCount));
    fSize += aCount;
}

void THistoryBytes::Truncate(int64_t aSize) { fSize = std::clamp<int64_t>(aSize, 0, fSize); }

// ---- what is said ----------------------------------------------------------------------

QString CountText(int64_t aCount) { return Format(QStringLiteral("%.0n"), {static_cast<double>(aCount)}, DisplayFormatSettings()); }

QString DurationText(int64_t aMs) {
    // In tenths of a second, rounded half away from zero.
    const int64_t tenths = (std::abs(aMs) + 50) / 100;
    const QString sign = aMs < 0 && tenths > 0 ? QStringLiteral("-") : QString();
    const QString seconds = Format(QStringLiteral("%d,%d с"), {tenths / 10 % 60, tenths % 10});
    if (tenths < 600) return sign + seconds;
    const QString minutes = Format(QStringLiteral("%d мин "), {tenths / 600 % 60});
    if (tenths < 36000) return sign + minutes + seconds;
    return sign + Format(QStringLiteral("%s ч "), {CountText(tenths / 36000)}) + minutes + seconds;
}

QString MegabytesText(int64_t aBytes) {
    return FloatToStrFixed(static_cast<double>(aBytes) / 1e6, 1, DisplayFormatSettings(), true) + QStringLiteral(" МБ");
}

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
            Refuse(Format(QStringLiteral("в журнале %s историй, а можно не больше %s"), {CountText(items), CountText(aLimits.MaxItems)}));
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
    TBytes payload;
    TJournalFrame frame;
    TJournalFrame damagedFrame;
    damagedFrame.Damaged = true;
    // The step under way when the program ended, whose head at aAt holds:
    // what its head and the bytes there show (aHave of its payload read
    // into payload already, or none) is handed on; then the end.
    const auto cutFrame = [&](int64_t aAt, int64_t aLength, int64_t aHave) {
        cutShort(w.End() - aAt);
        if (end == size) {
            if (aHave < 0) {
                w.Seek(aAt + head);
                w.Take(w.Left(), payload);
                aHave = w.Pos() - aAt - head;
            }
            payload.resize(static_cast<size_t>(aHave));
            ParseCutPayload(payload, aLength, aHeader.Items.size(), damagedFrame);
            if (!damagedFrame.Pieces.empty()) aFrame(damagedFrame);
            damagedFrame.Cut = false;
            damagedFrame.HasTime = true;
        }
        w.Seek(w.End());
    };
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
                if (pastEnd && !refused) {
                    cutFrame(at, length, -1);
                } else if (pastEnd) {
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
                cutFrame(at, length, -1);
                break;
            }
            damaged(at, w.Pos());
            continue;
        }
        w.Skip(head);
        if (!w.Take(length, payload)) {
            // The file was cut meanwhile.
            cutFrame(at, length, w.Pos() - at - head);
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
            for (TFoldedHistory& record : parameter ? aBase->Params : aBase->Sensors) {
                entriesOf[ItemKey(parameter, record.Name)].push_back(fEntries.size());
                TEntry entry;
                entry.Parameter = parameter;
                entry.Name = record.Name;
                entry.WriterEnd = record.Data.Size();
                entry.Data = std::move(record.Data);
                fEntries.push_back(std::move(entry));
                Walk(fEntries.back());
                if (const auto last = fEntries.back().LastIndex) fHighest = std::max(fHighest.value_or(*last), *last);
            }
    } else {
        fResult.Props = aHeader.Props;
        fResult.RecordingID = aHeader.RecordingID;
    }
    fBaseTimeMs = fResult.Props.TimeMilliSeconds;
    fHighestMs = fBaseTimeMs;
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

int64_t TJournalFold::Walk(TEntry& aEntry) {
    if (aEntry.Stopped) return 0;
    const int64_t size = aEntry.Data.Size();
    if (!aEntry.FormatKnown) {
        const auto format = ReadHistoryFormat(aEntry.Data.Data(), size);
        if (!format) return 0;
        aEntry.FormatKnown = true;
        aEntry.Variable = format->Variable;
        aEntry.Stored = format->Stored;
        aEntry.HeaderEnd = format->HeaderEnd;
        aEntry.Walked = format->HeaderEnd;
    }
    const THistoryFormat format{aEntry.Variable, aEntry.Stored, 0};
    int64_t walked = 0;
    int32_t index = 0;
    int64_t end = 0;
    // A recording appends in order (the first record may have any index,
    // one recorded before the recording's first too); a record out of
    // order ends what is kept of the history.
    while (NextRecord(aEntry.Data.Data(), size, aEntry.Walked, format, index, end)) {
        if (aEntry.LastIndex && index < *aEntry.LastIndex) {
            aEntry.Stopped = true;
            break;
        }
        aEntry.LastIndex = index;
        aEntry.Walked = end;
        ++walked;
    }
    aEntry.Records += walked;
    return walked;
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

int64_t TJournalFold::RecordsIn(const TEntry& aEntry, int64_t aBytes) const {
    if (aBytes <= 0) return 0;
    if (aEntry.FormatKnown && !aEntry.Variable) return (aBytes + 3 + aEntry.Stored) / (4 + int64_t{aEntry.Stored});
    // Records that carry their size take 8 bytes at the least, and as many
    // as the history's records so far take on average (not rounded down:
    // 9.9 bytes taken for 9 counts a tenth too many).
    const double size = aEntry.Records > 0 ? std::max(8.0, static_cast<double>(aEntry.Walked - aEntry.HeaderEnd) / static_cast<double>(aEntry.Records))
                                           : 8.0;
    return std::max<int64_t>(1, std::llround(static_cast<double>(aBytes) / size));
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

int64_t TJournalFold::PaceRecords(int64_t aSpanMs) const {
    const double records = std::ceil(fPaceRate * static_cast<double>(std::max<int64_t>(aSpanMs, 0)));
    return static_cast<int64_t>(std::min(records, 0x1p40)) + fPaceRecords;
}

void TJournalFold::NoteLoss(int32_t aAt, std::optional<int32_t> aFromMs, int64_t aRecords, bool aConfirmed, int64_t aValues) {
    fLosses.push_back({aAt, aFromMs, std::nullopt, aRecords, aConfirmed, aValues});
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

void TJournalFold::CountCut(const TJournalFrame& aFrame) {
    // Its bytes cannot be checked: what they hold is counted, not kept.
    for (const TJournalPiece& piece : aFrame.Pieces) {
        const TEntry& entry = fEntries[fEntryOfItem[static_cast<size_t>(piece.Item)]];
        const int64_t held = std::max(entry.WriterEnd, entry.ClaimedEnd);
        const int64_t end = piece.Position + piece.Size + piece.Missing;
        if (end <= held) continue;
        const int64_t from = std::clamp<int64_t>(held - piece.Position, 0, piece.Size);
        int32_t highest = -1;
        int64_t used = 0;
        const int64_t whole = std::max<int64_t>(0, CountRecords(entry, piece.Bytes + from, piece.Size - from, highest, used));
        const int64_t records = whole + RecordsIn(entry, end - std::max(held, piece.Position + from + used));
        fCutValues += records;
        fCutRecords = std::max(fCutRecords, records);
    }
    if (aFrame.HasTime) fCutMs = aFrame.TimeMs;
}

void TJournalFold::Apply(const TJournalFrame& aFrame) {
    if (aFrame.Cut) {
        CountCut(aFrame);
        return;
    }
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
    int64_t brought = 0;
    for (const TJournalPiece& piece : aFrame.Pieces) {
        TEntry& entry = fEntries[fEntryOfItem[static_cast<size_t>(piece.Item)]];
        const int64_t end = piece.Position + piece.Size;
        if (end <= entry.WriterEnd) continue; // the file holds it already
        int64_t from = entry.WriterEnd - piece.Position;
        if (from < 0) {
            // A frame before it was lost: its records are missing. Later
            // records still follow the whole ones, unless the history's
            // start (its header) was lost.
            if (entry.Data.Empty()) {
                fReport.RefusedBytes += piece.Size;
                fReport.Uncounted = true;
                NoteLoss(fHighest.value_or(-1), fLastWholeMs, piece.Size / 4);
                continue;
            }
            fReport.GapBytes += -from;
            const int64_t records = GapRecords(entry, -from, piece);
            NoteLoss(entry.LastIndex.value_or(-1), entry.LastPieceMs ? entry.LastPieceMs : fLastWholeMs, records, true, records);
            from = 0;
        }
        entry.Data.Append(piece.Bytes + from, piece.Size - from);
        fReport.GainedBytes += piece.Size - from;
        entry.WriterEnd = end;
        fTouched.push_back(&entry);
        entry.ClaimedEnd = 0;
        entry.ClaimedBytes = 0;
        entry.Open = false;
        brought = std::max(brought, Walk(entry));
        if (entry.LastIndex) fHighest = std::max(fHighest.value_or(*entry.LastIndex), *entry.LastIndex);
    }
    const int32_t timeMs = Believe(aFrame.TimeMs, brought);
    for (TEntry* entry : fTouched) entry->LastPieceMs = timeMs;
    fTouched.clear();
    if (fHighest && fHighest != highestBefore) fHighestMs = timeMs;
    // The pace of the recording, as far as its whole frames show it.
    if (brought > 0) {
        fPaceRecords = std::max(fPaceRecords, brought);
        const int64_t since = int64_t{timeMs} - fLastWholeMs.value_or(fBaseTimeMs);
        if (since > 0) fPaceRate = std::max(fPaceRate, static_cast<double>(brought) / static_cast<double>(since));
    }
    for (; fLossesToEnd < fLosses.size(); ++fLossesToEnd) fLosses[fLossesToEnd].ToMs = timeMs;
    fLastWholeMs = timeMs;
}

int64_t TJournalFold::TimeAllowance(int64_t aRecords) const {
    // What a record has taken so far (one a step before any is known).
    const double perRecord = static_cast<double>(fBelievedSpanMs + kJournalStepMs) / static_cast<double>(fBelievedRecords + 1);
    const double records = std::min(static_cast<double>(aRecords) * perRecord, 0x1p40);
    return kTimeSlack * std::max<int64_t>(kJournalStepMs, std::llround(records));
}

int32_t TJournalFold::Believe(int32_t aTimeMs, int64_t aRecords) {
    // The first whole frame has nothing before it to be judged by, and a
    // time that went back (the controller restarted) counts anew.
    if (!fLastWholeMs || aTimeMs < *fLastWholeMs) return aTimeMs;
    const int64_t advance = std::min<int64_t>(int64_t{aTimeMs} - *fLastWholeMs, TimeAllowance(aRecords));
    if (aRecords > 0) {
        fBelievedSpanMs += advance;
        fBelievedRecords += aRecords;
    }
    return static_cast<int32_t>(*fLastWholeMs + advance);
}

TRecordingContent TJournalFold::Finish(const TJournalScan& aScan) {
    if (fFinished) return {};
    fFinished = true;
    // Damage after the last frame, or a part not read: whatever it held is gone.
    if (aScan.UnknownAtEnd >= fMinFrameBytes || aScan.UnreadBytes > 0) {
        for (TEntry& entry : fEntries) entry.Open = true;
        NoteLoss(fHighest.value_or(-1), fLastWholeMs, (aScan.UnknownAtEnd + aScan.UnreadBytes) / 4);
    }
    for (const TEntry& entry : fEntries)
        if (entry.Open) fReport.Uncounted = true;
    // The step under way at the end is the recording's last: lost with the
    // program, when it held what a step holds; more (steps the disk
    // refused before it) is a loss like any other.
    // The cut step's time, unchecked, counts no further than a whole one's.
    if (fCutMs && fLastWholeMs && *fCutMs > *fLastWholeMs)
        fCutMs = static_cast<int32_t>(std::min<int64_t>(*fCutMs, *fLastWholeMs + TimeAllowance(fCutRecords)));
    if (fCutRecords > 0) {
        fReport.CutRecords = fCutRecords;
        const int64_t from = fLastWholeMs.value_or(fBaseTimeMs);
        fReport.CutLost = fPaceRecords > 0 ? fCutRecords > PaceRecords(kJournalStepMs)
                                           : fCutMs && int64_t{*fCutMs} - from > 2 * kJournalStepMs;
        if (fReport.CutLost) {
            fReport.LostValues += fCutValues;
            NoteLoss(fHighest.value_or(-1), fLastWholeMs, 0);
            fLosses.back().ToMs = fCutMs;
        }
    }
    // A loss holds no more than the time it spans holds at the recording's
    // pace (a time that went back counts from its new start).
    for (TLoss& loss : fLosses) {
        if (loss.ToMs) {
            const int64_t from = loss.FromMs.value_or(fBaseTimeMs);
            const int64_t pace = PaceRecords(*loss.ToMs >= from ? *loss.ToMs - from : std::max(*loss.ToMs, 0));
            loss.Records = std::min(loss.Records, pace);
            loss.Values = std::min(loss.Values, pace);
        }
        fReport.LostValues += loss.Values;
    }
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
    std::vector<THistoryBytes*> histories;
    for (TEntry& entry : fEntries) {
        // Up to the last whole record in order; a history without one is empty.
        const int64_t kept = entry.Records > 0 ? entry.Walked : 0;
        fReport.DroppedBytes += entry.Data.Size() - kept;
        entry.Data.Truncate(kept);
        histories.push_back(&entry.Data);
    }
    std::sort(lossAt.begin(), lossAt.end());
    // Numbers the records with the gaps kept; how many records there are,
    // and whether any number changed.
    int64_t records = 0;
    bool changed = false;
    const auto numberAll = [&](TNumbering& aNumbering) {
        changed = false;
        std::optional<int32_t> last;
        records = MergeIndexes(histories, [&](size_t, const THistoryCursor& aCursor, int64_t) {
            if (last == aCursor.Index()) return;
            last = aCursor.Index();
            if (aNumbering.Next(aCursor.Index()) != aCursor.Index()) changed = true;
        });
    };
    auto numbering = std::make_unique<TNumbering>(lossAt, allowance);
    numberAll(*numbering);
    // The gaps kept leave the count within its field.
    if (numbering->Last() >= std::numeric_limits<int32_t>::max()) {
        allowance = std::numeric_limits<int32_t>::max() - records;
        numbering = std::make_unique<TNumbering>(lossAt, allowance);
        numberAll(*numbering);
    }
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
            qToLittleEndian<int32_t>(number, histories[aHistory]->Data() + aCursor.IndexAt());
        });
    }
    fReport.Records = static_cast<int32_t>(records);
    fReport.GapRecords = static_cast<int32_t>(numbering->Kept());
    // Records a damaged frame showed past the last one kept, and the cut
    // step's when it is lost.
    const int32_t highest = fHighest.value_or(-1);
    const int64_t tail = fClaimedHighest > highest ? std::min<int64_t>(int64_t{fClaimedHighest} - highest, fClaimedRecords) : 0;
    fReport.LostRecords = numbering->Kept() + tail + (fReport.CutLost ? fCutRecords : 0);
    // The time of the frame that brought the last record kept; the file's
    // own when it held it.
    fReport.TimeMs = records > 0 ? fHighestMs : fBaseTimeMs;
    for (TEntry& entry : fEntries)
        (entry.Parameter ? fResult.Params : fResult.Sensors).push_back({entry.Name, std::move(entry.Data)});
    fEntries.clear();
    fResult.Props.TotalCount = static_cast<int32_t>(numbering->Last() + 1);
    fResult.Props.TimeMilliSeconds = fReport.TimeMs;
    return std::move(fResult);
}

} // namespace dunel
