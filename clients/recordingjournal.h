#pragma once
// The journal of a recording. While a work tab records, what each history
// gains reaches a file beside the data file ("0001.d" gets
// "0001.d.journal") in bounded steps (one a second) on a thread of its
// own: each step appends one checked frame of the new bytes and syncs it to
// the disk, so a crash, a kill or a power cut costs at most the step under
// way, and the step's cost does not grow with the recording. Saving the
// data file whole makes the journal needless (Discard). A journal left
// behind is folded into its data file when the visit's files are next
// listed (RecoverRecordings, called by TVisit::FillDataFiles): the data
// file comes back whole, in its own unchanged format, with the count of
// records its data reach.
//
// Journal file, integers little-endian:
//   "DUNELJR1"; the header's length (4); the header: the data file's
//   "props" fields (as in the data file), the number of items (4) and per
//   item its kind (1 byte: 0 sensor, 1 parameter) and its name (1-byte
//   length, UTF-8); the first 8 bytes of the header's SHA-256.
//   Then frames up to the end: "JFRM"; the payload's length (4); the first
//   8 bytes of its SHA-256; the payload: the recording's time in ms (4
//   signed), the number of pieces (4), per piece the item's number (4),
//   the position in its history stream where the piece starts (8), the
//   length (4) and the bytes.
// A frame cut short or not matching its digest ends what is read.
//
// Threads: a TRecordingJournal is made, started, stopped and dropped on one
// thread (the main thread); its steps run on a thread of its own, which
// reads the histories (they lock themselves) and calls TimeMs. Its file is
// locked (flock) as long as the object holds it, so a listing never folds
// a recording that still goes on, in this process or another.

#include "clients/datafiles.h"
#include "orn/model/history.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace dunel {

// One history of the recording, in the order the data file keeps them.
struct TJournalItem {
    QString Name;
    bool Parameter = false;
    IHistoryPtr History;
    // The bytes of its stream the data file holds already.
    int64_t Saved = 0;
};

struct TRecordingJournalOptions {
    QString DataFileName;
    // The fields a data file not written yet gets.
    TDataFileProps Props;
    std::vector<TJournalItem> Items;
    // The recording's time now, in ms; any thread. Unset: 0.
    std::function<int32_t()> TimeMs;
    int IntervalMs = 1000;
    // A step that could not be written (said once per journal); on the
    // journal's thread.
    std::function<void(const QString& aText)> OnError;
};

class TRecordingJournal {
public:
    explicit TRecordingJournal(TRecordingJournalOptions aOptions);
    // Stops; a file written stays for the next listing to fold in.
    ~TRecordingJournal();
    TRecordingJournal(const TRecordingJournal&) = delete;
    TRecordingJournal& operator=(const TRecordingJournal&) = delete;

    // "<data file>.journal"
    static QString FileNameOf(const QString& aDataFileName);
    const QString& DataFileName() const;

    // Steps now and then every IntervalMs until Stop.
    void Start();
    // Ends the steps (the one under way is waited for, serving the main
    // thread); Start goes on from where they were.
    void Stop();
    bool Running() const;
    // One step on the calling thread (the steps must be stopped); false
    // when it could not be written.
    bool StepNow();
    // The data file was saved whole: the journal's file goes.
    void Discard();
    // Why the last step failed; empty after one that succeeded.
    QString Error() const;

private:
    class TState;
    class TWriter;
    std::shared_ptr<TState> fState;
    std::unique_ptr<TWriter> fWriter;
};

enum class TJournalRecovery : uint8_t {
    jrNothing,   // no journal, or one whose recording the data file holds already
    jrRecovered, // the data file was written anew
    jrInUse,     // its recording still goes on
    jrDamaged,   // it cannot be folded in (aError says why); both files stay
};

// Folds the journal aJournalFileName into its data file (written through a
// temporary file, synced) and removes it.
TJournalRecovery RecoverRecording(const QString& aJournalFileName, QString* aError = nullptr);
// Every journal of aFolder whose recording has ended (logged); the ones
// that cannot be folded in.
std::vector<TDamagedFile> RecoverRecordings(const QString& aFolder);

} // namespace dunel
