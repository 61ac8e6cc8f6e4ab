#include "clients/visits.h"

#include "clients/clientfiles.h"
#include "clients/clientnotices.h"
#include "clients/datafiles.h"
#include "clients/recordingfolds.h"
#include "clients/restorepoints.h"
#include "foundation/format.h"
#include "foundation/inifile.h"
#include "foundation/isodatetime.h"
#include "foundation/logger.h"
#include "foundation/strings.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace dunel {

TVisits::TVisits(std::weak_ptr<IClient> aOwnerClient)
    : TInterfacedList<IVisit>(dupAccept), fOwnerClient(std::move(aOwnerClient)) {}

IVisitPtr TVisits::NewVisit() {
    auto visit = std::make_shared<TVisit>(WeakSelfAs<IVisits>());
    Add(visit);
    return visit;
}

TVisit::TVisit(std::weak_ptr<IVisits> aOwner) : fOwner(std::move(aOwner)), fADateTime(Now()) {
    if (auto client = OwnerClient()) fSerialNumber = client->SerialNumber();
}

TVisit::~TVisit() {
    if (fFoldsListener != 0) TRecordingFolds::Instance().Unlisten(fFoldsListener);
}

std::shared_ptr<IClient> TVisit::OwnerClient() {
    auto owner = Owner();
    return owner ? owner->OwnerClient() : nullptr;
}

bool TVisit::IsLast() {
    auto owner = Owner();
    return owner && owner->Count() > 0 && owner->GetItems(owner->Count() - 1).get() == this;
}

QString TVisit::Folder() {
    auto client = OwnerClient();
    return client ? client->Folder() + NormalizeDirPath(fFolderName) : QString();
}

void TVisit::SetFolderName(const QString& aValue) {
    fFolderName = aValue;
    if (!Folder().isEmpty()) Load();
}

namespace {

// A visit's file holds a few lines: a longer one is no file of ours, and is
// not read on the main thread.
constexpr int64_t kMaxVisitIniBytes = 64 << 10;

// "visit.ini" as outside input (ReadClientFileBytes); empty when missing.
TIniFile ReadVisitIni(const QString& aFileName) {
    bool missing = false;
    const TBytes bytes = ReadClientFileBytes(aFileName, kMaxVisitIniBytes, &missing);
    TIniFile ini;
    if (!missing) ini.SetText(DecodeText(bytes, kAnsiEncoding));
    return ini;
}

} // namespace

void TVisit::Load() { LoadMeta(Folder() + kVisitIniName); }

std::vector<TDamagedFile> TVisit::DamagedFiles() {
    if (fDamaged) return {*fDamaged};
    return {};
}

void TVisit::LoadMeta(const QString& aFileName) {
    fDamaged.reset();
    // A new file is put in place before its sync: a power cut then may
    // leave it empty, which is as if it never reached the disk.
    struct stat st {};
    fMissing = !PathEntryExists(aFileName) ||
               (PendingCommitFile(aFileName).isEmpty() && ::lstat(QFile::encodeName(aFileName).constData(), &st) == 0 &&
                S_ISREG(st.st_mode) && st.st_size == 0);
    // Without its file (it never reached the disk), or with one that cannot
    // be read, the folder still holds the visit's files: it is listed,
    // dated by the folder's name; what is wrong is said.
    const auto byFolder = [&] {
        TDateTime date = 0;
        fADateTime = VisitFolderDate(fFolderName, date) ? date : 0;
        if (auto client = OwnerClient()) fSerialNumber = client->SerialNumber();
    };
    if (fMissing) {
        byFolder();
        return;
    }
    TIniFile ini;
    try {
        ini = ReadVisitIni(aFileName);
    } catch (const std::exception& e) {
        fDamaged = NoteDamagedFile(aFileName, e, {QStringLiteral("TVisit"), QStringLiteral("LoadMeta")});
        byFolder();
        return;
    }
    fADateTime = Iso8601ToDateTimeDef(ini.ReadString(QStringLiteral("visit"), QStringLiteral("timestamp")), 0);
    fSerialNumber = ini.ReadString(QStringLiteral("visit"), QStringLiteral("SerialNumber"));
    if (fSerialNumber.isEmpty()) fSerialNumber = ini.ReadString(QStringLiteral("client"), QStringLiteral("SerialNumber"));
    if (fSerialNumber.isEmpty())
        if (auto client = OwnerClient()) fSerialNumber = client->SerialNumber();
}

void TVisit::Save() {
    auto client = OwnerClient();
    const QString folder = Folder();
    if (!client || folder.isEmpty()) return;
    ForceDirectories(folder);
    const QString fileName = folder + kVisitIniName;
    TIniFile ini;
    QString unread;
    try {
        ini = ReadVisitIni(fileName);
    } catch (const std::exception& e) {
        unread = ExceptionMessage(e);
    }
    ini.WriteString(QStringLiteral("visit"), QStringLiteral("timestamp"), DateTimeToIso8601(fADateTime, false));
    ini.WriteString(QStringLiteral("client"), QStringLiteral("ClientID"), client->ClientID());
    ini.WriteString(QStringLiteral("client"), QStringLiteral("SerialNumber"), client->SerialNumber());
    // The new file whole first (a full disk stops here, with nothing
    // changed); only then is a file that could not be read kept aside, never
    // written over.
    TAtomicFileStream file(fileName, TCommitPlace::cpAwayFromTheMainThread);
    file.WriteBytes(EncodeText(JoinLines(ini.Lines()), kAnsiEncoding));
    if (!unread.isEmpty()) {
        int error = 0;
        const QString aside = KeepFileCopyAside(fileName, &error);
        if (aside.isEmpty())
            throw EFCreateError(Format(QStringLiteral("Не удалось создать файл \"%s\". %s"), {fileName, unread}));
        GetLogger()->Warn(QStringLiteral("Файл \"%s\" не прочитан (%s) и сохранён как \"%s\""), {fileName, unread, aside},
                          {QStringLiteral("TVisit"), QStringLiteral("Save")});
    }
    file.Commit();
    fDamaged.reset();
    fMissing = false;
}

void TVisit::SetADateTime(TDateTime aValue) {
    fADateTime = aValue;
    Save();
}

void TVisit::SetSerialNumber(const QString& aValue) {
    if (aValue == fSerialNumber) return;
    fSerialNumber = aValue;
    Save();
}

std::shared_ptr<IRestorePoints> TVisit::RestorePoints() {
    if (!fRestorePoints) {
        fRestorePoints = std::make_shared<TRestorePoints>(WeakSelfAs<IVisit>());
        FillRestorePoints(false);
    }
    return fRestorePoints;
}

bool TVisit::HasRestorePoints() { return fRestorePoints && fRestorePoints->Count() > 0; }

void TVisit::FillRestorePoints(bool aSelectLastRestorePoint) {
    if (!fRestorePoints) fRestorePoints = std::make_shared<TRestorePoints>(WeakSelfAs<IVisit>());
    fRestorePoints->ClearAll();
    RemoveStaleTempFiles(Folder());
    for (const QString& name : ListFolder(Folder(), false, QStringLiteral("rep"))) {
        // Read before it is listed, so a damaged file leaves no empty point behind.
        auto point = std::make_shared<TRestorePoint>(std::weak_ptr<IRestorePoints>(fRestorePoints));
        try {
            point->SetsFileName(name);
        } catch (const std::exception& e) {
            fRestorePoints->AddDamaged(NoteDamagedFile(point->FullFileName(), e, {QStringLiteral("TVisit"), QStringLiteral("FillRestorePoints")}));
            continue;
        }
        fRestorePoints->Add(point);
        GetLogger()->Info(QStringLiteral("Точка восстановления: %s"), {point->FullFileName()}, {});
    }
    if (aSelectLastRestorePoint) SelectLastRestorePoint();
}

std::shared_ptr<IDataFiles> TVisit::DataFiles() {
    if (!fDataFiles) {
        fDataFiles = std::make_shared<TDataFiles>(WeakSelfAs<IVisit>());
        FillDataFiles();
    }
    return fDataFiles;
}

bool TVisit::HasDataFiles() { return fDataFiles && fDataFiles->Count() > 0; }

void TVisit::FillDataFiles() {
    if (!fDataFiles) fDataFiles = std::make_shared<TDataFiles>(WeakSelfAs<IVisit>());
    fDataFiles->ScanFolder();
    TRecordingFolds& folds = TRecordingFolds::Instance();
    if (fFoldsListener == 0)
        fFoldsListener = folds.Listen([weak = WeakSelfAs<TVisit>()](const TFoldEvent& aEvent) {
            if (const auto visit = weak.lock()) visit->Folded(aEvent);
        }, true);
    // A journal refused already is listed with the files that could not be
    // read, and so is one kept aside, with how it comes back.
    const auto files = std::dynamic_pointer_cast<TDataFiles>(fDataFiles);
    for (const TRecordingNote& note : folds.Refused(Folder()))
        if (files) files->AddDamaged({note.JournalFileName, note.Text});
    ListKeptJournals();
    // A recording that a crash or a power cut ended is made whole away from
    // the main thread; the technician is told what came back and what did not.
    folds.Fold(Folder());
}

void TVisit::Folded(const TFoldEvent& aEvent) {
    const auto files = std::dynamic_pointer_cast<TDataFiles>(fDataFiles);
    if (!files || aEvent.Folder != NormalizeDirPath(Folder())) return;
    for (const TRecordingNote& note : aEvent.Notes) {
        if (note.Kind == TRecordingNote::TKind::rnRefused) {
            files->RemoveDamaged(note.JournalFileName);
            // One kept aside is listed as such (below).
            if (note.KeptAs.isEmpty()) files->AddDamaged({note.JournalFileName, note.Text});
        } else if (IsDataFileName(QFileInfo(note.DataFileName).fileName()) && QFileInfo(note.DataFileName).path() + u'/' == aEvent.Folder &&
                   PathEntryExists(note.DataFileName)) {
            // A recording that is not there (nothing of it recovered) is no
            // file of the list.
            RefreshDataFile(note.DataFileName);
        }
    }
    for (const QString& journal : aEvent.SetAside) files->RemoveDamaged(journal);
    if (aEvent.Ended || !aEvent.SetAside.isEmpty()) ListKeptJournals();
}

void TVisit::ListKeptJournals() {
    const auto files = std::dynamic_pointer_cast<TDataFiles>(fDataFiles);
    if (!files) return;
    for (const TDamagedFile& listed : files->DamagedFiles())
        if (!KeptJournalName(QFileInfo(listed.FileName).fileName()).isEmpty()) files->RemoveDamaged(listed.FileName);
    const QString folder = Folder();
    for (const QString& name : ListFolderEntries(folder, QString()))
        if (!KeptJournalName(name).isEmpty()) files->AddDamaged({folder + name, KeptJournalText(folder + name)});
}

void TVisit::RefreshDataFile(const QString& aFileName) {
    const auto files = std::dynamic_pointer_cast<TDataFiles>(fDataFiles);
    const QString name = QFileInfo(aFileName).fileName();
    // The file keeps its object: a recording or a screen may hold it.
    IDataFilePtr file;
    int at = files->Count();
    for (int i = 0; i < files->Count(); ++i) {
        const IDataFilePtr listed = files->GetItems(i);
        if (listed->sFileName() == name) file = listed;
        if (!file && at == files->Count() && QString::compare(listed->sFileName(), name, Qt::CaseInsensitive) > 0) at = i;
    }
    const bool isNew = !file;
    if (isNew) file = std::make_shared<TDataFile>(std::weak_ptr<IDataFiles>(files), Folder());
    files->RemoveDamaged(aFileName);
    try {
        file->LoadFromFile(aFileName);
    } catch (const std::exception& e) {
        if (!isNew) files->Remove(file);
        files->AddDamaged(NoteDamagedFile(aFileName, e, {QStringLiteral("TVisit"), QStringLiteral("FillDataFiles")}));
        return;
    }
    if (isNew) files->Insert(at, file);
}

void TVisit::SelectLastRestorePoint() {
    if (!HasRestorePoints()) {
        fSelectedRestorePoint.reset();
        return;
    }
    IRestorePointPtr point = fRestorePoints->Last();
    fSelectedRestorePoint = point;
    // The client's record takes the values of its newest restore point, as
    // one change; a client that holds them already (they were handed over,
    // and neither has changed since: a session writes its points again and
    // again) takes nothing.
    auto client = OwnerClient();
    if (!client) return;
    const auto own = std::dynamic_pointer_cast<TRestorePoint>(point);
    if (own && own->ClientHoldsValues()) return;
    std::vector<RNameValue> values;
    // A name is read as GetParams reads it: its first line's value.
    QHash<QString, QString> firstValues;
    for (int32_t i = 0; i < point->ParamCount(); ++i) {
        const QString name = point->GetParamNames(i);
        const QString key = AnsiSameTextKey(name);
        const auto seen = firstValues.constFind(key);
        const QString value = seen != firstValues.cend() ? *seen : firstValues.insert(key, point->GetParamByIndex(i)).value();
        // A point written elsewhere may hold a name the client cannot store:
        // it is passed over, the others still go.
        if (const QString problem = ParamProblem(name, value); !problem.isEmpty()) {
            GetLogger()->Error(QStringLiteral("%s"), {problem}, {QStringLiteral("TVisit"), QStringLiteral("SelectLastRestorePoint")});
            continue;
        }
        values.emplace_back(name, value);
    }
    // A client's file that cannot be written costs the visit nothing.
    const bool done = UpdateClientRecord(client, [&] { client->SetParamValues(values); });
    if (own) own->HandedOver(done);
}

IRestorePointPtr TVisit::CreateRestorePointFile() {
    const int start = HasRestorePoints() ? RestorePointNumber(fRestorePoints->Last()->sFileName()) + 1 : 0;
    std::shared_ptr<IRestorePoints> points = RestorePoints();
    const QString name = FreeRestorePointName(Folder(), start);
    IRestorePointPtr point = points->NewRestorePoint();
    point->SetsFileName(name); // nothing to read yet
    return point;
}

} // namespace dunel
