#pragma once
// Restore points: one "%.6d.rep" file per point in a visit's folder, a
// named-stream container whose stream "props" holds (little-endian)
//   1 ModifiedDateTime  8-byte double, days since 1899-12-30, local time
//   2 FirmwareID        1-byte length, UTF-8
//   3 SerialNumber      1-byte length, UTF-8
//   4 Channels          1 byte
//   5 Params            4-byte signed length, CP1251 lines each ended by CR LF
//   6 SysVars           the same
//   7 Name              2-byte length, UTF-8
// Files of older versions end after field 3, 4, 5 or 6. The stream
// "sensors" holds records of a sensor name (1-byte length, UTF-8) and its
// data block (2-byte length) up to its end. Other streams are kept as read.
//
// Main thread only (see clientsintf.h).

#include "clients/clientfiles.h"
#include "clients/clientsintf.h"
#include "foundation/interfaced.h"
#include "foundation/streams.h"

#include <optional>

namespace dunel {

struct TRestorePointProps {
    TDateTime ModifiedDateTime = 0;
    QString FirmwareID;
    QString SerialNumber;
    uint8_t Channels = 0;
    QStringList Params; // name=value, values percent-encoded
    QStringList SysVars;
    QString Name;
};

// Reads from the stream's position; fields 4 to 7 only while bytes remain,
// so the fields a file lacks keep their values. EReadError when the stream
// ends inside a field or a length exceeds what remains.
void ReadRestorePointProps(TStream& aStream, TRestorePointProps& aProps);
// Raises (before writing) when a text is too long for its length field or
// a line of Params or SysVars has a line break or characters CP1251 lacks.
void WriteRestorePointProps(TStream& aStream, const TRestorePointProps& aProps);

// The records of a "sensors" stream, from its position to its end.
std::vector<TNamedData> ReadRestoreSensors(TStream& aStream);
// Raises before writing when a name or a block is too long for its length
// field.
void WriteRestoreSensors(TStream& aStream, const std::vector<TNamedData>& aSensors);

// The largest point file, read whole when a visit is listed: the save
// refuses a larger one (what the program writes, it reads back), and a
// larger file is no point of ours.
inline constexpr int64_t kMaxRestorePointBytes = int64_t{16} << 20;

// The number in a point's file name ("000007.rep" gives 7); -1 when the
// name without its extension is not a decimal number.
int RestorePointNumber(const QString& aFileName);
// The first "%.6d.rep" name from aStart up to 999999 that has no entry in
// aFolder; Exception when every one is taken.
QString FreeRestorePointName(const QString& aFolder, int aStart);

class TRestorePoints : public TInterfacedList<IRestorePoint>, public IRestorePoints {
public:
    explicit TRestorePoints(std::weak_ptr<IVisit> aOwnerVisit);

    std::shared_ptr<IVisit> OwnerVisit() override { return fOwnerVisit.lock(); }
    IRestorePointPtr NewRestorePoint() override;
    IRestorePointPtr Last() override;
    IRestorePointPtr FindByName(const QString& aName) override;
    std::vector<TDamagedFile> DamagedFiles() override { return fDamagedFiles; }
    // Empties the list and the damaged files before a fill.
    void ClearAll();
    void AddDamaged(TDamagedFile aFile) { fDamagedFiles.push_back(std::move(aFile)); }

private:
    std::weak_ptr<IVisit> fOwnerVisit;
    std::vector<TDamagedFile> fDamagedFiles;
};

class TRestorePoint : public TInterfacedObject, public IRestorePoint {
public:
    // A point of the list (its folder is the visit's), or a free-standing one
    // in aFolder.
    TRestorePoint(std::weak_ptr<IRestorePoints> aOwner, const QString& aFolder = QString());

    std::shared_ptr<IRestorePoints> Owner() override { return fOwner.lock(); }
    TDateTime ModifiedDateTime() override { return fProps.ModifiedDateTime; }
    void SetModifiedDateTime(TDateTime aValue) override { fProps.ModifiedDateTime = aValue; }
    QString FirmwareID() override { return fProps.FirmwareID; }
    void SetFirmwareID(const QString& aValue) override { fProps.FirmwareID = aValue; }
    QString sFileName() override { return fFileName; }
    void SetsFileName(const QString& aValue) override;
    QString FullFileName() override;
    QString Name() override;
    void SetName(const QString& aValue) override { fProps.Name = aValue; }
    void Rename(const QString& aNewName) override;
    bool IsLast() override;
    QString SerialNumber() override { return fProps.SerialNumber; }
    void SetSerialNumber(const QString& aValue) override { fProps.SerialNumber = aValue; }
    QString GetParams(const QString& aName) override;
    void SetParams(const QString& aName, const QString& aValue) override;
    void SetParamValues(const std::vector<RNameValue>& aValues) override;
    int32_t ParamCount() override { return static_cast<int32_t>(fProps.Params.size()); }
    QString GetParamNames(int32_t aIndex) override;
    QString GetParamByIndex(int32_t aIndex) override;
    void SetParamByIndex(int32_t aIndex, const QString& aValue) override;
    uint8_t Channels() override { return fProps.Channels; }
    void SetChannels(uint8_t aValue) override { fProps.Channels = aValue; }
    QStringList& SysVars() override { return fProps.SysVars; }
    // EClientRecordError for a line with a line break or characters CP1251 lacks.
    void SetSysVars(const QStringList& aValue) override;
    void Load() override;
    void Save() override;
    std::shared_ptr<IStorageStream> Storage() override { return fStorage; }
    std::shared_ptr<IClient> OwnerClient() override;

    // Whether the owning client holds every value of this point: they were
    // handed over (HandedOver, with whether that went through), and neither
    // has changed since. Picking the visit then hands nothing over again.
    bool ClientHoldsValues();
    void HandedOver(bool aDone);

private:
    // Whether a change of this point's parameters goes to the client too.
    bool FeedsClient();
    // The parameters with their names indexed, kept from one change to the
    // next (a session sets its thousands of values on one point again and
    // again).
    TNamedLines& NamedParams();
    // The changed values handed to the client; aHeld: the client held every
    // value of the point before the change.
    void HandChangeOver(const std::function<void(IClient& aClient)>& aUpdate, bool aHeld);

    std::weak_ptr<IRestorePoints> fOwner;
    QString fFolder;
    QString fFileName;
    TRestorePointProps fProps;
    std::optional<TNamedLines> fNamed; // fProps.Params indexed; none until asked after a load
    std::shared_ptr<IStorageStream> fStorage;
    // The owning client's ParamsVersion once it held every value of the
    // point; 0 when it is not known to.
    uint64_t fHandedAt = 0;
};

} // namespace dunel
