#pragma once
// Recordings a crash left behind are folded back into their data files away
// from the main thread (recordingjournal.h tells how one journal is
// folded). A visit's listing asks for its folder when journals lie there;
// the program's start asks for every visit folder of the client folder that
// holds one, so what a crash left is found and said at once. One folder is
// folded at a time, in the order asked, on a thread of the pool; while it
// waits or runs, the screens show it as under way (FoldingText), and the
// main thread goes on serving the window.
//
// When a folder is done, on the main thread: its notes are said
// (PublishRecordingNote; a refused journal once a run, with the offer to
// set it aside), the models that listen (the visits' lists) take what
// changed, then the views (the visit trees). The data files a fold writes
// are announced for as long as it runs (AnnounceFileWrite), so a save of
// such a file on the main thread waits for it and starts from its result.
//
// A journal refused once is not read again while it stays as it was: the
// listings show it as damaged from what was said then.
//
// How far a fold has come counts all it does: its journals read, its data
// files read and written (TFileWorkScope).
//
// The program's close stops the folds (Stop): the one under way stops at
// its next step with its journal and data file as they were, unless it has
// written its data file already (then it ends). What a fold recovered stays
// beside the recording (kPendingNotesName) until it has been said, so what
// a close cut short of saying is said by the folder's next fold, which the
// next start looks for.
//
// Threads: the calls are the main thread's; the folds run on the pool.

#include "clients/recordingjournal.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace dunel {

// What folds of a visit's folder recovered and have not said yet, beside
// the recordings: written when a fold ends, removed once said.
inline constexpr const char* kPendingNotesName = "recovery-notes.json";
// The most such a file holds: what is written there is read back.
inline constexpr int64_t kMaxPendingNotesBytes = int64_t{4} << 20;
// The notes as that file holds them (UTF-8 JSON: each note's kind, caption,
// text, counts and its files by name), within kMaxPendingNotesBytes: notes
// it has no room for are logged in full and counted in one more note.
TBytes PendingNotesBytes(const std::vector<TRecordingNote>& aNotes);
// The notes such a file of aFolder holds (its files named in aFolder);
// EReadError when the bytes hold no such notes. A note whose files are not
// what it names them (its journal no journal, its data file not that
// journal's, a name kept aside not that journal's) is left out, logged.
// Outside input: any bytes.
std::vector<TRecordingNote> ReadPendingNotes(const TBytes& aBytes, const QString& aFolder);

// What happened to a folder's recordings.
struct TFoldEvent {
    QString Folder;                    // ending in '/'
    bool Ended = false;                // false: the fold began or went on (FoldingText)
    std::vector<TRecordingNote> Notes; // ended: what each journal's fold did
    QStringList SetAside;              // journals set aside (KeepJournalAside)
};

class TRecordingFolds {
public:
    // How the journals of a folder are folded (on the fold's thread);
    // aJournals are those to fold, every journal of the folder when
    // aWhole; aProgress hears how far the fold has come.
    using TFoldFolder = std::function<std::vector<TRecordingNote>(const QString& aFolder, const QStringList& aJournals, bool aWhole,
                                                                  const TRecoveryProgress& aProgress)>;
    using TListener = std::function<void(const TFoldEvent& aEvent)>;

    // The process's one service.
    static TRecordingFolds& Instance();

    // The folder's journals are folded unless it waits or is folded now,
    // or every journal there was refused already and is unchanged.
    void Fold(const QString& aFolder);
    // Every visit folder below aStorageFolder that holds a journal, or what
    // an earlier fold has not said, looked for away from the main thread and
    // folded.
    void FoldLeftBehind(const QString& aStorageFolder);
    // The program closes: the fold under way stops at its next step (one
    // that has written its data file ends), those waiting and looked for
    // are not begun, and nothing more is said now: what ended folds did not
    // say waits beside the recordings for the next start. A later Fold
    // folds as before.
    void Stop();
    // Until no fold runs and none is looked for, serving the main thread,
    // at most aWaitMs; true when none runs.
    bool WaitStopped(int aWaitMs);
    bool Folding(const QString& aFolder) const;
    // A fold runs on the pool, or folders are being looked for.
    bool Running() const;
    // What a screen shows of a folder that waits or is folded; empty when
    // it neither waits nor is folded.
    QString FoldingText(const QString& aFolder) const;
    // Nothing waits or is folded, and no folder is being looked for.
    bool Idle() const;
    // The journals of the folder refused this run that are still as they
    // were then, with what was said of them.
    std::vector<TRecordingNote> Refused(const QString& aFolder) const;
    // A refused journal set aside under a name of its own beside it
    // (KeepJournalAside), so no listing reads it again: forgotten here, and
    // the listeners hear it. The name it got; Exception when it could not.
    QString SetAside(const QString& aJournalFileName);

    // aListener hears every event on the main thread; models (the lists
    // the views show) before views. The number to stop with.
    int Listen(TListener aListener, bool aModel);
    void Unlisten(int aId);

    // Where the notes files said but not removed (a folder that may not be
    // written, a read-only archive) are kept between runs, so each is said
    // once: a file of the program's data folder. Unset: this run only.
    void SetSaidNotesFile(const QString& aFileName);

    // Tests and benchmarks fold their own way; unset: FoldJournals.
    void SetFoldFolder(TFoldFolder aFold);
    // The memory a fold may take now, as tests have it; unset: what the
    // machine has free and the process's address space has left. A journal
    // kept aside for want of memory is folded again when a fold of it fits.
    static void SetFreeMemory(std::function<int64_t()> aFree);
    // The journals' own fold: each journal in turn (RecoverRecording),
    // every entry of the folder so named when aWhole, and those kept aside
    // for want of memory when they fit now, then the temporary files of
    // saves a kill cut short; a close that stops it between two journals
    // keeps what the first ones did. On the fold's thread.
    static std::vector<TRecordingNote> FoldJournals(const QString& aFolder, const QStringList& aJournals, bool aWhole,
                                                    const TRecoveryProgress& aProgress);

    TRecordingFolds(const TRecordingFolds&) = delete;
    TRecordingFolds& operator=(const TRecordingFolds&) = delete;

private:
    TRecordingFolds();
    struct TState;
    void Run();
    void Ended(const QString& aFolder, std::vector<TRecordingNote> aNotes, uint64_t aGeneration, const QString& aUnreadNotes);
    void Tell(const TFoldEvent& aEvent);
    // Whether the notes file, as it is, was said and could not be removed.
    bool NotesSaidBefore(const QString& aNotesFile);
    void KeepNotesSaid(const QString& aNotesFile);
    // Into the list of notes said, as the newest.
    void NoteSaid(const QString& aNotesFile, const QString& aStamp);

    std::shared_ptr<TState> fState;
};

} // namespace dunel
