#include "clients/clients.h"

#include "clients/clientfiles.h"
#include "clients/sqlitedb.h"
#include "foundation/inifile.h"
#include "foundation/isodatetime.h"
#include "foundation/logger.h"
#include "foundation/threadpool.h"
#include "foundation/strings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

IClientPtr TCachedClients::FindClientByID(int32_t aDbID) {
    return FindItemBy([&](const IClientPtr& aC) { return aC->dbID() == aDbID; });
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
    fConn = std::make_shared<TSqlConnection>(fDBFileName);
}

TClients::~TClients() {
    fConn->Close();
    // What this run wrote reaches the file, synced (the close waits for it).
    TSqlConnection::Checkpoint(fDBFileName, true);
}

void TClients::LogError(const QString& aOperation, const std::exception& aError) {
    GetLogger()->Error(QStringLiteral("%s"), {ExceptionMessage(aError)}, {QStringLiteral("TClients"), aOperation});
}

void TClients::Open() {
    // What the last run left in the log is taken into the file on a thread
    // of the pool, synced there.
    struct TCheckpointLater {
        QString FileName;
        ~TCheckpointLater() { TTask::Run([name = FileName] { TSqlConnection::Checkpoint(name); }); }
    } checkpoint{fDBFileName};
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
            throw Exception(QStringLiteral("Не удалось создать базу данных: ") + ExceptionMessage(e2));
        }
    }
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
    try {
        fConn->Close();
        fConn->Open();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Reconnect"), e);
    }
}

void TClients::FillDB() {
    RemoveStaleTempFiles(fStorageFolder);
    for (const QString& name : ListFolder(fStorageFolder, true)) {
        try {
            LoadClientFromIni(fStorageFolder + name + u'/' + kClientIniName);
        } catch (const std::exception& e) {
            LogError(QStringLiteral("FillDB"), e);
        }
    }
    ReadCount();
}

IClientPtr TClients::LoadClientFromIni(const QString& aFileName) {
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
    for (const RNameValue& p : ini.ReadSectionValues(QStringLiteral("Params")))
        if (!p.Name.isEmpty() && IndexOfName(params, p.Name) < 0) params << p.Name + u'=' + p.Value;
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
