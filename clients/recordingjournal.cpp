#include "clients/recordingjournal.h"

#include "clients/clientfiles.h"
#include "foundation/format.h"
#include "foundation/interfacecontainer.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/streams.h"
#include "foundation/streamutils.h"
#include "foundation/systemerror.h"
#include "generics/collections/registrylookup.h"
#include "generics/collections/thread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dunel {

namespace {

const QString kJournalModule = QStringLiteral("RecordingJournal");
const QString kJournalSuffix = QStringLiteral(".journal");
// A journal kept aside for want of memory.
const QString kForMemoryMark = QStringLiteral("nomemory");

QByteArray NativeName(const QString& aFileName) { return QFile::encodeName(aFileName); }

using TWriteFunc = std::function<ssize_t(int, const void*, size_t)>;

// Writes all of aBytes at the file's position; the system's error code, or 0.
int WriteAll(int aHandle, const TBytes& aBytes, const TWriteFunc& aWrite) {
    size_t done = 0;
    while (done < aBytes.size()) {
        const ssize_t n = aWrite ? aWrite(aHandle, aBytes.data() + done, aBytes.size() - done)
                                 : ::write(aHandle, aBytes.data() + done, aBytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Where a journal went that could not go: " Журнал сохранён как «…».".
QString AsideText(const QString& aKeptAs, const QString& aWhy) {
    if (aKeptAs.isEmpty()) return Format(QStringLiteral(" Журнал оставлен как есть: его не удалось отложить (%s)."), {aWhy});
    return Format(QStringLiteral(" Журнал сохранён как «%s»."), {QFileInfo(aKeptAs).fileName()});
}

// The note of a journal that was not folded in, once it is kept aside.
TRecordingNote KeptAside(TRecordingNote aNote) {
    QString why;
    aNote.KeptAs = KeepJournalAside(aNote.JournalFileName, &why);
    aNote.Text.remove(QStringLiteral(" Файлы оставлены как есть."));
    aNote.Text += AsideText(aNote.KeptAs, why);
    return aNote;
}

} // namespace

// ---- the journal's state and steps ------------------------------------------------------

class TRecordingJournal::TState {
public:
    explicit TState(TRecordingJournalOptions aOptions) : fOptions(std::move(aOptions)) {
        if (fOptions.RecordingID.empty()) fOptions.RecordingID = NewRecordingID();
        for (const TJournalItem& item : fOptions.Items) fPositions.push_back(item.Saved);
        fGenerations.resize(fOptions.Items.size());
    }
    ~TState() { Close(); }

    const TRecordingJournalOptions& Options() const { return fOptions; }
    QString FileName() const { return FileNameOf(fOptions.DataFileName); }

    // Writes what the histories gained since the last step; false (and the
    // reason) when it could not.
    bool Step() {
        std::lock_guard g(fStepLock);
        try {
            return StepLocked();
        } catch (const std::exception& e) {
            // A text the data file could not hold either (a name too long).
            return Fail(ExceptionMessage(e));
        }
    }

    void Discard() {
        std::lock_guard g(fStepLock);
        // Removed while still locked: a listing never folds it meanwhile.
        if (fHandle >= 0) ::unlink(NativeName(FileName()).constData());
        Close();
    }

    QString Error() {
        std::lock_guard g(fStepLock);
        return fError;
    }

private:
    bool StepLocked() {
        const int32_t timeMs = fOptions.TimeMs ? fOptions.TimeMs() : 0;
        std::vector<TBytes> tails(fOptions.Items.size());
        std::vector<TJournalPiece> pieces;
        std::vector<uint64_t> generations(fOptions.Items.size());
        for (size_t i = 0; i < fOptions.Items.size(); ++i) {
            // A history emptied or reloaded under the journal is no longer
            // the recording it follows: it keeps what it has.
            if (!fOptions.Items[i].History->ReadTail(fPositions[i], tails[i], generations[i]) ||
                (fGenerations[i] && *fGenerations[i] != generations[i]))
                return Fail(Format(QStringLiteral("история \"%s\" изменилась не по ходу записи"), {fOptions.Items[i].Name}));
            if (!tails[i].empty())
                pieces.push_back({static_cast<int32_t>(i), fPositions[i], tails[i].data(), static_cast<int64_t>(tails[i].size())});
        }
        if (pieces.empty() && (fHandle < 0 || timeMs == fTimeMs)) return Succeeded();
        if (fHandle < 0 && !Create()) return false;
        const TBytes bytes = JournalFrameBytes(timeMs, pieces);
        int code = WriteAll(fHandle, bytes, fOptions.Write);
        if (code == 0 && ::fdatasync(fHandle) != 0) code = errno;
        if (code != 0) {
            // No half frame stays, and the next frame goes where this one
            // began: a gap there would hide every frame after it.
            if (::ftruncate(fHandle, fLength) != 0 || ::lseek(fHandle, fLength, SEEK_SET) != fLength) {
                GetLogger()->Warn(QStringLiteral("Журнал записи \"%s\": %s"), {FileName(), FileErrorText(errno)}, {kJournalModule});
                // A new journal file takes over at the next step.
                Close();
            }
            return Fail(FileErrorText(code));
        }
        fLength += static_cast<int64_t>(bytes.size());
        for (const TJournalPiece& piece : pieces) fPositions[static_cast<size_t>(piece.Item)] += piece.Size;
        for (size_t i = 0; i < generations.size(); ++i) fGenerations[i] = generations[i];
        fTimeMs = timeMs;
        return Succeeded();
    }

    // The file with its header, locked. A journal left by an earlier run
    // of this recording is folded into the data file first.
    bool Create() {
        const QString name = FileName();
        if (PathEntryExists(name)) {
            QString why;
            TRecordingNote note;
            const TJournalRecovery recovery = RecoverRecording(name, &why, &note);
            // A listing is folding it this moment: a journal renamed over it
            // now would be the one that listing reads and removes. The next
            // step tries again, and nothing is lost meanwhile.
            if (recovery == TJournalRecovery::jrInUse) return false;
            // One that cannot be folded in stands in the new one's way: it
            // is kept aside, never overwritten.
            if (recovery == TJournalRecovery::jrDamaged && note.KeptAs.isEmpty()) note = KeptAside(note);
            PublishRecordingNote(note);
            if (PathEntryExists(name)) return Fail(Format(QStringLiteral("журнал \"%s\" прежней записи не убран: %s"), {name, why}));
        }
        // Made under a temporary name and held before it gets its own, so a
        // listing never meets it unheld or without its header; a crash
        // before the rename leaves a file the folder's clean-up removes.
        QString tempName;
        const int handle = CreateHeldTemporaryFile(name, tempName);
        if (handle < 0) return Fail(FileErrorText(errno));
        const QByteArray temp = NativeName(tempName);
        TJournalHeader header;
        header.DataFileName = QFileInfo(fOptions.DataFileName).fileName();
        header.RecordingID = fOptions.RecordingID;
        header.Props = fOptions.Props;
        for (const TJournalItem& item : fOptions.Items) header.Items.push_back({item.Parameter, item.Name});
        int code = 0;
        TBytes bytes;
        try {
            bytes = JournalHeaderBytes(header);
        } catch (...) {
            ::unlink(temp.constData());
            ::close(handle);
            throw;
        }
        code = WriteAll(handle, bytes, fOptions.Write);
        if (code == 0 && ::fdatasync(handle) != 0) code = errno;
        if (code == 0 && ::rename(temp.constData(), NativeName(name).constData()) != 0) code = errno;
        if (code != 0) {
            ::unlink(temp.constData());
            ::close(handle);
            return Fail(FileErrorText(code));
        }
        SyncFolderOf(name);
        fHandle = handle;
        fLength = static_cast<int64_t>(bytes.size());
        return true;
    }

    void Close() {
        if (fHandle < 0) return;
        ::close(fHandle);
        fHandle = -1;
    }

    bool Fail(const QString& aWhy) {
        fError = aWhy;
        if (!fSaid) {
            fSaid = true;
            const QString text = Format(QStringLiteral("Запись не сохраняется на диск по ходу (файл \"%s\"): %s"),
                                        {FileName(), fError});
            GetLogger()->Error(QStringLiteral("%s"), {text}, {kJournalModule});
            if (fOptions.OnError) fOptions.OnError(text);
        }
        return false;
    }

    bool Succeeded() {
        fError.clear();
        return true;
    }

    TRecordingJournalOptions fOptions;
    std::mutex fStepLock; // every field below
    std::vector<int64_t> fPositions;
    std::vector<std::optional<uint64_t>> fGenerations;
    int fHandle = -1;
    int64_t fLength = 0;
    int32_t fTimeMs = 0;
    QString fError;
    bool fSaid = false;
};

// ---- the thread of the steps -------------------------------------------------------------

class TRecordingJournal::TWriter : public TThread {
public:
    explicit TWriter(std::shared_ptr<TState> aState) : fState(std::move(aState)) {}
    ~TWriter() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override {
        const auto interval = std::chrono::milliseconds(std::max(1, fState->Options().IntervalMs));
        while (!Terminated()) {
            fState->Step();
            std::unique_lock lock(fWake);
            fWakeUp.wait_for(lock, interval, [this] { return Terminated(); });
        }
    }
    void TerminateRequested() override {
        std::lock_guard lock(fWake);
        fWakeUp.notify_all();
    }

private:
    const std::shared_ptr<TState> fState;
    std::mutex fWake;
    std::condition_variable fWakeUp;
};

// ---- the journal -------------------------------------------------------------------------

TRecordingJournal::TRecordingJournal(TRecordingJournalOptions aOptions)
    : fState(std::make_shared<TState>(std::move(aOptions))) {}

TRecordingJournal::~TRecordingJournal() { Stop(); }

QString TRecordingJournal::FileNameOf(const QString& aDataFileName) { return DataFileJournalName(aDataFileName); }

const QString& TRecordingJournal::DataFileName() const { return fState->Options().DataFileName; }

void TRecordingJournal::Start() {
    if (fWriter) return;
    fWriter = std::make_unique<TWriter>(fState);
    fWriter->Start();
}

void TRecordingJournal::Stop() { fWriter.reset(); }

bool TRecordingJournal::Running() const { return fWriter != nullptr; }

bool TRecordingJournal::StepNow() { return fState->Step(); }

void TRecordingJournal::Discard() {
    Stop();
    fState->Discard();
}

QString TRecordingJournal::Error() const { return fState->Error(); }

// ---- what is said ----------------------------------------------------------------------------

void PublishRecordingNote(const TRecordingNote& aNote) {
    if (aNote.Kind == TRecordingNote::TKind::rnNone) return;
    const auto tell = [aNote] {
        if (const auto notices = Find<IRecordingNotices>(GlobalInterfaceContainer())) {
            // The message window logs what it shows.
            notices->RecordingNote(aNote);
            return;
        }
        const auto log = GetLogger();
        const QString text = aNote.Caption + QStringLiteral(": ") + aNote.Text;
        switch (aNote.Kind) {
        case TRecordingNote::TKind::rnRecovered: log->Info(QStringLiteral("%s"), {text}, {kJournalModule}); break;
        case TRecordingNote::TKind::rnPartly:
        case TRecordingNote::TKind::rnLost: log->Warn(QStringLiteral("%s"), {text}, {kJournalModule}); break;
        default: log->Error(QStringLiteral("%s"), {text}, {kJournalModule}); break;
        }
    };
    const auto service = InstalledMainThreadService();
    if (service && !service->IsMainThread()) service->Queue(tell);
    else tell();
}

namespace {

// "клиент VIN1, посещение 2024-03-05": where a file of a visit's folder
// is, as the archive shows it.
QString VisitPlace(const QString& aFileName) {
    const QDir visit = QFileInfo(aFileName).dir();
    return Format(QStringLiteral("клиент %s, посещение %s"), {QFileInfo(visit.absolutePath()).dir().dirName(), visit.dirName()});
}

// "«0001» (клиент VIN1, посещение 2024-03-05)": the recording.
QString RecordingPlace(const QString& aDataFile) {
    return Format(QStringLiteral("«%s» (%s)"), {FileNameWithoutExtension(QFileInfo(aDataFile).fileName()), VisitPlace(aDataFile)});
}

// The records of a stream "sensors" or "params" (a name, an 8-byte length
// and the history) taken apart as the container's load writes the stream
// in, each history into bytes of its own: a large data file is held once,
// not as the stream and then its histories.
class THistoryRecordsSink final : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* aBuffer, int64_t aCount) override {
        const auto* p = static_cast<const uint8_t*>(aBuffer);
        int64_t left = aCount;
        while (left > 0 && !fBad) {
            if (fLeft > 0) {
                const int64_t n = std::min(left, fLeft);
                fRecords.back().Data.Append(p, n);
                p += n;
                left -= n;
                fLeft -= n;
                continue;
            }
            fHead.push_back(*p++);
            --left;
            if (fHead.size() < size_t{1} + fHead[0] + 8) continue;
            const int64_t length = qFromLittleEndian<int64_t>(fHead.data() + 1 + fHead[0]);
            // No history of a readable file is longer than the file.
            fBad = length < 0 || length > kMaxStorageFileBytes;
            fRecords.push_back({DecodeText(fHead.data() + 1, fHead[0]), {}});
            fLeft = length;
            fHead.clear();
        }
        fSize += aCount;
        return aCount;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return fSize; }
    int64_t Size() override { return fSize; }
    void SetSize(int64_t) override { throw EStreamError(QStringLiteral("The histories' records are only written in")); }
    // The histories; EReadError when the stream held no whole records.
    std::vector<TFoldedHistory> TakeRecords() {
        if (fBad || fLeft > 0 || !fHead.empty()) RaiseStreamReadError();
        return std::move(fRecords);
    }

private:
    std::vector<TFoldedHistory> fRecords;
    TBytes fHead;      // the next record's name and length as far as they came
    int64_t fLeft = 0; // of the last record's history, the bytes still to come
    int64_t fSize = 0;
    bool fBad = false;
};

// The same records read out of the histories themselves, for the
// container's save to copy into the file: no copy of a history is made.
class THistoryRecordsView final : public TStream {
public:
    // A name the stream cannot hold raises here, before anything is written.
    explicit THistoryRecordsView(const std::vector<TFoldedHistory>& aHistories) {
        fHeads.reserve(aHistories.size());
        for (const TFoldedHistory& history : aHistories) {
            TMemoryStream head;
            WriteStr8(head, history.Name);
            WriteLE<int64_t>(head, history.Data.Size());
            fHeads.push_back(head.TakeBytes());
            Add(fHeads.back().data(), static_cast<int64_t>(fHeads.back().size()));
            Add(history.Data.Data(), history.Data.Size());
        }
    }
    int64_t Read(void* aBuffer, int64_t aCount) override {
        auto* out = static_cast<uint8_t*>(aBuffer);
        int64_t done = 0;
        // The parts lie end to end: the one after the last that starts at
        // or before the position.
        auto next = std::upper_bound(fParts.begin(), fParts.end(), fPosition,
                                     [](int64_t aAt, const TPart& aPart) { return aAt < aPart.Start; });
        while (done < aCount && fPosition < fSize) {
            const TPart& part = *std::prev(next);
            const int64_t n = std::min(aCount - done, part.Start + part.Size - fPosition);
            std::memcpy(out + done, part.Bytes + (fPosition - part.Start), static_cast<size_t>(n));
            done += n;
            fPosition += n;
            if (fPosition == part.Start + part.Size) ++next;
        }
        return done;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t aOffset, TSeekOrigin aOrigin) override {
        const int64_t base = aOrigin == TSeekOrigin::soBeginning ? 0 : aOrigin == TSeekOrigin::soCurrent ? fPosition : fSize;
        fPosition = std::clamp<int64_t>(base + aOffset, 0, fSize);
        return fPosition;
    }
    int64_t Size() override { return fSize; }
    void SetSize(int64_t) override { throw EStreamError(QStringLiteral("The histories' records are read only")); }

private:
    struct TPart {
        const uint8_t* Bytes;
        int64_t Size;
        int64_t Start;
    };
    void Add(const uint8_t* aBytes, int64_t aSize) {
        if (aSize <= 0) return;
        fParts.push_back({aBytes, aSize, fSize});
        fSize += aSize;
    }

    std::vector<TBytes> fHeads;
    std::vector<TPart> fParts;
    int64_t fSize = 0;
    int64_t fPosition = 0;
};

// The data file as the fold takes it, with its container (whose other
// streams stay).
struct TBase {
    std::shared_ptr<IStorageStream> Storage;
    TRecordingContent Content;
};

TBase ReadBase(const QString& aDataFile) {
    const QString sensors = QStringLiteral("sensors");
    const QString params = QStringLiteral("params");
    TBase base;
    base.Storage = LoadStorageFile(aDataFile, kMaxStorageFileBytes, [&](const QString& aName) -> std::unique_ptr<TStream> {
        if (aName == sensors || aName == params) return std::make_unique<THistoryRecordsSink>();
        return std::make_unique<TMemoryStream>();
    });
    const auto records = [](TStream& aS) { return dynamic_cast<THistoryRecordsSink&>(aS).TakeRecords(); };
    ReadStorageStream(*base.Storage, QStringLiteral("props"), aDataFile, [&](TStream& aS) { ReadDataFileProps(aS, base.Content.Props); });
    ReadStorageStream(*base.Storage, sensors, aDataFile, [&](TStream& aS) { base.Content.Sensors = records(aS); });
    ReadStorageStream(*base.Storage, params, aDataFile, [&](TStream& aS) { base.Content.Params = records(aS); });
    base.Content.RecordingID = ReadRecordingID(*base.Storage);
    return base;
}

// Written from the histories as the fold holds them.
void SaveContent(IStorageStream& aStorage, const TRecordingContent& aContent, const QString& aDataFile) {
    auto props = std::make_unique<TMemoryStream>();
    WriteDataFileProps(*props, aContent.Props);
    auto sensors = std::make_unique<THistoryRecordsView>(aContent.Sensors);
    auto params = std::make_unique<THistoryRecordsView>(aContent.Params);
    aStorage.SetStream(QStringLiteral("props"), props.release(), true);
    aStorage.SetStream(QStringLiteral("sensors"), sensors.release(), true);
    aStorage.SetStream(QStringLiteral("params"), params.release(), true);
    if (!aContent.RecordingID.empty())
        aStorage.SetStream(QString::fromLatin1(kRecordingStreamName), new TMemoryStream(aContent.RecordingID), true);
    SaveStorageFile(aStorage, aDataFile);
    // The views go with the histories they show.
    aStorage.SetStream(QStringLiteral("sensors"), new TMemoryStream(), true);
    aStorage.SetStream(QStringLiteral("params"), new TMemoryStream(), true);
}

// When a loss lay, in the recording's own time: " (от 0,8 с до 1,3 с от
// начала записи)"; a time that went back (the controller restarted) or
// an end not known says only what is known.
QString LossInterval(const TFoldReport& aReport) {
    const auto& from = aReport.LossFromMs;
    const auto& to = aReport.LossToMs;
    if (from && to && *to >= *from)
        return Format(QStringLiteral(" (от %s до %s от начала записи)"), {DurationText(*from), DurationText(*to)});
    if (from) return Format(QStringLiteral(" (после %s от начала записи)"), {DurationText(*from)});
    if (to) return Format(QStringLiteral(" (до %s от начала записи)"), {DurationText(*to)});
    return {};
}

// What was lost, one clause each, for the note; the first says when.
QStringList LossClauses(const TJournalScan& aScan, const TFoldReport& aReport, const TJournalLimits& aLimits) {
    QStringList counted;
    if (aReport.LostRecords > 0) counted << Format(QStringLiteral("записей: %s"), {CountText(aReport.LostRecords)});
    if (aReport.LostValues > 0) counted << Format(QStringLiteral("значений датчиков и параметров: %s"), {CountText(aReport.LostValues)});
    QStringList clauses;
    if (!counted.isEmpty()) clauses << counted.join(QStringLiteral(", "));
    if (aReport.RefusedBytes > 0)
        clauses << Format(QStringLiteral("%s байт записей без начала своей истории (их не прочитать)"), {CountText(aReport.RefusedBytes)});
    // Damage with no whole frame after it: what it held is gone.
    if (aScan.DamagedAtEnd > 0 && aScan.UnknownAtEnd > 0)
        clauses << Format(QStringLiteral("повреждён конец журнала: %s байт"), {CountText(aScan.DamagedAtEnd)});
    if (aScan.UnreadBytes > 0)
        clauses << Format(QStringLiteral("не прочитано %s байт журнала сверх допустимых %s МБ"),
                          {CountText(aScan.UnreadBytes), CountText(aLimits.MaxBytes >> 20)});
    if (aReport.DroppedBytes > 0)
        clauses << Format(QStringLiteral("отброшено %s байт, не составляющих целых записей"), {CountText(aReport.DroppedBytes)});
    if (!clauses.isEmpty()) clauses[0] += LossInterval(aReport);
    return clauses;
}

// Moves the journal aside (under aMark: "damaged", or "nomemory" for one
// that waits for the memory to fold it); the caller holds it (or it is no
// journal).
QString MoveJournalAside(const QString& aJournalFileName, QString* aError, const QString& aMark = QStringLiteral("damaged")) {
    int error = 0;
    const QString keptAs = KeepFileAside(aJournalFileName, &error, aMark);
    if (keptAs.isEmpty()) {
        if (aError) *aError = FileErrorText(error);
        return {};
    }
    SyncFolderOf(aJournalFileName);
    GetLogger()->Info(QStringLiteral("Журнал записи \"%s\" сохранён как \"%s\""), {aJournalFileName, keptAs}, {kJournalModule});
    return keptAs;
}

// Damage with whole frames after it: what they hold is read; what the
// damage took with it is counted in LossClauses as far as it can be.
QString DamageBetweenFrames(const TJournalScan& aScan, const TFoldReport& aReport) {
    const int64_t damaged = aScan.DamagedBytes - aScan.DamagedAtEnd;
    if (damaged <= 0) return {};
    if (aReport.Uncounted)
        return Format(QStringLiteral(" Журнал повреждён (%s байт); сколько записей было в повреждённой части, не узнать."), {CountText(damaged)});
    return Format(QStringLiteral(" Журнал повреждён (%s байт); всё, что записано после повреждения, прочитано."), {CountText(damaged)});
}

} // namespace

// ---- folding a journal into its data file ----------------------------------------------------

namespace {

// Whether the journal held open as aIn (as aHeld when it was opened) was
// written to meanwhile or is no longer under its name: a writer that holds
// no lock (a synced folder's copy) may add to it.
bool JournalChanged(TInputFileStream& aIn, const struct stat& aHeld, const QString& aJournalFileName) {
    struct stat now {};
    struct stat named {};
    return ::fstat(aIn.Handle(), &now) != 0 || now.st_size != aIn.Size() || now.st_mtim.tv_sec != aHeld.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != aHeld.st_mtim.tv_nsec || ::lstat(NativeName(aJournalFileName).constData(), &named) != 0 ||
           named.st_ino != aHeld.st_ino || named.st_dev != aHeld.st_dev;
}

// A journal written to while it is read is read again, this many times in
// all, before what was read is folded in.
constexpr int kFoldAttempts = 3;

// One reading of the journal. Unless aLast, a journal written to while it
// was read changes nothing and sets aGrew (it is read again).
TJournalRecovery RecoverOnce(const QString& aJournalFileName, QString* aError, TRecordingNote* aNote, const TJournalLimits& aLimits,
                             const TRecoveryProgress& aProgress, bool aLast, bool& aGrew) {
    TRecordingNote note;
    note.JournalFileName = aJournalFileName;
    const QFileInfo journalInfo(aJournalFileName);
    const QString folder = NormalizeDirPath(journalInfo.path());
    const QString journalName = journalInfo.fileName();
    const auto done = [&](TJournalRecovery aResult) {
        if (aNote) *aNote = note;
        return aResult;
    };
    const auto refuse = [&](const QString& aWhy) {
        if (aError) *aError = aWhy;
        note.Kind = TRecordingNote::TKind::rnRefused;
        note.Caption = QStringLiteral("Журнал записи не принят");
        note.Text = Format(QStringLiteral("Журнал записи «%s» (%s) не принят: %s. Файлы оставлены как есть."),
                           {journalName, VisitPlace(aJournalFileName), aWhy});
        return done(TJournalRecovery::jrDamaged);
    };

    // A regular file of this folder only, opened without waiting on it.
    TInputFileStream in(aJournalFileName);
    if (in.Fault() == TInputFileStream::TFault::ifMissing) return done(TJournalRecovery::jrNothing);
    if (in.Fault() != TInputFileStream::TFault::ifNone) return refuse(in.FaultText());
    if (::flock(in.Handle(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return done(TJournalRecovery::jrInUse);
        return refuse(FileErrorText(errno));
    }
    // Removed or replaced by its writer between the open and the lock: the
    // next listing meets what is there then.
    struct stat held {};
    struct stat named {};
    if (::fstat(in.Handle(), &held) != 0 || ::lstat(NativeName(aJournalFileName).constData(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev)
        return done(TJournalRecovery::jrNothing);

    TJournalHeader header;
    try {
        header = ReadJournalHeader(in, aLimits);
    } catch (const EJournalRefused& e) {
        return refuse(e.Message());
    } catch (const EStreamError& e) {
        return refuse(e.Message());
    }
    // Its own data file: the one its header names (a journal of the first
    // version names it by its own name), beside it.
    const QString dataName = header.Version >= 2 ? header.DataFileName
                             : journalName.endsWith(kJournalSuffix) ? journalName.chopped(kJournalSuffix.size())
                                                                    : QString();
    if (!IsDataFileName(dataName)) return refuse(QStringLiteral("журнал не называет своего файла данных"));
    if (dataName + kJournalSuffix != journalName)
        return refuse(Format(QStringLiteral("журнал принадлежит файлу данных «%s», а назван иначе"), {dataName}));
    const QString dataFile = folder + dataName;
    note.DataFileName = dataFile;
    const QString place = RecordingPlace(dataFile);

    // Folded while the memory lasts: what it takes goes with it.
    const auto foldIn = [&]() -> TJournalRecovery {
        // What the data file holds already; the journal goes on from there,
        // when it is the same recording. Its identity is compared first, read
        // alone: another recording's journal costs no read of a large file.
        std::optional<TBase> base;
        int64_t dataFileBytes = 0;
        if (PathEntryExists(dataFile)) {
            if (header.Version < 2)
                return refuse(Format(QStringLiteral("журнал прежнего вида не отмечен своей записью, а файл данных «%s» уже есть"), {dataName}));
            try {
                if (header.RecordingID.empty() || ReadDataFileRecordingID(dataFile) != header.RecordingID)
                    return refuse(Format(QStringLiteral("журнал относится к другой записи, чем файл данных «%s»"), {dataName}));
                base = ReadBase(dataFile);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& e) {
                return refuse(Format(QStringLiteral("файл данных «%s» не прочитан (%s)"), {dataName, ExceptionMessage(e)}));
            }
            dataFileBytes = QFileInfo(dataFile).size();
        }
        // The journal is read as far as the data file, with it, can still be
        // read back; what lies beyond stays in the journal, kept aside.
        TJournalLimits limits = aLimits;
        limits.MaxBytes = std::min(limits.MaxBytes, std::max<int64_t>(0, kMaxStorageFileBytes - dataFileBytes));

        TJournalFold fold(header, base ? &base->Content : nullptr);
        TJournalScan scan;
        try {
            scan = ReadJournalFrames(
                in, header, limits, [&](const TJournalFrame& aFrame) { fold.Apply(aFrame); },
                [&](int64_t aPosition) {
                    if (aProgress) aProgress(aPosition, in.Size());
                });
            if (aProgress) aProgress(in.Size(), in.Size());
        } catch (const EStreamError& e) {
            return refuse(e.Message());
        }
        const TRecordingContent content = fold.Finish(scan);
        const TFoldReport& report = fold.Report();
        // Written to meanwhile: read again, whole, before anything changes.
        if (!aLast && JournalChanged(in, held, aJournalFileName)) {
            aGrew = true;
            return TJournalRecovery::jrNothing;
        }
        const QStringList lost = LossClauses(scan, report, limits);
        note.LostBytes = report.GapBytes + report.RefusedBytes + report.DroppedBytes + scan.DamagedBytes + scan.UnreadBytes;
        note.LostRecords = report.LostRecords;
        note.Records = content.Props.TotalCount;
        note.TimeMs = content.Props.TimeMilliSeconds;
        // The journal goes only when the data file holds all it held; else it
        // is kept aside, and the note says where.
        // Written to still, after the last reading: what was added is kept
        // with the journal and said.
        const auto dispose = [&]() -> QString {
            const bool grew = JournalChanged(in, held, aJournalFileName);
            if (grew)
                GetLogger()->Info(QStringLiteral("Журнал записи \"%s\" изменился, пока его читали (%d раза)"), {aJournalFileName, kFoldAttempts},
                                  {kJournalModule});
            if (!report.Lost()) {
                // It stays for the next listing, which reads what was added.
                if (grew)
                    return QStringLiteral(" Журнал оставлен: в него дописано, пока его читали; дописанное будет восстановлено при "
                                          "следующем просмотре посещения.");
                ::unlink(NativeName(aJournalFileName).constData());
                SyncFolderOf(aJournalFileName);
                return QStringLiteral(" Журнал удалён.");
            }
            QString why;
            note.KeptAs = MoveJournalAside(aJournalFileName, &why);
            return (grew ? QStringLiteral(" В журнал дописано, пока его читали: дописанное не восстановлено.") : QString()) +
                   AsideText(note.KeptAs, why);
        };

        // Nothing the data file lacks, or nothing of the recording whole.
        if (report.GainedBytes == 0 || report.Records == 0) {
            // Saved whole after the last step, or nothing was recorded.
            if (!report.Lost() && scan.CutBytes == 0 && (base || scan.Frames > 0)) {
                dispose();
                return done(TJournalRecovery::jrNothing);
            }
            note.Kind = TRecordingNote::TKind::rnLost;
            note.Caption = QStringLiteral("Запись не восстановлена");
            note.Records = base ? base->Content.Props.TotalCount : 0;
            note.TimeMs = base ? base->Content.Props.TimeMilliSeconds : 0;
            const QString why = lost.isEmpty() ? QStringLiteral("в журнале нет ни одного целого шага записи")
                                               : QStringLiteral("потеряно: ") + lost.join(QStringLiteral("; "));
            note.Text = Format(QStringLiteral("Запись %s не была сохранена до конца, и по её журналу ничего не восстановлено: %s.%s"),
                               {place, why, base ? QStringLiteral(" Файл данных хранит запись до её последнего сохранения.") : QString()});
            note.Text += dispose();
            return done(TJournalRecovery::jrLost);
        }

        try {
            const std::shared_ptr<IStorageStream> storage = base ? base->Storage : std::make_shared<TStorageStream>();
            SaveContent(*storage, content, dataFile);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            return refuse(Format(QStringLiteral("файл данных «%s» не записан (%s)"), {dataName, ExceptionMessage(e)}));
        }
        const QString records = report.LostRecords > 0
                                    ? Format(QStringLiteral("%s из %s"), {CountText(report.Records), CountText(report.Records + report.LostRecords)})
                                    : CountText(report.Records);
        QString text = Format(QStringLiteral("Запись %s не была сохранена до конца: программа была прервана. Запись восстановлена по её "
                                             "журналу: записей: %s, время записи: %s."),
                              {place, records, DurationText(note.TimeMs)});
        if (!report.Lost()) {
            note.Kind = TRecordingNote::TKind::rnRecovered;
            note.Caption = QStringLiteral("Запись восстановлена");
        } else {
            note.Kind = TRecordingNote::TKind::rnPartly;
            note.Caption = QStringLiteral("Запись восстановлена не полностью");
            if (!lost.isEmpty()) text += QStringLiteral(" Часть записи потеряна: ") + lost.join(QStringLiteral("; ")) + u'.';
            if (report.GapRecords > 0) text += QStringLiteral(" На месте потерянных записей при просмотре пауза.");
        }
        text += DamageBetweenFrames(scan, report);
        // The step under way when the program ended, as the crash leaves it;
        // more than that is said among the losses.
        if (scan.CutBytes > 0 && !report.CutLost)
            text += report.CutRecords > 0
                        ? Format(QStringLiteral(" Последний шаг записи (до секунды, записей: %s) не успел попасть на диск."),
                                 {CountText(report.CutRecords)})
                        : QStringLiteral(" Последний шаг записи (до секунды) не успел попасть на диск.");
        const QString disposed = dispose();
        // A journal removed goes unsaid.
        if (report.Lost() || PathEntryExists(aJournalFileName)) text += disposed;
        note.Text = text;
        if (report.Renumbered)
            GetLogger()->Info(QStringLiteral("Номера записей \"%s\" выстроены по записям, что есть (%d)"), {dataFile, note.Records},
                              {kJournalModule});
        return done(TJournalRecovery::jrRecovered);
    };
    // A journal the machine has not the memory to fold is kept aside, so
    // that no later start runs out of memory over it again, until a start
    // has the memory (JournalsForTheMemory).
    try {
        return foldIn();
    } catch (const std::bad_alloc&) {
        if (aError) *aError = QStringLiteral("не хватило памяти");
        note.Kind = TRecordingNote::TKind::rnRefused;
        note.Caption = QStringLiteral("Запись не восстановлена");
        QString why;
        note.KeptAs = MoveJournalAside(aJournalFileName, &why, kForMemoryMark);
        note.Text = Format(QStringLiteral("Запись %s не восстановлена по её журналу: на это не хватило памяти (журнал %s).%s"),
                           {place, MegabytesText(in.Size()), AsideText(note.KeptAs, why)});
        if (!note.KeptAs.isEmpty())
            note.Text += QStringLiteral(" Программа восстановит запись по нему при запуске, когда памяти будет достаточно.");
        return done(TJournalRecovery::jrDamaged);
    }
}

} // namespace

TJournalRecovery RecoverRecording(const QString& aJournalFileName, QString* aError, TRecordingNote* aNote,
                                  const TJournalLimits& aLimits, const TRecoveryProgress& aProgress) {
    for (int attempt = 1;; ++attempt) {
        bool grew = false;
        const TJournalRecovery result = RecoverOnce(aJournalFileName, aError, aNote, aLimits, aProgress, attempt == kFoldAttempts, grew);
        if (!grew) return result;
    }
}

namespace {

// The size of a regular file (not followed through a link), 0 for anything else.
int64_t RegularFileSize(const QString& aFileName) {
    struct stat st {};
    return ::lstat(NativeName(aFileName).constData(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}

} // namespace

std::vector<TRecordingNote> RecoverRecordings(const QString& aFolder, const TRecoveryProgress& aProgress,
                                              const TJournalLimits& aLimits) {
    std::vector<TRecordingNote> notes;
    if (aFolder.isEmpty()) return notes; // never the process's current folder
    const QString folder = NormalizeDirPath(aFolder);
    // Every kind of entry so named: one that is no journal is said too.
    const QStringList names = ListFolderEntries(folder, QStringLiteral("journal"));
    std::vector<int64_t> sizes;
    for (const QString& name : names) sizes.push_back(RegularFileSize(folder + name));
    const int64_t total = std::accumulate(sizes.begin(), sizes.end(), int64_t{0});
    int64_t done = 0;
    const TRecoveryProgress progress = [&](int64_t aDone, int64_t) {
        if (aProgress) aProgress(std::min(done + aDone, total), total);
    };
    for (qsizetype i = 0; i < names.size(); ++i) {
        TRecordingNote note;
        RecoverRecording(folder + names[i], nullptr, &note, aLimits, progress);
        done += sizes[static_cast<size_t>(i)];
        if (note.Kind != TRecordingNote::TKind::rnNone) notes.push_back(std::move(note));
    }
    RemoveStaleTempFiles(folder);
    return notes;
}

bool IsDataFileName(const QString& aName) {
    return aName.size() > 2 && aName.size() <= 200 && aName.endsWith(QStringLiteral(".d"), Qt::CaseInsensitive) &&
           !aName.startsWith(u'.') && !aName.contains(u'/') && !aName.contains(u'\\') && !aName.contains(QChar(0));
}

bool IsJournalName(const QString& aName) {
    return aName.endsWith(kJournalSuffix) && IsDataFileName(aName.chopped(kJournalSuffix.size()));
}

namespace {

// A kept journal's name taken apart: the journal's, and whether it waits
// for the memory.
QString KeptJournal(const QString& aName, bool* aForMemory) {
    // As KeepFileAside names what it keeps: ".damaged", then "-2", "-3" ...
    static const QRegularExpression kKept(QStringLiteral("^(.+)\\.(damaged|nomemory)(-[0-9]{1,4})?$"));
    const QRegularExpressionMatch match = kKept.match(aName);
    if (!match.hasMatch() || !IsJournalName(match.captured(1))) return {};
    if (aForMemory) *aForMemory = match.captured(2) == kForMemoryMark;
    return match.captured(1);
}

} // namespace

QString KeptJournalName(const QString& aName) { return KeptJournal(aName, nullptr); }

bool KeptForTheMemory(const QString& aName) {
    bool forMemory = false;
    return !KeptJournal(aName, &forMemory).isEmpty() && forMemory;
}

int64_t MemoryToFold(const QString& aKeptFileName) {
    // The data file it makes, and what the fold holds besides (its read
    // window, a frame, the fields): a few megabytes, taken generously.
    const QString journal = QFileInfo(aKeptFileName).path() + u'/' + KeptJournalName(QFileInfo(aKeptFileName).fileName());
    const QFileInfo kept(aKeptFileName);
    const QFileInfo dataFile(journal.chopped(kJournalSuffix.size()));
    return kept.size() + (dataFile.isFile() ? dataFile.size() : 0) + (int64_t{64} << 20);
}

QString KeptJournalText(const QString& aKeptFileName) {
    const QFileInfo kept(aKeptFileName);
    const QString journal = KeptJournalName(kept.fileName());
    if (journal.isEmpty()) return {};
    const QString recording = RecordingPlace(kept.path() + u'/' + journal.chopped(kJournalSuffix.size()));
    if (KeptForTheMemory(kept.fileName()))
        return Format(QStringLiteral("Журнал записи %s (файл «%s», %s) ждёт восстановления: на него не хватило памяти. Программа "
                                     "восстановит запись при запуске, когда свободной памяти будет около %s: закройте другие программы "
                                     "и запустите её снова."),
                      {recording, kept.fileName(), MegabytesText(kept.size()), MegabytesText(MemoryToFold(aKeptFileName))});
    return Format(QStringLiteral("Журнал записи %s отложен как «%s» (%s): всё, что по нему удалось восстановить, уже в записи, остальное "
                                 "в нём не прочитать, или он не принят. Чтобы программа прочитала его снова, переименуйте его в «%s» в той "
                                 "же папке и откройте посещение."),
                  {recording, kept.fileName(), MegabytesText(kept.size()), journal});
}

QString KeepJournalAside(const QString& aJournalFileName, QString* aError) {
    if (!IsJournalName(QFileInfo(aJournalFileName).fileName())) {
        if (aError) *aError = QStringLiteral("это не журнал записи");
        return {};
    }
    // A journal its recording still writes stays; any other entry so named
    // (a FIFO, a link, a folder) is moved as it is.
    const TInputFileStream journal(aJournalFileName);
    if (journal.Fault() == TInputFileStream::TFault::ifMissing) {
        if (aError) *aError = FileErrorText(ENOENT);
        return {};
    }
    if (journal.Fault() == TInputFileStream::TFault::ifNone && ::flock(journal.Handle(), LOCK_EX | LOCK_NB) != 0) {
        if (aError) *aError = errno == EWOULDBLOCK ? QStringLiteral("запись ещё идёт") : FileErrorText(errno);
        return {};
    }
    return MoveJournalAside(aJournalFileName, aError);
}

} // namespace dunel
