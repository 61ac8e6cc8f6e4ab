#pragma once
// Data files: one recorded measurement per "%.4X.d" file in a visit's folder
// ("yyyy-mm-dd-%.4X.d" in a list without visit), a named-stream container
// whose stream "props" holds (little-endian)
//   FirmwareID, Caption, Note   2-byte length, UTF-8 each
//   SysVars                     2-byte length, UTF-8 lines each ended by CR LF
//   TimeMilliSeconds            4-byte signed
//   TotalCount                  4-byte signed
// and whose streams "sensors" and "params" hold records of a name (1-byte
// length, UTF-8) and that sensor's or parameter's whole history stream
// (8-byte signed length) up to their ends. The stream "recording" holds
// the identity of the recording (a few random bytes, made with the file),
// which ties the recording's journal to it; files without it (older ones)
// read as before.
//
// Main thread only (see clientsintf.h).

#include "clients/clientfiles.h"
#include "clients/clientsintf.h"
#include "foundation/interfaced.h"
#include "foundation/streams.h"

namespace dunel {

struct TDataFileProps {
    QString FirmwareID;
    QString Caption;
    QString Note;
    QStringList SysVars;
    int32_t TimeMilliSeconds = 0;
    int32_t TotalCount = 0;
};

// EReadError when the stream ends inside a field; aProps stays as it was then.
void ReadDataFileProps(TStream& aStream, TDataFileProps& aProps);
// Raises before writing when a text is too long for its length field or a
// line of SysVars holds a line break.
void WriteDataFileProps(TStream& aStream, const TDataFileProps& aProps);

// The data file's stream that names its recording, and the longest
// identity read from it (or from a journal).
inline constexpr const char* kRecordingStreamName = "recording";
inline constexpr int kMaxRecordingIDBytes = 32;
// A new recording's identity.
TBytes NewRecordingID();
// The identity the container's stream "recording" holds; empty without
// one (or with one longer than kMaxRecordingIDBytes).
TBytes ReadRecordingID(IStorageStream& aStorage);
// The identity of the data file aFileName, read without the rest of the
// file (LoadStorageFileStreams), so comparing it costs the same for a
// file of any size; raises as LoadStorageFile does.
TBytes ReadDataFileRecordingID(const QString& aFileName);

// The journal a recording in progress keeps beside its data file
// (recordingjournal.h): "<data file>.journal".
QString DataFileJournalName(const QString& aDataFileName);

// The records of a "sensors" or "params" stream, from its position to its
// end; EReadError when a length is negative or exceeds what remains.
std::vector<TNamedData> ReadHistoryRecords(TStream& aStream);
// Raises before writing when a name is longer than 255 bytes.
void WriteHistoryRecords(TStream& aStream, const std::vector<TNamedData>& aRecords);

class TDataFiles : public TInterfacedList<IDataFile>, public IDataFiles {
public:
    explicit TDataFiles(std::weak_ptr<IVisit> aOwnerVisit = {});

    IDataFilePtr NewDataFile() override;
    QString Folder() override;
    void SetFolder(const QString& aValue) override { fFolder = aValue; }
    void ScanFolder() override;
    std::shared_ptr<IVisit> OwnerVisit() override { return fOwnerVisit.lock(); }
    std::vector<TDamagedFile> DamagedFiles() override { return fDamagedFiles; }
    // A file of the folder that could not be read, besides the data files.
    void AddDamaged(TDamagedFile aFile) { fDamagedFiles.push_back(std::move(aFile)); }
    // That file is no longer there to be said (it was set aside).
    void RemoveDamaged(const QString& aFileName);

private:
    std::weak_ptr<IVisit> fOwnerVisit;
    QString fFolder;
    std::vector<TDamagedFile> fDamagedFiles;
};

class TDataFile : public TInterfacedObject, public IDataFile {
public:
    // A file of the list, or a free-standing one in aFolder.
    TDataFile(std::weak_ptr<IDataFiles> aOwner, const QString& aFolder);

    std::shared_ptr<IDataFiles> Owner() override { return fOwner.lock(); }
    // A write of the file away from the main thread ends first (and its
    // result reaches the fields), so a change starts from what it wrote.
    void BeginUpdate() override;
    void EndUpdate(bool aDataChanged) override;
    QString sFileName() override { return fFileName; }
    void SetsFileName(const QString& aValue) override { fFileName = aValue; }
    QString FullFileName() override;
    QString ShortName() override;
    QString FirmwareID() override { return fProps.FirmwareID; }
    void SetFirmwareID(const QString& aValue) override;
    QString Caption() override { return fProps.Caption.isEmpty() ? ShortName() : fProps.Caption; }
    void SetCaption(const QString& aValue) override;
    QString Note() override { return fProps.Note; }
    void SetNote(const QString& aValue) override;
    TDateTime ModifiedDateTime() override { return fModifiedDateTime; }
    QStringList& SysVars() override { return fProps.SysVars; }
    // EClientRecordError for a line with a line break.
    void SetSysVars(const QStringList& aValue) override;
    QString SerialNumber() override;
    int32_t TimeMilliSeconds() override { return fProps.TimeMilliSeconds; }
    void SetTimeMilliSeconds(int32_t aValue) override;
    int32_t TotalCount() override { return fProps.TotalCount; }
    void SetTotalCount(int32_t aValue) override { fProps.TotalCount = aValue; }
    // Reads the fields (the streams "props" and "recording"); the other
    // streams stay on the disk until Storage asks for them.
    void LoadFromFile(const QString& aFileName) override;
    // Waits for a write of the file away from the main thread first
    // (WaitForFileWrites); the streams not held in memory are kept as the
    // disk has them.
    void Save() override;
    // Every stream of the file: those left on the disk are read now.
    std::shared_ptr<IStorageStream> Storage() override;
    // The file's streams besides its fields are written elsewhere (a save
    // away from the main thread): Save keeps them as the disk has them.
    void KeepStreamsOnDisk();
    std::shared_ptr<IClient> OwnerClient() override;
    TBytes RecordingID() override { return fRecordingID; }

private:
    // Stores the value and, outside an update bracket, saves; a failed save
    // puts the old value back.
    template <typename T>
    void SetAndSave(T& aField, const T& aValue);
    // The last-write time of aFileName; "Файл не найден: " when missing.
    void ReadModifiedDateTime(const QString& aFileName);

    std::weak_ptr<IDataFiles> fOwner;
    QString fFolder;
    QString fFileName;
    TDataFileProps fProps;
    TDateTime fModifiedDateTime;
    int32_t fUpdateCount = 0;
    std::shared_ptr<IStorageStream> fStorage;
    // fStorage holds every stream of the file (a new file, or one read
    // whole); otherwise the file fOnDisk holds the streams besides the
    // fields.
    bool fWhole = true;
    QString fOnDisk;
    TBytes fRecordingID;
};

} // namespace dunel
