/*
 * Works on paths, files and folder trees through POSIX calls, with Qt for path text and name
 * encoding. Tree deletion walks down open directory handles, while tree copying works off a
 * growing list of folder pairs; both take their names from ListNames and examine entries without
 * following links. File copying writes through a target stream that takes effect at Commit, and
 * the times are set after that. The confined reader checks a path three times: as text, with its
 * links resolved, and as the system really opened it. Failures come back as a bool, an error
 * number, a fault record or an exception, depending on the routine.
 */
#include "foundation/fileutils.h"

#include "foundation/cipher.h"
#include "foundation/format.h"
#include "foundation/streams.h"
#include "foundation/strings.h"
#include "foundation/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace dunel {

namespace {

QByteArray Native(const QString& aPath) { return QFile::encodeName(aPath); }

// A '\' is a legal character in a Unix file name, so a name that holds one cannot be reached
// through the routines that call this.
QString Slashes(QString aPath) { return aPath.replace(u'\\', u'/'); }

// The path without trailing '/' (but "/" stays), so that lstat sees a link
// itself rather than its target.
QString StripTrailingSlashes(QString aPath) {
    while (aPath.size() > 1 && aPath.endsWith(u'/')) aPath.chop(1);
    return aPath;
}

// Clean absolute form; a trailing '/' of the input is kept.
QString AbsoluteClean(const QString& aFolder, const QString& aPath) {
    QString result = QDir::cleanPath(QDir(aFolder).absoluteFilePath(aPath));
    // cleanPath drops a trailing '/', so "sub/" would come back as "sub"; the slash is put back
    // unless the result is the root, which has one already.
    if (aPath.endsWith(u'/') && !result.endsWith(u'/')) result += u'/';
    return result;
}

// Names of a directory (hidden ones included, "." and ".." not) in a stable
// order; false when the directory cannot be read.
bool ListNames(int aDirFd, std::vector<QByteArray>& aNames) {
    // closedir also closes the descriptor that fdopendir was given, so it gets a duplicate and the
    // caller's stays open. The two share one read position, so a handle is good for a single
    // listing.
    const int fd = ::dup(aDirFd);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    aNames.clear();
    // readdir gives null both at the end and on an error; only errno tells them apart, so it must
    // be zero before the loop.
    errno = 0;
    bool ok = true;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        aNames.emplace_back(e->d_name);
    }
    // After an error the names read so far stay in aNames, but the list counts as incomplete and
    // both callers give up.
    if (errno != 0) ok = false;
    ::closedir(dir);
    std::sort(aNames.begin(), aNames.end(), [](const QByteArray& aA, const QByteArray& aB) {
        return AnsiCompareText(QFile::decodeName(aA), QFile::decodeName(aB)) < 0;
    });
    return ok;
}

int OpenDirNoFollow(int aParentFd, const char* aName) {
    // O_NOFOLLOW makes the open fail when a link has taken the place of the folder since it was
    // examined.
    return ::openat(aParentFd, aName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Deletes everything inside the open directory.
bool DeleteContents(int aDirFd) {
    std::vector<QByteArray> names;
    // The names are gathered in full before the first removal, so deleting does not disturb a
    // directory that is still being read.
    if (!ListNames(aDirFd, names)) return false;
    for (const QByteArray& name : names) {
        struct stat st {};
        if (::fstatat(aDirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        // A link to a folder is no directory here, as it was not followed; it is unlinked like a
        // file and its target stays.
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(aDirFd, name.constData(), 0) != 0) return false;
            continue;
        }
        int sub = OpenDirNoFollow(aDirFd, name.constData());
        if (sub < 0 && errno == EACCES) {
            // A folder without read or search rights is opened up first.
            ::fchmodat(aDirFd, name.constData(), (st.st_mode | S_IRWXU) & 07777, 0);
            sub = OpenDirNoFollow(aDirFd, name.constData());
        }
        if (sub < 0) return false;
        // A folder of mode 0555 opens without trouble, but nothing in it can be unlinked until its
        // owner may write: 0555 | 0700 gives 0755. The result is not checked, since a failure
        // shows up at the first unlink inside.
        if ((st.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(sub, (st.st_mode | S_IRWXU) & 07777);
        const bool ok = DeleteContents(sub);
        ::close(sub);
        // AT_REMOVEDIR takes only an empty folder, hence the recursion first. What was deleted
        // before a failure stays deleted.
        if (!ok || ::unlinkat(aDirFd, name.constData(), AT_REMOVEDIR) != 0) return false;
    }
    return true;
}

// Sets the access and write times of the entry itself, so that CopyLink can date a link without
// touching its target. A failure is ignored: the contents are in place by then.
void SetTimes(const QString& aPath, const struct stat& aStat) {
    const struct timespec times[2] = {aStat.st_atim, aStat.st_mtim};
    ::utimensat(AT_FDCWD, Native(aPath).constData(), times, AT_SYMLINK_NOFOLLOW);
}

bool LaterThan(const struct timespec& aLeft, const struct timespec& aRight) {
    // Nanoseconds count only when the seconds are equal. Equal times give false, so under cdmNewer
    // a copy that carries its source's exact time is not made again.
    return aLeft.tv_sec != aRight.tv_sec ? aLeft.tv_sec > aRight.tv_sec : aLeft.tv_nsec > aRight.tv_nsec;
}

void CopyLink(const QString& aSource, const QString& aTarget, const struct stat& aStat) {
    // Some file systems report a link's size as 0, hence the minimum of 255. readlink cuts a long
    // text without an error, so one spare byte is kept: a size of 10 gives a 256-byte buffer, and
    // a buffer filled to the end means the text was too long.
    std::vector<char> text(static_cast<size_t>(std::max<off_t>(aStat.st_size, 255)) + 1);
    const ssize_t n = ::readlink(Native(aSource).constData(), text.data(), text.size());
    if (n < 0 || static_cast<size_t>(n) >= text.size())
        throw EInOutError(Format(QStringLiteral("Не удалось прочитать ссылку \"%s\". %s"), {aSource, FileErrorText(n < 0 ? errno : ENAMETOOLONG)}));
    // readlink writes no terminating zero, but symlink needs one.
    text[static_cast<size_t>(n)] = 0;
    // symlink does not replace an existing entry, so the old one is unlinked first. That result
    // needs no check: a missing entry is fine, and a folder in the way makes symlink fail.
    const QByteArray to = Native(aTarget);
    ::unlink(to.constData());
    // The link text goes over unchanged, so a relative link is read from the target's folder
    // afterwards.
    if (::symlink(text.data(), to.constData()) != 0)
        throw EInOutError(Format(QStringLiteral("Не удалось создать ссылку \"%s\". %s"), {aTarget, FileErrorText(errno)}));
    SetTimes(aTarget, aStat);
}

constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL; // 1970-01-01 in 100-ns units since 1601

// Milliseconds since 1970, rounded down.
int64_t FileTimeToUnixMSecs(int64_t aFileTime) {
    const int64_t units = aFileTime - kFileTimeUnixEpoch;
    // Division rounds toward zero, so a negative remainder takes one more off: -1 unit gives 0 - 1
    // = -1 ms, while -10000 units give exactly -1.
    return units / 10000 - (units % 10000 < 0 ? 1 : 0);
}

} // namespace

QString NormalizeDirPath(const QString& aPath) {
    QString s = Trim(aPath);
    // An empty text has to stay empty, as a '/' added to it would name the root folder.
    if (!s.isEmpty() && !s.endsWith(u'/')) s += u'/';
    return s;
}

bool ForceDirectories(const QString& aPath, mode_t aMode) {
    const QString path = StripTrailingSlashes(aPath);
    if (path.isEmpty()) return false;
    if (QFileInfo(path).isDir()) return true;
    int from = 0;
    for (;;) {
        // Walks the prefixes from the top: "/a/b" gives "", "/a" and "/a/b". The empty one before
        // the leading '/' is skipped below.
        const int k = path.indexOf(u'/', from);
        const QString prefix = k < 0 ? path : path.left(k);
        if (!prefix.isEmpty() && !QFileInfo(prefix).isDir()) {
            // Another thread or process may create the folder between the check and mkdir; EEXIST
            // is accepted when a directory stands there now.
            if (::mkdir(Native(prefix).constData(), aMode) != 0 && !(errno == EEXIST && QFileInfo(prefix).isDir()))
                return false;
        }
        if (k < 0) break;
        from = k + 1;
    }
    return QFileInfo(path).isDir();
}

QString ResolvePath(const QString& aBaseFileName, const QString& aPath) {
    if (aPath.isEmpty() || aBaseFileName.isEmpty()) return aPath;
    const QString path = Slashes(aPath);
    if (QDir::isAbsolutePath(path)) return path;
    const QString base = Slashes(aBaseFileName);
    // "/p/cfg.xml" gives "/p/". A bare "cfg.xml" has no '/', so lastIndexOf gives -1 and the
    // folder is empty; that raises below instead of falling back on the current folder.
    const QString folder = base.left(base.lastIndexOf(u'/') + 1);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        throw Exception(Format(QStringLiteral("Путь \"%s\" не найден !"), {folder}));
    return AbsoluteClean(folder, path);
}

QString ResolvePathWithin(const QString& aBaseFolder, const QString& aPath) {
    const QString base = QDir::cleanPath(QDir(Slashes(aBaseFolder)).absolutePath());
    const QString path = Slashes(aPath);
    // An empty path would resolve to the base folder itself, so it is kept empty and refused
    // below.
    const QString result = path.isEmpty() ? QString() : AbsoluteClean(base, path);
    // The prefix must end in '/': with the base "/fw", the neighbour "/fw2/a.bin" would otherwise
    // pass as inside. The base "/" gets no second slash, since no path would start with "//".
    const QString prefix = base.endsWith(u'/') ? base : base + u'/';
    const QString bare = StripTrailingSlashes(result);
    // The folder itself is accepted, so "." and "./" are valid paths here.
    if (result.isEmpty() || (bare != base && !bare.startsWith(prefix)))
        throw EPathOutsideFolder(Format(QStringLiteral("Путь \"%s\" ведёт за пределы каталога \"%s\"!"), {aPath, aBaseFolder}));
    return result;
}

namespace {

// Under the first free name of "<name>.<aMark>", "<name>.<aMark>-2", …:
// aPut(aside) gives 0 or the error code (EEXIST tries the next name).
QString PutAside(const QString& aFileName, int* aError, const QString& aMark, const std::function<int(const QString& aAside)>& aPut) {
    const QString base = aFileName + u'.' + aMark;
    int error = EEXIST;
    // No name is tested beforehand: aPut tries it, and its EEXIST leads to the next. Another error
    // ends the loop at once, and after 1000 taken names the caller gets EEXIST.
    for (int i = 1; i <= 1000 && error == EEXIST; ++i) {
        const QString name = i == 1 ? base : base + u'-' + QString::number(i);
        error = aPut(name);
        if (error == 0) return name;
    }
    // Set only on failure and not cleared on success, so the returned name tells how it went.
    // KeepFileCopyAside may move the file after a failed link, and the link's error then stays
    // here.
    if (aError) *aError = error;
    return {};
}

} // namespace

QString KeepFileAside(const QString& aFileName, int* aError, const QString& aMark) {
    return PutAside(aFileName, aError, aMark, [&](const QString& aAside) { return RenameNoReplace(aFileName, aAside); });
}

QString KeepFileCopyAside(const QString& aFileName, int* aError) {
    struct stat st {};
    // A folder cannot be hard-linked, so it is moved at once. lstat keeps a link to a folder out
    // of this branch.
    if (::lstat(Native(aFileName).constData(), &st) == 0 && S_ISDIR(st.st_mode)) return KeepFileAside(aFileName, aError);
    const QString aside = PutAside(aFileName, aError, QStringLiteral("damaged"), [&](const QString& aAside) {
        // The entry itself, a link not followed.
        return ::linkat(AT_FDCWD, Native(aFileName).constData(), AT_FDCWD, Native(aAside).constData(), 0) == 0 ? 0 : errno;
    });
    // Where no second name can be made (a file system without hard links,
    // a file of another owner), it is moved: its replacement is whole.
    return aside.isEmpty() ? KeepFileAside(aFileName, aError) : aside;
}

bool DeleteDirTree(const QString& aFolder) {
    const QByteArray path = Native(StripTrailingSlashes(aFolder));
    if (path.isEmpty()) return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return ::unlink(path.constData()) == 0;
    if (!S_ISDIR(st.st_mode)) return false;
    // The type was checked by name, and the name may mean something else by now; these flags make
    // the open fail then. Everything below is reached through this descriptor, not through the
    // path.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = DeleteContents(fd);
    ::close(fd);
    return ok && ::rmdir(path.constData()) == 0;
}

bool CopyDirTree(const QString& aSource, const QString& aTarget, TCopyDirMode aMode, const TCopyDirProgress& aProgress) {
    // The list is the queue and the progress count in one: subfolders are appended while the index
    // moves on. Both paths keep their trailing '/', so names can be appended directly.
    std::vector<std::pair<QString, QString>> pairs{{NormalizeDirPath(aSource), NormalizeDirPath(aTarget)}};
    for (size_t index = 0; index < pairs.size(); ++index) {
        // Copies, not references: emplace_back below may move the vector's elements.
        const QString source = pairs[index].first;
        const QString target = pairs[index].second;
        // A link standing where a target subfolder belongs is not written through.
        struct stat tdir {};
        // The target named by the caller (index 0) may itself be a link. For the others the '/' is
        // taken off, as lstat would otherwise look through the link.
        const bool linkInTheWay = index > 0 && ::lstat(Native(StripTrailingSlashes(target)).constData(), &tdir) == 0 &&
                                  S_ISLNK(tdir.st_mode);
        if (linkInTheWay || !ForceDirectories(target))
            throw Exception(Format(QStringLiteral("Не удалось создать каталог \"%s\"!"), {target}));
        if (aProgress) {
            bool cancel = false;
            // The target folder has been made by now, so cancelling can leave it behind empty.
            aProgress(static_cast<int>(pairs.size()), static_cast<int>(index), cancel);
            if (cancel) return false;
        }
        // The folder named by the caller may be reached through a link; the
        // folders found below it never are.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (index == 0 ? 0 : O_NOFOLLOW);
        // With a trailing '/' the system would follow a link in spite of O_NOFOLLOW.
        const int fd = ::open(Native(index == 0 ? source : StripTrailingSlashes(source)).constData(), flags);
        if (fd < 0) return false;
        std::vector<QByteArray> names;
        const bool listed = ListNames(fd, names);
        if (!listed) {
            ::close(fd);
            return false;
        }
        for (const QByteArray& rawName : names) {
            const QString name = QFile::decodeName(rawName);
            struct stat st {};
            // An entry that has vanished since the listing is passed over and does not fail the
            // copy.
            if (::fstatat(fd, rawName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                pairs.emplace_back(source + name + u'/', target + name + u'/');
                continue;
            }
            if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
            const QString to = target + name;
            struct stat tst {};
            // lstat counts a dangling link as an existing entry, so cdmMissingOnly leaves it as it
            // is.
            const bool exists = ::lstat(Native(to).constData(), &tst) == 0;
            const bool copy = !exists || aMode == cdmOverwrite || (aMode == cdmNewer && LaterThan(st.st_mtim, tst.st_mtim));
            if (!copy) continue;
            // The descriptor is a bare number that no destructor closes, so an exception is caught
            // just to close it and is then passed on.
            try {
                if (S_ISLNK(st.st_mode)) {
                    CopyLink(source + name, to, st);
                } else {
                    // The permissions come after the copy, since the target is a newly written
                    // file. The mask 0777 leaves out the set-user-ID, set-group-ID and sticky
                    // bits.
                    CopyFileBuffered(source + name, to, true, 3, 32767);
                    ::chmod(Native(to).constData(), st.st_mode & 0777);
                }
            } catch (...) {
                ::close(fd);
                throw;
            }
        }
        ::close(fd);
    }
    return true;
}

void CopyStreamBuffered(TStream& aSource, int64_t aSize, TStream& aTarget, int aAttempts, int aBufferSize) {
    // A buffer size of zero would make every read give nothing and be reported as a read error.
    if (aBufferSize <= 0) aBufferSize = 32767;
    if (aAttempts <= 0) aAttempts = 1;
    TBytes buffer(static_cast<size_t>(aBufferSize));
    int64_t done = 0;
    while (done < aSize) {
        const int64_t got = aSource.Read(buffer.data(), aBufferSize);
        // A read may give less than asked, which is fine; a source that ends before aSize bytes
        // raises and is not taken for a complete copy.
        if (got <= 0) throw Exception(QStringLiteral("Ошибка чтения: нет данных для чтения!"));
        int64_t written = 0;
        // Attempts are counted anew for each buffer. With 32 bytes to write, 10 taken per write
        // and 3 attempts, 2 bytes remain, and the message gives the last attempt: 12 asked, 10
        // written.
        for (int attempt = 1;; ++attempt) {
            const int64_t asked = got - written;
            // A negative result counts as nothing written: it uses up an attempt but cannot move
            // the position back.
            const int64_t n = std::max<int64_t>(aTarget.Write(buffer.data() + written, asked), 0);
            written += n;
            if (written >= got) break;
            if (attempt >= aAttempts)
                throw Exception(Format(QStringLiteral("Ошибка записи на диск: не удалось записать %d байт, записано %d байт!"),
                                       {asked, n}));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done += got;
    }
}

void CopyFileBuffered(const QString& aSource, const QString& aTarget, bool aKeepTimes, int aAttempts, int aBufferSize) {
    struct stat st {};
    // Taken before the source is opened, because reading may change its access time. If this
    // fails, the copy goes on without keeping times.
    const bool keepTimes = aKeepTimes && ::stat(Native(aSource).constData(), &st) == 0;
    // The source is opened first, so a missing one raises before the target is touched.
    TFileStream source(aSource, TFileMode::fmOpenRead);
    TAtomicFileStream target(aTarget);
    CopyStreamBuffered(source, source.Size(), target, aAttempts, aBufferSize);
    // SetTimes goes by name, and until Commit that name still belongs to the old file.
    target.Commit();
    if (keepTimes) SetTimes(aTarget, st);
}

namespace {

// The path the system opened for fd, links resolved; empty when unknown.
QByteArray OpenedPath(int aFd) {
    char buffer[4096];
    const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(aFd)).constData(), buffer, sizeof buffer);
    // A completely filled buffer may hold a cut path and counts as unknown. Unknown matches no
    // expected path, so the caller refuses the file, as it also does where /proc is not available.
    return n > 0 && static_cast<size_t>(n) < sizeof buffer ? QByteArray(buffer, static_cast<qsizetype>(n)) : QByteArray();
}

// The canonical path (links resolved) of an existing file; empty with errno
// set when there is none.
QByteArray RealPath(const QByteArray& aPath) {
    // Given a null buffer, realpath allocates the result with malloc, hence std::free.
    char* real = ::realpath(aPath.constData(), nullptr);
    if (!real) return {};
    QByteArray result(real);
    std::free(real);
    return result;
}

// aOpenedAs, when given, is the canonical path the file must still have
// once opened; nothing when it has not.
std::optional<TSecretFile> ReadRegularFile(const QByteArray& aFileName, size_t aMaxBytes, const QByteArray& aOpenedAs) {
    TSecretFile result;
    TInputFileStream in(QFile::decodeName(aFileName), aOpenedAs.isEmpty());
    switch (in.Fault()) {
    case TInputFileStream::TFault::ifNone: break;
    case TInputFileStream::TFault::ifMissing: result.Fault = TSecretFileFault::sffMissing; break;
    case TInputFileStream::TFault::ifNotRegular: result.Fault = TSecretFileFault::sffNotRegular; break;
    case TInputFileStream::TFault::ifLink:
    case TInputFileStream::TFault::ifOpen: result.Fault = TSecretFileFault::sffOpen; break;
    }
    if (result.Fault != TSecretFileFault::sffNone) {
        if (result.Fault != TSecretFileFault::sffNotRegular) result.SystemError = in.FaultText();
        return result;
    }
    // Asks the open handle where it really leads. If a part of the path was exchanged after it was
    // resolved, the two differ, and no content has been read yet.
    if (!aOpenedAs.isEmpty() && OpenedPath(in.Handle()) != aOpenedAs) return std::nullopt;
    // 077 covers the group and others: 0640 & 077 is 040 and sets the flag, 0600 gives 0.
    result.SharedAccess = (in.Mode() & 077) != 0;
    if (static_cast<uint64_t>(in.Size()) > aMaxBytes) {
        result.Fault = TSecretFileFault::sffTooLarge;
        return result;
    }
    // Read as far as it was long when opened (a file that grows meanwhile
    // gives no more).
    result.Bytes.resize(static_cast<size_t>(in.Size()));
    try {
        // Cut to what was really read, as the file may have shrunk since it was opened.
        result.Bytes.resize(static_cast<size_t>(in.Read(result.Bytes.data(), in.Size())));
    } catch (const EReadError& e) {
        // Wiped before clear(), which only sets the size to 0 and would leave a partly read secret
        // in memory.
        SecureZero(result.Bytes.data(), result.Bytes.size());
        result.Bytes.clear();
        result.Fault = TSecretFileFault::sffRead;
        result.SystemError = e.Message();
    }
    return result;
}

} // namespace

// The result may be dereferenced unchecked: nullopt comes only from the comparison with an
// expected path, and none is given here.
TSecretFile ReadSecretFile(const QString& aFileName, size_t aMaxBytes) { return *ReadRegularFile(Native(aFileName), aMaxBytes, {}); }

std::optional<TSecretFile> ReadFileWithin(const QString& aBaseFolder, const QString& aFileName, size_t aMaxBytes) {
    QString path;
    try {
        // A path that leads out by its text alone is turned down before the disk is consulted
        // about it.
        path = ResolvePathWithin(aBaseFolder, aFileName);
    } catch (const EPathOutsideFolder&) {
        return std::nullopt;
    }
    const QByteArray base = RealPath(Native(aBaseFolder));
    // Kept at once, before a later call can change errno; it has a meaning only when base is
    // empty.
    const int baseError = errno;
    const QByteArray real = base.isEmpty() ? QByteArray() : RealPath(Native(path));
    if (real.isEmpty()) {
        const int error = base.isEmpty() ? baseError : errno;
        TSecretFile missing;
        // ENOTDIR means that a file stands where the path needs a folder, as in "a.txt/x", so the
        // file named is missing too. Other errors, such as denied access, count as failures to
        // open.
        missing.Fault = error == ENOENT || error == ENOTDIR ? TSecretFileFault::sffMissing : TSecretFileFault::sffOpen;
        missing.SystemError = FileErrorText(error);
        return missing;
    }
    // Both sides have their links resolved, so a base folder reached through a link still matches.
    // The folder itself does not start with base plus '/' and gives nothing.
    if (!real.startsWith(base.endsWith('/') ? base : base + '/')) return std::nullopt;
    // What is no regular file or too large is refused before it is opened.
    struct stat st {};
    TSecretFile refused;
    if (::stat(real.constData(), &st) != 0) refused.Fault = TSecretFileFault::sffOpen;
    else if (!S_ISREG(st.st_mode)) refused.Fault = TSecretFileFault::sffNotRegular;
    else if (static_cast<uint64_t>(st.st_size) > aMaxBytes) refused.Fault = TSecretFileFault::sffTooLarge;
    if (refused.Fault != TSecretFileFault::sffNone) return refused;
    return ReadRegularFile(real, aMaxBytes, real);
}

TDateTime FileTimeToLocalDateTime(int64_t aFileTime) {
    int y, m, d, h, n, s, z;
    DecodeDateTime(UnixMSecsToLocal(FileTimeToUnixMSecs(aFileTime)), y, m, d, h, n, s, z);
    // Clearing the lowest bit rounds the seconds down to an even number: 57 becomes 56, and 56
    // stays.
    return EncodeDateTime(y, m, d, h, n, s & ~1, 0);
}

bool FileWriteTime(const QString& aFileName, int64_t& aFileTime) {
    struct stat st {};
    // A file whose commit runs away has the time of its temporary file,
    // which the rename keeps.
    const QString pending = PendingCommitFile(aFileName);
    // The temporary file may be renamed between the two calls; its stat then fails, and the file's
    // own name is tried next.
    if ((pending.isEmpty() || ::stat(QFile::encodeName(pending).constData(), &st) != 0) &&
        ::stat(QFile::encodeName(aFileName).constData(), &st) != 0)
        return false;
    // Seconds are widened to 64 bits before the multiplication. One second after 1970 gives the
    // epoch plus 10000000.
    aFileTime = int64_t{st.st_mtim.tv_sec} * 10000000 + st.st_mtim.tv_nsec / 100 + kFileTimeUnixEpoch;
    return true;
}

QDateTime FileLastModified(const QString& aFileName) {
    int64_t fileTime = 0;
    if (!FileWriteTime(aFileName, fileTime)) return {};
    return LocalQDateTime(FileTimeToUnixMSecs(fileTime));
}

// Counts in whole milliseconds, so the last four digits are zero; the result need not equal what
// FileWriteTime gives for the same file.
int64_t QDateTimeToFileTime(const QDateTime& aDateTime) { return aDateTime.toMSecsSinceEpoch() * 10000 + kFileTimeUnixEpoch; }

} // namespace dunel
