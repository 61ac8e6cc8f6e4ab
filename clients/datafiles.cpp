/*
 * Reads and writes the storage files that hold one recording each, and keeps the list of those in
 * a folder. The list finds free names for new files and rebuilds itself from the disk, setting
 * unreadable files apart. A file loads its small fields at first and leaves the large streams on
 * the disk until Storage() asks for them. The flag fWhole and the path fOnDisk carry that state
 * between loading, Storage(), KeepStreamsOnDisk and Save, so a change to one of these must keep
 * the others in step.
 */
#include "clients/datafiles.h"

#include "clients/clientfiles.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/inifile.h"
#include "foundation/streamutils.h"
#include "orn/model/sysvars.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>

namespace dunel {

// The fields have no tags, so the order and widths here must match WriteDataFileProps exactly. A
// read that raises midway leaves aProps as it was.
void ReadDataFileProps(TStream& aStream, TDataFileProps& aProps) {
    TDataFileProps props; // whole or not at all
    props.FirmwareID = ReadStr16(aStream);
    props.Caption = ReadStr16(aStream);
    props.Note = ReadStr16(aStream);
    props.SysVars = SplitLines(ReadStr16(aStream));
    props.TimeMilliSeconds = ReadLE<int32_t>(aStream);
    props.TotalCount = ReadLE<int32_t>(aStream);
    aProps = std::move(props);
}

// The lines are checked before any encoding, and aStream receives the finished block in one go, so
// a refused field leaves it untouched.
void WriteDataFileProps(TStream& aStream, const TDataFileProps& aProps) {
    CheckSysVarLines(aProps.SysVars, false);
    TMemoryStream out; // whole or not at all
    WriteStr16(out, aProps.FirmwareID);
    WriteStr16(out, aProps.Caption);
    WriteStr16(out, aProps.Note);
    WriteStr16(out, JoinLines(aProps.SysVars));
    WriteLE<int32_t>(out, aProps.TimeMilliSeconds);
    WriteLE<int32_t>(out, aProps.TotalCount);
    out.SaveToStream(aStream);
}

TBytes NewRecordingID() {
    TBytes id(16);
    QRandomGenerator::system()->generate(id.begin(), id.end());
    return id;
}

// An empty result means the file has no usable identity: the stream is missing, or it is longer
// than kMaxRecordingIDBytes.
TBytes ReadRecordingID(IStorageStream& aStorage) {
    TStream* stream = nullptr;
    try {
        stream = aStorage.GetStream(QString::fromLatin1(kRecordingStreamName));
    } catch (const EKeyNotFoundException&) {
        return {};
    }
    if (stream->Size() > kMaxRecordingIDBytes) return {};
    stream->SetPosition(0);
    return stream->ReadBytes(stream->Size());
}

TBytes ReadDataFileRecordingID(const QString& aFileName) {
    const std::shared_ptr<IStorageStream> storage = LoadStorageFileStreams(aFileName, {QString::fromLatin1(kRecordingStreamName)});
    return ReadRecordingID(*storage);
}

QString DataFileJournalName(const QString& aDataFileName) { return aDataFileName + QStringLiteral(".journal"); }

std::vector<TNamedData> ReadHistoryRecords(TStream& aStream) {
    return ReadNamedRecords(aStream, [](TStream& aS) {
        const int64_t size = ReadLE<int64_t>(aS);
        // The stored length is checked against what is left in the stream before anything is read
        // by it, so a damaged length raises a read error instead of asking for a huge buffer.
        if (size < 0 || size > aS.Remaining()) RaiseStreamReadError();
        return aS.ReadBytes(size);
    });
}

// Each record is its name, a 64-bit length and then the bytes, as ReadHistoryRecords expects; no
// record count is written.
void WriteHistoryRecords(TStream& aStream, const std::vector<TNamedData>& aRecords) {
    // Every name is checked before the first byte; the histories themselves
    // may be large and go straight to the stream.
    std::vector<TMemoryStream> heads(aRecords.size());
    for (size_t i = 0; i < aRecords.size(); ++i) {
        WriteStr8(heads[i], aRecords[i].Name);
        WriteLE<int64_t>(heads[i], static_cast<int64_t>(aRecords[i].Data.size()));
    }
    for (size_t i = 0; i < aRecords.size(); ++i) {
        heads[i].SaveToStream(aStream);
        aStream.WriteBytes(aRecords[i].Data);
    }
}

// --- list ---

TDataFiles::TDataFiles(std::weak_ptr<IVisit> aOwnerVisit)
    : TInterfacedList<IDataFile>(dupAccept), fOwnerVisit(std::move(aOwnerVisit)) {}

// The visit's folder wins while the visit exists; fFolder serves a list without one.
QString TDataFiles::Folder() {
    if (auto visit = OwnerVisit()) return visit->Folder();
    return fFolder;
}

// The number is hexadecimal with at least four digits: k = 26 gives "001A.d", and the last try,
// 99999, gives "1869F.d". A list without a visit puts the day in front, since its folder is not
// tied to one date.
IDataFilePtr TDataFiles::NewDataFile() {
    const QString folder = Folder();
    const QString prefix = OwnerVisit() ? QString() : FormatDateTime(QStringLiteral("yyyy-mm-dd-"), Date(), FixedFormatSettings());
    const std::vector<IDataFilePtr> files = ToArray();
    for (int k = 1; k <= 99999; ++k) {
        const QString name = prefix + Format(QStringLiteral("%.4X.d"), {k});
        const bool listed = std::any_of(files.begin(), files.end(), [&](const IDataFilePtr& aF) { return aF->sFileName() == name; });
        // A file on disk is never overwritten by a new recording, nor is one
        // whose recording has only its journal there yet.
        const QString path = NormalizeDirPath(folder) + name;
        // The list has to be asked as well as the disk, because a new file is not written here and
        // two calls in a row would otherwise get the same name.
        if (listed || (!folder.isEmpty() && (PathEntryExists(path) || PathEntryExists(DataFileJournalName(path))))) continue;
        auto file = std::make_shared<TDataFile>(WeakSelfAs<IDataFiles>(), folder);
        file->SetsFileName(name);
        Add(file);
        return file;
    }
    throw Exception(Format(QStringLiteral("Нет свободного имени для файла данных в каталоге \"%s\"!"), {folder}));
}

// The match is on the full path, spelled as ScanFolder stored it.
void TDataFiles::RemoveDamaged(const QString& aFileName) {
    std::erase_if(fDamagedFiles, [&](const TDamagedFile& aFile) { return aFile.FileName == aFileName; });
}

// Files added by NewDataFile but not yet saved drop out of the list here, as it is refilled from
// the disk alone.
void TDataFiles::ScanFolder() {
    Clear();
    fDamagedFiles.clear();
    const QString folder = NormalizeDirPath(Folder());
    RemoveStaleTempFiles(folder);
    for (const QString& name : ListFolder(folder, false, QStringLiteral("d"))) {
        auto file = std::make_shared<TDataFile>(WeakSelfAs<IDataFiles>(), Folder());
        try {
            file->LoadFromFile(folder + name);
        } catch (const std::exception& e) {
            fDamagedFiles.push_back(NoteDamagedFile(folder + name, e, {QStringLiteral("TDataFiles"), QStringLiteral("ScanFolder")}));
            continue;
        }
        Add(file);
    }
}

// --- file ---

TDataFile::TDataFile(std::weak_ptr<IDataFiles> aOwner, const QString& aFolder)
    : fOwner(std::move(aOwner)), fFolder(aFolder), fModifiedDateTime(Now()), fStorage(std::make_shared<TStorageStream>()),
      fRecordingID(NewRecordingID()) {}

void TDataFile::BeginUpdate() {
    if (fUpdateCount == 0) WaitForFileWrites(FullFileName());
    ++fUpdateCount;
}

// Only the call that closes the outermost bracket can save, and an inner aDataChanged is not
// remembered: an inner true followed by an outer false writes nothing. The outermost call must
// therefore pass true if anything changed.
void TDataFile::EndUpdate(bool aDataChanged) {
    if (fUpdateCount > 0) --fUpdateCount;
    if (aDataChanged && fUpdateCount == 0) Save();
}

// Inside a bracket the value is only stored, so the rollback below does not cover it and a failure
// to write shows up at EndUpdate.
template <typename T>
void TDataFile::SetAndSave(T& aField, const T& aValue) {
    if (fUpdateCount == 0) WaitForFileWrites(FullFileName());
    T old = aField;
    aField = aValue;
    if (fUpdateCount > 0) return;
    try {
        Save();
    } catch (...) {
        aField = std::move(old); // a value the file cannot hold changes nothing
        throw;
    }
}

// The owner's folder is asked on each call, so the path follows the list; fFolder is used once the
// owner is gone.
QString TDataFile::FullFileName() {
    auto owner = Owner();
    return NormalizeDirPath(owner ? owner->Folder() : fFolder) + fFileName;
}

QString TDataFile::ShortName() { return FileNameWithoutExtension(fFileName); }

void TDataFile::SetFirmwareID(const QString& aValue) { SetAndSave(fProps.FirmwareID, aValue); }

void TDataFile::SetCaption(const QString& aValue) { SetAndSave(fProps.Caption, aValue); }

void TDataFile::SetNote(const QString& aValue) { SetAndSave(fProps.Note, aValue); }

void TDataFile::SetSysVars(const QStringList& aValue) {
    // Checked here as well as on writing, so that a bad line is refused at once even inside an
    // update bracket, where nothing is saved yet.
    CheckSysVarLines(aValue, false);
    SetAndSave(fProps.SysVars, aValue);
}

void TDataFile::SetTimeMilliSeconds(int32_t aValue) { SetAndSave(fProps.TimeMilliSeconds, aValue); }

// The number recorded in the file itself comes first, then the owning client's; without either the
// result is empty.
QString TDataFile::SerialNumber() {
    const QString sn = ValueOfName(fProps.SysVars, kSysVarSN);
    if (!sn.isEmpty()) return sn;
    auto client = OwnerClient();
    return client ? client->SerialNumber() : QString();
}

// Each back reference may already be gone, so every step up is tested and a broken chain gives
// null.
std::shared_ptr<IClient> TDataFile::OwnerClient() {
    auto owner = Owner();
    auto visit = owner ? owner->OwnerVisit() : nullptr;
    auto visits = visit ? visit->Owner() : nullptr;
    return visits ? visits->OwnerClient() : nullptr;
}

void TDataFile::ReadModifiedDateTime(const QString& aFileName) {
    if (!FileModifiedTime(aFileName, fModifiedDateTime)) throw Exception(QStringLiteral("Файл не найден: ") + aFileName);
}

// The file name and time are taken before the content is read. If reading then raises, the fields,
// identity and storage keep their former values.
void TDataFile::LoadFromFile(const QString& aFileName) {
    ReadModifiedDateTime(aFileName);
    fFileName = QFileInfo(aFileName).fileName();
    // A list shows the fields only: the histories of a long recording stay
    // on the disk.
    std::shared_ptr<IStorageStream> storage =
        LoadStorageFileStreams(aFileName, {QStringLiteral("props"), QString::fromLatin1(kRecordingStreamName)});
    // Straight into the fields: reading saves nothing.
    ReadStorageStream(*storage, QStringLiteral("props"), aFileName,
                      [&](TStream& aStream) { ReadDataFileProps(aStream, fProps); });
    fRecordingID = ReadRecordingID(*storage);
    fStorage = std::move(storage);
    fWhole = false;
    fOnDisk = aFileName;
}

// The full file replaces the partial storage on the first call. If loading raises, fWhole stays
// false and the next call tries again.
std::shared_ptr<IStorageStream> TDataFile::Storage() {
    if (!fWhole) {
        if (PathEntryExists(fOnDisk)) fStorage = LoadStorageFile(fOnDisk);
        fWhole = true;
    }
    return fStorage;
}

// Frees the streams held in memory; the next Storage() or Save fetches them from the file. Call it
// only when that file already holds them, as unsaved streams are lost.
void TDataFile::KeepStreamsOnDisk() {
    fStorage = std::make_shared<TStorageStream>();
    fWhole = false;
    fOnDisk = FullFileName();
}

void TDataFile::Save() {
    const QString fileName = FullFileName();
    WaitForFileWrites(fileName);
    TDataFileProps props = fProps;
    props.Caption = Caption();
    TMemoryStream fields;
    // Encoded before any storage is touched, so a refused line leaves both the file and the
    // streams in memory unchanged.
    WriteDataFileProps(fields, props);
    const auto putFields = [&](IStorageStream& aStorage) {
        aStorage.SetStream(QStringLiteral("props"), new TMemoryStream(fields.Bytes()), true);
        // A file without an identity stays without one when saved again.
        if (!fRecordingID.empty())
            aStorage.SetStream(QString::fromLatin1(kRecordingStreamName), new TMemoryStream(fRecordingID), true);
    };
    // The streams left on the disk go into the new file as the disk has them.
    const std::shared_ptr<IStorageStream> storage =
        !fWhole && PathEntryExists(fOnDisk) ? LoadStorageFile(fOnDisk) : fStorage;
    putFields(*storage);
    SaveStorageFile(*storage, fileName);
    // The partial storage in memory did not go through the save, so it gets the new fields too,
    // while the large streams stay on the disk.
    if (storage != fStorage) putFields(*fStorage);
    ReadModifiedDateTime(fileName);
}

} // namespace dunel
