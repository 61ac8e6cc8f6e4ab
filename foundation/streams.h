#pragma once
// A small stream family for every binary format: memory and file streams
// with short reads (Read) and exact reads (ReadBuffer, EReadError), and an
// atomically replaced file for writing.

#include "foundation/exceptions.h"
#include "foundation/types.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <limits>

namespace dunel {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    // The class name ("TFileStream"), for messages.
    virtual const char* ClassName() const noexcept { return "TStream"; }

    // Reads up to count bytes; returns how many were read (0 at the end).
    virtual int64_t Read(void* aBuffer, int64_t aCount) = 0;
    // Writes up to count bytes; returns how many were written.
    virtual int64_t Write(const void* aBuffer, int64_t aCount) = 0;
    virtual int64_t Seek(int64_t aOffset, TSeekOrigin aOrigin) = 0;
    virtual int64_t Size();
    virtual void SetSize(int64_t aNewSize) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t aPos) { Seek(aPos, TSeekOrigin::soBeginning); }
    int64_t Remaining() { return Size() - Position(); }

    // Exactly count bytes or RaiseStreamReadError.
    void ReadBuffer(void* aBuffer, int64_t aCount);
    // Exactly count bytes or EWriteError "Ошибка записи данных".
    void WriteBuffer(const void* aBuffer, int64_t aCount);
    TBytes ReadBytes(int64_t aCount); // exact; never allocates beyond what remains
    void WriteBytes(const TBytes& aBytes) { WriteBuffer(aBytes.data(), static_cast<int64_t>(aBytes.size())); }

    template <typename T>
    T ReadValue() { T v; ReadBuffer(&v, sizeof v); return v; }
    template <typename T>
    void WriteValue(const T& aValue) { WriteBuffer(&aValue, sizeof aValue); }

    // Copies count bytes from the source's position; count 0 copies the whole
    // source from its beginning. Returns the number of bytes copied.
    int64_t CopyFrom(TStream& aSource, int64_t aCount);
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(TBytes aBytes) : fData(std::move(aBytes)) {}
    const char* ClassName() const noexcept override { return "TMemoryStream"; }

    int64_t Read(void* aBuffer, int64_t aCount) override;
    int64_t Write(const void* aBuffer, int64_t aCount) override;
    int64_t Seek(int64_t aOffset, TSeekOrigin aOrigin) override;
    int64_t Size() override { return static_cast<int64_t>(fData.size()); }
    void SetSize(int64_t aNewSize) override;

    void Clear() { fData.clear(); fPosition = 0; }
    const uint8_t* Memory() const { return fData.data(); }
    uint8_t* Memory() { return fData.data(); }
    const TBytes& Bytes() const { return fData; }
    TBytes TakeBytes() { fPosition = 0; return std::move(fData); }

    void LoadFromStream(TStream& aSource);
    void SaveToStream(TStream& aTarget) { aTarget.WriteBuffer(fData.data(), Size()); }
    void LoadFromFile(const QString& aFileName);
    void SaveToFile(const QString& aFileName); // replaces the file atomically

private:
    TBytes fData;
    int64_t fPosition = 0;
};

using TBytesStream = TMemoryStream;

// EReadError for data that end before what they announce (a file cut
// short or damaged): "Ошибка чтения данных: данные неполны".
[[noreturn]] void RaiseStreamReadError();

enum class TFileMode { fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite };

// A file opened directly. Errors: EFCreateError "Cannot create file "%s". %s",
// EFOpenError "Cannot open file "%s". %s" (the second text is the system's);
// a write the file system refuses raises EWriteError
// "Не удалось записать файл "%s". <reason>" (a full disk said as such).
class TFileStream : public TStream {
public:
    TFileStream(const QString& aFileName, TFileMode aMode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;
    const char* ClassName() const noexcept override { return "TFileStream"; }

    int64_t Read(void* aBuffer, int64_t aCount) override;
    int64_t Write(const void* aBuffer, int64_t aCount) override;
    int64_t Seek(int64_t aOffset, TSeekOrigin aOrigin) override;
    void SetSize(int64_t aNewSize) override;
    void Flush(); // fsync
    const QString& FileName() const { return fFileName; }

protected:
    int Handle() const { return fHandle; }

private:
    QString fFileName;
    int fHandle = -1;
};

// A new temporary file beside aFileName ("<aFileName>.tmp-XXXXXX", the six
// letters or digits of mkostemp) for writing, held (flock) by the returned
// handle until it is closed, so RemoveLeftTemporaryFile never takes it from
// its writer; one that a clean-up removed in the instant before it was held
// is made anew. -1 with errno when it cannot be made.
int CreateHeldTemporaryFile(const QString& aFileName, QString& aTempName);
// Removes a temporary file that a save cut short left behind: only a
// regular file (no link), and only when no writer holds it. True when it
// was removed.
bool RemoveLeftTemporaryFile(const QString& aFileName);

// Where a commit puts its file in place: here, or, for a commit made on the
// main thread once the program allows it (AllowCommitsAway), on a thread of
// its own, so the main thread never waits on the disk. Away, a file that is
// not there yet is put in its place at once, before its sync (nothing
// waits for other files' syncs): a kill finds it whole, a power cut may
// leave less of it; one that replaces another goes in once synced.
enum class TCommitPlace : uint8_t { cpHere, cpAwayFromTheMainThread };

// Commits made on the main thread with cpAwayFromTheMainThread leave it from
// now on (the program allows it at start; elsewhere every commit is made
// where it is asked for).
void AllowCommitsAway(bool aValue = true);
bool CommitsAwayAllowed();
// The complete temporary file that holds aFileName's new content while its
// commit away runs, or empty: the readers here (TFileStream, TInputFileStream,
// ReadFileBytes, FileWriteTime) read it instead, so what was written is what
// is read. Any thread.
QString PendingCommitFile(const QString& aFileName);
// The files of aFolder whose first commit runs away (they are not there yet).
QStringList PendingCommitNames(const QString& aFolder);
// Every file whose commit away runs or waits (full paths).
QStringList PendingCommitFiles();
// Until every commit away asked before has put its file in place or failed.
void WaitForCommitsAway();
// A commit away that failed (the file stays as it was): aHandler hears the
// file and why, on the committing thread, after it is logged.
void SetCommitAwayFailed(std::function<void(const QString& aFileName, const QString& aError)> aHandler);

// Writes a new version of a file beside it and renames it over the target
// on Commit(), so a crash or a full disk never leaves a half-written file.
// A refused write raises as TFileStream's does.
// Without Commit() the target stays untouched and the temporary is removed.
// The temporary file is held while it is written (CreateHeldTemporaryFile).
// A commit waits for the commits away of the same file asked before it.
class TAtomicFileStream : public TStream {
public:
    explicit TAtomicFileStream(const QString& aFileName, TCommitPlace aPlace = TCommitPlace::cpHere);
    ~TAtomicFileStream() override;
    const char* ClassName() const noexcept override { return "TAtomicFileStream"; }

    int64_t Read(void* aBuffer, int64_t aCount) override;
    int64_t Write(const void* aBuffer, int64_t aCount) override;
    int64_t Seek(int64_t aOffset, TSeekOrigin aOrigin) override;
    void SetSize(int64_t aNewSize) override;
    // What is written so far goes to the disk now (EWriteError), so that
    // Commit's sync of a large file is short.
    void Sync();
    // EWriteError / EInOutError when the file cannot be completed; away, a
    // failure of the sync or the rename is logged and told instead.
    void Commit();

private:
    QString fFileName;
    QString fTempName;
    int fHandle = -1;
    bool fCommitted = false;
    TCommitPlace fPlace;
};

// A file of outside input opened for reading. It is opened without
// blocking (a FIFO or a device cannot hold the caller), a link is not
// followed unless asked, and only a regular file is read; the checks are
// made on the opened file, so one swapped meanwhile is seen. Its size is
// taken once opened: reads end there however the file grows meanwhile.
// Nothing is read before the caller has compared Size with its own bound.
class TInputFileStream : public TStream {
public:
    enum class TFault : uint8_t { ifNone, ifMissing, ifOpen, ifLink, ifNotRegular };

    explicit TInputFileStream(const QString& aFileName, bool aFollowLink = false);
    ~TInputFileStream() override;
    TInputFileStream(const TInputFileStream&) = delete;
    TInputFileStream& operator=(const TInputFileStream&) = delete;
    const char* ClassName() const noexcept override { return "TInputFileStream"; }

    TFault Fault() const { return fFault; }
    // Why it cannot be read, for the user ("это ссылка", "это не обычный
    // файл", the system's reason); empty when it can.
    QString FaultText() const;
    // The open file (flock, fstat); -1 with a fault.
    int Handle() const { return fHandle; }
    // Its access bits (st_mode & 07777); 0 with a fault.
    uint32_t Mode() const { return fMode; }

    // EReadError "Ошибка чтения файла: <reason>" when the system fails.
    int64_t Read(void* aBuffer, int64_t aCount) override;
    // Nothing is written: 0.
    int64_t Write(const void* aBuffer, int64_t aCount) override;
    int64_t Seek(int64_t aOffset, TSeekOrigin aOrigin) override;
    int64_t Size() override { return fSize; }
    // EStreamError: it is read only.
    void SetSize(int64_t aNewSize) override;

private:
    int fHandle = -1;
    TFault fFault = TFault::ifNone;
    int fError = 0;
    uint32_t fMode = 0;
    int64_t fSize = 0;
    int64_t fPosition = 0;
};

// The whole file; EFOpenError, EReadError (also when it is longer than
// aMaxBytes, which is then not read).
TBytes ReadFileBytes(const QString& aFileName, int64_t aMaxBytes = std::numeric_limits<int64_t>::max());
// Via TAtomicFileStream.
void WriteFileAtomic(const QString& aFileName, const TBytes& aBytes, TCommitPlace aPlace = TCommitPlace::cpHere);
// rename(2) that fails with EEXIST instead of replacing aTo: 0 or the
// system's error code. Where the file system cannot say so at once, a hard
// link and an unlink do it, and where it has no hard links either, a look
// before the rename.
int RenameNoReplace(const QString& aFrom, const QString& aTo);
// Makes a rename or removal in aFileName's folder durable (fsync of the folder); quiet when it cannot.
void SyncFolderOf(const QString& aFileName);
void WriteFileAtomic(const QString& aFileName, const QByteArray& aBytes, TCommitPlace aPlace = TCommitPlace::cpHere);

} // namespace dunel
