#pragma once
// The interfaces of the client records: the client database (IClients), a
// client (IClient), its visits (IVisits, IVisit) and each visit's restore
// points (IRestorePoints, IRestorePoint) and data files (IDataFiles,
// IDataFile).
//
// The master copy is the folder tree under the client folder:
//   <client folder>/db.sqlite3              the index (IClients)
//   <client folder>/<client>/data           the client's INI file
//   <client>/<yyyy-mm-dd>/visit.ini         one visit
//   <visit>/<%.6d>.rep, <visit>/<%.4X>.d    restore points, data files
//
// Ownership: the database caches every client it hands out; a client owns
// its visit list, a visit its two lists, a list its items. Back references
// (an item to its list, a list to its owner) hold no count and read as none
// once the owner is gone.
//
// Threads: every object here is used on the main thread only and takes no
// lock. Work on other threads hands its calls over with MainThread().Queue or
// Synchronize.

#include "foundation/datetime.h"
#include "foundation/exceptions.h"
#include "foundation/storagestream.h"
#include "generics/collections/interfacedlist.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace dunel {

class IClients;
class IClient;
class IVisits;
class IVisit;
class IRestorePoints;
class IRestorePoint;
class IDataFiles;
class IDataFile;

using IClientPtr = std::shared_ptr<IClient>;
using IVisitPtr = std::shared_ptr<IVisit>;
using IRestorePointPtr = std::shared_ptr<IRestorePoint>;
using IDataFilePtr = std::shared_ptr<IDataFile>;

// A file of a visit that could not be read (empty, cut, or not a container
// with its "props"). The visit's lists hold the files that read; each list
// keeps the damaged files of its last scan apart, in listing order, so the
// screens can show them as damaged while the others stay reachable.
struct TDamagedFile {
    QString FileName; // the full path
    QString Error;    // why it could not be read, for the user
    bool operator==(const TDamagedFile&) const = default;
};

// A text that the client records could not store so that it reads back
// unchanged (a line break, blanks at an end, characters CP1251 lacks, a
// parameter name with "=" ...); raised before anything changes.
DUNEL_DECLARE_EXCEPTION(EClientRecordError, Exception);

// The columns a client can be looked up by; each has a statement of its own.
enum class TClientField { cfClientID, cfSerialNumber, cfFileName, cfRowID };

// One row of the client list: (column or "pn_<id>", value) pairs.
using TClientRow = std::vector<RNameValue>;

class IClients {
public:
    static constexpr const char* InterfaceName = "IClients";
    virtual ~IClients() = default;

    // Closes and reopens the connection; errors are logged, not raised.
    virtual void Reconnect() = 0;
    // The client folder, ending in '/'.
    virtual QString StorageFolder() = 0;
    // Makes the folder and INI file of a new identifier and returns its
    // client; nil when the folder cannot be made. A known identifier gives
    // its client with nothing written (its serial number stays, in the
    // object, the row and the INI file alike). With aCreateVisit the
    // client's visit of today is selected.
    // EClientRecordError, before anything is made, for an
    // empty identifier, or an identifier or serial number with a line break,
    // blanks at an end or characters that CP1251 lacks.
    virtual IClientPtr NewClient(const QString& aClientID, const QString& aSerialNumber, bool aCreateVisit) = 0;
    // The client with the newest create time whose column equals aValue.
    virtual IClientPtr FindClientBy(TClientField aField, const QString& aValue) = 0;
    virtual IClientPtr FindClientByClientID(const QString& aClientID) = 0;
    virtual IClientPtr FindClientBySerialNumber(const QString& aSerialNumber) = 0;
    virtual IClientPtr FindClientByFileName(const QString& aFileName) = 0;
    // Rows of the index as last counted (at opening and FillDB); -1 when
    // that count failed.
    virtual int32_t Count() = 0;
    // The client folder may not be written (an archive on a read-only
    // share): it was opened for reading, with its index made in memory
    // from the folders, and nothing saved can reach it.
    virtual bool ReadOnly() = 0;
    virtual std::vector<std::pair<int32_t, QString>> GetParamNames() = 0;
    // Clients created at or after aFromDateTime (every client for 0 or less)
    // with their parameters.
    virtual std::vector<TClientRow> SelectClients(TDateTime aFromDateTime) = 0;
};

class IClient {
public:
    virtual ~IClient() = default;

    // While updating, the setters store without writing anything.
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual bool Updating() = 0;
    virtual std::shared_ptr<IVisits> Visits() = 0;
    virtual bool HasVisits() = 0;
    virtual IVisitPtr SelectedVisit() = 0;
    virtual void SetSelectedVisit(const IVisitPtr& aVisit) = 0;
    // Today's visit when it is the last one, else a new visit of now; it is
    // selected, and so is its last restore point (whose values the client
    // takes; a client's file that cannot take them is said on its own).
    virtual IVisitPtr SelectOrCreateLastVisit() = 0;
    virtual void db_insert() = 0;
    virtual std::shared_ptr<IClients> Owner() = 0;
    virtual int32_t dbID() = 0;
    virtual void SetdbID(int32_t aValue) = 0;
    // The parameter lines name=value, values percent-encoded.
    virtual QStringList& ParamsStrings() = 0;
    virtual TDateTime ADateTime() = 0;
    virtual void SetADateTime(TDateTime aValue) = 0;
    // The identifier and serial number setters, RenameClientID and the
    // parameter setters refuse what would not read back with
    // EClientRecordError (see NewClient and CheckParam), changing nothing.
    virtual QString ClientID() = 0;
    virtual void SetClientID(const QString& aValue) = 0;
    virtual QString SerialNumber() = 0;
    virtual void SetSerialNumber(const QString& aValue) = 0;
    // The client's folder name; it must be a plain name inside the client
    // folder (EPathOutsideFolder otherwise), and the folder is made.
    virtual QString FileName() = 0;
    virtual void SetFileName(const QString& aValue) = 0;
    virtual QString Folder() = 0;
    // Moves the folder to the new identifier's name and stores the new
    // identifier; false (logged) when the folder cannot be moved.
    virtual bool RenameClientID(const QString& aNewClientID) = 0;
    virtual IVisitPtr CreateVisit(TDateTime aDateTime) = 0;
    // Parameter values are handed out and taken decoded.
    virtual QString GetParamByIndex(int32_t aIndex) = 0;
    virtual void SetParamByIndex(int32_t aIndex, const QString& aValue) = 0;
    virtual QString GetParamNames(int32_t aIndex) = 0;
    virtual int32_t ParamCount() = 0;
    virtual QString GetParams(const QString& aName) = 0;
    // An empty value removes the line; the key stays, empty, in the files.
    virtual void SetParams(const QString& aName, const QString& aValue) = 0;
    // Several values as one change (what a restore point hands over): all
    // are checked first (EClientRecordError, nothing changed); then those
    // that differ from what the client holds are stored with one write of
    // the INI file and one transaction of the index, and nothing is written
    // when none differs. Later values of a name win over earlier ones.
    virtual void SetParamValues(const std::vector<RNameValue>& aValues) = 0;
    // Changes whenever the parameters may have changed: a restore point
    // that handed its values over tells by it whether the client still
    // holds them.
    virtual uint64_t ParamsVersion() = 0;
};

class IVisits : public virtual IList<IVisit> {
public:
    virtual std::shared_ptr<IClient> OwnerClient() = 0;
    virtual IVisitPtr NewVisit() = 0;
};

class IVisit {
public:
    virtual ~IVisit() = default;

    virtual std::shared_ptr<IVisits> Owner() = 0;
    virtual bool IsLast() = 0;
    // Writes "visit.ini", making the folder when missing.
    virtual void Save() = 0;
    virtual std::shared_ptr<IDataFiles> DataFiles() = 0;
    virtual bool HasDataFiles() = 0;
    virtual std::shared_ptr<IRestorePoints> RestorePoints() = 0;
    virtual bool HasRestorePoints() = 0;
    virtual bool CanRestore() = 0;
    virtual TDateTime ADate() = 0;
    virtual QString FolderName() = 0;
    virtual void SetFolderName(const QString& aValue) = 0;
    virtual QString Folder() = 0;
    virtual TDateTime ADateTime() = 0;
    virtual void SetADateTime(TDateTime aValue) = 0;
    virtual QString SerialNumber() = 0;
    virtual void SetSerialNumber(const QString& aValue) = 0;
    // The visit's own file ("visit.ini") when it could not be read: the
    // visit is listed all the same, dated by its folder's name.
    virtual std::vector<TDamagedFile> DamagedFiles() = 0;
    // Both lists are made anew from the folder; files that cannot be read
    // are logged and kept in the list's DamagedFiles instead. Temporary
    // files of saves that never completed are removed first. A data file
    // is read for its fields only; a recording a crash left is folded back
    // away from the main thread and reaches the list when that is done
    // (clients/recordingfolds.h).
    virtual void FillRestorePoints(bool aSelectLastRestorePoint) = 0;
    virtual void FillDataFiles() = 0;
    virtual void SelectLastRestorePoint() = 0;
    // A new point in the list with a free file name; nothing is written.
    virtual IRestorePointPtr CreateRestorePointFile() = 0;
    virtual IRestorePointPtr SelectedRestorePoint() = 0;
    virtual void SetSelectedRestorePoint(const IRestorePointPtr& aValue) = 0;
    virtual IDataFilePtr SelectedDataFile() = 0;
    virtual void SetSelectedDataFile(const IDataFilePtr& aValue) = 0;
};

class IRestorePoints : public virtual IList<IRestorePoint> {
public:
    virtual std::shared_ptr<IVisit> OwnerVisit() = 0;
    virtual IRestorePointPtr NewRestorePoint() = 0;
    virtual IRestorePointPtr Last() = 0;
    virtual IRestorePointPtr FindByName(const QString& aName) = 0;
    // The ".rep" files of the visit's folder that the last fill could not read.
    virtual std::vector<TDamagedFile> DamagedFiles() = 0;
};

class IRestorePoint {
public:
    virtual ~IRestorePoint() = default;

    virtual std::shared_ptr<IRestorePoints> Owner() = 0;
    virtual TDateTime ModifiedDateTime() = 0;
    virtual void SetModifiedDateTime(TDateTime aValue) = 0;
    virtual QString FirmwareID() = 0;
    virtual void SetFirmwareID(const QString& aValue) = 0;
    virtual QString sFileName() = 0;
    // A folder part becomes the point's folder; the file is read when it exists.
    virtual void SetsFileName(const QString& aValue) = 0;
    virtual QString FullFileName() = 0;
    virtual QString Name() = 0;
    virtual void SetName(const QString& aValue) = 0;
    // A new name inside the file (saved); the file keeps its file name.
    virtual void Rename(const QString& aNewName) = 0;
    virtual bool IsLast() = 0;
    virtual QString SerialNumber() = 0;
    virtual void SetSerialNumber(const QString& aValue) = 0;
    // Values decoded; set on the newest point of the newest visit, a value
    // goes to the client too (a client's file that cannot be written is
    // said on its own, clientnotices.h; the point keeps the value). Names
    // and values follow the client's rules (EClientRecordError otherwise,
    // nothing changed).
    virtual QString GetParams(const QString& aName) = 0;
    virtual void SetParams(const QString& aName, const QString& aValue) = 0;
    // The values set in order as SetParams would (all checked first,
    // nothing changed on a refusal); the newest point hands them to the
    // client as one change (IClient::SetParamValues).
    virtual void SetParamValues(const std::vector<RNameValue>& aValues) = 0;
    virtual int32_t ParamCount() = 0;
    virtual QString GetParamNames(int32_t aIndex) = 0;
    virtual QString GetParamByIndex(int32_t aIndex) = 0;
    virtual void SetParamByIndex(int32_t aIndex, const QString& aValue) = 0;
    virtual uint8_t Channels() = 0;
    virtual void SetChannels(uint8_t aValue) = 0;
    // Lines name=value; a line with a line break or characters CP1251 lacks
    // is refused (EClientRecordError) by the setter and by Save.
    virtual QStringList& SysVars() = 0;
    virtual void SetSysVars(const QStringList& aValue) = 0;
    // Reads the file when it exists; EReadError "Файл повреждён: <path>..."
    // for a damaged one, the point unchanged.
    virtual void Load() = 0;
    virtual void Save() = 0;
    virtual std::shared_ptr<IStorageStream> Storage() = 0;
    virtual std::shared_ptr<IClient> OwnerClient() = 0;
};

class IDataFiles : public virtual IList<IDataFile> {
public:
    // A new file in the list under the first free name; nothing is written.
    virtual IDataFilePtr NewDataFile() = 0;
    virtual QString Folder() = 0;
    virtual void SetFolder(const QString& aValue) = 0;
    // The list made anew from the folder's "*.d" files; those that cannot
    // be read are logged and kept in DamagedFiles instead.
    virtual void ScanFolder() = 0;
    virtual std::shared_ptr<IVisit> OwnerVisit() = 0;
    // The ".d" files of the folder that the last scan could not read.
    virtual std::vector<TDamagedFile> DamagedFiles() = 0;
};

class IDataFile {
public:
    virtual ~IDataFile() = default;

    virtual std::shared_ptr<IDataFiles> Owner() = 0;
    // Setters that save do so only outside an update bracket; EndUpdate(true)
    // saves once the bracket is closed.
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate(bool aDataChanged) = 0;
    virtual QString sFileName() = 0;
    virtual void SetsFileName(const QString& aValue) = 0;
    virtual QString FullFileName() = 0;
    virtual QString ShortName() = 0;
    virtual QString FirmwareID() = 0;
    virtual void SetFirmwareID(const QString& aValue) = 0;
    virtual QString Caption() = 0;
    virtual void SetCaption(const QString& aValue) = 0;
    virtual QString Note() = 0;
    virtual void SetNote(const QString& aValue) = 0;
    virtual TDateTime ModifiedDateTime() = 0;
    // A line with a line break is refused (EClientRecordError) by the setter
    // and by Save.
    virtual QStringList& SysVars() = 0;
    virtual void SetSysVars(const QStringList& aValue) = 0;
    virtual QString SerialNumber() = 0;
    virtual int32_t TimeMilliSeconds() = 0;
    virtual void SetTimeMilliSeconds(int32_t aValue) = 0;
    virtual int32_t TotalCount() = 0;
    virtual void SetTotalCount(int32_t aValue) = 0;
    // Reads the file; "Файл не найден: <path>" when it is missing,
    // EReadError "Файл повреждён: <path>..." when it is damaged.
    virtual void LoadFromFile(const QString& aFileName) = 0;
    virtual void Save() = 0;
    virtual std::shared_ptr<IStorageStream> Storage() = 0;
    virtual std::shared_ptr<IClient> OwnerClient() = 0;
    // The identity of the recording the file holds (its stream
    // "recording"): a new file gets a new one, an older file may have none.
    // The recording's journal carries it, so that only its own journal is
    // ever folded into the file.
    virtual TBytes RecordingID() = 0;
};

} // namespace dunel
