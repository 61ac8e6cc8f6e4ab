#include "foundation/streams.h"

#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dunel {

namespace {

QByteArray NativePath(const QString& aFileName) { return QFile::encodeName(aFileName); }

int64_t PosixSeek(int aFd, int64_t aOffset, TSeekOrigin aOrigin) {
    const int whence = aOrigin == TSeekOrigin::soBeginning ? SEEK_SET : aOrigin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(aFd, aOffset, whence);
    if (r < 0) throw EStreamError(Format(QStringLiteral("Ошибка перехода по файлу: %s"), {FileErrorText(errno)}));
    return r;
}

int64_t PosixRead(int aFd, void* aBuffer, int64_t aCount) {
    int64_t done = 0;
    auto* p = static_cast<uint8_t*>(aBuffer);
    while (done < aCount) {
        const ssize_t r = ::read(aFd, p + done, static_cast<size_t>(aCount - done));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw EReadError(Format(QStringLiteral("Ошибка чтения файла: %s"), {FileErrorText(errno)}));
        }
        if (r == 0) break;
        done += r;
    }
    return done;
}

// A write the file system refuses raises with its reason (a full disk is
// said as such); the count of a short write alone would not say it.
int64_t PosixWrite(int aFd, const void* aBuffer, int64_t aCount, const QString& aFileName) {
    int64_t done = 0;
    const auto* p = static_cast<const uint8_t*>(aBuffer);
    while (done < aCount) {
        const ssize_t r = ::write(aFd, p + done, static_cast<size_t>(aCount - done));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw EWriteError(Format(QStringLiteral("Не удалось записать файл \"%s\". %s"), {aFileName, FileErrorText(errno)}));
        }
        done += r;
    }
    return done;
}

// ---- commits away from the main thread ----------------------------------------

std::atomic<bool> gCommitsAway{false};

bool OnTheMainThread() {
    const auto service = InstalledMainThreadService();
    return service && service->IsMainThread();
}

// The commits the main thread leaves to it, one after another in the order
// asked: each syncs its complete temporary file, renames it into place and
// syncs the folder. A file that is not there yet (a new visit's file, a new
// restore point) is put in its place at once by a thread of its own, before
// its sync, so a sync that takes long (a slow disk, a large file before it)
// keeps no new file out of its folder: a kill meanwhile finds it whole
// there. Only a file that replaces another waits for its sync first, so a
// crash never leaves less than the old one in its place.
class TCommitter {
public:
    struct TJob {
        int Handle = -1;
        QString TempName;
        QString FileName;
        // A new file: the placing thread puts it in place before its sync.
        bool ToPlace = false;
        // Set by the placing thread: done (placed or not).
        bool PlaceTried = false;
        bool Placed = false;
    };
    using TJobPtr = std::shared_ptr<TJob>;

    static TCommitter& Instance() {
        static TCommitter committer;
        return committer;
    }

    ~TCommitter() {
        {
            std::lock_guard g(fSync);
            fStopping = true;
        }
        fCond.notify_all();
        if (fThread.joinable()) fThread.join();
        if (fPlacer.joinable()) fPlacer.join();
    }

    void Push(TJob aJob) {
        auto job = std::make_shared<TJob>(std::move(aJob));
        {
            std::lock_guard g(fSync);
            // Placed at once only when nothing of that name is there nor on
            // its way (the commits of one file keep their order).
            struct stat st {};
            job->ToPlace = !fPending.contains(job->FileName) && ::lstat(NativePath(job->FileName).constData(), &st) != 0 &&
                           errno == ENOENT;
            fPending.insert(job->FileName, job->TempName);
            fJobs.push_back(job);
            if (job->ToPlace) fToPlace.push_back(job);
            if (!fThread.joinable()) fThread = std::thread([this] { Loop(); });
            if (!fPlacer.joinable()) fPlacer = std::thread([this] { PlaceLoop(); });
        }
        fCond.notify_all();
    }

    QString Pending(const QString& aFileName) {
        std::lock_guard g(fSync);
        return fPending.value(aFileName);
    }

    QStringList PendingIn(const QString& aFolder) {
        const QString folder = QDir::cleanPath(aFolder);
        std::lock_guard g(fSync);
        QStringList names;
        for (auto it = fPending.cbegin(); it != fPending.cend(); ++it)
            if (QFileInfo(it.key()).absolutePath() == folder) names << QFileInfo(it.key()).fileName();
        return names;
    }

    QStringList PendingAll() {
        std::lock_guard g(fSync);
        return fPending.keys();
    }

    void SetFailed(std::function<void(const QString&, const QString&)> aHandler) {
        std::lock_guard g(fSync);
        fFailed = std::move(aHandler);
    }

    // Until no commit away of aFileName (of any file, when empty) runs or waits.
    void WaitFor(const QString& aFileName) {
        const auto done = [&] { return aFileName.isEmpty() ? fPending.isEmpty() : !fPending.contains(aFileName); };
        if (OnTheMainThread()) {
            MainThread().WaitServing([&] {
                std::lock_guard g(fSync);
                return done();
            });
            return;
        }
        std::unique_lock lock(fSync);
        fCond.wait(lock, done);
    }

private:
    // New files into their places, each as soon as it is asked.
    void PlaceLoop() {
        std::unique_lock lock(fSync);
        for (;;) {
            fCond.wait(lock, [&] { return fStopping || !fToPlace.empty(); });
            if (fToPlace.empty()) return;
            const TJobPtr job = fToPlace.front();
            fToPlace.pop_front();
            lock.unlock();
            // Nothing of the name is replaced: one there after all is synced first.
            const bool placed = RenameNoReplace(job->TempName, job->FileName) == 0;
            lock.lock();
            job->PlaceTried = true;
            job->Placed = placed;
            fCond.notify_all();
        }
    }

    void Loop() {
        std::unique_lock lock(fSync);
        for (;;) {
            fCond.wait(lock, [&] { return fStopping || !fJobs.empty(); });
            if (fJobs.empty()) return;
            const TJobPtr job = fJobs.front();
            fJobs.pop_front();
            // A new file is synced once it is in place (or was not placed).
            fCond.wait(lock, [&] { return !job->ToPlace || job->PlaceTried; });
            lock.unlock();
            const QString error = Complete(*job);
            lock.lock();
            if (fPending.value(job->FileName) == job->TempName) fPending.remove(job->FileName);
            const auto failed = fFailed;
            lock.unlock();
            fCond.notify_all();
            if (const auto service = InstalledMainThreadService()) service->Wake();
            if (!error.isEmpty()) {
                if (const auto logger = FindLogger()) logger->Error(QStringLiteral("%s"), {error}, {QStringLiteral("Files")});
                if (failed) failed(job->FileName, error);
            }
            lock.lock();
        }
    }

    // The job's file in place and synced; why not, or empty.
    static QString Complete(const TJob& aJob) {
        QString error;
        if (::fsync(aJob.Handle) != 0)
            error = Format(QStringLiteral("Не удалось записать файл \"%s\". %s"), {aJob.FileName, FileErrorText(errno)});
        else if (!aJob.Placed && ::rename(NativePath(aJob.TempName).constData(), NativePath(aJob.FileName).constData()) != 0)
            error = Format(QStringLiteral("Не удалось заменить файл \"%s\". %s"), {aJob.FileName, FileErrorText(errno)});
        // Removed while still held; a placed file stays where it is, as
        // much of it as the disk took.
        if (!error.isEmpty() && !aJob.Placed) ::unlink(NativePath(aJob.TempName).constData());
        ::close(aJob.Handle);
        if (error.isEmpty() || aJob.Placed) SyncFolderOf(aJob.FileName);
        return error;
    }

    std::mutex fSync;
    std::condition_variable fCond;
    std::deque<TJobPtr> fJobs;
    std::deque<TJobPtr> fToPlace;
    QHash<QString, QString> fPending; // file: the temporary file of its newest commit away
    std::function<void(const QString&, const QString&)> fFailed;
    bool fStopping = false;
    std::thread fThread;
    std::thread fPlacer;
};

// Opens aFileName for reading, or the file of its commit away while that runs.
int OpenCommitted(const QString& aFileName, int aFlags) {
    const QString pending = TCommitter::Instance().Pending(aFileName);
    if (!pending.isEmpty()) {
        const int handle = ::open(NativePath(pending).constData(), aFlags);
        // Put in place meanwhile: the file itself holds it now.
        if (handle >= 0 || errno != ENOENT) return handle;
    }
    return ::open(NativePath(aFileName).constData(), aFlags);
}

} // namespace

void AllowCommitsAway(bool aValue) { gCommitsAway = aValue; }

bool CommitsAwayAllowed() { return gCommitsAway; }

QString PendingCommitFile(const QString& aFileName) { return TCommitter::Instance().Pending(aFileName); }

QStringList PendingCommitNames(const QString& aFolder) { return TCommitter::Instance().PendingIn(aFolder); }

QStringList PendingCommitFiles() { return TCommitter::Instance().PendingAll(); }

void WaitForCommitsAway() { TCommitter::Instance().WaitFor(QString()); }

void SetCommitAwayFailed(std::function<void(const QString& aFileName, const QString& aError)> aHandler) {
    TCommitter::Instance().SetFailed(std::move(aHandler));
}

void RaiseStreamReadError() { throw EReadError(QStringLiteral("Ошибка чтения данных: данные неполны")); }

// ---- TStream ----------------------------------------------------------------

int64_t TStream::Size() {
    const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

void TStream::ReadBuffer(void* aBuffer, int64_t aCount) {
    if (aCount < 0 || (aCount > 0 && Read(aBuffer, aCount) != aCount)) RaiseStreamReadError();
}

void TStream::WriteBuffer(const void* aBuffer, int64_t aCount) {
    if (aCount < 0 || (aCount > 0 && Write(aBuffer, aCount) != aCount)) throw EWriteError(QStringLiteral("Ошибка записи данных"));
}

TBytes TStream::ReadBytes(int64_t aCount) {
    if (aCount < 0 || aCount > Remaining()) RaiseStreamReadError();
    TBytes b(static_cast<size_t>(aCount));
    ReadBuffer(b.data(), aCount);
    return b;
}

int64_t TStream::CopyFrom(TStream& aSource, int64_t aCount) {
    if (aCount == 0) {
        aSource.SetPosition(0);
        aCount = aSource.Size();
    }
    const int64_t total = aCount;
    TBytes buf(static_cast<size_t>(std::min<int64_t>(aCount, 1 << 20)));
    while (aCount > 0) {
        const int64_t n = std::min<int64_t>(aCount, static_cast<int64_t>(buf.size()));
        aSource.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        aCount -= n;
    }
    return total;
}

// ---- TMemoryStream ------------------------------------------------------------

int64_t TMemoryStream::Read(void* aBuffer, int64_t aCount) {
    const int64_t avail = Size() - fPosition;
    const int64_t n = std::max<int64_t>(0, std::min(aCount, avail));
    if (n > 0) std::memcpy(aBuffer, fData.data() + fPosition, static_cast<size_t>(n));
    fPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* aBuffer, int64_t aCount) {
    if (aCount <= 0) return 0;
    const int64_t end = fPosition + aCount;
    if (end > Size()) {
        if (static_cast<size_t>(end) > fData.capacity()) fData.reserve(std::max<size_t>(static_cast<size_t>(end), fData.capacity() * 2));
        fData.resize(static_cast<size_t>(end));
    }
    std::memcpy(fData.data() + fPosition, aBuffer, static_cast<size_t>(aCount));
    fPosition = end;
    return aCount;
}

int64_t TMemoryStream::Seek(int64_t aOffset, TSeekOrigin aOrigin) {
    int64_t p = aOrigin == TSeekOrigin::soBeginning ? aOffset : aOrigin == TSeekOrigin::soCurrent ? fPosition + aOffset : Size() + aOffset;
    if (p < 0) p = 0;
    fPosition = p;
    return p;
}

void TMemoryStream::SetSize(int64_t aNewSize) {
    if (aNewSize < 0) aNewSize = 0;
    fData.resize(static_cast<size_t>(aNewSize));
    if (fPosition > aNewSize) fPosition = aNewSize;
}

void TMemoryStream::LoadFromStream(TStream& aSource) {
    aSource.SetPosition(0);
    const int64_t n = aSource.Size();
    fData.assign(static_cast<size_t>(n), 0);
    aSource.ReadBuffer(fData.data(), n);
    fPosition = 0;
}

void TMemoryStream::LoadFromFile(const QString& aFileName) {
    fData = ReadFileBytes(aFileName);
    fPosition = 0;
}

void TMemoryStream::SaveToFile(const QString& aFileName) { WriteFileAtomic(aFileName, fData); }

// ---- TFileStream --------------------------------------------------------------

TFileStream::TFileStream(const QString& aFileName, TFileMode aMode) : fFileName(aFileName) {
    const QByteArray path = NativePath(aFileName);
    switch (aMode) {
    case TFileMode::fmCreate:
        fHandle = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fHandle < 0)
            throw EFCreateError(Format(QStringLiteral("Не удалось создать файл \"%s\". %s"), {aFileName, FileErrorText(errno)}));
        return;
    case TFileMode::fmOpenRead:
    case TFileMode::fmOpenWrite:
    case TFileMode::fmOpenReadWrite:
        break;
    }
    // Without blocking: a FIFO in a file's place would hold the open until
    // another process opened its other end. Only a regular file is taken;
    // a FIFO or a device (a link to /dev/zero) is never read or written.
    const int access = aMode == TFileMode::fmOpenRead ? O_RDONLY : aMode == TFileMode::fmOpenWrite ? O_WRONLY : O_RDWR;
    const int flags = access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    fHandle = aMode == TFileMode::fmOpenRead ? OpenCommitted(aFileName, flags) : ::open(path.constData(), flags);
    QString reason;
    struct stat st {};
    if (fHandle >= 0) {
        if (::fstat(fHandle, &st) != 0) {
            reason = FileErrorText(errno);
        } else if (S_ISDIR(st.st_mode)) {
            reason = FileErrorText(EISDIR);
        } else if (!S_ISREG(st.st_mode)) {
            reason = QStringLiteral("это не обычный файл");
        } else {
            ::fcntl(fHandle, F_SETFL, ::fcntl(fHandle, F_GETFL) & ~O_NONBLOCK);
        }
        if (!reason.isEmpty()) {
            ::close(fHandle);
            fHandle = -1;
        }
    } else {
        const int error = errno;
        // A FIFO without a reader refuses a non-blocking writer (ENXIO).
        reason = error == ENXIO && ::stat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode)
                     ? QStringLiteral("это не обычный файл")
                     : FileErrorText(error);
    }
    if (fHandle < 0) throw EFOpenError(Format(QStringLiteral("Не удалось открыть файл \"%s\". %s"), {aFileName, reason}));
}

TFileStream::~TFileStream() {
    if (fHandle >= 0) ::close(fHandle);
}

int64_t TFileStream::Read(void* aBuffer, int64_t aCount) { return aCount > 0 ? PosixRead(fHandle, aBuffer, aCount) : 0; }
int64_t TFileStream::Write(const void* aBuffer, int64_t aCount) { return aCount > 0 ? PosixWrite(fHandle, aBuffer, aCount, fFileName) : 0; }
int64_t TFileStream::Seek(int64_t aOffset, TSeekOrigin aOrigin) { return PosixSeek(fHandle, aOffset, aOrigin); }

void TFileStream::SetSize(int64_t aNewSize) {
    if (::ftruncate(fHandle, aNewSize) != 0) throw EStreamError(Format(QStringLiteral("Не удалось изменить размер файла \"%s\". %s"), {fFileName, FileErrorText(errno)}));
    if (Position() > aNewSize) SetPosition(aNewSize);
}

void TFileStream::Flush() { ::fsync(fHandle); }

// ---- TAtomicFileStream --------------------------------------------------------

namespace {

// Whether aHandle is still the file named aName (nothing removed or
// replaced it).
bool StillNamed(int aHandle, const QByteArray& aName) {
    struct stat held {};
    struct stat named {};
    return ::fstat(aHandle, &held) == 0 && ::lstat(aName.constData(), &named) == 0 && held.st_ino == named.st_ino &&
           held.st_dev == named.st_dev;
}

} // namespace

int CreateHeldTemporaryFile(const QString& aFileName, QString& aTempName) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        QByteArray name = NativePath(aFileName) + ".tmp-XXXXXX";
        const int handle = ::mkostemp(name.data(), O_CLOEXEC);
        if (handle < 0) return -1;
        // A clean-up holds a file only while it removes it: the wait is short.
        int locked = 0;
        while ((locked = ::flock(handle, LOCK_EX)) != 0 && errno == EINTR) {
        }
        // A file system without locks: written all the same.
        const bool unlockable = locked != 0 && (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL);
        if (unlockable || (locked == 0 && StillNamed(handle, name))) {
            aTempName = QFile::decodeName(name);
            return handle;
        }
        const int error = errno;
        ::close(handle);
        if (locked != 0) {
            ::unlink(name.constData());
            errno = error;
            return -1;
        }
        // Removed by a clean-up in the instant before it was held: anew.
    }
    errno = EAGAIN;
    return -1;
}

bool RemoveLeftTemporaryFile(const QString& aFileName) {
    const QByteArray name = NativePath(aFileName);
    const int handle = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (handle < 0) return false;
    struct stat st {};
    // Removed while held, so no writer takes it up meanwhile.
    const bool removed = ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode) && ::flock(handle, LOCK_EX | LOCK_NB) == 0 &&
                         StillNamed(handle, name) && ::unlink(name.constData()) == 0;
    ::close(handle);
    return removed;
}

TAtomicFileStream::TAtomicFileStream(const QString& aFileName, TCommitPlace aPlace) : fFileName(aFileName), fPlace(aPlace) {
    fHandle = CreateHeldTemporaryFile(aFileName, fTempName);
    if (fHandle < 0)
        throw EFCreateError(Format(QStringLiteral("Не удалось создать файл \"%s\". %s"), {aFileName, FileErrorText(errno)}));
    // Keep the permissions of the file being replaced; new files get 0644
    // less the umask, as an ordinary create would.
    struct stat st {};
    if (::stat(NativePath(aFileName).constData(), &st) == 0) {
        ::fchmod(fHandle, st.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fHandle, 0644 & ~mask);
    }
}

TAtomicFileStream::~TAtomicFileStream() {
    // Removed while still held.
    if (!fCommitted) ::unlink(NativePath(fTempName).constData());
    if (fHandle >= 0) ::close(fHandle);
}

int64_t TAtomicFileStream::Read(void* aBuffer, int64_t aCount) { return aCount > 0 ? PosixRead(fHandle, aBuffer, aCount) : 0; }
int64_t TAtomicFileStream::Write(const void* aBuffer, int64_t aCount) { return aCount > 0 ? PosixWrite(fHandle, aBuffer, aCount, fFileName) : 0; }
int64_t TAtomicFileStream::Seek(int64_t aOffset, TSeekOrigin aOrigin) { return PosixSeek(fHandle, aOffset, aOrigin); }

void TAtomicFileStream::SetSize(int64_t aNewSize) {
    if (::ftruncate(fHandle, aNewSize) != 0)
        throw EWriteError(Format(QStringLiteral("Не удалось записать файл \"%s\". %s"), {fFileName, FileErrorText(errno)}));
}

void TAtomicFileStream::Sync() {
    if (fHandle >= 0 && ::fdatasync(fHandle) != 0)
        throw EWriteError(Format(QStringLiteral("Не удалось записать файл \"%s\". %s"), {fFileName, FileErrorText(errno)}));
}

void TAtomicFileStream::Commit() {
    if (fCommitted) return;
    if (fPlace == TCommitPlace::cpAwayFromTheMainThread && gCommitsAway && OnTheMainThread()) {
        // The file is whole; the committing thread puts it in place.
        TCommitter::Instance().Push({fHandle, fTempName, fFileName});
        fCommitted = true;
        fHandle = -1;
        return;
    }
    // What was asked before goes in place before this.
    TCommitter::Instance().WaitFor(fFileName);
    if (::fsync(fHandle) != 0)
        throw EWriteError(Format(QStringLiteral("Не удалось записать файл \"%s\". %s"), {fFileName, FileErrorText(errno)}));
    // Renamed while still held: a clean-up never meets it finished but free.
    if (::rename(NativePath(fTempName).constData(), NativePath(fFileName).constData()) != 0)
        throw EInOutError(Format(QStringLiteral("Не удалось заменить файл \"%s\". %s"), {fFileName, FileErrorText(errno)}));
    fCommitted = true;
    ::close(fHandle);
    fHandle = -1;
    // Make the rename itself durable.
    SyncFolderOf(fFileName);
}

int RenameNoReplace(const QString& aFrom, const QString& aTo) {
    const QByteArray from = NativePath(aFrom);
    const QByteArray to = NativePath(aTo);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    struct stat st {};
    if (::lstat(from.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::link(from.constData(), to.constData()) == 0) return ::unlink(from.constData()) == 0 ? 0 : errno;
        if (errno == EEXIST) return EEXIST;
    }
    if (::lstat(to.constData(), &st) == 0) return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

void SyncFolderOf(const QString& aFileName) {
    const int dfd = ::open(NativePath(QFileInfo(aFileName).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);
    ::close(dfd);
}

// ---- TInputFileStream ---------------------------------------------------------

TInputFileStream::TInputFileStream(const QString& aFileName, bool aFollowLink) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (aFollowLink ? 0 : O_NOFOLLOW);
    fHandle = OpenCommitted(aFileName, flags);
    if (fHandle < 0) {
        fError = errno;
        // O_NOFOLLOW refuses a link (a dangling one too) with ELOOP.
        fFault = fError == ENOENT ? TFault::ifMissing : fError == ELOOP && !aFollowLink ? TFault::ifLink : TFault::ifOpen;
        return;
    }
    struct stat st {};
    if (::fstat(fHandle, &st) != 0) {
        fError = errno;
        fFault = TFault::ifOpen;
    } else if (!S_ISREG(st.st_mode)) {
        fError = S_ISDIR(st.st_mode) ? EISDIR : 0;
        fFault = TFault::ifNotRegular;
    }
    if (fFault != TFault::ifNone) {
        ::close(fHandle);
        fHandle = -1;
        return;
    }
    fMode = st.st_mode & 07777;
    fSize = st.st_size;
}

TInputFileStream::~TInputFileStream() {
    if (fHandle >= 0) ::close(fHandle);
}

QString TInputFileStream::FaultText() const {
    switch (fFault) {
    case TFault::ifNone: return {};
    case TFault::ifLink: return QStringLiteral("это ссылка, а не файл");
    case TFault::ifNotRegular: return fError == EISDIR ? FileErrorText(EISDIR) : QStringLiteral("это не обычный файл");
    case TFault::ifMissing:
    case TFault::ifOpen: return FileErrorText(fError);
    }
    return {};
}

int64_t TInputFileStream::Read(void* aBuffer, int64_t aCount) {
    if (fHandle < 0 || aCount <= 0) return 0;
    auto* p = static_cast<uint8_t*>(aBuffer);
    const int64_t count = std::min(aCount, fSize - fPosition);
    int64_t done = 0;
    while (done < count) {
        const ssize_t r = ::pread(fHandle, p + done, static_cast<size_t>(count - done), fPosition + done);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw EReadError(Format(QStringLiteral("Ошибка чтения файла: %s"), {FileErrorText(errno)}));
        }
        if (r == 0) break; // cut short meanwhile
        done += r;
    }
    fPosition += done;
    return done;
}

int64_t TInputFileStream::Write(const void*, int64_t) { return 0; }

int64_t TInputFileStream::Seek(int64_t aOffset, TSeekOrigin aOrigin) {
    const int64_t base = aOrigin == TSeekOrigin::soBeginning ? 0 : aOrigin == TSeekOrigin::soCurrent ? fPosition : fSize;
    const int64_t room = std::numeric_limits<int64_t>::max() - base;
    fPosition = std::max<int64_t>(0, aOffset > room ? std::numeric_limits<int64_t>::max() : base + aOffset);
    return fPosition;
}

void TInputFileStream::SetSize(int64_t) { throw EStreamError(QStringLiteral("The input file is read only")); }

// ---- whole files -----------------------------------------------------------------

TBytes ReadFileBytes(const QString& aFileName, int64_t aMaxBytes) {
    TFileStream f(aFileName, TFileMode::fmOpenRead);
    if (f.Size() > aMaxBytes)
        throw EReadError(Format(QStringLiteral("Файл \"%s\" не прочитан: он больше %d байт"), {aFileName, aMaxBytes}));
    TBytes out;
    out.reserve(static_cast<size_t>(f.Size()));
    uint8_t buf[65536];
    for (;;) {
        const int64_t n = f.Read(buf, sizeof buf);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

void WriteFileAtomic(const QString& aFileName, const TBytes& aBytes, TCommitPlace aPlace) {
    TAtomicFileStream f(aFileName, aPlace);
    f.WriteBuffer(aBytes.data(), static_cast<int64_t>(aBytes.size()));
    f.Commit();
}

void WriteFileAtomic(const QString& aFileName, const QByteArray& aBytes, TCommitPlace aPlace) {
    TAtomicFileStream f(aFileName, aPlace);
    f.WriteBuffer(aBytes.constData(), aBytes.size());
    f.Commit();
}

} // namespace dunel
