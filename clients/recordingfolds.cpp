#include "clients/recordingfolds.h"

#include "clients/clientfiles.h"
#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/streams.h"
#include "foundation/threadpool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <numeric>

#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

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

// A fold that the program's close stopped, raised from its progress.
struct TFoldStopped {};

// The size of a regular file (not followed through a link), 0 for anything else.
int64_t RegularSize(const QString& aFileName) {
    const QFileInfo info(aFileName);
    return info.isFile() && !info.isSymLink() ? info.size() : 0;
}

// A figure of a /proc file ("MemAvailable:" of meminfo), in KiB; -1 when
// it cannot be read.
int64_t ProcKiB(const char* aFile, const char* aField) {
    QFile file(QString::fromLatin1(aFile));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(aField)) return line.mid(static_cast<qsizetype>(std::strlen(aField))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The memory a fold may take now: what the machine has free (with its
// swap), and no more than the process's address space has left.
int64_t MachineFreeMemory() {
    int64_t free = std::numeric_limits<int64_t>::max();
    const int64_t available = ProcKiB("/proc/meminfo", "MemAvailable:");
    const int64_t swap = ProcKiB("/proc/meminfo", "SwapFree:");
    if (available >= 0) free = (available + std::max<int64_t>(swap, 0)) << 10;
    rlimit limit {};
    const int64_t size = ProcKiB("/proc/self/status", "VmSize:");
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size >= 0)
        free = std::min(free, static_cast<int64_t>(limit.rlim_cur) - (size << 10));
    return free;
}

std::mutex gFreeMemorySync;
std::function<int64_t()> gFreeMemory; // unset: the machine's

int64_t FreeMemory() {
    std::function<int64_t()> free;
    {
        std::lock_guard g(gFreeMemorySync);
        free = gFreeMemory;
    }
    return free ? free() : MachineFreeMemory();
}

// The journals kept aside for want of memory in aFolder that a fold can
// take now: there is the memory, and nothing in their journal's place.
QStringList KeptForTheMemoryThatFit(const QString& aFolder) {
    QStringList kept;
    for (const QString& name : ListFolderEntries(aFolder, QString()))
        if (KeptForTheMemory(name) && !PathEntryExists(aFolder + KeptJournalName(name)) && MemoryToFold(aFolder + name) <= FreeMemory())
            kept << aFolder + name;
    return kept;
}

} // namespace

void TRecordingFolds::SetFreeMemory(std::function<int64_t()> aFree) {
    std::lock_guard g(gFreeMemorySync);
    gFreeMemory = std::move(aFree);
}

std::vector<TRecordingNote> TRecordingFolds::FoldJournals(const QString& aFolder, const QStringList& aJournals, bool aWhole,
                                                          const TRecoveryProgress& aProgress) {
    QStringList journals = aJournals;
    // Those kept aside for want of memory go back when there is the memory now.
    for (const QString& kept : KeptForTheMemoryThatFit(aFolder)) {
        const QString journal = aFolder + KeptJournalName(QFileInfo(kept).fileName());
        if (RenameNoReplace(kept, journal) != 0) continue;
        SyncFolderOf(journal);
        GetLogger()->Info(QStringLiteral("Журнал записи \"%s\" восстанавливается снова: памяти теперь достаточно"), {journal}, {kFoldsModule});
        if (!journals.contains(journal)) journals << journal;
    }
    if (aWhole) {
        journals.clear();
        for (const QString& name : ListFolderEntries(aFolder, QStringLiteral("journal"))) journals << aFolder + name;
    }
    // Their sizes before the fold: a journal folded is gone, yet done.
    std::vector<int64_t> sizes;
    for (const QString& journal : journals) sizes.push_back(RegularSize(journal));
    const int64_t total = std::accumulate(sizes.begin(), sizes.end(), int64_t{0});
    std::vector<TRecordingNote> notes;
    int64_t before = 0;
    // A journal read again (written to meanwhile) takes the progress no
    // further back than it was.
    int64_t told = 0;
    for (qsizetype i = 0; i < journals.size(); ++i) {
        const QString& journal = journals[i];
        TRecordingNote note;
        try {
            RecoverRecording(journal, nullptr, &note, {}, [&](int64_t aDone, int64_t) {
                told = std::max(told, std::min(before + aDone, total));
                aProgress(told, total);
            });
        } catch (const TFoldStopped&) {
            return notes;
        }
        before += sizes[static_cast<size_t>(i)];
        if (note.Kind != TRecordingNote::TKind::rnNone) notes.push_back(std::move(note));
    }
    if (aWhole) RemoveStaleTempFiles(aFolder);
    return notes;
}

namespace {

// What a fold has to do, in bytes moved: each journal read, its data file
// read, and the data file written (about what both hold).
int64_t FoldWork(const QString& aFolder, const QStringList& aJournals, bool aWhole) {
    QStringList journals = aJournals;
    if (aWhole)
        for (const QString& name : ListFolderEntries(aFolder, QStringLiteral("journal")))
            if (!journals.contains(aFolder + name)) journals << aFolder + name;
    int64_t work = 0;
    for (const QString& journal : journals) {
        const int64_t data = RegularSize(journal.chopped(kFoldedJournalEnd.size()));
        work += 2 * (RegularSize(journal) + data);
    }
    return work;
}

// Whether a note tells of a fold that changed the files (the others are
// found again at the next fold): a refused journal kept aside (one the
// memory could not hold) is no journal any more, and no fold finds it again.
bool Changed(const TRecordingNote& aNote) {
    return aNote.Kind == TRecordingNote::TKind::rnRecovered || aNote.Kind == TRecordingNote::TKind::rnPartly ||
           aNote.Kind == TRecordingNote::TKind::rnLost || (aNote.Kind == TRecordingNote::TKind::rnRefused && !aNote.KeptAs.isEmpty());
}

const QString kPendingNotes = QString::fromLatin1(kPendingNotesName);

// "45 %" of a fold's work; it says 100 % only once the work is done.
QString Percent(int64_t aDone, int64_t aTotal) {
    return aTotal > 0 ? Format(QStringLiteral("%d %%"), {std::min<int64_t>(99, aDone * 100 / aTotal)}) : QString();
}

const char* const kKindNames[] = {"none", "recovered", "partly", "lost", "refused"};

// A plain file name of the folder, or nothing.
QString InFolder(const QString& aFolder, const QJsonValue& aName) {
    const QString name = aName.toString();
    if (name.isEmpty() || name.size() > 255 || name.contains(u'/') || name == QStringLiteral(".") || name == QStringLiteral(".."))
        return {};
    return aFolder + name;
}

// Whether the files a note names are what they are to be: its journal a
// journal, its data file that journal's, what it kept aside that journal
// kept aside. A note of no files counts those of a folder ("ещё …").
bool NamesWhatItShould(const TRecordingNote& aNote) {
    const QString journal = QFileInfo(aNote.JournalFileName).fileName();
    const QString dataFile = QFileInfo(aNote.DataFileName).fileName();
    const QString keptAs = QFileInfo(aNote.KeptAs).fileName();
    if (journal.isEmpty()) return dataFile.isEmpty() && keptAs.isEmpty() && aNote.Kind != TRecordingNote::TKind::rnRefused;
    if (!IsJournalName(journal)) return false;
    const QString own = journal.chopped(static_cast<qsizetype>(std::strlen(".journal")));
    if (dataFile != own && !(dataFile.isEmpty() && aNote.Kind == TRecordingNote::TKind::rnRefused)) return false;
    return keptAs.isEmpty() || KeptJournalName(keptAs) == journal;
}

// Whether what an earlier fold said of its files still holds: a recording
// back is there, a journal kept aside is there.
bool StillSo(const TRecordingNote& aNote) {
    switch (aNote.Kind) {
    case TRecordingNote::TKind::rnRecovered:
    case TRecordingNote::TKind::rnPartly: return aNote.DataFileName.isEmpty() || QFileInfo(aNote.DataFileName).isFile();
    case TRecordingNote::TKind::rnRefused: return PathEntryExists(aNote.KeptAs);
    default: return true;
    }
}

QJsonObject NoteObject(const TRecordingNote& aNote) {
    QJsonObject o;
    o[QStringLiteral("kind")] = QString::fromLatin1(kKindNames[static_cast<int>(aNote.Kind)]);
    o[QStringLiteral("caption")] = aNote.Caption;
    o[QStringLiteral("text")] = aNote.Text;
    o[QStringLiteral("journal")] = QFileInfo(aNote.JournalFileName).fileName();
    o[QStringLiteral("dataFile")] = QFileInfo(aNote.DataFileName).fileName();
    o[QStringLiteral("keptAs")] = QFileInfo(aNote.KeptAs).fileName();
    o[QStringLiteral("records")] = aNote.Records;
    o[QStringLiteral("timeMs")] = aNote.TimeMs;
    o[QStringLiteral("lostRecords")] = static_cast<double>(aNote.LostRecords);
    o[QStringLiteral("lostBytes")] = static_cast<double>(aNote.LostBytes);
    return o;
}

// The one note that counts the notes aRest, which the file has no room
// for (each is logged in full instead).
TRecordingNote RestNote(const std::vector<TRecordingNote>& aRest) {
    int64_t counts[std::size(kKindNames)] = {};
    for (const TRecordingNote& note : aRest) ++counts[static_cast<size_t>(note.Kind)];
    TRecordingNote rest;
    rest.Kind = counts[1] == static_cast<int64_t>(aRest.size()) ? TRecordingNote::TKind::rnRecovered : TRecordingNote::TKind::rnPartly;
    rest.Caption = QStringLiteral("Восстановление записей");
    QStringList parts;
    const char* const said[] = {"", "восстановлено: %s", "восстановлено не полностью: %s", "не восстановлено: %s", "журналов отложено: %s"};
    for (size_t kind = 1; kind < std::size(kKindNames); ++kind)
        if (counts[kind] > 0) parts << Format(QString::fromUtf8(said[kind]), {CountText(counts[kind])});
    QString place;
    if (!aRest.empty()) {
        const QDir visit = QFileInfo(aRest.front().JournalFileName.isEmpty() ? aRest.front().DataFileName : aRest.front().JournalFileName).dir();
        place = Format(QStringLiteral(" (клиент %s, посещение %s)"), {QFileInfo(visit.absolutePath()).dir().dirName(), visit.dirName()});
    }
    rest.Text = Format(QStringLiteral("По журналам записей посещения%s сказано не всё: ещё %s записей (%s). Что с каждой из них, "
                                      "записано в журнал программы."),
                       {place, CountText(static_cast<int64_t>(aRest.size())), parts.join(QStringLiteral(", "))});
    return rest;
}

QByteArray NotesJson(const QJsonArray& aNotes) {
    return QJsonDocument(QJsonObject{{QStringLiteral("notes"), aNotes}}).toJson(QJsonDocument::Compact);
}

} // namespace

TBytes PendingNotesBytes(const std::vector<TRecordingNote>& aNotes) {
    // Each note whole as long as there is room for it and for the note that
    // counts the rest.
    constexpr int64_t kRoomForTheRest = int64_t{64} << 10;
    QJsonArray notes;
    int64_t size = NotesJson({}).size();
    size_t kept = 0;
    for (; kept < aNotes.size(); ++kept) {
        const QJsonObject o = NoteObject(aNotes[kept]);
        const int64_t bytes = QJsonDocument(o).toJson(QJsonDocument::Compact).size() + 1;
        const bool last = kept + 1 == aNotes.size();
        if (size + bytes > kMaxPendingNotesBytes - (last ? 0 : kRoomForTheRest)) break;
        size += bytes;
        notes.append(o);
    }
    if (kept < aNotes.size()) {
        const std::vector<TRecordingNote> rest(aNotes.begin() + static_cast<std::ptrdiff_t>(kept), aNotes.end());
        if (const auto log = FindLogger())
            for (const TRecordingNote& note : rest) log->Info(QStringLiteral("%s: %s"), {note.Caption, note.Text}, {kFoldsModule});
        notes.append(NoteObject(RestNote(rest)));
    }
    const QByteArray json = NotesJson(notes);
    return TBytes(json.begin(), json.end());
}

std::vector<TRecordingNote> ReadPendingNotes(const TBytes& aBytes, const QString& aFolder) {
    const auto refuse = [] { throw EReadError(QStringLiteral("это не сообщения о восстановлении записей")); };
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(aBytes.data()), static_cast<qsizetype>(aBytes.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject() || !document.object().value(QStringLiteral("notes")).isArray())
        refuse();
    const QString folder = NormalizeDirPath(aFolder);
    std::vector<TRecordingNote> notes;
    for (const QJsonValue& value : document.object().value(QStringLiteral("notes")).toArray()) {
        const QJsonObject o = value.toObject();
        TRecordingNote note;
        const QString kind = o.value(QStringLiteral("kind")).toString();
        for (size_t i = 0; i < std::size(kKindNames); ++i)
            if (kind == QString::fromLatin1(kKindNames[i])) note.Kind = static_cast<TRecordingNote::TKind>(i);
        note.Caption = o.value(QStringLiteral("caption")).toString();
        note.Text = o.value(QStringLiteral("text")).toString();
        note.JournalFileName = InFolder(folder, o.value(QStringLiteral("journal")));
        note.DataFileName = InFolder(folder, o.value(QStringLiteral("dataFile")));
        note.KeptAs = InFolder(folder, o.value(QStringLiteral("keptAs")));
        // Only what a fold that changed the files says, and whole.
        if (!Changed(note) || note.Caption.isEmpty() || note.Text.isEmpty()) refuse();
        // A note that names what is not its own to name says nothing true.
        if (!NamesWhatItShould(note)) {
            if (const auto log = FindLogger())
                log->Warn(QStringLiteral("Сообщение о восстановлении записи в \"%s\" не о файлах записи, и не сказано: %s"),
                          {folder, note.Text}, {kFoldsModule});
            continue;
        }
        note.Records = o.value(QStringLiteral("records")).toInt();
        note.TimeMs = o.value(QStringLiteral("timeMs")).toInt();
        note.LostRecords = static_cast<int64_t>(std::clamp(o.value(QStringLiteral("lostRecords")).toDouble(), 0.0, 9e15));
        note.LostBytes = static_cast<int64_t>(std::clamp(o.value(QStringLiteral("lostBytes")).toDouble(), 0.0, 9e15));
        notes.push_back(std::move(note));
    }
    return notes;
}

struct TRecordingFolds::TState {
    struct TItem {
        QString Folder;
        QStringList Journals;
        bool Whole = true;
        // What an earlier fold here did not say was said already (its
        // notes file could not be removed): it is not said again.
        bool NotesSaid = false;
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
    int64_t Done = 0;        // its work done (bytes moved)
    int64_t Total = 0;       // its work
    bool ProgressTold = true; // the last progress has reached the main thread
    bool Running = false;    // a task of the pool folds
    int Searching = 0;       // starts looking for what crashes left
    TFoldFolder Fold;
    // Stop raises it: what began before stops, and is not said.
    std::atomic<uint64_t> Generation{0};

    // The main thread's.
    QHash<QString, std::vector<std::shared_ptr<void>>> Writes; // the data files a folder's fold may write
    QHash<QString, TRefused> RefusedJournals;
    QSet<QString> Said;      // refused journals said this run
    QHash<QString, QString> UnreadNotes; // notes files that could not be read nor set aside, as they were then
    QString SaidNotesFile;               // where the notes said and not removed are kept between runs
    QHash<QString, QString> SaidNotes;   // notes files said and not removed, as they were then
    QStringList SaidNotesOrder;          // the same files, said longest ago first
    bool SaidNotesRead = false;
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
        // Nothing done yet: no share to tell.
        const QString percent = fState->Done > 0 ? Percent(fState->Done, fState->Total) : QString();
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
    // One kept aside for want of memory is folded when there is the memory.
    for (const QString& kept : KeptForTheMemoryThatFit(folder)) item.Journals << folder + KeptJournalName(QFileInfo(kept).fileName());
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
    // What an earlier fold here has not said is said by this one, once.
    const QString notes = folder + kPendingNotes;
    const auto unread = fState->UnreadNotes.constFind(notes);
    item.NotesSaid = NotesSaidBefore(notes);
    const bool notesLeft = PathEntryExists(notes) && (unread == fState->UnreadNotes.constEnd() || *unread != FileStamp(notes)) &&
                           !item.NotesSaid;
    if (item.Journals.isEmpty() && !(leftSaves && item.Whole) && !notesLeft) return;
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
        uint64_t generation = 0;
        {
            std::lock_guard g(fState->Sync);
            if (fState->Queue.empty()) {
                fState->Running = false;
                fState->Current.clear();
                // A close may be waiting for this.
                if (fState->Service) fState->Service->Wake();
                return;
            }
            item = std::move(fState->Queue.front());
            fState->Queue.pop_front();
            service = fState->Service;
            fold = fState->Fold ? fState->Fold : FoldJournals;
            generation = fState->Generation;
            QStringList names;
            for (const QString& journal : item.Journals) names << QStringLiteral("«") + QFileInfo(journal).fileName() + QStringLiteral("»");
            fState->Current = item.Folder;
            fState->CurrentText = QStringLiteral("Восстанавливается запись по журналу ") + names.join(QStringLiteral(", "));
            fState->Done = 0;
            fState->Total = 0;
            fState->ProgressTold = true;
        }
        // The files are looked at outside the lock the main thread takes.
        int64_t bytes = 0;
        for (const QString& journal : item.Journals) bytes += QFileInfo(journal).size();
        const int64_t work = FoldWork(item.Folder, item.Journals, item.Whole);
        {
            std::lock_guard g(fState->Sync);
            fState->CurrentText += QStringLiteral(" (") + MegabytesText(bytes) + u')';
            fState->Total = work;
        }
        const QString folder = item.Folder;
        service->Queue([this, folder] { Tell({folder, false, {}, {}}); });
        const auto stopped = [this, generation] { return fState->Generation != generation; };
        // The screens hear how far it has come, one step of news at a time:
        // the journals read, and the data files read and written.
        int64_t journalsRead = 0;
        int64_t filesMoved = 0;
        const auto progress = [this, folder, service, &journalsRead, &filesMoved] {
            {
                std::lock_guard g(fState->Sync);
                const int64_t done = journalsRead + filesMoved;
                if (Percent(done, fState->Total) == Percent(fState->Done, fState->Total)) return;
                fState->Done = done;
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
        const TRecoveryProgress journalProgress = [&](int64_t aDone, int64_t) {
            if (stopped()) throw TFoldStopped{};
            journalsRead = aDone;
            progress();
        };
        std::vector<TRecordingNote> notes;
        QString unreadNotes;
        try {
            // What an earlier fold here did not say before the program closed.
            const QString notesFile = folder + kPendingNotes;
            try {
                bool missing = item.NotesSaid;
                const TBytes saved = missing ? TBytes() : ReadClientFileBytes(notesFile, kMaxPendingNotesBytes, &missing);
                if (!missing) notes = ReadPendingNotes(saved, folder);
                // What no longer holds (the recording it tells of is gone) is not said.
                std::erase_if(notes, [](const TRecordingNote& aNote) { return !StillSo(aNote); });
                // A file with nothing to say goes, so no later listing folds for it.
                if (!missing && notes.empty() && ::unlink(QFile::encodeName(notesFile).constData()) == 0) SyncFolderOf(notesFile);
            } catch (const std::exception& e) {
                int error = 0;
                const QString aside = KeepFileAside(notesFile, &error);
                GetLogger()->Error(QStringLiteral("Сообщения о восстановлении записей \"%s\" не прочитаны (%s)%s"),
                                   {notesFile, ExceptionMessage(e),
                                    aside.isEmpty() ? QString() : QStringLiteral(" и сохранены как \"") + aside + u'"'},
                                   {kFoldsModule});
                if (aside.isEmpty()) unreadNotes = FileStamp(notesFile);
            }
            const size_t earlier = notes.size();
            const TFileWorkScope files([&](int64_t aBytes) {
                if (stopped()) throw TFoldStopped{};
                filesMoved += aBytes;
                progress();
            });
            try {
                for (TRecordingNote& note : fold(folder, item.Journals, item.Whole, journalProgress)) notes.push_back(std::move(note));
            } catch (const TFoldStopped&) {
                // Stopped within a journal: it stays as it was.
            }
            // Kept until said: a close before that leaves it to the next start.
            const bool changed = std::any_of(notes.begin() + static_cast<std::ptrdiff_t>(earlier), notes.end(), Changed);
            if (changed) {
                std::vector<TRecordingNote> unsaid;
                std::copy_if(notes.begin(), notes.end(), std::back_inserter(unsaid), Changed);
                RunLogged([&] { WriteFileAtomic(notesFile, PendingNotesBytes(unsaid)); }, kFoldsModule);
            }
        } catch (const std::exception& e) {
            GetLogger()->Error(QStringLiteral("Записи в \"%s\" не восстановлены: %s"), {folder, ExceptionMessage(e)}, {kFoldsModule});
        }
        {
            // Folding until its end has reached the main thread.
            std::lock_guard g(fState->Sync);
            fState->Current.clear();
            fState->Ending.insert(folder);
        }
        service->Queue([this, folder, notes = std::move(notes), generation, unreadNotes]() mutable {
            Ended(folder, std::move(notes), generation, unreadNotes);
        });
    }
}

void TRecordingFolds::Ended(const QString& aFolder, std::vector<TRecordingNote> aNotes, uint64_t aGeneration,
                            const QString& aUnreadNotes) {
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
    const QString notesFile = aFolder + kPendingNotes;
    if (aUnreadNotes.isEmpty()) fState->UnreadNotes.remove(notesFile);
    else fState->UnreadNotes.insert(notesFile, aUnreadNotes);
    // The program closes: what the fold did is said at the next start.
    if (aGeneration != fState->Generation) return;
    for (const TRecordingNote& note : aNotes) {
        if (note.Kind == TRecordingNote::TKind::rnRefused) {
            fState->RefusedJournals.insert(note.JournalFileName, {RefusedStamp(note.JournalFileName), note});
            // Said once a run; the listings show it from then on.
            if (fState->Said.contains(note.JournalFileName)) continue;
            fState->Said.insert(note.JournalFileName);
        }
        PublishRecordingNote(note);
    }
    // Said: the notes go, and where they cannot (a folder that may not be
    // written), what was said is kept apart, so no later start says it again.
    if (std::any_of(aNotes.begin(), aNotes.end(), Changed) && ::unlink(QFile::encodeName(notesFile).constData()) != 0 &&
        errno != ENOENT)
        KeepNotesSaid(notesFile);
    {
        std::lock_guard g(fState->Sync);
        fState->Ending.remove(aFolder);
    }
    Tell({aFolder, true, std::move(aNotes), {}});
}

void TRecordingFolds::Stop() {
    std::deque<TState::TItem> dropped;
    bool running = false;
    {
        std::lock_guard g(fState->Sync);
        ++fState->Generation;
        dropped.swap(fState->Queue);
        running = fState->Running;
    }
    for (const TState::TItem& item : dropped) fState->Writes.remove(item.Folder);
    if (running)
        GetLogger()->Info(QStringLiteral("Восстановление записей остановлено: программа закрывается; журналы, что не восстановлены, "
                                         "остаются до следующего запуска"),
                          {}, {kFoldsModule});
}

bool TRecordingFolds::Running() const {
    std::lock_guard g(fState->Sync);
    return fState->Running || fState->Searching > 0;
}

bool TRecordingFolds::WaitStopped(int aWaitMs) {
    return MainThread().WaitServing([this] { return !Running(); }, aWaitMs);
}

namespace {

// Entries of the list of notes said: at most so many, and no more bytes
// than its reader takes; the newest kept.
constexpr int kMaxSaidNotes = 1000;
constexpr int64_t kMaxSaidNotesBytes = int64_t{1} << 20;

} // namespace

void TRecordingFolds::SetSaidNotesFile(const QString& aFileName) {
    fState->SaidNotesFile = aFileName;
    fState->SaidNotes.clear();
    fState->SaidNotesOrder.clear();
    fState->SaidNotesRead = false;
}

void TRecordingFolds::NoteSaid(const QString& aNotesFile, const QString& aStamp) {
    TState& state = *fState;
    if (state.SaidNotes.contains(aNotesFile)) state.SaidNotesOrder.removeOne(aNotesFile);
    state.SaidNotes.insert(aNotesFile, aStamp);
    state.SaidNotesOrder << aNotesFile;
}

bool TRecordingFolds::NotesSaidBefore(const QString& aNotesFile) {
    TState& state = *fState;
    if (!state.SaidNotesRead && !state.SaidNotesFile.isEmpty()) {
        state.SaidNotesRead = true;
        try {
            bool missing = false;
            const TBytes bytes = ReadClientFileBytes(state.SaidNotesFile, kMaxSaidNotesBytes, &missing);
            // Lines of the stamp, a tab and the notes file's path, said
            // longest ago first.
            for (const QString& line : DecodeText(bytes).split(u'\n', Qt::SkipEmptyParts)) {
                const qsizetype tab = line.indexOf(u'\t');
                if (tab > 0) NoteSaid(line.mid(tab + 1), line.left(tab));
            }
        } catch (const std::exception& e) {
            GetLogger()->Warn(QStringLiteral("Список сказанных сообщений о восстановлении \"%s\" не прочитан: %s"),
                              {state.SaidNotesFile, ExceptionMessage(e)}, {kFoldsModule});
        }
    }
    const auto said = state.SaidNotes.constFind(aNotesFile);
    return said != state.SaidNotes.constEnd() && *said == FileStamp(aNotesFile);
}

void TRecordingFolds::KeepNotesSaid(const QString& aNotesFile) {
    TState& state = *fState;
    NotesSaidBefore(aNotesFile); // the list as it stands
    NoteSaid(aNotesFile, FileStamp(aNotesFile));
    if (state.SaidNotesFile.isEmpty()) return;
    // The newest first, as far as the bounds go; then in their order.
    QStringList lines;
    int64_t bytes = 0;
    for (auto file = state.SaidNotesOrder.crbegin(); file != state.SaidNotesOrder.crend() && lines.size() < kMaxSaidNotes; ++file) {
        if (!PathEntryExists(*file)) continue;
        const QString line = state.SaidNotes.value(*file) + u'\t' + *file;
        bytes += EncodeText(line).size() + 1;
        if (bytes > kMaxSaidNotesBytes) break;
        lines << line;
    }
    std::reverse(lines.begin(), lines.end());
    RunLogged([&] { WriteFileAtomic(state.SaidNotesFile, EncodeText(lines.join(u'\n') + u'\n'), TCommitPlace::cpAwayFromTheMainThread); },
              kFoldsModule);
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
    TThreadPool::Default().Run([this, storage, service = MainThreadServicePtr(), generation = fState->Generation.load()] {
        // Folders only: each client's visits, and in each the journals and
        // what an earlier fold has not said.
        const auto stopped = [this, generation] { return fState->Generation != generation; };
        for (const QString& client : ListFolder(storage, true)) {
            if (stopped()) break;
            for (const QString& visit : ListFolder(storage + client, true)) {
                const QString folder = storage + client + u'/' + visit + u'/';
                const QStringList entries = ListFolderEntries(folder, QString());
                const bool forMemory = std::any_of(entries.begin(), entries.end(), [](const QString& aName) { return KeptForTheMemory(aName); });
                if (!ListFolderEntries(folder, QStringLiteral("journal")).isEmpty() || PathEntryExists(folder + kPendingNotes) || forMemory)
                    service->Queue([this, folder, stopped] {
                        if (!stopped()) Fold(folder);
                    });
            }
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
