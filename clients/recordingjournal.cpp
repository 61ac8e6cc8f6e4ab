#include "clients/recordingjournal.h"

#include "clients/clientfiles.h"
#include "foundation/cipher.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/streams.h"
#include "foundation/streamutils.h"
#include "foundation/systemerror.h"
#include "generics/collections/thread.h"
#include "orn/model/historystream.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dunel {

namespace {

const QString kJournalModule = QStringLiteral("RecordingJournal");
constexpr char kJournalMagic[] = "DUNELJR1";
constexpr char kFrameMagic[] = "JFRM";
constexpr int64_t kMagicSize = 8;
constexpr int64_t kFrameMagicSize = 4;
constexpr int64_t kDigestSize = 8;

QByteArray NativeName(const QString& aFileName) { return QFile::encodeName(aFileName); }

TBytes Digest(const TBytes& aBytes) {
    uint8_t digest[32];
    SHA256Digest(aBytes.data(), aBytes.size(), digest);
    return TBytes(digest, digest + kDigestSize);
}

// Writes all of aBytes; the system's error code, or 0.
int WriteAll(int aHandle, const TBytes& aBytes) {
    size_t done = 0;
    while (done < aBytes.size()) {
        const ssize_t n = ::write(aHandle, aBytes.data() + done, aBytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

struct TPiece {
    int32_t Item = 0;
    int64_t Position = 0;
    TBytes Bytes;
};

struct TFrame {
    int32_t TimeMs = 0;
    std::vector<TPiece> Pieces;
};

struct TJournalContent {
    TDataFileProps Props;
    std::vector<std::pair<bool, QString>> Items; // parameter?, name
    std::vector<TFrame> Frames;                  // the whole ones, in order
};

TBytes HeaderBytes(const TDataFileProps& aProps, const std::vector<TJournalItem>& aItems) {
    TMemoryStream header;
    WriteDataFileProps(header, aProps);
    WriteLE<int32_t>(header, static_cast<int32_t>(aItems.size()));
    for (const TJournalItem& item : aItems) {
        WriteLE<uint8_t>(header, item.Parameter ? 1 : 0);
        WriteStr8(header, item.Name);
    }
    TMemoryStream out;
    out.WriteBuffer(kJournalMagic, kMagicSize);
    WriteLE<int32_t>(out, static_cast<int32_t>(header.Size()));
    out.WriteBytes(header.Bytes());
    out.WriteBytes(Digest(header.Bytes()));
    return out.TakeBytes();
}

TBytes FrameBytes(const TFrame& aFrame) {
    TMemoryStream payload;
    WriteLE<int32_t>(payload, aFrame.TimeMs);
    WriteLE<int32_t>(payload, static_cast<int32_t>(aFrame.Pieces.size()));
    for (const TPiece& piece : aFrame.Pieces) {
        WriteLE<int32_t>(payload, piece.Item);
        WriteLE<int64_t>(payload, piece.Position);
        WriteLE<int32_t>(payload, static_cast<int32_t>(piece.Bytes.size()));
        payload.WriteBytes(piece.Bytes);
    }
    TMemoryStream out;
    out.WriteBuffer(kFrameMagic, kFrameMagicSize);
    WriteLE<int32_t>(out, static_cast<int32_t>(payload.Size()));
    out.WriteBytes(Digest(payload.Bytes()));
    out.WriteBytes(payload.Bytes());
    return out.TakeBytes();
}

// The header and every whole frame; EReadError for a header that is not
// a journal's. Frames end at the first that is cut short, does not match
// its digest or names an item the header lacks.
TJournalContent ParseJournal(const TBytes& aBytes) {
    TMemoryStream in(aBytes);
    TJournalContent content;
    char magic[kMagicSize];
    in.ReadBuffer(magic, kMagicSize);
    if (std::memcmp(magic, kJournalMagic, kMagicSize) != 0) RaiseStreamReadError();
    const int32_t headerSize = ReadLE<int32_t>(in);
    if (headerSize < 0 || headerSize + kDigestSize > in.Remaining()) RaiseStreamReadError();
    const TBytes header = in.ReadBytes(headerSize);
    if (in.ReadBytes(kDigestSize) != Digest(header)) RaiseStreamReadError();
    TMemoryStream headerIn(header);
    ReadDataFileProps(headerIn, content.Props);
    const int32_t items = ReadLE<int32_t>(headerIn);
    if (items < 0 || items > headerIn.Remaining()) RaiseStreamReadError();
    for (int32_t i = 0; i < items; ++i) {
        const bool parameter = ReadLE<uint8_t>(headerIn) != 0;
        content.Items.emplace_back(parameter, ReadStr8(headerIn));
    }
    while (in.Remaining() >= kFrameMagicSize + 4 + kDigestSize) {
        char frameMagic[kFrameMagicSize];
        in.ReadBuffer(frameMagic, kFrameMagicSize);
        const int32_t size = ReadLE<int32_t>(in);
        const TBytes digest = in.ReadBytes(kDigestSize);
        if (std::memcmp(frameMagic, kFrameMagic, kFrameMagicSize) != 0 || size < 8 || size > in.Remaining()) break;
        const TBytes payload = in.ReadBytes(size);
        if (Digest(payload) != digest) break;
        try {
            TMemoryStream p(payload);
            TFrame frame;
            frame.TimeMs = ReadLE<int32_t>(p);
            const int32_t pieces = ReadLE<int32_t>(p);
            if (pieces < 0 || pieces > p.Remaining()) RaiseStreamReadError();
            for (int32_t i = 0; i < pieces; ++i) {
                TPiece piece;
                piece.Item = ReadLE<int32_t>(p);
                piece.Position = ReadLE<int64_t>(p);
                const int32_t length = ReadLE<int32_t>(p);
                if (piece.Item < 0 || piece.Item >= items || piece.Position < 0 || length < 0) RaiseStreamReadError();
                piece.Bytes = p.ReadBytes(length);
                frame.Pieces.push_back(std::move(piece));
            }
            content.Frames.push_back(std::move(frame));
        } catch (const EStreamError&) {
            break;
        }
    }
    return content;
}

// A history's bytes as far as its records are whole, and the data index of
// its last record (-1 without one). Exception for a stream that is not a
// history's.
TBytes WholeHistory(const TBytes& aBytes, int32_t& aLastDataIndex) {
    aLastDataIndex = -1;
    if (aBytes.empty()) return {};
    THistoryStream history;
    // The flag after the (empty) name: records that carry their own size.
    const size_t flag = 1u + aBytes[0];
    history.SetDataSizeVariable(flag < aBytes.size() && aBytes[flag] == 1);
    TMemoryStream in(aBytes);
    history.LoadFromStream(in);
    if (history.Count() > 0) aLastDataIndex = history.GetDataIndex(history.Count() - 1);
    return history.GetStream()->TakeBytes();
}

} // namespace

// ---- the journal's state and steps ------------------------------------------------------

class TRecordingJournal::TState {
public:
    explicit TState(TRecordingJournalOptions aOptions) : fOptions(std::move(aOptions)) {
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
        TFrame frame{.TimeMs = timeMs, .Pieces = {}};
        std::vector<uint64_t> generations(fOptions.Items.size());
        for (size_t i = 0; i < fOptions.Items.size(); ++i) {
            TPiece piece{.Item = static_cast<int32_t>(i), .Position = fPositions[i], .Bytes = {}};
            // A history emptied or reloaded under the journal is no longer
            // the recording it follows: it keeps what it has.
            if (!fOptions.Items[i].History->ReadTail(piece.Position, piece.Bytes, generations[i]) ||
                (fGenerations[i] && *fGenerations[i] != generations[i]))
                return Fail(Format(QStringLiteral("история \"%s\" изменилась не по ходу записи"), {fOptions.Items[i].Name}));
            if (!piece.Bytes.empty()) frame.Pieces.push_back(std::move(piece));
        }
        if (frame.Pieces.empty() && (fHandle < 0 || timeMs == fTimeMs)) return Succeeded();
        if (fHandle < 0 && !Create()) return false;
        const TBytes bytes = FrameBytes(frame);
        int code = WriteAll(fHandle, bytes);
        if (code == 0 && ::fdatasync(fHandle) != 0) code = errno;
        if (code != 0) {
            // No half frame stays for the next one to follow.
            if (::ftruncate(fHandle, fLength) != 0)
                GetLogger()->Warn(QStringLiteral("Журнал записи \"%s\": %s"), {FileName(), FileErrorText(errno)}, {kJournalModule});
            return Fail(FileErrorText(code));
        }
        fLength += static_cast<int64_t>(bytes.size());
        for (const TPiece& piece : frame.Pieces) fPositions[piece.Item] += static_cast<int64_t>(piece.Bytes.size());
        for (size_t i = 0; i < generations.size(); ++i) fGenerations[i] = generations[i];
        fTimeMs = timeMs;
        return Succeeded();
    }

    // The file with its header, locked. A journal left by an earlier run
    // of this recording is folded into the data file first.
    bool Create() {
        const QString name = FileName();
        if (QFileInfo::exists(name)) {
            QString why;
            const TJournalRecovery recovery = RecoverRecording(name, &why);
            // A listing is folding it this moment: a journal renamed over it
            // now would be the one that listing reads and removes. The next
            // step tries again, and nothing is lost meanwhile.
            if (recovery == TJournalRecovery::jrInUse) return false;
            if (recovery == TJournalRecovery::jrDamaged) {
                GetLogger()->Error(QStringLiteral("Журнал записи \"%s\" отложен: %s"), {name, why}, {kJournalModule});
                QFile::remove(name + QStringLiteral(".damaged"));
                QFile::rename(name, name + QStringLiteral(".damaged"));
            }
        }
        // Made under a temporary name and locked before it gets its own, so
        // a listing never meets it unlocked or without its header.
        // The temporary files' name, so a crash before the rename leaves
        // nothing the folder's clean-up does not remove.
        QByteArray temp = NativeName(name) + ".tmp-XXXXXX";
        const int handle = ::mkostemp(temp.data(), O_CLOEXEC);
        if (handle < 0) return Fail(FileErrorText(errno));
        const TBytes header = HeaderBytes(fOptions.Props, fOptions.Items);
        int code = ::flock(handle, LOCK_EX | LOCK_NB) != 0 ? errno : 0;
        if (code == 0) code = WriteAll(handle, header);
        if (code == 0 && ::fdatasync(handle) != 0) code = errno;
        if (code == 0 && ::rename(temp.constData(), NativeName(name).constData()) != 0) code = errno;
        if (code != 0) {
            ::unlink(temp.constData());
            ::close(handle);
            return Fail(FileErrorText(code));
        }
        SyncFolderOf(name);
        fHandle = handle;
        fLength = static_cast<int64_t>(header.size());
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

    const TRecordingJournalOptions fOptions;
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

// ---- folding a journal into its data file ----------------------------------------------------

std::vector<TDamagedFile> RecoverRecordings(const QString& aFolder) {
    std::vector<TDamagedFile> damaged;
    const QString folder = NormalizeDirPath(aFolder);
    if (aFolder.isEmpty()) return damaged;
    for (const QString& name : ListFolder(folder, false, QStringLiteral("journal"))) {
        QString why;
        if (RecoverRecording(folder + name, &why) != TJournalRecovery::jrDamaged) continue;
        GetLogger()->Error(QStringLiteral("Не удалось восстановить запись из журнала \"%s\": %s"), {folder + name, why},
                           {kJournalModule});
        damaged.push_back(TDamagedFile{folder + name, why});
    }
    return damaged;
}

namespace {

// The journal's file, open and locked; nothing when it is not there (or
// was removed meanwhile) or another holds it.
class TLockedJournal {
public:
    explicit TLockedJournal(const QString& aFileName) {
        const QByteArray name = NativeName(aFileName);
        fHandle = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fHandle < 0) return;
        if (::flock(fHandle, LOCK_EX | LOCK_NB) != 0) {
            fInUse = true;
            Close();
            return;
        }
        // Removed by its writer between the open and the lock.
        struct stat held {};
        struct stat named {};
        if (::fstat(fHandle, &held) != 0 || ::stat(name.constData(), &named) != 0 || held.st_ino != named.st_ino ||
            held.st_dev != named.st_dev)
            Close();
    }
    ~TLockedJournal() { Close(); }
    bool Held() const { return fHandle >= 0; }
    bool InUse() const { return fInUse; }

private:
    void Close() {
        if (fHandle >= 0) ::close(fHandle);
        fHandle = -1;
    }
    int fHandle = -1;
    bool fInUse = false;
};

struct THistoryEntry {
    bool Parameter = false;
    TNamedData Data;
    bool Broken = false; // a piece did not follow its bytes: later ones are left out
};

} // namespace

TJournalRecovery RecoverRecording(const QString& aJournalFileName, QString* aError) {
    const auto damaged = [&](const QString& aWhy) {
        if (aError) *aError = aWhy;
        return TJournalRecovery::jrDamaged;
    };
    const TLockedJournal lock(aJournalFileName);
    if (lock.InUse()) return TJournalRecovery::jrInUse;
    if (!lock.Held()) return TJournalRecovery::jrNothing;
    const QString dataFile = aJournalFileName.chopped(DataFileJournalName(QString()).size());

    TJournalContent journal;
    try {
        journal = ParseJournal(ReadFileBytes(aJournalFileName));
    } catch (const EStreamError&) {
        return damaged(QStringLiteral("журнал записи повреждён"));
    } catch (const std::exception& e) {
        return damaged(ExceptionMessage(e));
    }

    // What the data file holds already; the journal goes on from there.
    std::shared_ptr<IStorageStream> storage;
    TDataFileProps props = journal.Props;
    std::vector<THistoryEntry> entries;
    const bool based = QFileInfo::exists(dataFile);
    try {
        if (based) {
            storage = LoadStorageFile(dataFile);
            ReadStorageStream(*storage, QStringLiteral("props"), dataFile, [&](TStream& aS) { ReadDataFileProps(aS, props); });
            for (const bool parameter : {false, true})
                ReadStorageStream(*storage, parameter ? QStringLiteral("params") : QStringLiteral("sensors"), dataFile,
                                  [&](TStream& aS) {
                                      for (TNamedData& record : ReadHistoryRecords(aS))
                                          entries.push_back({parameter, std::move(record), false});
                                  });
        } else {
            storage = std::make_shared<TStorageStream>();
        }
    } catch (const std::exception& e) {
        return damaged(ExceptionMessage(e));
    }

    // The journal's items among the file's histories; new ones follow.
    std::vector<size_t> entryOf;
    for (const auto& [parameter, name] : journal.Items) {
        const auto found = std::find_if(entries.begin(), entries.end(), [&, p = parameter, &n = name](const THistoryEntry& aE) {
            return aE.Parameter == p && aE.Data.Name == n;
        });
        if (found != entries.end()) {
            entryOf.push_back(static_cast<size_t>(found - entries.begin()));
            continue;
        }
        entryOf.push_back(entries.size());
        entries.push_back({parameter, TNamedData{name, {}}, false});
    }
    bool gained = false;
    std::optional<int32_t> timeMs;
    for (const TFrame& frame : journal.Frames) {
        for (const TPiece& piece : frame.Pieces) {
            THistoryEntry& entry = entries[entryOf[static_cast<size_t>(piece.Item)]];
            const int64_t held = static_cast<int64_t>(entry.Data.Data.size());
            if (entry.Broken) continue;
            if (piece.Position > held) {
                entry.Broken = true;
                continue;
            }
            const int64_t end = piece.Position + static_cast<int64_t>(piece.Bytes.size());
            if (end <= held) continue; // the file holds it already
            entry.Data.Data.insert(entry.Data.Data.end(), piece.Bytes.begin() + (held - piece.Position), piece.Bytes.end());
            gained = true;
        }
        timeMs = frame.TimeMs;
    }
    if (!gained && (based || journal.Frames.empty())) {
        // Nothing the data file lacks (it was saved whole after the last
        // step, or nothing was recorded).
        QFile::remove(aJournalFileName);
        SyncFolderOf(aJournalFileName);
        return TJournalRecovery::jrNothing;
    }

    // Whole records only, and the count of records the data reach.
    int32_t records = 0;
    std::vector<TNamedData> sensors;
    std::vector<TNamedData> params;
    try {
        for (THistoryEntry& entry : entries) {
            int32_t last = -1;
            entry.Data.Data = WholeHistory(entry.Data.Data, last);
            records = std::max(records, last + 1);
            (entry.Parameter ? params : sensors).push_back(std::move(entry.Data));
        }
    } catch (const std::exception& e) {
        return damaged(ExceptionMessage(e));
    }
    props.TotalCount = records;
    if (timeMs) props.TimeMilliSeconds = *timeMs;
    try {
        auto propsStream = std::make_unique<TMemoryStream>();
        WriteDataFileProps(*propsStream, props);
        auto sensorsStream = std::make_unique<TMemoryStream>();
        WriteHistoryRecords(*sensorsStream, sensors);
        auto paramsStream = std::make_unique<TMemoryStream>();
        WriteHistoryRecords(*paramsStream, params);
        storage->SetStream(QStringLiteral("props"), propsStream.release(), true);
        storage->SetStream(QStringLiteral("sensors"), sensorsStream.release(), true);
        storage->SetStream(QStringLiteral("params"), paramsStream.release(), true);
        SaveStorageFile(*storage, dataFile);
    } catch (const std::exception& e) {
        return damaged(ExceptionMessage(e));
    }
    QFile::remove(aJournalFileName);
    SyncFolderOf(aJournalFileName);
    GetLogger()->Info(QStringLiteral("Запись восстановлена из журнала: %s (записей: %d)"), {dataFile, records}, {kJournalModule});
    return TJournalRecovery::jrRecovered;
}

} // namespace dunel
