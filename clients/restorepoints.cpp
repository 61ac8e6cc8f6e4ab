/*
 * Reads and writes restore point files and keeps a point's parameters in step with its client.
 * Giving a point its file name loads it at once; setters leave the file alone until Save, which
 * renews the "props" stream in the point's container and writes the container whole. A parameter
 * change goes into the point's lines through a name index and then, for the last point of the last
 * visit, to the client. The client's version number, noted after a handover, tells later whether
 * it still holds all the point's values.
 */
#include "clients/restorepoints.h"

#include "clients/clientfiles.h"
#include "clients/clientnotices.h"
#include "foundation/format.h"
#include "foundation/inifile.h"
#include "foundation/streamutils.h"
#include "foundation/tokenizer.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>

namespace dunel {

namespace {

// Lines as a 4-byte signed length and CP1251 bytes.
QStringList ReadAnsiLines(TStream& aStream) {
    const int32_t size = ReadLE<int32_t>(aStream);
    // Checked before the read, so a damaged length can neither be negative nor ask for more than
    // the stream holds.
    if (size < 0 || size > aStream.Remaining()) RaiseStreamReadError();
    return SplitLines(DecodeText(aStream.ReadBytes(size), kAnsiEncoding));
}

void WriteAnsiLines(TStream& aStream, const QStringList& aLines) {
    // The length field counts encoded bytes, so the text is encoded first.
    const TBytes bytes = EncodeText(JoinLines(aLines), kAnsiEncoding);
    WriteLE<int32_t>(aStream, static_cast<int32_t>(bytes.size()));
    aStream.WriteBytes(bytes);
}

} // namespace

void ReadRestorePointProps(TStream& aStream, TRestorePointProps& aProps) {
    TRestorePointProps props = aProps; // whole or not at all
    const uint64_t bits = ReadLE<uint64_t>(aStream);
    // The double is stored as the 64-bit integer with the same bits, which fixes its byte order in
    // the file; memcpy moves the bits without converting the value.
    std::memcpy(&props.ModifiedDateTime, &bits, sizeof bits);
    props.FirmwareID = ReadStr8(aStream);
    props.SerialNumber = ReadStr8(aStream);
    if (aStream.Remaining() > 0) props.Channels = ReadLE<uint8_t>(aStream);
    if (aStream.Remaining() > 0) props.Params = ReadAnsiLines(aStream);
    if (aStream.Remaining() > 0) props.SysVars = ReadAnsiLines(aStream);
    if (aStream.Remaining() > 0) props.Name = ReadStr16(aStream);
    aProps = std::move(props);
}

void WriteRestorePointProps(TStream& aStream, const TRestorePointProps& aProps) {
    CheckLines(QStringLiteral("Строка параметров"), aProps.Params, true);
    // SysVars() hands out a reference, so lines may have changed without passing the check in
    // SetSysVars.
    CheckSysVarLines(aProps.SysVars, true);
    TMemoryStream out; // whole or not at all
    uint64_t bits;
    std::memcpy(&bits, &aProps.ModifiedDateTime, sizeof bits);
    WriteLE<uint64_t>(out, bits);
    WriteStr8(out, aProps.FirmwareID);
    WriteStr8(out, aProps.SerialNumber);
    WriteLE<uint8_t>(out, aProps.Channels);
    WriteAnsiLines(out, aProps.Params);
    WriteAnsiLines(out, aProps.SysVars);
    WriteStr16(out, aProps.Name);
    out.SaveToStream(aStream);
}

std::vector<TNamedData> ReadRestoreSensors(TStream& aStream) {
    return ReadNamedRecords(aStream, [](TStream& aS) { return ReadBytes16(aS); });
}

void WriteRestoreSensors(TStream& aStream, const std::vector<TNamedData>& aSensors) {
    TMemoryStream out; // whole or not at all: a block may be too long for its length field
    for (const TNamedData& record : aSensors) {
        WriteStr8(out, record.Name);
        WriteBytes16(out, record.Data);
    }
    out.SaveToStream(aStream);
}

int RestorePointNumber(const QString& aFileName) {
    bool ok = false;
    // Base 10 keeps leading zeros from meaning octal: "000010.rep" gives 10, not 8.
    const int number = FileNameWithoutExtension(aFileName).toInt(&ok, 10);
    return ok ? number : -1;
}

QString FreeRestorePointName(const QString& aFolder, int aStart) {
    const QString folder = NormalizeDirPath(aFolder);
    // A negative start counts as 0, and one above 999999 goes straight to the exception. With
    // 000003.rep and 000004.rep present, a start of 3 gives 000005.rep. The name is not reserved:
    // asked again before a file is made, it comes back the same.
    for (int k = std::max(aStart, 0); k <= 999999; ++k) {
        const QString name = Format(QStringLiteral("%.6d.rep"), {k});
        if (!PathEntryExists(folder + name)) return name;
    }
    throw Exception(Format(QStringLiteral("Нет свободного имени для точки восстановления в каталоге \"%s\"!"), {folder}));
}

// --- list ---

TRestorePoints::TRestorePoints(std::weak_ptr<IVisit> aOwnerVisit)
    : TInterfacedList<IRestorePoint>(dupAccept), fOwnerVisit(std::move(aOwnerVisit)) {}

IRestorePointPtr TRestorePoints::NewRestorePoint() {
    // The point refers to its list weakly, so the two do not keep each other alive.
    auto point = std::make_shared<TRestorePoint>(WeakSelfAs<IRestorePoints>());
    Add(point);
    return point;
}

void TRestorePoints::ClearAll() {
    Clear();
    fDamagedFiles.clear();
}

IRestorePointPtr TRestorePoints::Last() { return Count() > 0 ? GetItems(Count() - 1) : nullptr; }

// Compares the name as shown, so a point without a name of its own is found by its file name:
// "000007" for 000007.rep.
IRestorePointPtr TRestorePoints::FindByName(const QString& aName) {
    return FindItemBy([&](const IRestorePointPtr& aP) { return aP->Name() == aName; });
}

// --- point ---

TRestorePoint::TRestorePoint(std::weak_ptr<IRestorePoints> aOwner, const QString& aFolder)
    : fOwner(std::move(aOwner)), fFolder(aFolder), fStorage(std::make_shared<TStorageStream>()) {}

// A path sets folder and name, a bare name keeps the folder: "D:\v\000001.rep" gives "D:/v/" and
// "000001.rep".
void TRestorePoint::SetsFileName(const QString& aValue) {
    QString value = aValue;
    value.replace(u'\\', u'/');
    const int slash = value.lastIndexOf(u'/');
    if (slash >= 0) fFolder = value.left(slash + 1);
    fFileName = value.mid(slash + 1);
    Load();
}

// Worked out at each call: while the owning visit exists its folder wins over fFolder, which
// serves free-standing points. The visit's folder is joined as it is, so it has to end with a
// separator.
QString TRestorePoint::FullFileName() {
    if (auto owner = Owner())
        if (auto visit = owner->OwnerVisit()) return visit->Folder() + fFileName;
    return NormalizeDirPath(fFolder) + fFileName;
}

QString TRestorePoint::Name() { return fProps.Name.isEmpty() ? FileNameWithoutExtension(fFileName) : fProps.Name; }

void TRestorePoint::Rename(const QString& aNewName) {
    const QString old = fProps.Name;
    fProps.Name = aNewName;
    try {
        // Writes the whole point, so other changes not yet saved reach the file along with the
        // name.
        Save();
    } catch (...) {
        fProps.Name = old; // a name the file cannot hold changes nothing
        throw;
    }
}

void TRestorePoint::SetSysVars(const QStringList& aValue) {
    CheckSysVarLines(aValue, true);
    fProps.SysVars = aValue;
}

// Compares the object itself, not its name or file; a free-standing point is never last.
bool TRestorePoint::IsLast() {
    auto owner = Owner();
    return owner && owner->Count() > 0 && owner->GetItems(owner->Count() - 1).get() == this;
}

std::shared_ptr<IClient> TRestorePoint::OwnerClient() {
    auto owner = Owner();
    auto visit = owner ? owner->OwnerVisit() : nullptr;
    auto visits = visit ? visit->Owner() : nullptr;
    return visits ? visits->OwnerClient() : nullptr;
}

// Only the newest point feeds the client, so editing an older one does not put old values over
// newer ones.
bool TRestorePoint::FeedsClient() {
    auto owner = Owner();
    auto visit = owner ? owner->OwnerVisit() : nullptr;
    return visit && visit->IsLast() && IsLast();
}

QString TRestorePoint::GetParams(const QString& aName) { return PercentDecode(ValueOfName(fProps.Params, aName)); }

// The index is a second copy of fProps.Params. Whoever changes the lines must go through it and
// copy them back, as the setters do, or reset it, as Load does; otherwise the next change would
// bring the old lines back.
TNamedLines& TRestorePoint::NamedParams() {
    if (!fNamed) fNamed.emplace(fProps.Params);
    return *fNamed;
}

bool TRestorePoint::ClientHoldsValues() {
    const auto client = OwnerClient();
    return client && fHandedAt != 0 && fHandedAt == client->ParamsVersion();
}

// Call it after the client has taken the values, since it notes the version the client has at that
// moment. If that is 12 and a later change makes it 13, ClientHoldsValues answers false.
void TRestorePoint::HandedOver(bool aDone) {
    const auto client = OwnerClient();
    fHandedAt = aDone && client ? client->ParamsVersion() : 0;
}

void TRestorePoint::HandChangeOver(const std::function<void(IClient& aClient)>& aUpdate, bool aHeld) {
    // Cleared first, so every way out but full success leaves the point marked as not handed over.
    // With aHeld false it stays 0 even after a successful update: the client got the changed
    // values, but may still lack others.
    fHandedAt = 0;
    if (!FeedsClient()) return;
    const auto client = OwnerClient();
    // The point keeps its values whatever becomes of the client's file.
    if (client && UpdateClientRecord(client, [&] { aUpdate(*client); }) && aHeld) HandedOver(true);
}

void TRestorePoint::SetParams(const QString& aName, const QString& aValue) {
    if (aName.isEmpty()) return;
    // The client's rule: the newest point's values go to the client's INI file.
    CheckParam(aName, aValue);
    // Asked before the change, because the handover below clears fHandedAt and the client's
    // version may move. A point without parameters counts as held, having nothing the client could
    // lack.
    const bool held = fProps.Params.isEmpty() || ClientHoldsValues();
    NamedParams().Set(aName, PercentEncode(aValue));
    // Copied back because the getters and Save read fProps.Params, not the index.
    fProps.Params = fNamed->Lines();
    HandChangeOver([&](IClient& aClient) { aClient.SetParams(aName, aValue); }, held);
}

void TRestorePoint::SetParamValues(const std::vector<RNameValue>& aValues) {
    // Every named value is checked before the first is set, so one bad value leaves point and
    // client as they were. The client then gets the whole set in one update.
    for (const RNameValue& value : aValues)
        if (!value.Name.isEmpty()) CheckParam(value.Name, value.Value);
    // A new point holds only what it is given.
    const bool held = fProps.Params.isEmpty() || ClientHoldsValues();
    TNamedLines& params = NamedParams();
    for (const RNameValue& value : aValues)
        if (!value.Name.isEmpty()) params.Set(value.Name, PercentEncode(value.Value));
    fProps.Params = params.Lines();
    HandChangeOver([&](IClient& aClient) { aClient.SetParamValues(aValues); }, held);
}

QString TRestorePoint::GetParamNames(int32_t aIndex) { return LineName(LineAt(fProps.Params, aIndex)); }

QString TRestorePoint::GetParamByIndex(int32_t aIndex) { return PercentDecode(LineValue(LineAt(fProps.Params, aIndex))); }

void TRestorePoint::SetParamByIndex(int32_t aIndex, const QString& aValue) {
    // Goes by the name found at the index, so the check, the encoding and the handover of
    // SetParams apply here too.
    SetParams(GetParamNames(aIndex), aValue);
}

// A file not there leaves the point as it is, which suits a new one. The container is kept in a
// local until its "props" have been read, so a damaged file changes neither the properties nor
// fStorage. The index and the handover mark belong to the old lines and are dropped last.
void TRestorePoint::Load() {
    const QString fileName = FullFileName();
    // A FIFO or a device in its place is refused, not taken for a file not there.
    if (!PathEntryExists(fileName)) return;
    std::shared_ptr<IStorageStream> storage = LoadStorageFile(fileName, kMaxRestorePointBytes);
    ReadStorageStream(*storage, QStringLiteral("props"), fileName,
                      [&](TStream& aStream) { ReadRestorePointProps(aStream, fProps); });
    fStorage = std::move(storage);
    fNamed.reset();
    fHandedAt = 0;
}

void TRestorePoint::Save() {
    auto props = std::make_unique<TMemoryStream>();
    // Raises on text the format cannot hold while the container still has its former "props".
    WriteRestorePointProps(*props, fProps);
    fStorage->SetStream(QStringLiteral("props"), props.release(), true);
    // A point no listing could read is not written: the file keeps what it
    // held, and the caller hears why.
    if (const int64_t size = fStorage->ImageSize(); size > kMaxRestorePointBytes)
        throw EClientRecordError(Format(QStringLiteral("Точка восстановления \"%s\" не записана: в ней было бы %d байт, а в точке "
                                                       "восстановления может быть не больше %d байт."),
                                        {FullFileName(), size, kMaxRestorePointBytes}));
    // The session writes its points on the main thread: the disk's sync is
    // left to the committing thread.
    SaveStorageFile(*fStorage, FullFileName(), TCommitPlace::cpAwayFromTheMainThread);
}

} // namespace dunel
