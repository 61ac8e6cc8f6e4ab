#include "clients/client.h"

#include "clients/clientfiles.h"
#include "clients/clientnotices.h"
#include "clients/recordwrites.h"
#include "clients/sqlitedb.h"
#include "clients/visits.h"
#include "foundation/format.h"
#include "foundation/inifile.h"
#include "foundation/logger.h"
#include "foundation/streams.h"
#include "foundation/tokenizer.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cstdio>
#include <functional>
#include <fcntl.h>

namespace dunel {

namespace {

// A client's parameter rows in the index, written many at a time inside the
// caller's transaction: each statement prepared once, each name's id and
// the client's rows looked up once, so a restore point's thousands of
// values cost in step with their number.
class TParamRows {
public:
    TParamRows(TSqlConnection& aConn, int64_t aClientID)
        : fClientID(aClientID),
          fFindName(aConn.Prepare("SELECT [paramname_id] FROM [paramnames] WHERE [name] = :name")),
          fAddName(aConn.Prepare("INSERT INTO [paramnames]([paramname_id], [name]) VALUES(NULL, :name) RETURNING [paramname_id]")),
          fAddRow(aConn.Prepare("INSERT INTO [params]([param_id], [client_id], [paramname_id], [value]) "
                                "VALUES(NULL, :client_id, :paramname_id, :value) RETURNING [param_id]")),
          fUpdateRow(aConn.Prepare("UPDATE [params] SET [value] = :value WHERE [client_id] = :client_id AND [param_id] = :param_id")),
          fRowsOfClient(aConn.Prepare("SELECT [paramnames].[name], [params].[paramname_id], [params].[param_id] "
                                      "FROM [params], [paramnames] WHERE [paramnames].[paramname_id] = [params].[paramname_id] "
                                      "AND [params].[client_id] = :client_id ORDER BY [params].[param_id]")) {}

    // The value into the client's first row of the name, or a new row.
    void Write(const QString& aName, const QString& aValue) {
        LoadRows();
        const int64_t name = NameID(aName);
        if (const auto row = fRows.constFind(name); row != fRows.cend()) {
            fUpdateRow.Reset();
            fUpdateRow.BindText(":value", aValue);
            fUpdateRow.BindInt(":client_id", fClientID);
            fUpdateRow.BindInt(":param_id", *row);
            fUpdateRow.Execute();
        } else {
            AddRow(name, aValue);
        }
    }
    // A new row, whatever the client has.
    void Insert(const QString& aName, const QString& aValue) { AddRow(NameID(aName), aValue); }

private:
    int64_t NameID(const QString& aName) {
        if (const auto known = fNames.constFind(aName); known != fNames.cend()) return *known;
        fFindName.Reset();
        fFindName.BindText(":name", aName);
        int64_t id;
        if (fFindName.Step()) {
            id = fFindName.ColumnInt(0);
        } else {
            fAddName.Reset();
            fAddName.BindText(":name", aName);
            if (!fAddName.Step()) throw ESqlError(QStringLiteral("No parameter name id returned!"));
            id = fAddName.ColumnInt(0);
            fAddName.Reset();
        }
        // No statement stays under way: the transaction ends only without one.
        fFindName.Reset();
        fNames.insert(aName, id);
        return id;
    }
    void LoadRows() {
        if (fRowsLoaded) return;
        // The names the client has come with their ids.
        fRowsOfClient.BindInt(":client_id", fClientID);
        while (fRowsOfClient.Step()) {
            const int64_t name = fRowsOfClient.ColumnInt(1);
            fNames.insert(fRowsOfClient.ColumnText(0), name);
            if (!fRows.contains(name)) fRows.insert(name, fRowsOfClient.ColumnInt(2));
        }
        fRowsLoaded = true;
    }
    void AddRow(int64_t aNameID, const QString& aValue) {
        fAddRow.Reset();
        fAddRow.BindInt(":client_id", fClientID);
        fAddRow.BindInt(":paramname_id", aNameID);
        fAddRow.BindText(":value", aValue);
        if (!fAddRow.Step()) throw ESqlError(QStringLiteral("No parameter id returned!"));
        const int64_t row = fAddRow.ColumnInt(0);
        fAddRow.Reset();
        if (fRowsLoaded && !fRows.contains(aNameID)) fRows.insert(aNameID, row);
    }

    const int64_t fClientID;
    TSqlStatement fFindName, fAddName, fAddRow, fUpdateRow, fRowsOfClient;
    QHash<QString, int64_t> fNames;
    QHash<int64_t, int64_t> fRows; // name id: the client's first row of it
    bool fRowsLoaded = false;
};

} // namespace


namespace {

const QString kParams = QStringLiteral("Params");

// The section of parameters made to hold aLines, each name=value with the
// value as the file stores it, and nothing else.
void WriteParamsSection(TIniFile& aIni, const QStringList& aLines) {
    aIni.EraseSection(kParams);
    std::vector<RNameValue> pairs;
    pairs.reserve(static_cast<size_t>(aLines.size()));
    for (const QString& line : aLines) pairs.emplace_back(LineName(line), LineValue(line));
    aIni.WriteStrings(kParams, pairs);
}

// The values' rows in one transaction; a failure is logged, not retried.
void UpdateParamRows(TSqlConnection& aConn, int32_t aClientID, const std::vector<RNameValue>& aValues) {
    if (aClientID < 0) return;
    try {
        TSqlTransaction transaction(aConn);
        TParamRows rows(aConn, aClientID);
        for (const RNameValue& value : aValues) rows.Write(value.Name, value.Value);
        transaction.Commit();
    } catch (const std::exception& e) {
        GetLogger()->Error(QStringLiteral("%s"), {ExceptionMessage(e)},
                           {QStringLiteral("TClient"), QStringLiteral("db_update_param")});
    }
}

// What a change of a client's parameters writes: the changed values into
// its INI file (every parameter after a write of it failed) and its rows
// into the index. Run on the main thread or on the thread of the writes.
struct TParamsWrite {
    QString FileName;
    std::vector<RNameValue> Encoded; // the changed values as the file stores them
    QStringList Lines;               // every parameter after the change
    std::vector<RNameValue> Values;  // the changed values, plain
    std::shared_ptr<TSqlConnection> Conn;
    int32_t ClientDbID = -1;
    std::shared_ptr<std::atomic<bool>> FileBehind;

    // Raises when the file cannot be written; it stays as it was, and the
    // next write writes every parameter.
    void File() const {
        if (FileName.isEmpty()) return;
        const bool whole = FileBehind->exchange(false);
        try {
            TIniFile ini(FileName);
            if (whole)
                WriteParamsSection(ini, Lines);
            else
                ini.WriteStrings(kParams, Encoded);
            ini.Save(FileName);
        } catch (...) {
            *FileBehind = true;
            throw;
        }
    }
    void Index() const {
        if (!Values.empty()) UpdateParamRows(*Conn, ClientDbID, Values);
    }
};

// Moves a folder unless something of the new name exists already.
bool MoveFolder(const QString& aFrom, const QString& aTo) {
    return ::renameat2(AT_FDCWD, QFile::encodeName(aFrom).constData(), AT_FDCWD, QFile::encodeName(aTo).constData(),
                       RENAME_NOREPLACE) == 0;
}

} // namespace

TClient::TClient(std::weak_ptr<IClients> aOwner, std::shared_ptr<TSqlConnection> aConn, QString aStorageFolder,
                 std::shared_ptr<IClock> aClock)
    : fOwner(std::move(aOwner)), fConn(std::move(aConn)), fStorageFolder(std::move(aStorageFolder)),
      fClock(ClockOrSystem(std::move(aClock))), fParams(std::make_shared<TParams>()) {}

TClient::~TClient() = default;

void TClient::EndUpdate() {
    if (fUpdateCount > 0) --fUpdateCount;
}

// --- visits ---

std::shared_ptr<IVisits> TClient::Visits() {
    if (!fVisits) FillVisits();
    return fVisits;
}

void TClient::FillVisits() {
    if (!fVisits) fVisits = std::make_shared<TVisits>(WeakSelfAs<IClient>());
    fVisits->Clear();
    RemoveStaleTempFiles(fFolder);
    // A folder whose "visit.ini" cannot be read is still a visit: its files
    // are listed, and what is wrong with its own is said (IVisit::DamagedFiles);
    // so is one whose file never reached the disk.
    for (const QString& name : ListFolder(fFolder, true))
        if (IsVisitFolder(fFolder, name)) fVisits->NewVisit()->SetFolderName(name);
}

bool TClient::HasVisits() { return Visits()->Count() > 0; }

namespace {

// The folder a visit of that day is kept in ("yyyy-mm-dd").
QString VisitFolderName(TDateTime aDateTime) {
    int y, m, d;
    DecodeDate(aDateTime, y, m, d);
    return QDate(y, m, d).toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

IVisitPtr TClient::CreateVisit(TDateTime aDateTime) {
    IVisitPtr visit = Visits()->NewVisit();
    visit->SetFolderName(VisitFolderName(aDateTime));
    visit->SetADateTime(aDateTime);
    return visit;
}

IVisitPtr TClient::SelectOrCreateLastVisit() {
    const TDateTime now = fClock->LocalNow();
    std::shared_ptr<IVisits> visits = Visits();
    IVisitPtr visit = visits->Count() > 0 ? visits->GetItems(visits->Count() - 1) : nullptr;
    // A visit is its folder: one of today's name is today's whatever its
    // file says of the time (nothing, when a power cut took the file's
    // bytes; another day, read in another time zone), so no second visit
    // of that folder is listed.
    if (visit && visit->ADate() != DateOf(now)) {
        const QString today = VisitFolderName(now);
        visit = visits->FindItemBy([&](const IVisitPtr& aVisit) { return aVisit->FolderName() == today; });
    }
    if (visit) {
        GetLogger()->Info(QStringLiteral("Используется последнее посещение: %s"), {visit->FolderName()}, {});
        // A file that never reached the disk or cannot be read is written
        // anew when it can be; when not, the visit goes on all the same.
        if (const auto own = std::dynamic_pointer_cast<TVisit>(visit); own && own->LacksItsFile()) {
            try {
                visit->Save();
            } catch (const std::exception& e) {
                PublishClientError(QStringLiteral("Файл посещения не записан"),
                                   Format(QStringLiteral("Файл посещения \"%s\" не записан: %s"),
                                          {visit->Folder() + kVisitIniName, ExceptionMessage(e)}));
            }
        }
    } else {
        visit = CreateVisit(now);
        GetLogger()->Info(QStringLiteral("Создано посещение: %s"), {visit->FolderName()}, {});
    }
    SetSelectedVisit(visit);
    visit->SelectLastRestorePoint();
    return visit;
}

// --- properties ---

void TClient::SetClientID(const QString& aValue) {
    CheckClientID(aValue);
    fClientID = aValue;
    SaveClientIni();
}

void TClient::SetSerialNumber(const QString& aValue) {
    CheckSerialNumber(aValue);
    fSerialNumber = aValue;
    if (Updating()) return;
    SaveClientIni();
    if (HasVisits()) Visits()->GetItems(Visits()->Count() - 1)->SetSerialNumber(aValue);
}

void TClient::SetFileName(const QString& aValue) {
    const QString folder = ClientFolderPath(fStorageFolder, aValue); // checked before anything changes
    fFileName = aValue;
    fFolder = folder;
    fDataFileName = fFolder + kClientIniName;
    ForceDirectories(fFolder);
}

bool TClient::RenameClientID(const QString& aNewClientID) {
    CheckClientID(aNewClientID); // before the folder moves
    if (fFolder.isEmpty()) return false;
    const QString newName = ClientFolderName(aNewClientID);
    const QString from = fFolder.chopped(1);
    const QString to = ClientFolderPath(fStorageFolder, newName).chopped(1);
    // A save whose rename into place is still under way, and a write of
    // the record, name the folder as it was: they land there before the
    // folder moves, not nowhere.
    if (to != from) WaitForRecordWritesAndCommits();
    if (to != from && !MoveFolder(from, to)) {
        const QStringList modules = {QStringLiteral("TClient"), QStringLiteral("RenameClientID")};
        GetLogger()->Error(QStringLiteral("Не удалось переименовать \"%s\" в \"%s\""), {from, to}, modules);
        if (!MoveFolder(from, to)) {
            GetLogger()->Error(QStringLiteral("Ещё раз не удалось переименовать \"%s\" в \"%s\""), {from, to}, modules);
            return false;
        }
    }
    SetFileName(newName);
    SetClientID(aNewClientID);
    // The newest visit carries the new identifier; older ones keep theirs.
    if (HasVisits()) Visits()->GetItems(Visits()->Count() - 1)->Save();
    return true;
}

// --- parameters ---

// The parameters as the client holds them: used on the main thread, or on
// the thread of the writes while the main thread waits for those before it
// looks at them (WaitForRecordWrites).
struct TClient::TParams {
    QStringList Lines;
    std::unique_ptr<TNamedLines> Named; // Lines indexed; none until asked after Lines changed

    TNamedLines& Index() {
        if (!Named) Named = std::make_unique<TNamedLines>(Lines);
        return *Named;
    }

    // The values set that differ from those held (every value with aAll),
    // plain and as the file stores them; what it holds is ChangedLines,
    // until Take or Drop.
    struct TChange {
        std::vector<RNameValue> Values, Encoded;
    };
    TChange Set(const std::vector<RNameValue>& aValues, bool aAll) {
        TNamedLines& index = Index();
        TChange change;
        for (const RNameValue& value : aValues) {
            if (value.Name.isEmpty()) continue;
            QString stored = EncodeParamValue(value.Value);
            // Held as it would be stored, or read from elsewhere in another form of the same.
            if (!index.SetUnlessHeld(value.Name, stored, [&](QStringView aHeld) {
                    return !aAll && (aHeld == stored || PercentDecode(aHeld.toString()) == value.Value);
                }))
                continue;
            change.Encoded.emplace_back(value.Name, std::move(stored));
            change.Values.push_back(value);
        }
        return change;
    }
    QStringList ChangedLines() const { return Named->Lines(); }
    void Take(QStringList aLines) { Lines = std::move(aLines); }
    // Back to the lines as they were.
    void Drop() { Named.reset(); }
};

const QStringList& TClient::Params() {
    db_load();
    WaitForRecordWrites(TRecordStep::rsValues);
    return fParams->Lines;
}

QStringList& TClient::ParamsStrings() {
    db_load();
    WaitForRecordWrites(TRecordStep::rsValues);
    // Whoever holds the list may change it.
    fParams->Named.reset();
    ++fParamsVersion;
    return fParams->Lines;
}

int32_t TClient::ParamCount() { return static_cast<int32_t>(Params().size()); }

QString TClient::GetParamNames(int32_t aIndex) { return LineName(LineAt(Params(), aIndex)); }

QString TClient::GetParamByIndex(int32_t aIndex) { return PercentDecode(LineValue(LineAt(Params(), aIndex))); }

QString TClient::GetParams(const QString& aName) { return PercentDecode(ValueOfName(Params(), aName)); }

void TClient::SetParams(const QString& aName, const QString& aValue) {
    if (aName.isEmpty()) return;
    CheckParam(aName, aValue);
    StoreParams({{aName, aValue}}, true);
}

void TClient::SetParamValues(const std::vector<RNameValue>& aValues) {
    for (const RNameValue& value : aValues)
        if (!value.Name.isEmpty()) CheckParam(value.Name, value.Value);
    // Only what differs is written: picking a visit hands the newest
    // restore point's values over again and again, mostly unchanged.
    StoreParams(aValues, false);
}

void TClient::SetParamByIndex(int32_t aIndex, const QString& aValue) { SetParams(GetParamNames(aIndex), aValue); }

void TClient::StoreParams(const std::vector<RNameValue>& aValues, bool aAll) {
    db_load();
    ++fParamsVersion;
    const auto write = std::make_shared<TParamsWrite>(TParamsWrite{fDataFileName, {}, {}, {}, fConn, fdbID, fFileBehind});
    // Takes what differs into the list; false when nothing does.
    const auto take = [write, params = fParams, aAll](const std::vector<RNameValue>& aTaken) {
        TParams::TChange change = params->Set(aTaken, aAll);
        if (change.Values.empty()) return false;
        write->Encoded = std::move(change.Encoded);
        write->Values = std::move(change.Values);
        write->Lines = params->ChangedLines();
        return true;
    };
    // In the program the values are the client's as soon as whatever reads
    // them looks (it waits for their taking, a matter of milliseconds), and
    // what differs reaches the index and the file away from the main
    // thread; what they cannot take is said.
    const bool away = RunRecordWriteAway(
        fDataFileName,
        {.Values = [take, write, params = fParams, values = aValues] {
             if (take(values)) params->Take(write->Lines);
         },
         .Index = [write] { write->Index(); },
         .File = [write, clientID = fClientID] {
             if (write->Values.empty()) return;
             try {
                 write->File();
             } catch (const std::exception& e) {
                 SayAfterRecordWrite([clientID, why = ExceptionMessage(e)] { PublishClientRecordError(clientID, why); });
             }
         }});
    if (away) return;
    // Here the file first: when it cannot be written, the list stays as it was.
    WaitForRecordWrites();
    if (!take(aValues)) return;
    try {
        write->File();
    } catch (...) {
        fParams->Drop();
        throw;
    }
    fParams->Take(write->Lines);
    write->Index();
}

void TClient::SaveClientIni() {
    if (Updating() || fDataFileName.isEmpty()) return;
    db_load();
    WaitForRecordWrites();
    TIniFile ini(fDataFileName);
    ini.WriteString(kClientMainSection, QStringLiteral("ClientID"), fClientID);
    ini.WriteString(kClientMainSection, QStringLiteral("SerialNumber"), fSerialNumber);
    // Parameters the index could not give stay as the file has them.
    if (fParamsLoaded) WriteParamsSection(ini, fParams->Lines);
    ini.Save(fDataFileName);
    FileModifiedTime(fDataFileName, fADateTime);
    db_update();
}

// --- database ---

void TClient::Reconnect() {
    if (auto owner = Owner()) owner->Reconnect();
}

bool RunDbTwice(TSqlConnection& aConn, const QStringList& aModules, const std::function<void()>& aReconnect,
                const std::function<void()>& aBody) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            TSqlTransaction transaction(aConn);
            aBody();
            transaction.Commit();
            return true;
        } catch (const std::exception& e) {
            GetLogger()->Error(QStringLiteral("%s"), {ExceptionMessage(e)}, aModules);
            aReconnect();
        }
    }
    return false;
}

template <typename F>
bool TClient::RunDbOperation(const char* aOperation, F&& aBody) {
    return RunDbTwice(*fConn, {QStringLiteral("TClient"), QString::fromLatin1(aOperation)}, [this] { Reconnect(); }, aBody);
}

void InsertClientParams(TSqlConnection& aConn, int64_t aClientID, const std::vector<RNameValue>& aParams) {
    TParamRows rows(aConn, aClientID);
    for (const RNameValue& param : aParams) rows.Insert(param.Name, param.Value);
}

void TClient::BindClientRow(TSqlStatement& aStatement) {
    aStatement.BindText(":vin", fClientID);
    aStatement.BindText(":SerialNumber", fSerialNumber);
    aStatement.BindText(":fn", fFileName);
    aStatement.BindDateTime(":ct", fADateTime);
}

void TClient::db_insert() {
    int64_t id = -1;
    const bool done = RunDbOperation("db_insert", [&] {
        TSqlStatement insert = fConn->Prepare(
            "INSERT INTO [clients]([client_id], [vin], [SerialNumber], [filename], [create_time]) "
            "VALUES(NULL, :vin, :SerialNumber, :fn, :ct) RETURNING [client_id]");
        BindClientRow(insert);
        if (!insert.Step()) throw ESqlError(QStringLiteral("No client id returned!"));
        id = insert.ColumnInt(0);
        TParamRows rows(*fConn, id);
        for (const QString& line : fParams->Lines) rows.Insert(LineName(line), PercentDecode(LineValue(line)));
    });
    if (done) fdbID = static_cast<int32_t>(id);
}

void TClient::db_load() {
    if (fParamsLoaded) return;
    // The file below is written after the writes asked before it, and a
    // call served by this wait that loads the parameters itself (a point
    // written meanwhile) is not loaded over.
    WaitForRecordWrites();
    if (fParamsLoaded) return;
    std::vector<RNameValue> rows;
    const bool done = RunDbOperation("db_load", [&] {
        rows.clear();
        TSqlStatement select = fConn->Prepare(
            "SELECT [paramnames].[name], [params].[value] FROM [params], [paramnames] "
            "WHERE [paramnames].[paramname_id] = [params].[paramname_id] AND [params].[client_id] = :client_id");
        select.BindInt(":client_id", fdbID);
        while (select.Step()) rows.emplace_back(select.ColumnText(0), select.ColumnText(1));
    });
    if (!done) return; // tried again at the next use
    fParamsLoaded = true;
    // The rows came from the index, so only the INI file takes them.
    TNamedLines params({});
    std::vector<RNameValue> encoded;
    for (const RNameValue& row : rows) {
        if (row.Name.isEmpty()) continue;
        if (const QString problem = ParamProblem(row.Name, row.Value); !problem.isEmpty()) {
            GetLogger()->Error(QStringLiteral("%s"), {problem}, {QStringLiteral("TClient"), QStringLiteral("db_load")});
            continue;
        }
        encoded.emplace_back(row.Name, EncodeParamValue(row.Value));
        params.Set(row.Name, encoded.back().Value);
    }
    fParams->Lines = params.Lines();
    fParams->Named.reset();
    ++fParamsVersion;
    TIniFile ini(fDataFileName);
    ini.WriteStrings(kParams, encoded);
    if (!fDataFileName.isEmpty() && !rows.empty()) ini.Save(fDataFileName);
}

void TClient::db_update() {
    if (fdbID < 0) return;
    db_load();
    RunDbOperation("db_update", [&] {
        TSqlStatement update = fConn->Prepare(
            "UPDATE [clients] SET [vin] = :vin, [SerialNumber] = :SerialNumber, [filename] = :fn, [create_time] = :ct "
            "WHERE [client_id] = :id");
        BindClientRow(update);
        update.BindInt(":id", fdbID);
        update.Execute();
        TParamRows rows(*fConn, fdbID);
        for (const QString& line : fParams->Lines) rows.Write(LineName(line), PercentDecode(LineValue(line)));
    });
}

} // namespace dunel
