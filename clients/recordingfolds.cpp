#include "clients/recordingfolds.h"

#include "clients/clientfiles.h"
#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/streams.h"
#include "foundation/threadpool.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <deque>
#include <mutex>

#include <sys/file.h>

namespace dunel {

namespace {

const QString kFoldsModule = QStringLiteral("RecordingFolds");
const QString kFoldedJournalEnd = QStringLiteral(".journal");

// What a refused journal and its data file were when it was refused: a
// journal that is still so is not read again.
QString FileStamp(const QString& aFileName) {
    const QFileInfo info(aFileName);
    if (!info.exists() && !info.isSymLink()) return QStringLiteral("-");
    return Format(QStringLiteral("%d:%d"), {info.size(), info.lastModified().toMSecsSinceEpoch()});
}

QString RefusedStamp(const QString& aJournalFileName) {
    return FileStamp(aJournalFileName) + u'|' + FileStamp(aJournalFileName.chopped(kFoldedJournalEnd.size()));
}

// A recording of this process or another goes on in it (its journal is
// locked).
bool JournalInUse(const QString& aJournalFileName) {
    const TInputFileStream journal(aJournalFileName);
    if (journal.Fault() != TInputFileStream::TFault::ifNone) return false;
    return ::flock(journal.Handle(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

std::vector<TRecordingNote> FoldWithTheJournals(const QString& aFolder, const QStringList& aJournals, bool aWhole,
                                                const TRecoveryProgress& aProgress) {
    if (aWhole) return RecoverRecordings(aFolder, aProgress);
    std::vector<TRecordingNote> notes;
    int64_t total = 0;
    for (const QString& journal : aJournals) total += QFileInfo(journal).size();
    int64_t before = 0;
    for (const QString& journal : aJournals) {
        TRecordingNote note;
        RecoverRecording(journal, nullptr, &note, {}, [&](int64_t aDone, int64_t) { aProgress(before + aDone, total); });
        before += QFileInfo(journal).size();
        if (note.Kind != TRecordingNote::TKind::rnNone) notes.push_back(std::move(note));
    }
    return notes;
}

// "45 %" of a fold's journal bytes.
QString Percent(int64_t aDone, int64_t aTotal) {
    return aTotal > 0 ? Format(QStringLiteral("%d %%"), {std::min<int64_t>(100, aDone * 100 / aTotal)}) : QString();
}

} // namespace

struct TRecordingFolds::TState {
    struct TItem {
        QString Folder;
        QStringList Journals;
        bool Whole = true;
    };
    struct TRefused {
        QString Stamp;
        TRecordingNote Note;
    };

    // The main thread's calls, as the main thread found them (a fold's
    // thread never makes the service itself).
    std::shared_ptr<TMainThreadService> Service;
    mutable std::mutex Sync; // the fields up to Fold
    std::deque<TItem> Queue;
    QSet<QString> Ending;    // folded, and their end not yet on the main thread
    QString Current;         // folded now
    QString CurrentText;     // what the screens show of it, without its progress
    int64_t Done = 0;        // its journal bytes read
    int64_t Total = 0;
    bool ProgressTold = true; // the last progress has reached the main thread
    bool Running = false;    // a task of the pool folds
    int Searching = 0;       // starts looking for what crashes left
    TFoldFolder Fold;

    // The main thread's.
    QHash<QString, std::vector<std::shared_ptr<void>>> Writes; // the data files a folder's fold may write
    QHash<QString, TRefused> RefusedJournals;
    QSet<QString> Said;      // refused journals said this run
    std::vector<std::pair<int, TListener>> Models;
    std::vector<std::pair<int, TListener>> Views;
    int NextId = 1;
};

TRecordingFolds::TRecordingFolds() : fState(std::make_shared<TState>()) {}

TRecordingFolds& TRecordingFolds::Instance() {
    // Never destroyed: a fold under way at the process's end still finds it.
    static TRecordingFolds* const instance = new TRecordingFolds();
    return *instance;
}

void TRecordingFolds::SetFoldFolder(TFoldFolder aFold) {
    std::lock_guard g(fState->Sync);
    fState->Fold = std::move(aFold);
}

bool TRecordingFolds::Folding(const QString& aFolder) const {
    const QString folder = NormalizeDirPath(aFolder);
    std::lock_guard g(fState->Sync);
    if (fState->Current == folder || fState->Ending.contains(folder)) return true;
    return std::any_of(fState->Queue.begin(), fState->Queue.end(), [&](const TState::TItem& aItem) { return aItem.Folder == folder; });
}

QString TRecordingFolds::FoldingText(const QString& aFolder) const {
    const QString folder = NormalizeDirPath(aFolder);
    std::lock_guard g(fState->Sync);
    if (fState->Current == folder) {
        const QString percent = Percent(fState->Done, fState->Total);
        return percent.isEmpty() ? fState->CurrentText + u'…' : fState->CurrentText + QStringLiteral(": ") + percent + u'…';
    }
    for (const TState::TItem& item : fState->Queue) {
        if (item.Folder != folder) continue;
        QStringList names;
        for (const QString& journal : item.Journals) names << QStringLiteral("«") + QFileInfo(journal).fileName() + QStringLiteral("»");
        return QStringLiteral("Ожидает восстановления запись по журналу ") + names.join(QStringLiteral(", ")) + QStringLiteral("…");
    }
    return fState->Ending.contains(folder) ? QStringLiteral("Восстановление записи завершается…") : QString();
}

bool TRecordingFolds::Idle() const {
    std::lock_guard g(fState->Sync);
    return fState->Queue.empty() && fState->Ending.isEmpty() && !fState->Running && fState->Searching == 0;
}

std::vector<TRecordingNote> TRecordingFolds::Refused(const QString& aFolder) const {
    const QString folder = NormalizeDirPath(aFolder);
    std::vector<TRecordingNote> notes;
    for (const QString& name : ListFolderEntries(folder, QStringLiteral("journal"))) {
        const auto it = fState->RefusedJournals.constFind(folder + name);
        if (it != fState->RefusedJournals.constEnd() && it->Stamp == RefusedStamp(folder + name)) notes.push_back(it->Note);
    }
    return notes;
}

void TRecordingFolds::Fold(const QString& aFolder) {
    if (aFolder.isEmpty()) return;
    const QString folder = NormalizeDirPath(aFolder);
    if (Folding(folder)) return;
    TState::TItem item{folder, {}, true};
    for (const QString& name : ListFolderEntries(folder, QStringLiteral("journal"))) {
        const QString journal = folder + name;
        const auto refused = fState->RefusedJournals.constFind(journal);
        // A journal refused already that is still as it was is not read
        // again, nor is one whose recording goes on.
        if (refused != fState->RefusedJournals.constEnd() && refused->Stamp == RefusedStamp(journal)) {
            item.Whole = false;
            continue;
        }
        // A save of its data file under way (a recording of this process
        // whose journal was let go): its journal waits for the next listing.
        if (FileWritePending(journal.chopped(kFoldedJournalEnd.size()))) {
            item.Whole = false;
            continue;
        }
        if (!JournalInUse(journal)) item.Journals << journal;
    }
    // A data file's save that a kill cut short leaves its temporary file,
    // which the journals' own fold of the folder clears away; not while a
    // save of this process writes one there.
    bool leftSaves = false;
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("*.d.tmp-*")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        // Only the names the program's saves give: a user's look-alike is no save.
        if (!IsSaveTemporaryName(name)) continue;
        if (FileWritePending(folder + name.left(name.lastIndexOf(QStringLiteral(".tmp-"))))) item.Whole = false;
        leftSaves = true;
    }
    if (item.Journals.isEmpty() && !(leftSaves && item.Whole)) return;
    std::vector<std::shared_ptr<void>>& writes = fState->Writes[folder];
    for (const QString& journal : item.Journals) writes.push_back(AnnounceFileWrite(journal.chopped(kFoldedJournalEnd.size())));
    bool start = false;
    {
        std::lock_guard g(fState->Sync);
        fState->Service = MainThreadServicePtr();
        fState->Queue.push_back(std::move(item));
        start = !fState->Running;
        fState->Running = true;
    }
    if (start) TThreadPool::Default().Run([this] { Run(); });
}

void TRecordingFolds::Run() {
    for (;;) {
        TState::TItem item;
        TFoldFolder fold;
        std::shared_ptr<TMainThreadService> service;
        {
            std::lock_guard g(fState->Sync);
            if (fState->Queue.empty()) {
                fState->Running = false;
                fState->Current.clear();
                return;
            }
            item = std::move(fState->Queue.front());
            fState->Queue.pop_front();
            service = fState->Service;
            fold = fState->Fold ? fState->Fold : FoldWithTheJournals;
            int64_t bytes = 0;
            QStringList names;
            for (const QString& journal : item.Journals) {
                bytes += QFileInfo(journal).size();
                names << QStringLiteral("«") + QFileInfo(journal).fileName() + QStringLiteral("»");
            }
            fState->Current = item.Folder;
            fState->CurrentText = Format(QStringLiteral("Восстанавливается запись по журналу %s (%s)"),
                                         {names.join(QStringLiteral(", ")), MegabytesText(bytes)});
            fState->Done = 0;
            fState->Total = 0;
            fState->ProgressTold = true;
        }
        const QString folder = item.Folder;
        service->Queue([this, folder] { Tell({folder, false, {}, {}}); });
        // The screens hear how far it has come, one step of news at a time.
        const TRecoveryProgress progress = [this, folder, service](int64_t aDone, int64_t aTotal) {
            {
                std::lock_guard g(fState->Sync);
                if (Percent(aDone, aTotal) == Percent(fState->Done, fState->Total)) return;
                fState->Done = aDone;
                fState->Total = aTotal;
                if (!fState->ProgressTold) return;
                fState->ProgressTold = false;
            }
            service->Queue([this, folder] {
                {
                    std::lock_guard g(fState->Sync);
                    fState->ProgressTold = true;
                }
                Tell({folder, false, {}, {}});
            });
        };
        std::vector<TRecordingNote> notes;
        try {
            notes = fold(folder, item.Journals, item.Whole, progress);
        } catch (const std::exception& e) {
            GetLogger()->Error(QStringLiteral("Записи в \"%s\" не восстановлены: %s"), {folder, ExceptionMessage(e)}, {kFoldsModule});
        }
        {
            // Folding until its end has reached the main thread.
            std::lock_guard g(fState->Sync);
            fState->Current.clear();
            fState->Ending.insert(folder);
        }
        service->Queue([this, folder, notes = std::move(notes)]() mutable { Ended(folder, std::move(notes)); });
    }
}

void TRecordingFolds::Ended(const QString& aFolder, std::vector<TRecordingNote> aNotes) {
    // Whatever a note or a listener raises, the fold of the folder is over
    // and the files it wrote are the lists' again.
    struct TOver {
        TState& State;
        QString Folder;
        ~TOver() {
            {
                std::lock_guard g(State.Sync);
                State.Ending.remove(Folder);
            }
            State.Writes.remove(Folder);
        }
    } over{*fState, aFolder};
    for (const TRecordingNote& note : aNotes) {
        if (note.Kind == TRecordingNote::TKind::rnRefused) {
            fState->RefusedJournals.insert(note.JournalFileName, {RefusedStamp(note.JournalFileName), note});
            // Said once a run; the listings show it from then on.
            if (fState->Said.contains(note.JournalFileName)) continue;
            fState->Said.insert(note.JournalFileName);
        }
        PublishRecordingNote(note);
    }
    {
        std::lock_guard g(fState->Sync);
        fState->Ending.remove(aFolder);
    }
    Tell({aFolder, true, std::move(aNotes), {}});
}

QString TRecordingFolds::SetAside(const QString& aJournalFileName) {
    QString why;
    const QString name = KeepJournalAside(aJournalFileName, &why);
    if (name.isEmpty())
        throw Exception(Format(QStringLiteral("Журнал записи «%s» не отложен: %s"), {QFileInfo(aJournalFileName).fileName(), why}));
    fState->RefusedJournals.remove(aJournalFileName);
    GetLogger()->Info(QStringLiteral("Журнал записи \"%s\" отложен как \"%s\""), {aJournalFileName, name}, {kFoldsModule});
    Tell({NormalizeDirPath(QFileInfo(aJournalFileName).path()), false, {}, {aJournalFileName}});
    return name;
}

void TRecordingFolds::FoldLeftBehind(const QString& aStorageFolder) {
    if (aStorageFolder.isEmpty()) return;
    {
        std::lock_guard g(fState->Sync);
        ++fState->Searching;
    }
    const QString storage = NormalizeDirPath(aStorageFolder);
    TThreadPool::Default().Run([this, storage, service = MainThreadServicePtr()] {
        // Folders only: each client's visits, and in each the journals.
        for (const QString& client : ListFolder(storage, true))
            for (const QString& visit : ListFolder(storage + client, true)) {
                const QString folder = storage + client + u'/' + visit + u'/';
                if (!ListFolderEntries(folder, QStringLiteral("journal")).isEmpty())
                    service->Queue([this, folder] { Fold(folder); });
            }
        service->Queue([this] {
            std::lock_guard g(fState->Sync);
            --fState->Searching;
        });
    });
}

int TRecordingFolds::Listen(TListener aListener, bool aModel) {
    const int id = fState->NextId++;
    (aModel ? fState->Models : fState->Views).emplace_back(id, std::move(aListener));
    return id;
}

void TRecordingFolds::Unlisten(int aId) {
    for (auto* list : {&fState->Models, &fState->Views})
        std::erase_if(*list, [&](const std::pair<int, TListener>& aEntry) { return aEntry.first == aId; });
}

void TRecordingFolds::Tell(const TFoldEvent& aEvent) {
    // A listener may stop listening, or start, while it hears.
    for (auto* list : {&fState->Models, &fState->Views}) {
        const std::vector<std::pair<int, TListener>> listeners = *list;
        for (const std::pair<int, TListener>& entry : listeners) {
            const bool still = std::any_of(list->begin(), list->end(), [&](const auto& aEntry) { return aEntry.first == entry.first; });
            if (still) RunLogged([&] { entry.second(aEvent); }, kFoldsModule);
        }
    }
}

} // namespace dunel
