#pragma once
// The bytes of a recording's journal (recordingjournal.h): writing its
// header and frames, reading them back as outside input, and folding what
// was read into the recording's histories.
//
// Journal file, integers little-endian:
//   "DUNELJR2"; the header's length (4); the header; the first 8 bytes of
//   the header's SHA-256. The header: the data file's name (1-byte length,
//   UTF-8; the journal is that name + ".journal"), the recording's identity
//   (1-byte length, at most 32 bytes; the data file keeps the same in its
//   stream "recording"), the data file's "props" fields (as in the data
//   file), the number of items (4) and per item its kind (1 byte: 0
//   sensor, 1 parameter) and its name (1-byte length, UTF-8).
//   Then frames up to the end: "JFRM"; the payload's length (4); the first
//   8 bytes of the payload's SHA-256; the first 4 bytes of the SHA-256 of
//   these 16 bytes; the payload: the recording's time in ms (4 signed), the
//   number of pieces (4), per piece the item's number (4), the position in
//   its history stream where the piece starts (8), the length (4) and the
//   bytes. A piece holds whole records of its history (the first one its
//   header too).
// Journals of the first version ("DUNELJR1") lack the name, the identity
// and the frames' own check; they are read up to their first bad frame.
//
// Reading is bounded: the header, a frame, the pieces of a frame and the
// whole journal each have a limit (TJournalLimits), time grows linearly
// with the bytes whatever they hold, and nothing is allocated beyond what
// the bytes hold. After a damaged stretch the reader finds the next frame
// whose own checks hold (a frame's head check makes a false start as
// unlikely as a checksum match); a head that holds but whose frame does not
// (its length runs past the end or its payload fails) is taken for damage
// too, and the next frame is looked for right after it, so a damaged,
// forged or missing frame costs only itself. What could not be read is
// counted, for the user to be told; a damaged frame whose head holds still
// tells which histories it held, so what it took with it is counted too.
//
// Pure functions and values: any thread.

#include "clients/clientfiles.h"
#include "clients/datafiles.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace dunel {

// A journal the reader refuses: why, for the user.
DUNEL_DECLARE_EXCEPTION(EJournalRefused, Exception);

// Figures as the technician reads them in what is said of a journal:
// counts grouped by thousands ("3 067 499"), times of a recording in hours,
// minutes and seconds ("42 ч 49 мин 1,8 с", "1,3 с"), sizes in megabytes
// ("97,6 МБ").
QString CountText(int64_t aCount);
QString DurationText(int64_t aMs);
QString MegabytesText(int64_t aBytes);

// The time between a recording's steps: the journal's writer steps once a
// second.
inline constexpr int32_t kJournalStepMs = 1000;

struct TJournalLimits {
    // What is read of a journal; what lies beyond is counted as unread
    // (and the journal kept). As much as a data file may hold: a recording
    // of days of a large package stays below it.
    int64_t MaxBytes = kMaxStorageFileBytes;
    int64_t MaxHeaderBytes = int64_t{32} << 20;
    // A frame holds what the histories gained in one step (more after a
    // stretch the disk refused).
    int64_t MaxFrameBytes = int64_t{256} << 20;
    int32_t MaxItems = 65535;
    // What is read from the file at a time (at least what a frame's head
    // or payload needs).
    int64_t ReadStepBytes = int64_t{1} << 20;
};

struct TJournalItemName {
    bool Parameter = false;
    QString Name;
    bool operator==(const TJournalItemName&) const = default;
};

struct TJournalHeader {
    int32_t Version = 2;
    QString DataFileName; // the data file's name without folder (version 2)
    TBytes RecordingID;   // version 2
    TDataFileProps Props;
    std::vector<TJournalItemName> Items;
};

// One piece of a frame; its bytes stay in the frame's payload.
struct TJournalPiece {
    int32_t Item = 0;
    int64_t Position = 0;
    const uint8_t* Bytes = nullptr;
    int64_t Size = 0;
    // Of a frame the journal's end cut short: the piece's bytes the cut took.
    int64_t Missing = 0;
};

struct TJournalFrame {
    int32_t TimeMs = 0;
    std::vector<TJournalPiece> Pieces;
    // Its head holds but its payload does not: its pieces, as far as their
    // heads could be read, only say what was lost; their bytes are not to
    // be trusted.
    bool Damaged = false;
    // Damaged bytes since the frame before that no damaged frame's head
    // accounts for: what they held cannot be told (a whole frame may hold
    // as few as JournalMinFrameBytes).
    int64_t UnknownBefore = 0;
    // The journal ends inside it (the step under way when the program
    // ended; Damaged too): its pieces as far as their heads are there.
    bool Cut = false;
    bool HasTime = true; // false: the cut took its time too
};

// What reading found besides the whole frames.
struct TJournalScan {
    int64_t Frames = 0;         // whole frames read
    int64_t DamagedBytes = 0;   // damaged or refused frames, and what lay between frames
    int32_t DamagedStretches = 0;
    int64_t DamagedAtEnd = 0;   // of DamagedBytes, those after the last whole frame
    int64_t UnknownAtEnd = 0;   // of those, the ones no damaged frame's head accounts for
    int64_t CutBytes = 0;       // a last frame cut short: the step under way when the program ended
    int64_t UnreadBytes = 0;    // beyond TJournalLimits::MaxBytes
};

// The fewest bytes a frame of the journal takes (its head and the payload's
// time and count): damage shorter than that held no step.
int64_t JournalMinFrameBytes(const TJournalHeader& aHeader);

// The bytes the writer puts down.
TBytes JournalHeaderBytes(const TJournalHeader& aHeader);
TBytes JournalFrameBytes(int32_t aTimeMs, const std::vector<TJournalPiece>& aPieces);

// Reads the header from the stream's start; EJournalRefused (why) when it
// is not a journal's or exceeds a limit. The stream's position is then at
// the first frame.
TJournalHeader ReadJournalHeader(TStream& aIn, const TJournalLimits& aLimits);
// Reads the frames from the stream's position up to its end (at most up to
// aLimits.MaxBytes of the stream), handing each whole one, and each damaged
// one whose head holds, to aFrame in the journal's order; aProgress (when
// given) hears the position read up to, now and then.
TJournalScan ReadJournalFrames(TStream& aIn, const TJournalHeader& aHeader, const TJournalLimits& aLimits,
                               const std::function<void(const TJournalFrame&)>& aFrame,
                               const std::function<void(int64_t aPosition)>& aProgress = {});

// The bytes of one history as a fold gathers them. They grow through
// realloc, which the C library turns into a remap of the pages for a large
// block instead of a copy: a history of a gigabyte is never held twice
// while it grows, as a vector's move to a larger buffer would hold it.
class THistoryBytes {
public:
    THistoryBytes() = default;
    explicit THistoryBytes(const TBytes& aBytes) { Append(aBytes.data(), static_cast<int64_t>(aBytes.size())); }
    ~THistoryBytes();
    THistoryBytes(THistoryBytes&& aOther) noexcept;
    THistoryBytes& operator=(THistoryBytes&& aOther) noexcept;
    THistoryBytes(const THistoryBytes&) = delete;
    THistoryBytes& operator=(const THistoryBytes&) = delete;

    const uint8_t* Data() const { return fData; }
    uint8_t* Data() { return fData; }
    int64_t Size() const { return fSize; }
    bool Empty() const { return fSize == 0; }
    // std::bad_alloc when the memory is refused; nothing changes then.
    void Append(const uint8_t* aBytes, int64_t aCount);
    // Shorter only.
    void Truncate(int64_t aSize);
    TBytes ToBytes() const { return TBytes(fData, fData + fSize); }

private:
    uint8_t* fData = nullptr;
    int64_t fSize = 0;
    int64_t fCapacity = 0;
};

struct TFoldedHistory {
    QString Name;
    THistoryBytes Data;
};

// What a data file holds of a recording.
struct TRecordingContent {
    TDataFileProps Props;
    std::vector<TFoldedHistory> Sensors;
    std::vector<TFoldedHistory> Params;
    TBytes RecordingID;
};

// What folding lost, and what it made.
struct TFoldReport {
    int64_t GainedBytes = 0;  // history bytes the data file lacked
    int64_t GapBytes = 0;     // history bytes no frame brought (a frame lost)
    int64_t RefusedBytes = 0; // pieces that could not be placed (their history's start was lost)
    int64_t DroppedBytes = 0; // history bytes that were no whole records in order
    // Records (data indexes) of the recording that no history holds: those
    // of a gap between records kept, and those a damaged frame showed after
    // the last one kept.
    int64_t LostRecords = 0;
    // Values of single histories lost (a record of one sensor or parameter),
    // as far as they can be counted.
    int64_t LostValues = 0;
    // Damage that may have held records that cannot be counted: a stretch
    // after which a history had no more pieces, pieces without their
    // history's start, bytes dropped, the journal's end damaged or unread.
    bool Uncounted = false;
    // The recording's time around the losses: from the last whole frame
    // before the first one to the first whole frame after the last one,
    // when there is such a frame.
    std::optional<int32_t> LossFromMs;
    std::optional<int32_t> LossToMs;
    // The step under way when the program ended (its frame cut short):
    // the records it held, as its head and bytes show; CutLost when that
    // is more than the recording makes in a step, so it counts among the
    // losses (LostRecords, LostValues, the time) instead.
    int64_t CutRecords = 0;
    bool CutLost = false;
    int32_t Records = 0;        // data indexes the histories hold
    int32_t GapRecords = 0;     // of TotalCount, the records lost in gaps, kept as such (a pause in a replay)
    bool Renumbered = false;    // data indexes no loss accounts for were numbered anew
    int32_t TimeMs = 0;
    // Anything the journal held that the recording now lacks.
    bool Lost() const {
        return GapBytes > 0 || RefusedBytes > 0 || DroppedBytes > 0 || LostRecords > 0 || LostValues > 0 || Uncounted || CutLost;
    }
};

// Folds a journal's frames into the histories of its data file (none when
// there is no data file yet). Frames come in the journal's order. It holds
// each history once, as the data file will: what it gains is appended in
// place, what is dropped is cut off in place, and Finish hands the
// histories on without copying them.
//
// A loss counts only what the journal's own frames and times can hold: the
// records the recording makes at the pace its whole frames show (the most
// records one of them brought a history, and the most per millisecond of
// its time) over the time the loss spans, and one step more. A forged
// piece far past its history's end, or an index far on, claims no more.
// A frame's time itself counts only as far as the records it brought take
// at the pace of the frames before it (four times that, and four steps at
// the least): a made-up time is not the recording's; a time that went
// back (the controller restarted) counts anew.
class TJournalFold {
public:
    // Takes the histories of aBase (a data file may be large: they are
    // moved, not copied); its other fields are left as they are.
    TJournalFold(const TJournalHeader& aHeader, TRecordingContent* aBase);

    void Apply(const TJournalFrame& aFrame);
    // The recording: each history up to its last whole record in order; a
    // gap of data indexes that a loss accounts for stays a gap, any other
    // jump is closed (a damaged or made-up index), so TotalCount is the
    // records there are and the gaps kept, within its field; the time is
    // that of the frame that brought the last record. aScan: what reading
    // found after the last frame. Once.
    TRecordingContent Finish(const TJournalScan& aScan = {});
    const TFoldReport& Report() const { return fReport; }

private:
    struct TEntry {
        bool Parameter = false;
        QString Name;
        THistoryBytes Data;
        int64_t WriterEnd = 0; // where Data ends in the writer's history stream
        // The whole records of Data in order so far: up to Walked, the
        // last one's index; Records of them. Stopped at a record out of
        // order or unreadable: nothing after it is kept.
        int64_t Walked = 0;
        int64_t Records = 0;
        int64_t HeaderEnd = 0;
        bool Stopped = false;
        bool FormatKnown = false;
        bool Variable = false;
        int32_t Stored = 0;
        std::optional<int32_t> LastIndex;
        std::optional<int32_t> LastPieceMs; // the time of the frame that brought its last piece
        // Shown by damaged frames past WriterEnd, and counted already.
        int64_t ClaimedEnd = 0;
        int64_t ClaimedBytes = 0;
        // A loss may have taken records after its last piece, and no later
        // piece has told how many (cleared by the next piece).
        bool Open = false;
    };
    // The whole records in order that Data gained; their count.
    int64_t Walk(TEntry& aEntry);
    // The whole records in order at the start of a damaged piece's bytes
    // (aUsed: their bytes), raising aHighest to their highest index; -1
    // when the history's format is not known.
    int64_t CountRecords(const TEntry& aEntry, const uint8_t* aBytes, int64_t aSize, int32_t& aHighest, int64_t& aUsed) const;
    // The records aBytes of the history would hold: exactly for records of
    // one size, by the size of its records so far for those that carry it.
    int64_t RecordsIn(const TEntry& aEntry, int64_t aBytes) const;
    int64_t GapRecords(const TEntry& aEntry, int64_t aBytes, const TJournalPiece& aNext) const;
    void CountDamaged(const TJournalFrame& aFrame);
    void CountCut(const TJournalFrame& aFrame);
    // The records the recording makes in aSpanMs at the pace of its whole
    // frames, and one step more.
    int64_t PaceRecords(int64_t aSpanMs) const;
    // A loss noted now, after the data index aAt (-1: before any), from
    // the time aFromMs (when known), of at most aRecords records, aValues
    // of them values of single histories still to be counted (both within
    // the pace of the time it spans); the next whole frame's time ends it.
    // One not confirmed (damage that may have held steps) counts only if a
    // history is left without a later piece.
    void NoteLoss(int32_t aAt, std::optional<int32_t> aFromMs, int64_t aRecords, bool aConfirmed = true, int64_t aValues = 0);
    // How far the recording's time may go on over a frame that brought
    // aRecords, at the pace of the frames so far.
    int64_t TimeAllowance(int64_t aRecords) const;
    // The time of a whole frame that brought aRecords, as far as it is
    // believed; counted into the pace.
    int32_t Believe(int32_t aTimeMs, int64_t aRecords);
    static constexpr int64_t kTimeSlack = 4;

    TRecordingContent fResult;
    std::vector<TEntry> fEntries;
    std::vector<size_t> fEntryOfItem;
    TFoldReport fReport;
    int64_t fMinFrameBytes = 0;
    std::optional<int32_t> fLastWholeMs;
    int32_t fBaseTimeMs = 0;
    // The data index held highest so far, and the time of the frame that
    // first brought it (the file's own time for one the file held).
    std::optional<int32_t> fHighest;
    int32_t fHighestMs = 0;
    // The pace of the whole frames: the most records one brought a
    // history, and the most per millisecond of the recording's time since
    // the frame before.
    int64_t fPaceRecords = 0;
    double fPaceRate = 0;
    struct TLoss {
        int32_t At = -1; // the data index held highest when it was noted (-1 none)
        std::optional<int32_t> FromMs;
        std::optional<int32_t> ToMs;
        int64_t Records = 0; // what it could have held at the most (a gap of data indexes kept is no longer)
        bool Confirmed = true;
        int64_t Values = 0;
    };
    std::vector<TLoss> fLosses;
    size_t fLossesToEnd = 0; // the losses from here on wait for the next whole frame's time
    // The highest data index damaged frames showed, and the records of the
    // recording they could hold at the most.
    int32_t fClaimedHighest = -1;
    int64_t fClaimedRecords = 0;
    // The time the whole frames' records took, as far as it is believed,
    // and their count.
    int64_t fBelievedSpanMs = 0;
    int64_t fBelievedRecords = 0;
    // The histories the frame being applied brought bytes.
    std::vector<TEntry*> fTouched;
    // The step the journal's end cut short: its records, its values, its time.
    int64_t fCutRecords = 0;
    int64_t fCutValues = 0;
    std::optional<int32_t> fCutMs;
    bool fFinished = false;
};

} // namespace dunel
