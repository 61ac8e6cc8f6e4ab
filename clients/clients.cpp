#include "clients/clients.h"

#include "clients/clientfiles.h"
#include "clients/recordwrites.h"
#include "clients/sqlitedb.h"
#include "foundation/inifile.h"
#include "foundation/isodatetime.h"
#include "foundation/logger.h"
#include "foundation/threadpool.h"
#include "foundation/strings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <unistd.h>
#include <QHash>
#include <algorithm>
#include <functional>
#include <optional>

namespace dunel {

namespace {

// A fixed statement per column, newest row first.
TSqlText FindClientStatement(TClientField aField) {
    switch (aField) {
    case TClientField::cfSerialNumber:
        return "SELECT [client_id], [vin], [SerialNumber], [filename], [create_time], [comment] FROM [clients] "
               "WHERE [SerialNumber] = :FIELD_VALUE ORDER BY [create_time] DESC, [client_id] DESC";
    case TClientField::cfFileName:
        return "SELECT [client_id], [vin], [SerialNumber], [filename], [create_time], [comment] FROM [clients] "
               "WHERE [filename] = :FIELD_VALUE ORDER BY [create_time] DESC, [client_id] DESC";
    case TClientField::cfRowID:
        return "SELECT [client_id], [vin], [SerialNumber], [filename], [create_time], [comment] FROM [clients] "
               "WHERE [client_id] = :FIELD_VALUE ORDER BY [create_time] DESC, [client_id] DESC";
    case TClientField::cfClientID:
        break;
    }
    return "SELECT [client_id], [vin], [SerialNumber], [filename], [create_time], [comment] FROM [clients] "
           "WHERE [vin] = :FIELD_VALUE ORDER BY [create_time] DESC, [client_id] DESC";
}


bool IsDateTimeType(const QString& aDeclType) {
    static const QStringList kTypes = {QStringLiteral("DATE"), QStringLiteral("TIME"), QStringLiteral("DATETIME"),
                                       QStringLiteral("TIMESTAMP")};
    return kTypes.contains(aDeclType, Qt::CaseInsensitive);
}

// ISO 8601 with milliseconds and the local offset, "Z" for a zero offset.
QString ListedDateTime(TDateTime aValue) {
    QString text = DateTimeToIso8601(aValue, true);
    if (text.endsWith(QStringLiteral("+00:00"))) text = text.chopped(6) + u'Z';
    return text;
}

} // namespace

namespace {

// Whether the client folder or its index may not be written (read only,
// permissions); a folder that is not there is no such one.
bool StorageReadOnly(const QString& aStorageFolder, const QString& aDBFileName) {
    const auto refused = [](const QString& aPath) {
        if (::access(QFile::encodeName(aPath).constData(), W_OK) == 0) return false;
        return errno == EACCES || errno == EPERM || errno == EROFS;
    };
    return refused(aStorageFolder) || (QFileInfo::exists(aDBFileName) && refused(aDBFileName));
}

} // namespace

IClientPtr TCachedClients::FindClientByID(int32_t aDbID) {
    return FindItemBy([&](const IClientPtr& aC) { return aC->dbID() == aDbID; });
}

void TCachedClients::RemoveClientByID(int32_t aDbID) {
    while (const IClientPtr client = FindClientByID(aDbID)) Remove(client);
}

std::shared_ptr<TClients> TClients::Create(const QString& aStorageFolder, std::shared_ptr<IClock> aClock) {
    auto clients = std::make_shared<TClients>(aStorageFolder, std::move(aClock));
    clients->Open();
    return clients;
}

TClients::TClients(const QString& aStorageFolder, std::shared_ptr<IClock> aClock)
    : fStorageFolder(NormalizeDirPath(aStorageFolder)), fClock(ClockOrSystem(std::move(aClock))), fCache(std::make_shared<TCachedClients>()) {
    if (fStorageFolder.isEmpty()) throw Exception(QStringLiteral("Необходимо задать каталог для хранения данных!"));
    fDBFileName = fStorageFolder + QStringLiteral("db.sqlite3");
    fConn = IndexConnection(fDBFileName);
}

std::shared_ptr<TSqlConnection> TClients::IndexConnection(const QString& aFileName) {
    auto conn = std::make_shared<TSqlConnection>(aFileName);
    // The clients' writes away use it too: each other use waits for them.
    conn->SetBeforeUse([] { WaitForRecordWrites(TRecordStep::rsIndex); });
    return conn;
}

TClients::~TClients() {
    fConn->Close();
    // What this run wrote reaches the file, synced (the close waits for it).
    if (!fInMemory) TSqlConnection::Checkpoint(fDBFileName, true);
}

void TClients::LogError(const QString& aOperation, const std::exception& aError) {
    GetLogger()->Error(QStringLiteral("%s"), {ExceptionMessage(aError)}, {QStringLiteral("TClients"), aOperation});
}

void TClients::Open() {
    // A client folder the program may not write (an archive on a read-only
    // share) is read: its index is made in memory from its folders, the
    // master copy, whatever the file beside them holds.
    if (StorageReadOnly(fStorageFolder, fDBFileName)) {
        fReadOnly = true;
        GetLogger()->Warn(QStringLiteral("Папка клиентов \"%s\" недоступна для записи: архив открыт только для чтения"),
                          {fStorageFolder}, {QStringLiteral("TClients")});
        OpenInMemory();
        return;
    }
    // What the last run left in the log is taken into the file on a thread
    // of the pool, synced there.
    struct TCheckpointLater {
        const TClients& Clients;
        ~TCheckpointLater() {
            if (!Clients.fInMemory) TTask::Run([name = Clients.fDBFileName] { TSqlConnection::Checkpoint(name); });
        }
    } checkpoint{*this};
    try {
        CreateDatabase();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Create"), e);
        fConn->Close();
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) QFile::remove(fDBFileName + QLatin1String(suffix));
        // Clients read from the deleted index carry its row numbers.
        fCache->Clear();
        try {
            CreateDatabase();
        } catch (const std::exception& e2) {
            LogError(QStringLiteral("Create"), e2);
            if (!QFileInfo(fStorageFolder).isDir()) throw Exception(QStringLiteral("Не удалось создать базу данных: ") + ExceptionMessage(e2));
            // The folders are the master copy: an index that cannot be kept
            // on the disk (a full disk, a file in its way) is made in memory
            // from them, and the archive opens all the same.
            fIndexError = ExceptionMessage(e2);
            fConn->Close();
            fCache->Clear();
            OpenInMemory();
        }
    }
}

void TClients::OpenInMemory() {
    fInMemory = true;
    fConn = IndexConnection(QStringLiteral(":memory:"));
    fConn->Open();
    CreateTables();
    FillDB();
}

void TClients::CreateDatabase() {
    // A database that is not there yet (a first start) is made without the
    // error an index that lacks its table is.
    const bool fresh = QFileInfo(fDBFileName).size() == 0;
    // A log left without its database belongs to none: it would be read
    // into the new one.
    if (fresh)
        for (const char* suffix : {"-wal", "-shm", "-journal"}) QFile::remove(fDBFileName + QLatin1String(suffix));
    fConn->Open();
    if (fresh) {
        fCount = -1;
        CreateTables();
    } else {
        try {
            ReadCount();
        } catch (const std::exception& e) {
            LogError(QStringLiteral("CreateDatabase"), e);
            CreateTables();
        }
    }
    FillDB();
}

void TClients::CreateTables() {
    TSqlTransaction transaction(*fConn);
    fConn->Execute(
        "CREATE TABLE [clients] (  [client_id] INTEGER PRIMARY KEY,  [vin] VARCHAR(32) NOT NULL,  [SerialNumber] "
        "CHAR(16) NOT NULL,  [create_time] DATETIME NOT NULL DEFAULT (datetime('now', 'localtime')),  [filename] "
        "VARCHAR(32),  [comment] TEXT,  CONSTRAINT [uk_clients_vin] UNIQUE([vin], [SerialNumber]));");
    fConn->Execute(
        "CREATE TABLE [paramnames] (  [paramname_id] INTEGER PRIMARY KEY,  [name] TEXT CONSTRAINT "
        "[uk_paramnames_name] UNIQUE);");
    fConn->Execute(
        "CREATE TABLE [params] (  [param_id] INTEGER PRIMARY KEY,  [client_id] INTEGER CONSTRAINT "
        "[fk_params_client_id] REFERENCES [clients]([client_id]),  [paramname_id] INTEGER CONSTRAINT "
        "[fk_params_paramname_id] REFERENCES [paramnames]([paramname_id]),  [value] TEXT,  UNIQUE([client_id], "
        "[paramname_id]));CREATE INDEX [ix_params_paramname_id] ON [params] ([paramname_id]);CREATE INDEX "
        "[ix_params_client_id] ON [params] ([client_id]);");
    transaction.Commit();
}

void TClients::ReadCount() {
    fCount = -1;
    TSqlStatement count = fConn->Prepare("SELECT count([client_id]) as \"cnt\" FROM [clients]");
    if (count.Step()) fCount = static_cast<int32_t>(count.ColumnInt(0));
}

void TClients::Reconnect() {
    // The index in memory is the only one: it stays.
    if (fInMemory) return;
    try {
        fConn->Close();
        fConn->Open();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Reconnect"), e);
    }
}

namespace {

// A client as its folder holds it.
struct TFolderClient {
    QString FileName; // the folder's name
    QString ClientID;
    QString SerialNumber;
    QString Written; // the INI file's last-write time as the index stores it
    std::vector<RNameValue> Params; // decoded, first of each name, in file order
};

// A row of the index with its parameters.
struct TIndexRow {
    int64_t ID = 0;
    QString ClientID;
    QString SerialNumber;
    QString FileName;
    QString CreateTime;
    std::vector<RNameValue> Params;
    bool Matched = false;
};

// The client of the folder's INI file; nothing without the file or an
// identifier.
std::optional<TFolderClient> ReadFolderClient(const QString& aFolder, const QString& aName) {
    const QString fileName = aFolder + aName + u'/' + kClientIniName;
    // One just written may still be on its way into place.
    if (!QFileInfo(fileName).isFile() && PendingCommitFile(fileName).isEmpty()) return std::nullopt;
    const TIniFile ini(fileName);
    TFolderClient client;
    client.FileName = aName;
    client.ClientID = ini.ReadString(kClientMainSection, QStringLiteral("ClientID"));
    if (client.ClientID.isEmpty()) return std::nullopt;
    client.SerialNumber = ini.ReadString(kClientMainSection, QStringLiteral("SerialNumber"));
    TDateTime written = 0;
    FileModifiedTime(fileName, written);
    client.Written = DbDateTimeText(written);
    QStringList names;
    for (const RNameValue& p : ini.ReadSectionValues(QStringLiteral("Params"))) {
        if (p.Name.isEmpty() || IndexOfName(names, p.Name) >= 0) continue;
        names << p.Name + u'=';
        client.Params.emplace_back(p.Name, PercentDecode(p.Value));
    }
    return client;
}

// Whether a row that no folder's client took is no client's any more: its
// folder is gone, holds nothing, holds another client, or is no plain
// folder name. A folder that holds a client's files without a file of
// the client that can be read keeps its row: only the index knows whose
// they are.
bool RowOfNoFolder(const QString& aStorageFolder, const QString& aFileName) {
    QString folder;
    try {
        folder = ClientFolderPath(aStorageFolder, aFileName);
    } catch (const EPathOutsideFolder&) {
        return true;
    }
    if (!QFileInfo(folder).isDir() || QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return true;
    try {
        return ReadFolderClient(aStorageFolder, aFileName).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

bool SameParams(std::vector<RNameValue> aA, std::vector<RNameValue> aB) {
    const auto byName = [](const RNameValue& aX, const RNameValue& aY) {
        return aX.Name != aY.Name ? aX.Name < aY.Name : aX.Value < aY.Value;
    };
    std::sort(aA.begin(), aA.end(), byName);
    std::sort(aB.begin(), aB.end(), byName);
    return std::equal(aA.begin(), aA.end(), aB.begin(), aB.end(),
                      [](const RNameValue& aX, const RNameValue& aY) { return aX.Name == aY.Name && aX.Value == aY.Value; });
}

// The rows of the index made to say what the folders hold: each folder's
// client in one row with its values, rows of no folder's client removed;
// in one transaction (run twice at most, as the clients' writes run). The
// folders whose clients the index lacks, to be added.
std::vector<const TFolderClient*> BringIndexInStep(TSqlConnection& aConn, TCachedClients& aCache, const std::function<void()>& aReconnect,
                                                   const QString& aStorageFolder, const std::vector<TFolderClient>& aFolders) {
    std::vector<const TFolderClient*> added;
    RunDbTwice(aConn, {QStringLiteral("TClients"), QStringLiteral("FillDB")}, aReconnect, [&] {
        added.clear();
        std::vector<TIndexRow> rows;
        QHash<int64_t, size_t> rowAt;
        {
            TSqlStatement select = aConn.Prepare(
                "SELECT [client_id], [vin], [SerialNumber], [filename], [create_time] FROM [clients] "
                "ORDER BY [create_time] DESC, [client_id] DESC");
            while (select.Step()) {
                rowAt.insert(select.ColumnInt(0), rows.size());
                rows.push_back({select.ColumnInt(0), select.ColumnText(1), select.ColumnText(2), select.ColumnText(3),
                                select.ColumnText(4), {}, false});
            }
            TSqlStatement params = aConn.Prepare(
                "SELECT p.[client_id], n.[name], p.[value] FROM [params] p JOIN [paramnames] n ON n.[paramname_id] = "
                "p.[paramname_id] ORDER BY p.[param_id]");
            while (params.Step())
                if (const auto it = rowAt.constFind(params.ColumnInt(0)); it != rowAt.constEnd())
                    rows[*it].Params.emplace_back(params.ColumnText(1), params.ColumnText(2));
        }
        // The rows of each identifier and of each folder, newest first.
        QHash<QString, std::vector<TIndexRow*>> byID;
        QHash<QString, std::vector<TIndexRow*>> byFolder;
        for (TIndexRow& row : rows) {
            byID[row.ClientID].push_back(&row);
            byFolder[row.FileName].push_back(&row);
        }
        const auto rowOf = [&](const QString& aClientID, const QString& aFileName) -> TIndexRow* {
            for (TIndexRow* row : byID.value(aClientID))
                if (!row->Matched && row->FileName == aFileName) return row;
            return nullptr;
        };
        // One folder per identifier: the one its row names when it holds
        // it, else the first listed.
        QHash<QString, const TFolderClient*> chosen;
        for (const TFolderClient& folder : aFolders) {
            const TFolderClient*& slot = chosen[folder.ClientID];
            if (!slot || rowOf(folder.ClientID, folder.FileName)) slot = &folder;
        }
        std::vector<std::pair<TIndexRow*, const TFolderClient*>> pairs;
        std::vector<const TFolderClient*> unpaired;
        for (const TFolderClient& folder : aFolders) {
            if (chosen.value(folder.ClientID) != &folder) continue;
            // Its row: the identifier's in that folder, else the newest of
            // the identifier whose folder is no client's now (a rename cut
            // short). One whose folder holds a client's files that cannot
            // be read stays that folder's: a copy of the client elsewhere
            // never takes it.
            TIndexRow* row = rowOf(folder.ClientID, folder.FileName);
            if (!row)
                for (TIndexRow* candidate : byID.value(folder.ClientID))
                    if (!candidate->Matched && RowOfNoFolder(aStorageFolder, candidate->FileName)) {
                        row = candidate;
                        break;
                    }
            if (!row) {
                unpaired.push_back(&folder);
                continue;
            }
            row->Matched = true;
            pairs.emplace_back(row, &folder);
        }
        // A row that names the folder under another identifier (a rename cut
        // short, a log lost) is that folder's client.
        for (const TFolderClient* folder : unpaired) {
            TIndexRow* row = nullptr;
            for (TIndexRow* candidate : byFolder.value(folder->FileName))
                if (!candidate->Matched && !chosen.contains(candidate->ClientID)) {
                    row = candidate;
                    break;
                }
            if (!row) {
                added.push_back(folder);
                continue;
            }
            row->Matched = true;
            pairs.emplace_back(row, folder);
        }
        int updated = 0;
        int removed = 0;
        for (const TIndexRow& row : rows) {
            if (row.Matched || !RowOfNoFolder(aStorageFolder, row.FileName)) continue;
            TSqlStatement params = aConn.Prepare("DELETE FROM [params] WHERE [client_id] = :client_id");
            params.BindInt(":client_id", row.ID);
            params.Execute();
            TSqlStatement client = aConn.Prepare("DELETE FROM [clients] WHERE [client_id] = :client_id");
            client.BindInt(":client_id", row.ID);
            client.Execute();
            aCache.RemoveClientByID(static_cast<int32_t>(row.ID));
            ++removed;
        }
        // Identifiers that move between rows are set aside first, so no
        // two rows hold one for a moment.
        for (const auto& [row, folder] : pairs) {
            if (row->ClientID == folder->ClientID) continue;
            TSqlStatement aside = aConn.Prepare("UPDATE [clients] SET [vin] = :vin WHERE [client_id] = :client_id");
            aside.BindText(":vin", QStringLiteral("\u0001") + QString::number(row->ID));
            aside.BindInt(":client_id", row->ID);
            aside.Execute();
        }
        for (const auto& [row, folder] : pairs) {
            const bool sameRow = row->ClientID == folder->ClientID && row->SerialNumber == folder->SerialNumber &&
                                 row->FileName == folder->FileName && row->CreateTime == folder->Written;
            const bool sameParams = SameParams(row->Params, folder->Params);
            if (sameRow && sameParams) continue;
            ++updated;
            if (!sameRow) {
                TSqlStatement update = aConn.Prepare(
                    "UPDATE [clients] SET [vin] = :vin, [SerialNumber] = :SerialNumber, [filename] = :fn, [create_time] = :ct "
                    "WHERE [client_id] = :client_id");
                update.BindText(":vin", folder->ClientID);
                update.BindText(":SerialNumber", folder->SerialNumber);
                update.BindText(":fn", folder->FileName);
                update.BindText(":ct", folder->Written);
                update.BindInt(":client_id", row->ID);
                update.Execute();
            }
            if (!sameParams) {
                TSqlStatement drop = aConn.Prepare("DELETE FROM [params] WHERE [client_id] = :client_id");
                drop.BindInt(":client_id", row->ID);
                drop.Execute();
                InsertClientParams(aConn, row->ID, folder->Params);
            }
        }
        if (updated > 0 || removed > 0)
            GetLogger()->Info(QStringLiteral("Индекс клиентов приведён в соответствие с папками: строк исправлено %d, удалено %d"),
                              {updated, removed}, {QStringLiteral("TClients"), QStringLiteral("FillDB")});
    });
    return added;
}

} // namespace

void TClients::FillDB() {
    // The clients' files as their writes left them.
    WaitForRecordWrites();
    RemoveStaleTempFiles(fStorageFolder);
    std::vector<TFolderClient> folders;
    for (const QString& name : ListFolder(fStorageFolder, true)) {
        try {
            if (std::optional<TFolderClient> client = ReadFolderClient(fStorageFolder, name)) folders.push_back(std::move(*client));
        } catch (const std::exception& e) {
            LogError(QStringLiteral("FillDB"), e);
        }
    }
    std::vector<const TFolderClient*> added;
    try {
        added = BringIndexInStep(*fConn, *fCache, [this] { Reconnect(); }, fStorageFolder, folders);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("FillDB"), e);
    }
    for (const TFolderClient* folder : added) {
        try {
            LoadClientFromIni(fStorageFolder + folder->FileName + u'/' + kClientIniName);
        } catch (const std::exception& e) {
            LogError(QStringLiteral("FillDB"), e);
        }
    }
    ReadCount();
}

IClientPtr TClients::LoadClientFromIni(const QString& aFileName) {
    WaitForRecordWrites();
    const QFileInfo info(aFileName);
    // One just written may still be on its way into place.
    if (!info.isFile() && PendingCommitFile(aFileName).isEmpty()) return nullptr;
    const TIniFile ini(aFileName);
    const QString clientID = ini.ReadString(kClientMainSection, QStringLiteral("ClientID"));
    if (clientID.isEmpty()) return nullptr;
    if (IClientPtr found = FindClientByClientID(clientID)) return found;

    auto client = std::make_shared<TClient>(WeakSelfAs<IClients>(), fConn, fStorageFolder, fClock);
    client->BeginUpdate();
    client->SetFileName(info.absoluteDir().dirName());
    client->SetClientID(clientID);
    client->SetSerialNumber(ini.ReadString(kClientMainSection, QStringLiteral("SerialNumber")));
    TDateTime written = 0;
    FileModifiedTime(aFileName, written);
    client->SetADateTime(written);
    QStringList& params = client->ParamsStrings();
    // The first line of a name counts.
    TNamedLines named(params);
    for (const RNameValue& p : ini.ReadSectionValues(QStringLiteral("Params")))
        if (!p.Name.isEmpty() && !named.Has(p.Name)) named.Append(p.Name, p.Value);
    params = named.Lines();
    client->EndUpdate();
    client->db_insert();
    fCache->Add(client);
    return client;
}

IClientPtr TClients::FindClientBy(TClientField aField, const QString& aValue) {
    TSqlStatement select = fConn->Prepare(FindClientStatement(aField));
    select.BindText(":FIELD_VALUE", aValue);
    if (!select.Step()) return nullptr;
    const auto id = static_cast<int32_t>(select.ColumnInt(0));
    if (IClientPtr cached = fCache->FindClientByID(id)) return cached;

    auto client = std::make_shared<TClient>(WeakSelfAs<IClients>(), fConn, fStorageFolder, fClock);
    client->BeginUpdate();
    client->SetdbID(id);
    client->SetClientID(select.ColumnText(1));
    client->SetSerialNumber(select.ColumnText(2));
    client->SetFileName(select.ColumnText(3));
    TDateTime created = 0;
    select.ColumnDateTime(4, created);
    client->SetADateTime(created);
    client->EndUpdate();
    fCache->Add(client);
    return client;
}

IClientPtr TClients::FindClientByClientID(const QString& aClientID) {
    return FindClientBy(TClientField::cfClientID, aClientID);
}

IClientPtr TClients::FindClientBySerialNumber(const QString& aSerialNumber) {
    return FindClientBy(TClientField::cfSerialNumber, aSerialNumber);
}

IClientPtr TClients::FindClientByFileName(const QString& aFileName) {
    return FindClientBy(TClientField::cfFileName, aFileName);
}

IClientPtr TClients::NewClient(const QString& aClientID, const QString& aSerialNumber, bool aCreateVisit) {
    // Before the folder is made, so a refused identity leaves nothing behind.
    CheckClientID(aClientID);
    CheckSerialNumber(aSerialNumber);
    // A known identifier gives its client as it is: its object, its row and
    // its INI file keep the one serial number they hold.
    if (IClientPtr known = FindClientByClientID(aClientID)) {
        if (aCreateVisit) known->SelectOrCreateLastVisit();
        return known;
    }
    const QString folder = ClientFolderPath(fStorageFolder, ClientFolderName(aClientID));
    if (!ForceDirectories(folder)) {
        GetLogger()->Error(QStringLiteral("Не удалось создать каталог \"%s\""), {folder.chopped(1)},
                           {QStringLiteral("TClients"), QStringLiteral("NewClient")});
        return nullptr;
    }
    const QString iniName = folder + kClientIniName;
    TIniFile ini(iniName);
    ini.WriteString(kClientMainSection, QStringLiteral("ClientID"), aClientID);
    ini.WriteString(kClientMainSection, QStringLiteral("SerialNumber"), aSerialNumber);
    ini.Save(iniName);
    IClientPtr client = LoadClientFromIni(iniName);
    if (client && aCreateVisit) client->SelectOrCreateLastVisit();
    return client;
}

std::vector<std::pair<int32_t, QString>> TClients::GetParamNames() {
    std::vector<std::pair<int32_t, QString>> names;
    TSqlStatement select = fConn->Prepare("SELECT [paramname_id], [name] FROM [paramnames]");
    while (select.Step()) names.emplace_back(static_cast<int32_t>(select.ColumnInt(0)), select.ColumnText(1));
    return names;
}

std::vector<TClientRow> TClients::SelectClients(TDateTime aFromDateTime) {
    // One statement for the clients and their parameters: a list of ten
    // thousand clients is read at once, not with one query per client.
    constexpr int kClientColumns = 6;
    std::vector<TClientRow> rows;
    const bool since = aFromDateTime > 0;
    TSqlStatement select = fConn->Prepare(
        since ? TSqlText("SELECT c.[client_id] AS [client_id], c.[vin] AS [vin], c.[SerialNumber] AS [SerialNumber], "
                         "c.[filename] AS [filename], c.[create_time] AS [create_time], c.[comment] AS [comment], "
                         "p.[paramname_id], p.[value] FROM [clients] c LEFT JOIN [params] p ON p.[client_id] = "
                         "c.[client_id] WHERE c.[create_time] >= :dt ORDER BY c.[client_id], p.[param_id]")
              : TSqlText("SELECT c.[client_id] AS [client_id], c.[vin] AS [vin], c.[SerialNumber] AS [SerialNumber], "
                         "c.[filename] AS [filename], c.[create_time] AS [create_time], c.[comment] AS [comment], "
                         "p.[paramname_id], p.[value] FROM [clients] c LEFT JOIN [params] p ON p.[client_id] = "
                         "c.[client_id] ORDER BY c.[client_id], p.[param_id]"));
    if (since) select.BindDateTime(":dt", aFromDateTime);
    QString names[kClientColumns];
    bool dates[kClientColumns];
    for (int c = 0; c < kClientColumns; ++c) {
        names[c] = select.ColumnName(c);
        dates[c] = IsDateTimeType(select.ColumnDeclType(c));
    }
    int64_t current = 0;
    while (select.Step()) {
        const int64_t id = select.ColumnInt(0);
        if (rows.empty() || id != current) {
            current = id;
            TClientRow row;
            row.reserve(kClientColumns);
            for (int c = 0; c < kClientColumns; ++c) {
                QString value = select.ColumnText(c);
                TDateTime when;
                if (dates[c] && select.ColumnDateTime(c, when)) value = ListedDateTime(when);
                row.emplace_back(names[c], value);
            }
            rows.push_back(std::move(row));
        }
        if (!select.IsNull(kClientColumns))
            rows.back().emplace_back(QStringLiteral("pn_") + QString::number(select.ColumnInt(kClientColumns)),
                                     select.ColumnText(kClientColumns + 1));
    }
    return rows;
}

} // namespace dunel
