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
// records its data hold, and what was recovered or lost is said
// (TRecordingNote). The journal goes only when the data file holds all it
// held; otherwise it is kept aside under a name of its own.
//
// The bytes are described in journalformat.h. A journal is outside input
// (a client's folder is copied, restored and synced): it is read only as a
// regular file of the visit's own folder, opened without blocking and
// without following a link, within bounds, in linear time; it is folded
// only into the data file it names, and only when that file holds the same
// recording (the identity both carry); anything else is refused and said,
// and both files stay as they are.
//
// Threads: a TRecordingJournal is made, started, stopped and dropped on one
// thread (the main thread); its steps run on a thread of its own, which
// reads the histories (they lock themselves) and calls TimeMs, Write and
// OnError. Its file is locked (flock) as long as the object holds it, so a
// listing never folds a recording that still goes on, in this process or
// another. RecoverRecording runs on any thread; RecoverRecordings and the
// notices on the main thread.

#include "clients/datafiles.h"
#include "clients/journalformat.h"
#include "orn/model/history.h"

#include <QString>
#include <functional>
#include <memory>
#include <sys/types.h>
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
    // The recording's identity, the one its data file keeps
    // (IDataFile::RecordingID); empty: a new one.
    TBytes RecordingID;
    // The fields a data file not written yet gets.
    TDataFileProps Props;
    std::vector<TJournalItem> Items;
    // The recording's time now, in ms; any thread. Unset: 0.
    std::function<int32_t()> TimeMs;
    int IntervalMs = kJournalStepMs;
    // Writes as write(2) does, at the file's position: the bytes written,
    // or -1 with errno set. Unset: write(2). Tests put a full disk here.
    std::function<ssize_t(int aHandle, const void* aData, size_t aSize)> Write;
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
    jrRecovered, // the data file was written anew (the note says what it holds and what was lost)
    jrInUse,     // its recording still goes on
    jrDamaged,   // it cannot be folded in (aError says why); both files stay
    jrLost,      // nothing of it could be recovered (the note says what was lost)
};

// What folding a journal left behind did, for the technician.
struct TRecordingNote {
    enum class TKind : uint8_t {
        rnNone,         // nothing to say (nothing left behind, or nothing the file lacked)
        rnRecovered,    // the recording is back; at most the step under way at the end is missing
        rnPartly,       // back, but part of it was lost (damage, a lost frame)
        rnLost,         // nothing could be recovered
        rnRefused,      // not folded in (not readable, not a journal, not this recording's); both files stay
    };
    TKind Kind = TKind::rnNone;
    QString JournalFileName;
    QString DataFileName;
    int32_t Records = 0;  // in the data file afterwards
    int32_t TimeMs = 0;   // the recording's time afterwards
    int64_t LostRecords = 0; // records of the recording the journal held and the data file lacks, as far as they can be told
    int64_t LostBytes = 0; // of the journal or its histories: damaged, missing, unread or dropped
    // Where the journal was kept aside: it held what the data file lacks
    // (a loss) or could not be folded in and stood in a new journal's way.
    // Empty when it was removed, or stays under its own name.
    QString KeptAs;
    QString Caption;      // for the message
    QString Text;
};

// Tells the technician what the folding of journals left behind did. The
// program's main window registers one in the global registry; without one
// the notes are only logged. Main thread.
class IRecordingNotices {
public:
    static constexpr const char* InterfaceName = "IRecordingNotices";
    virtual ~IRecordingNotices() = default;
    virtual void RecordingNote(const TRecordingNote& aNote) = 0;
};

// Logs the note and hands it to the registered IRecordingNotices, on the
// main thread (queued from any other). Nothing for an empty one.
void PublishRecordingNote(const TRecordingNote& aNote);

// How far a fold has come: the journal bytes read so far of all there are
// to read; called on the folding thread, now and then (at most every read
// step of the journal).
using TRecoveryProgress = std::function<void(int64_t aDone, int64_t aTotal)>;

// Folds the journal aJournalFileName into its data file (written through a
// temporary file, synced); aNote says what was done. The journal is
// removed only when the data file holds all it held; otherwise it is kept
// aside (TRecordingNote::KeptAs). A journal written to while it is read (a
// writer that holds no lock: a synced folder's copy) is read again, three
// times in all; one written to still keeps what was added, and the note
// says so (a whole one stays for the next listing). One the machine has not the memory to
// fold is kept aside too (jrDamaged), so no later start tries again and
// runs out of memory. A fold holds about the data file it writes. Any
// thread.
TJournalRecovery RecoverRecording(const QString& aJournalFileName, QString* aError = nullptr, TRecordingNote* aNote = nullptr,
                                  const TJournalLimits& aLimits = {}, const TRecoveryProgress& aProgress = {});
// Every journal of aFolder whose recording has ended, and the temporary
// files of its data files' saves that never completed (a kill during a
// save); what was done, one note per journal that has something to say
// (for the caller to publish). Any thread.
std::vector<TRecordingNote> RecoverRecordings(const QString& aFolder, const TRecoveryProgress& aProgress = {},
                                              const TJournalLimits& aLimits = {});

// Names the program gives the files of a visit's recordings (a plain name,
// no folder): a data file ("0001.d", "2021-05-04-0001.d"), its journal
// ("0001.d.journal"), and a journal kept aside ("0001.d.journal.damaged",
// "0001.d.journal.damaged-2"; one kept for want of memory
// "0001.d.journal.nomemory").
bool IsDataFileName(const QString& aName);
bool IsJournalName(const QString& aName);
// The journal's name of a journal kept aside under aName; empty when
// aName is no such name.
QString KeptJournalName(const QString& aName);
// aName is a journal kept aside for want of memory, to be folded when a
// start has the memory.
bool KeptForTheMemory(const QString& aName);
// About the memory a fold of the journal kept aside as aKeptFileName takes.
int64_t MemoryToFold(const QString& aKeptFileName);
// What a visit's listing says of a journal kept aside (aKeptFileName, its
// path): what it is, and how it comes back. Empty for another name.
QString KeptJournalText(const QString& aKeptFileName);

// Keeps a journal that was not folded in aside, under a name of its own
// beside it ("<journal>.damaged", "<journal>.damaged-2", …, as damaged
// settings files are kept), so listings no longer meet it; not while its
// recording goes on, nor anything but a journal of a data file. The new
// name, or empty with aError saying why. Any thread.
QString KeepJournalAside(const QString& aJournalFileName, QString* aError = nullptr);

} // namespace dunel
