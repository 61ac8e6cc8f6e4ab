#include "foundation/streams.h"

#include "foundation/format.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dunel {

namespace {

QString SysError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QByteArray NativePath(const QString& fileName) { return QFile::encodeName(fileName); }

int64_t PosixSeek(int fd, int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(fd, offset, whence);
    if (r < 0) throw EStreamError(Format(QStringLiteral("Seek error: %s"), {SysError(errno)}));
    return r;
}

int64_t PosixRead(int fd, void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < count) {
        const ssize_t r = ::read(fd, p + done, static_cast<size_t>(count - done));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw EReadError(Format(QStringLiteral("Stream read error: %s"), {SysError(errno)}));
        }
        if (r == 0) break;
        done += r;
    }
    return done;
}

int64_t PosixWrite(int fd, const void* buffer, int64_t count) {
    int64_t done = 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        const ssize_t r = ::write(fd, p + done, static_cast<size_t>(count - done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return done;
        }
        done += r;
    }
    return done;
}

} // namespace

// ---- TStream ----------------------------------------------------------------

int64_t TStream::Size() {
    const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count < 0 || (count > 0 && Read(buffer, count) != count)) throw EReadError(QStringLiteral("Stream read error"));
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count < 0 || (count > 0 && Write(buffer, count) != count)) throw EWriteError(QStringLiteral("Stream write error"));
}

TBytes TStream::ReadBytes(int64_t count) {
    if (count < 0 || count > Remaining()) throw EReadError(QStringLiteral("Stream read error"));
    TBytes b(static_cast<size_t>(count));
    ReadBuffer(b.data(), count);
    return b;
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const int64_t total = count;
    TBytes buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    while (count > 0) {
        const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        count -= n;
    }
    return total;
}

// ---- TMemoryStream ------------------------------------------------------------

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    const int64_t avail = Size() - fPosition;
    const int64_t n = std::max<int64_t>(0, std::min(count, avail));
    if (n > 0) std::memcpy(buffer, fData.data() + fPosition, static_cast<size_t>(n));
    fPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const int64_t end = fPosition + count;
    if (end > Size()) {
        if (static_cast<size_t>(end) > fData.capacity()) fData.reserve(std::max<size_t>(static_cast<size_t>(end), fData.capacity() * 2));
        fData.resize(static_cast<size_t>(end));
    }
    std::memcpy(fData.data() + fPosition, buffer, static_cast<size_t>(count));
    fPosition = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t p = origin == TSeekOrigin::soBeginning ? offset : origin == TSeekOrigin::soCurrent ? fPosition + offset : Size() + offset;
    if (p < 0) p = 0;
    fPosition = p;
    return p;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) newSize = 0;
    fData.resize(static_cast<size_t>(newSize));
    if (fPosition > newSize) fPosition = newSize;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const int64_t n = source.Size();
    fData.assign(static_cast<size_t>(n), 0);
    source.ReadBuffer(fData.data(), n);
    fPosition = 0;
}

void TMemoryStream::LoadFromFile(const QString& fileName) {
    fData = ReadFileBytes(fileName);
    fPosition = 0;
}

void TMemoryStream::SaveToFile(const QString& fileName) { WriteFileAtomic(fileName, fData); }

// ---- TFileStream --------------------------------------------------------------

TFileStream::TFileStream(const QString& fileName, TFileMode mode) : fFileName(fileName) {
    const QByteArray path = NativePath(fileName);
    switch (mode) {
    case TFileMode::fmCreate:
        fHandle = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fHandle < 0)
            throw EFCreateError(Format(QStringLiteral("Cannot create file \"%s\". %s"), {fileName, SysError(errno)}));
        return;
    case TFileMode::fmOpenRead:
        fHandle = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        break;
    case TFileMode::fmOpenWrite:
        fHandle = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
        break;
    case TFileMode::fmOpenReadWrite:
        fHandle = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        break;
    }
    if (fHandle >= 0) {
        struct stat st {};
        if (::fstat(fHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fHandle);
            fHandle = -1;
            errno = EISDIR;
        }
    }
    if (fHandle < 0) throw EFOpenError(Format(QStringLiteral("Cannot open file \"%s\". %s"), {fileName, SysError(errno)}));
}

TFileStream::~TFileStream() {
    if (fHandle >= 0) ::close(fHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) { return count > 0 ? PosixRead(fHandle, buffer, count) : 0; }
int64_t TFileStream::Write(const void* buffer, int64_t count) { return count > 0 ? PosixWrite(fHandle, buffer, count) : 0; }
int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) { return PosixSeek(fHandle, offset, origin); }

void TFileStream::SetSize(int64_t newSize) {
    if (::ftruncate(fHandle, newSize) != 0) throw EStreamError(Format(QStringLiteral("Cannot set the size of \"%s\". %s"), {fFileName, SysError(errno)}));
    if (Position() > newSize) SetPosition(newSize);
}

void TFileStream::Flush() { ::fsync(fHandle); }

// ---- TAtomicFileStream --------------------------------------------------------

TAtomicFileStream::TAtomicFileStream(const QString& fileName) : fFileName(fileName) {
    QByteArray templ = NativePath(fileName) + ".tmp-XXXXXX";
    fHandle = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fHandle < 0)
        throw EFCreateError(Format(QStringLiteral("Cannot create file \"%s\". %s"), {fileName, SysError(errno)}));
    fTempName = QFile::decodeName(templ);
    // Keep the permissions of the file being replaced; new files get 0644
    // less the umask, as an ordinary create would.
    struct stat st {};
    if (::stat(NativePath(fileName).constData(), &st) == 0) {
        ::fchmod(fHandle, st.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fHandle, 0644 & ~mask);
    }
}

TAtomicFileStream::~TAtomicFileStream() {
    if (fHandle >= 0) ::close(fHandle);
    if (!fCommitted) ::unlink(NativePath(fTempName).constData());
}

int64_t TAtomicFileStream::Read(void* buffer, int64_t count) { return count > 0 ? PosixRead(fHandle, buffer, count) : 0; }
int64_t TAtomicFileStream::Write(const void* buffer, int64_t count) { return count > 0 ? PosixWrite(fHandle, buffer, count) : 0; }
int64_t TAtomicFileStream::Seek(int64_t offset, TSeekOrigin origin) { return PosixSeek(fHandle, offset, origin); }

void TAtomicFileStream::SetSize(int64_t newSize) {
    if (::ftruncate(fHandle, newSize) != 0) throw EWriteError(QStringLiteral("Stream write error"));
}

void TAtomicFileStream::Commit() {
    if (fCommitted) return;
    if (::fsync(fHandle) != 0)
        throw EWriteError(Format(QStringLiteral("Cannot write file \"%s\". %s"), {fFileName, SysError(errno)}));
    ::close(fHandle);
    fHandle = -1;
    if (::rename(NativePath(fTempName).constData(), NativePath(fFileName).constData()) != 0)
        throw EInOutError(Format(QStringLiteral("Cannot replace file \"%s\". %s"), {fFileName, SysError(errno)}));
    fCommitted = true;
    // Make the rename itself durable.
    const QString dir = QFileInfo(fFileName).absolutePath();
    const int dfd = ::open(NativePath(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// ---- whole files -----------------------------------------------------------------

TBytes ReadFileBytes(const QString& fileName) {
    TFileStream f(fileName, TFileMode::fmOpenRead);
    TBytes out;
    uint8_t buf[65536];
    for (;;) {
        const int64_t n = f.Read(buf, sizeof buf);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

void WriteFileAtomic(const QString& fileName, const TBytes& bytes) {
    TAtomicFileStream f(fileName);
    f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    f.Commit();
}

void WriteFileAtomic(const QString& fileName, const QByteArray& bytes) {
    TAtomicFileStream f(fileName);
    f.WriteBuffer(bytes.constData(), bytes.size());
    f.Commit();
}

} // namespace dunel
