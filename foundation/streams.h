#pragma once
// A small stream family for every binary format: memory and file streams
// with short reads (Read) and exact reads (ReadBuffer, EReadError), and an
// atomically replaced file for writing.

#include "foundation/exceptions.h"
#include "foundation/types.h"

#include <QString>
#include <cstdint>

namespace dunel {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    // The class name ("TFileStream"), for messages.
    virtual const char* ClassName() const noexcept { return "TStream"; }

    // Reads up to count bytes; returns how many were read (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes up to count bytes; returns how many were written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size();
    virtual void SetSize(int64_t newSize) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    int64_t Remaining() { return Size() - Position(); }

    // Exactly count bytes or EReadError "Stream read error".
    void ReadBuffer(void* buffer, int64_t count);
    // Exactly count bytes or EWriteError "Stream write error".
    void WriteBuffer(const void* buffer, int64_t count);
    TBytes ReadBytes(int64_t count); // exact; never allocates beyond what remains
    void WriteBytes(const TBytes& bytes) { WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size())); }

    template <typename T>
    T ReadValue() { T v; ReadBuffer(&v, sizeof v); return v; }
    template <typename T>
    void WriteValue(const T& v) { WriteBuffer(&v, sizeof v); }

    // Copies count bytes from the source's position; count 0 copies the whole
    // source from its beginning. Returns the number of bytes copied.
    int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(TBytes bytes) : fData(std::move(bytes)) {}
    const char* ClassName() const noexcept override { return "TMemoryStream"; }

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(fData.size()); }
    void SetSize(int64_t newSize) override;

    void Clear() { fData.clear(); fPosition = 0; }
    const uint8_t* Memory() const { return fData.data(); }
    uint8_t* Memory() { return fData.data(); }
    const TBytes& Bytes() const { return fData; }
    TBytes TakeBytes() { fPosition = 0; return std::move(fData); }

    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& target) { target.WriteBuffer(fData.data(), Size()); }
    void LoadFromFile(const QString& fileName);
    void SaveToFile(const QString& fileName); // replaces the file atomically

private:
    TBytes fData;
    int64_t fPosition = 0;
};

using TBytesStream = TMemoryStream;

enum class TFileMode { fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite };

// A file opened directly. Errors: EFCreateError "Cannot create file "%s". %s",
// EFOpenError "Cannot open file "%s". %s" (the second text is the system's).
class TFileStream : public TStream {
public:
    TFileStream(const QString& fileName, TFileMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;
    const char* ClassName() const noexcept override { return "TFileStream"; }

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;
    void Flush(); // fsync
    const QString& FileName() const { return fFileName; }

protected:
    int Handle() const { return fHandle; }

private:
    QString fFileName;
    int fHandle = -1;
};

// Writes a new version of a file beside it and renames it over the target
// on Commit(), so a crash or a full disk never leaves a half-written file.
// Without Commit() the target stays untouched and the temporary is removed.
class TAtomicFileStream : public TStream {
public:
    explicit TAtomicFileStream(const QString& fileName);
    ~TAtomicFileStream() override;
    const char* ClassName() const noexcept override { return "TAtomicFileStream"; }

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;
    void Commit(); // EWriteError / EInOutError when the file cannot be completed

private:
    QString fFileName;
    QString fTempName;
    int fHandle = -1;
    bool fCommitted = false;
};

TBytes ReadFileBytes(const QString& fileName);                       // EFOpenError, EReadError
void WriteFileAtomic(const QString& fileName, const TBytes& bytes);  // via TAtomicFileStream
void WriteFileAtomic(const QString& fileName, const QByteArray& bytes);

} // namespace dunel
