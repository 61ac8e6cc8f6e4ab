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

// What a data file holds of a recording.
struct TRecordingContent {
    TDataFileProps Props;
    std::vector<TNamedData> Sensors;
    std::vector<TNamedData> Params;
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
    int32_t Records = 0;        // data indexes the histories hold
    int32_t GapRecords = 0;     // of TotalCount, the records lost in gaps, kept as such (a pause in a replay)
    bool Renumbered = false;    // data indexes no loss accounts for were numbered anew
    int32_t TimeMs = 0;
    // Anything the journal held that the recording now lacks.
    bool Lost() const {
        return GapBytes > 0 || RefusedBytes > 0 || DroppedBytes > 0 || LostRecords > 0 || LostValues > 0 || Uncounted;
    }
};

// Folds a journal's frames into the histories of its data file (none when
// there is no data file yet). Frames come in the journal's order.
class TJournalFold {
public:
    // Takes the histories of aBase (a data file may be large: they are
    // moved, not copied); its other fields are left as they are.
    TJournalFold(const TJournalHeader& aHeader, TRecordingContent* aBase);

    void Apply(const TJournalFrame& aFrame);
    // The recording: each history up to its last whole record in order; a
    // gap of data indexes that a loss accounts for stays a gap, any other
    // jump is closed (a damaged or made-up index), so TotalCount is the
    // records there are and the gaps kept; the time is that of the frame
    // that brought the last record. aScan: what reading found after the
    // last frame. Once.
    TRecordingContent Finish(const TJournalScan& aScan = {});
    const TFoldReport& Report() const { return fReport; }

private:
    struct TEntry {
        bool Parameter = false;
        QString Name;
        TBytes Data;
        int64_t WriterEnd = 0; // where Data ends in the writer's history stream
        // The records of Data walked so far: up to Walked, the last one's index.
        int64_t Walked = 0;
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
    void Walk(TEntry& aEntry);
    // The whole records in order at the start of a damaged piece's bytes
    // (aUsed: their bytes), raising aHighest to their highest index; -1
    // when the history's format is not known.
    int64_t CountRecords(const TEntry& aEntry, const uint8_t* aBytes, int64_t aSize, int32_t& aHighest, int64_t& aUsed) const;
    int64_t GapRecords(const TEntry& aEntry, int64_t aBytes, const TJournalPiece& aNext) const;
    void CountDamaged(const TJournalFrame& aFrame);
    // A loss noted now, after the data index aAt (-1: before any), from
    // the time aFromMs (when known), of at most aRecords records; the next
    // whole frame's time ends it. One not confirmed (damage that may have
    // held steps) counts only if a history is left without a later piece.
    void NoteLoss(int32_t aAt, std::optional<int32_t> aFromMs, int64_t aRecords, bool aConfirmed = true);

    TRecordingContent fResult;
    std::vector<TEntry> fEntries;
    std::vector<size_t> fEntryOfItem;
    TFoldReport fReport;
    int64_t fMinFrameBytes = 0;
    std::optional<int32_t> fLastWholeMs;
    int32_t fBaseTimeMs = 0;
    // The data index held highest so far, and per rise the time of the frame
    // that brought it (for the time of the last record kept).
    std::optional<int32_t> fHighest;
    std::vector<std::pair<int32_t, int32_t>> fRises;
    struct TLoss {
        int32_t At = -1; // the data index held highest when it was noted (-1 none)
        std::optional<int32_t> FromMs;
        std::optional<int32_t> ToMs;
        int64_t Records = 0; // what it could have held at the most (a gap of data indexes kept is no longer)
        bool Confirmed = true;
    };
    std::vector<TLoss> fLosses;
    size_t fLossesToEnd = 0; // the losses from here on wait for the next whole frame's time
    // The highest data index damaged frames showed, and the records of the
    // recording they could hold at the most.
    int32_t fClaimedHighest = -1;
    int64_t fClaimedRecords = 0;
    bool fFinished = false;
};

} // namespace dunel
