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
// with the bytes, and nothing is allocated beyond what the bytes hold.
// After a damaged stretch the reader finds the next frame whose own checks
// hold (a frame's header check makes a false start as unlikely as a
// checksum match), so a damaged or missing frame costs only itself. What
// could not be read is counted, for the user to be told.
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
    // What is read of a journal; what lies beyond is counted as unread. A
    // recording of many hours of a large package stays far below it.
    int64_t MaxBytes = int64_t{512} << 20;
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
};

// What reading found besides the whole frames.
struct TJournalScan {
    int64_t Frames = 0;         // whole frames read
    int64_t DamagedBytes = 0;   // damaged or refused frames, and what lay between frames
    int32_t DamagedStretches = 0;
    int64_t DamagedAtEnd = 0;   // of DamagedBytes, those after the last whole frame
    int64_t CutBytes = 0;       // a last frame cut short: the step under way when the program ended
    int64_t UnreadBytes = 0;    // beyond TJournalLimits::MaxBytes
};

// The bytes the writer puts down.
TBytes JournalHeaderBytes(const TJournalHeader& aHeader);
TBytes JournalFrameBytes(int32_t aTimeMs, const std::vector<TJournalPiece>& aPieces);

// Reads the header from the stream's start; EJournalRefused (why) when it
// is not a journal's or exceeds a limit. The stream's position is then at
// the first frame.
TJournalHeader ReadJournalHeader(TStream& aIn, const TJournalLimits& aLimits);
// Reads the frames from the stream's position up to its end (at most up to
// aLimits.MaxBytes of the stream), handing each whole one to aFrame.
TJournalScan ReadJournalFrames(TStream& aIn, const TJournalHeader& aHeader, const TJournalLimits& aLimits,
                               const std::function<void(const TJournalFrame&)>& aFrame);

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
    // The recording's time around the first and the last loss, when known.
    std::optional<int32_t> LossFromMs;
    std::optional<int32_t> LossToMs;
    bool Renumbered = false;  // data indexes made the count of records there are
    int32_t Records = 0;
    int32_t TimeMs = 0;
};

// Folds a journal's frames into the histories of its data file (none when
// there is no data file yet). Frames come in the journal's order.
class TJournalFold {
public:
    // Takes the histories of aBase (a data file may be large: they are
    // moved, not copied); its other fields are left as they are.
    TJournalFold(const TJournalHeader& aHeader, TRecordingContent* aBase);

    void Apply(const TJournalFrame& aFrame);
    // The recording: each history up to its last whole record in order,
    // the data indexes numbered by the records there are (TotalCount is
    // their count), the time of the last frame used. Once.
    TRecordingContent Finish();
    const TFoldReport& Report() const { return fReport; }

private:
    struct TEntry {
        bool Parameter = false;
        QString Name;
        TBytes Data;
        int64_t WriterEnd = 0; // where Data ends in the writer's history stream
    };
    void NoteLoss(int32_t aTimeMs);

    TRecordingContent fResult;
    std::vector<TEntry> fEntries;
    std::vector<size_t> fEntryOfItem;
    TFoldReport fReport;
    std::optional<int32_t> fLastUsedMs;
    bool fFinished = false;
};

} // namespace dunel
