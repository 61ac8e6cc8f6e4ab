#include "clients/clientfiles.h"
#include "clients/datafiles.h"
#include "clients/clients.h"
#include "clients/sqlitedb.h"
#include "foundation/inifile.h"
#include "foundation/tokenizer.h"
#include "foundation/mainthread.h"
#include "testing/clientsfixture.h"
#include "testing/exceptiontext.h"
#include "testing/heldcommits.h"
#include "testing/killedcopy.h"
#include "testing/nooverride.h"
#include "testing/pump.h"
#include "testing/readonlytree.h"
#include "testing/refusedwrites.h"
#include "testing/tzscope.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

using namespace dunel;

namespace {

using ClientDatabase = ClientsFixture;

const char* kClientA = "[Main]\nClientID=VIN1\nSerialNumber=SN1\n[Params]\nМарка=ВАЗ\nNote=a%0d%0ab %25\n";

} // namespace

TEST_F(ClientDatabase, NewTreeHasTheSchemaAndPassesTheIntegrityCheck) {
    auto clients = Open();
    EXPECT_EQ(clients->Count(), 0);
    EXPECT_EQ(Db("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid"),
              "CREATE TABLE [clients] (  [client_id] INTEGER PRIMARY KEY,  [vin] VARCHAR(32) NOT NULL,  [SerialNumber] "
              "CHAR(16) NOT NULL,  [create_time] DATETIME NOT NULL DEFAULT (datetime('now', 'localtime')),  [filename] "
              "VARCHAR(32),  [comment] TEXT,  CONSTRAINT [uk_clients_vin] UNIQUE([vin], [SerialNumber]))\n"
              "CREATE TABLE [paramnames] (  [paramname_id] INTEGER PRIMARY KEY,  [name] TEXT CONSTRAINT "
              "[uk_paramnames_name] UNIQUE)\n"
              "CREATE TABLE [params] (  [param_id] INTEGER PRIMARY KEY,  [client_id] INTEGER CONSTRAINT "
              "[fk_params_client_id] REFERENCES [clients]([client_id]),  [paramname_id] INTEGER CONSTRAINT "
              "[fk_params_paramname_id] REFERENCES [paramnames]([paramname_id]),  [value] TEXT,  UNIQUE([client_id], "
              "[paramname_id]))\n"
              "CREATE INDEX [ix_params_paramname_id] ON [params] ([paramname_id])\n"
              "CREATE INDEX [ix_params_client_id] ON [params] ([client_id])");
    EXPECT_EQ(Db("PRAGMA integrity_check"), "ok");
    // A first start is no error.
    EXPECT_TRUE(fLog->Texts(etError).isEmpty()) << fLog->Texts(etError).join(u'\n').toStdString();
}

TEST_F(ClientDatabase, OpeningFailuresAreReported) {
    EXPECT_EQ(ExceptionText([] { TClients::Create(" "); }), "Exception:Необходимо задать каталог для хранения данных!");
    EXPECT_EQ(ExceptionText([&] { TClients::Create(fRoot.path() + "/nosuch/"); }),
              "Exception:Не удалось создать базу данных: не удалось открыть файл базы данных: нет такого файла или папки (код: 14)");
    // An index that can be neither opened nor removed and made anew: the
    // archive opens from its folders, the index in memory, and says why.
    WriteText("A/data", kClientA);
    QDir().mkpath(fStorage + "db.sqlite3");
    fLog->Clear();
    std::shared_ptr<TClients> clients;
    ASSERT_NO_THROW(clients = Open());
    EXPECT_EQ(clients->IndexError(), "не удалось открыть файл базы данных: это папка (код: 14)");
    EXPECT_FALSE(clients->ReadOnly());
    EXPECT_EQ(fLog->Texts(etError).filter("[TClients] [Create]").size(), 2);
    ASSERT_TRUE(clients->FindClientByClientID("VIN1"));
    EXPECT_EQ(clients->FindClientByClientID("VIN1")->GetParams("Марка"), "ВАЗ");
    clients.reset();
    EXPECT_TRUE(QFileInfo(fStorage + "db.sqlite3").isDir());
}

// What a user reads when the index fails: the reason in Russian with the
// database's code; the database's own English words go to the log only.
TEST_F(ClientDatabase, IndexFailuresAreSaidInRussianWithTheirCode) {
    const auto makeTable = [](const QString& aFile) {
        {
            TSqlConnection conn(aFile);
            conn.Open();
            conn.Execute("CREATE TABLE t(a UNIQUE); INSERT INTO t VALUES (1);");
        }
        // Into the file itself, out of the write-ahead log.
        TSqlConnection::Checkpoint(aFile);
    };
    struct TCase {
        const char* File;
        std::function<void(const QString& aFile)> Prepare;
        std::function<void(TSqlConnection& aConn)> Fail;
        const char* Message;
        const char* Detail; // in the log; empty for none
    };
    const std::vector<TCase> cases = {
        {"text.sqlite3", [&](const QString& aFile) { WriteFileAtomic(aFile, QByteArray(4096, 'x')); },
         [](TSqlConnection& aConn) { aConn.Execute("SELECT count(*) FROM sqlite_master"); },
         "файл не является базой данных (код: 26)", "file is not a database"},
        {"locked.sqlite3", makeTable,
         [](TSqlConnection& aConn) {
             TSqlConnection other(aConn.FileName());
             other.Open();
             other.Execute("BEGIN EXCLUSIVE; INSERT INTO t VALUES (2);");
             sqlite3_busy_timeout(aConn.Handle(), 0); // no waiting in a test
             // With the write-ahead log a reader is not kept waiting; a writer is.
             aConn.Execute("INSERT INTO t VALUES (3)");
         },
         "база данных занята другой программой (код: 5)", "database is locked"},
        {"damaged.sqlite3",
         [&](const QString& aFile) {
             makeTable(aFile);
             // The table's page (the second one) overwritten.
             QFile file(aFile);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.seek(4096);
             file.write(QByteArray(4096, '\xFF'));
         },
         [](TSqlConnection& aConn) { aConn.Execute("SELECT count(*) FROM t"); },
         "файл базы данных повреждён (код: 11)", "malformed"},
        {"no such folder/db.sqlite3", nullptr, nullptr,
         "не удалось открыть файл базы данных: нет такого файла или папки (код: 14)", "unable to open database file"},
        {"moved.sqlite3", makeTable,
         [](TSqlConnection& aConn) {
             // As an index that could take no write-ahead log keeps its journal.
             aConn.Execute("PRAGMA journal_mode=DELETE");
             QFile::remove(aConn.FileName());
             aConn.Execute("INSERT INTO t VALUES (2)");
         },
         "файл базы данных удалён или перемещён (код: 1032)", "readonly database"},
        // As a read-only file gives it, also to root.
        {"readonly.sqlite3", makeTable,
         [](TSqlConnection& aConn) { aConn.Execute("PRAGMA query_only = 1; INSERT INTO t VALUES (2);"); },
         "база данных доступна только для чтения (код: 8)", "readonly database"},
        // As a full disk gives it.
        {"full.sqlite3", makeTable,
         [](TSqlConnection& aConn) {
             aConn.Execute("PRAGMA max_page_count = 2; INSERT INTO t VALUES (zeroblob(100000));");
         },
         "на диске нет места (код: 13)", "full"},
        {"unique.sqlite3", makeTable, [](TSqlConnection& aConn) { aConn.Prepare("INSERT INTO t VALUES (1)").Execute(); },
         "данные нарушают ограничение базы данных (код: 2067)", "UNIQUE constraint failed: t.a"},
        {"other.sqlite3", makeTable, [](TSqlConnection& aConn) { aConn.Prepare("SELECT x FROM nosuch"); },
         "ошибка базы данных (код: 1)", "no such table: nosuch"},
        {"closed.sqlite3", makeTable,
         [](TSqlConnection& aConn) {
             aConn.Close();
             aConn.Prepare("SELECT a FROM t");
         },
         "База данных не открыта!", ""},
        {"parameter.sqlite3", makeTable,
         [](TSqlConnection& aConn) { aConn.Prepare("SELECT a FROM t WHERE a = :a").BindInt(":b", 1); },
         "В запросе нет параметра :b!", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        fLog->Clear();
        const QString file = fStorage + QString::fromUtf8(c.File);
        if (c.Prepare) c.Prepare(file);
        TSqlConnection conn(file);
        EXPECT_EQ(ExceptionText([&] {
                      conn.Open();
                      if (c.Fail) c.Fail(conn);
                  }),
                  QStringLiteral("ESqlError:") + QString::fromUtf8(c.Message));
        const QStringList logged = fLog->Texts(etWarning).filter("[SQLite]");
        if (*c.Detail) {
            EXPECT_EQ(logged.filter(QString::fromUtf8(c.Detail)).size(), 1) << logged.join(u'\n').toStdString();
        } else {
            EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
        }
    }
}

TEST_F(ClientDatabase, FillDBIndexesEachClientFolderOnce) {
    WriteText("A/data", kClientA);
    QDir().mkpath(fStorage + "B/2024-01-01");                      // no INI file
    WriteText("C/data", "[Main]\nClientID=\nSerialNumber=SN3\n");  // no identifier
    WriteText("D/data", "[Main]\nClientID=VIN1\nSerialNumber=SN9\n"); // listed after A: left out
    WriteText("E", "[Main]\nClientID=VIN5\n");                     // a file, not a folder

    auto clients = Open();
    EXPECT_EQ(clients->Count(), 1);
    EXPECT_EQ(Db("SELECT client_id, vin, SerialNumber, filename FROM clients"), "1|VIN1|SN1|A");
    EXPECT_EQ(Db("SELECT n.name, replace(p.value, char(13) || char(10), '<CRLF>') FROM params p "
                 "JOIN paramnames n USING (paramname_id) ORDER BY p.param_id"),
              "Марка|ВАЗ\nNote|a<CRLF>b %");
    TDateTime written = 0;
    ASSERT_TRUE(FileModifiedTime(fStorage + "A/data", written));
    EXPECT_EQ(Db("SELECT create_time FROM clients"), DbDateTimeText(written));

    IClientPtr client = clients->FindClientByClientID("VIN1");
    ASSERT_TRUE(client);
    EXPECT_EQ(client->GetParams("note"), "a\r\nb %");
    EXPECT_EQ(client->ParamsStrings(), QStringList({"Марка=ВАЗ", "Note=a%0d%0ab %25"}));

    // Opening again adds only the folders the index lacks.
    clients.reset();
    WriteText("F/data", "[Main]\nClientID=VIN2\nSerialNumber=SN2\n");
    EXPECT_EQ(Open()->Count(), 2);
    EXPECT_EQ(Db("SELECT vin, filename FROM clients ORDER BY client_id"), "VIN1|A\nVIN2|F");
}

TEST_F(ClientDatabase, AnIndexThatIsNoDatabaseIsMadeAnew) {
    WriteText("A/data", kClientA);
    WriteText("db.sqlite3", QString(4096, u'x'));
    auto clients = Open();
    EXPECT_EQ(clients->Count(), 1);
    EXPECT_EQ(Db("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Db("SELECT vin FROM clients"), "VIN1");
    EXPECT_FALSE(fLog->Texts(etError).filter("[TClients] [CreateDatabase]").isEmpty());
}

TEST_F(ClientDatabase, FindReturnsTheNewestRowAndOneObjectPerRow) {
    auto clients = Open();
    ASSERT_EQ(Db("INSERT INTO clients (vin, SerialNumber, create_time, filename) VALUES "
                 "('V1', 'S', '2020-01-01 10:00:00', 'f1'), ('V2', 'S', '2021-05-04 10:11:12.250', 'f2'), "
                 "('V3', 'T', '2019-01-01', '../evil'), ('V4', 'T', '2018-01-01', '');"
                 "INSERT INTO paramnames (name) VALUES ('Пробег');"
                 "INSERT INTO params (client_id, paramname_id, value) VALUES (2, 1, '12' || char(13) || char(10) || '%');"),
              "");

    IClientPtr client = clients->FindClientBySerialNumber("S");
    ASSERT_TRUE(client);
    EXPECT_EQ(client->ClientID(), "V2");
    EXPECT_EQ(client->dbID(), 2);
    EXPECT_EQ(client->ADateTime(), EncodeDateTime(2021, 5, 4, 10, 11, 12, 250));
    EXPECT_TRUE(QDir(fStorage + "f2").exists()); // the folder of a row is made
    for (const IClientPtr& same : {clients->FindClientByClientID("V2"), clients->FindClientByFileName("f2"),
                                   clients->FindClientBy(TClientField::cfRowID, "2")})
        EXPECT_EQ(same, client);

    // A client made from a row takes its parameters from the index into its INI file.
    EXPECT_EQ(client->GetParams("пробег"), "12\r\n%");
    EXPECT_EQ(ReadText("f2/data"), "[Params]\nПробег=12%0d%0a%25\n");

    // Values are bound, never part of the statement.
    EXPECT_FALSE(clients->FindClientByClientID("x' OR '1'='1"));
    EXPECT_FALSE(clients->FindClientBy(TClientField::cfRowID, "2 OR 1=1"));
    EXPECT_FALSE(clients->FindClientBy(TClientField::cfSerialNumber, "s"));

    // A stored folder name that is not a plain name inside the client folder is refused.
    EXPECT_EQ(ExceptionText([&] { clients->FindClientByClientID("V3"); }).section(':', 0, 0), "EPathOutsideFolder");
    EXPECT_EQ(ExceptionText([&] { clients->FindClientByClientID("V4"); }).section(':', 0, 0), "EPathOutsideFolder");
    EXPECT_EQ(RootEntries(), QStringList({"storage"}));
}

TEST_F(ClientDatabase, SelectClientsListsRowsSinceADateWithTheirParameters) {
    TZScope zone("MSK-3");
    auto clients = Open();
    ASSERT_EQ(Db("INSERT INTO clients (vin, SerialNumber, create_time, filename) VALUES "
                 "('V1', 'S1', '2024-03-01 10:11:12.000', 'f1'), ('V2', 'S2', '2024-02-20 08:00:00', 'f2');"
                 "INSERT INTO paramnames (name) VALUES ('a'), ('b');"
                 "INSERT INTO params (client_id, paramname_id, value) VALUES (1, 2, 'x'), (1, 1, 'y');"),
              "");
    const std::vector<TClientRow> all = clients->SelectClients(0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].size(), 8u);
    // A client without parameters has its six columns only.
    EXPECT_EQ(all[1], (TClientRow{{"client_id", "2"},
                                  {"vin", "V2"},
                                  {"SerialNumber", "S2"},
                                  {"filename", "f2"},
                                  {"create_time", "2024-02-20T08:00:00.000+03:00"},
                                  {"comment", ""}}));
    const std::vector<TClientRow> rows = clients->SelectClients(EncodeDate(2024, 2, 27));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (TClientRow{{"client_id", "1"},
                                   {"vin", "V1"},
                                   {"SerialNumber", "S1"},
                                   {"filename", "f1"},
                                   {"create_time", "2024-03-01T10:11:12.000+03:00"},
                                   {"comment", ""},
                                   {"pn_2", "x"},
                                   {"pn_1", "y"}}));
    EXPECT_EQ(clients->GetParamNames(), (std::vector<std::pair<int32_t, QString>>{{1, "a"}, {2, "b"}}));

    TZScope utc("UTC0");
    EXPECT_EQ(clients->SelectClients(EncodeDate(2024, 2, 27))[0][4].Value, "2024-03-01T10:11:12.000Z");
}

TEST_F(ClientDatabase, NewClientKeepsHostileIdentifiersInsideTheClientFolder) {
    WriteText("A/data", kClientA);
    auto clients = Open();
    struct Case {
        QString id;
        QString folder;
    };
    const Case cases[] = {{"../x", "_.. x"}, {"..", "_.."}, {".hidden", "_.hidden"}, {"A/B:C", "A B C"}};
    for (const Case& c : cases) {
        IClientPtr client = clients->NewClient(c.id, "SN", false);
        ASSERT_TRUE(client) << c.id.toStdString();
        EXPECT_EQ(client->FileName(), c.folder);
        EXPECT_EQ(client->Folder(), fStorage + c.folder + "/");
        EXPECT_EQ(ReadText(c.folder + "/data"), "[Main]\nClientID=" + c.id + "\nSerialNumber=SN\n");
    }
    EXPECT_EQ(Db("SELECT vin || '>' || filename FROM clients ORDER BY client_id"),
              "VIN1>A\n../x>_.. x\n..>_..\n.hidden>_.hidden\nA/B:C>A B C");
    EXPECT_EQ(StorageFolders(), QStringList({"A", "A B C", "_..", "_.. x", "_.hidden"}));
    EXPECT_EQ(RootEntries(), QStringList({"storage"}));

    // A known identifier gives its client unchanged; the count is the one of the last fill.
    EXPECT_EQ(clients->NewClient("VIN1", "SN1", false), clients->FindClientByClientID("VIN1"));
    EXPECT_EQ(clients->Count(), 1);
}

// NewClient for a known identifier with another serial number gives the
// known client and changes nothing: its object, its row and its INI file
// keep one serial number, also when the folders are read afresh.
TEST_F(ClientDatabase, NewClientForAKnownIdentifierKeepsOneSerialNumber) {
    auto clients = Open();
    const IClientPtr client = clients->NewClient("VIN1", "SN1", false);
    ASSERT_TRUE(client);
    EXPECT_EQ(clients->NewClient("VIN1", "SN2", false), client);
    EXPECT_EQ(client->SerialNumber(), "SN1");
    EXPECT_EQ(Db("SELECT vin || '|' || SerialNumber FROM clients"), "VIN1|SN1");
    EXPECT_EQ(ReadText("VIN1/data"), "[Main]\nClientID=VIN1\nSerialNumber=SN1\n");
    clients.reset();
    ASSERT_TRUE(QFile::remove(fStorage + "db.sqlite3"));
    EXPECT_EQ(Open()->FindClientByClientID("VIN1")->SerialNumber(), "SN1");
}

// An identifier or serial number that would add lines to the INI file, read
// back as another text or could not be stored in the INI file's code page is
// refused before anything is made or changed.
TEST_F(ClientDatabase, IdentitiesThatWouldNotReadBackAreRefusedBeforeAnythingIsMade) {
    WriteText("A/data", kClientA);
    auto clients = Open();
    struct Case {
        QString id;
        QString serial;
        QString error;
    };
    const QString id = "EClientRecordError:Идентификатор клиента \"";
    const QString sn = "EClientRecordError:Серийный номер \"";
    const QString code = "символы, которых нет в кодировке windows-1251";
    const Case cases[] = {
        {"SERIAL1", "S1\r\n[Params]\r\nInjected=1", sn + "S1%0d%0a[Params]%0d%0aInjected=1\" недопустим: перевод строки"},
        {"V1\n[Main]", "S1", id + "V1%0a[Main]\" недопустим: перевод строки"},
        {" V1", "S1", id + " V1\" недопустим: пробел в начале или в конце"},
        {"V1", "S1 ", sn + "S1 \" недопустим: пробел в начале или в конце"},
        {"", "S1", id + "\" недопустим: пустой"},
        {"😀", "S1", id + "😀\" недопустим: " + code},
        {"中国", "S1", id + "中国\" недопустим: " + code},
        {"V1", "中", sn + "中\" недопустим: " + code},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExceptionText([&] { clients->NewClient(c.id, c.serial, true); }), c.error) << c.id.toStdString();
    EXPECT_EQ(StorageFolders(), QStringList({"A"}));
    EXPECT_EQ(Db("SELECT vin || '|' || SerialNumber FROM clients"), "VIN1|SN1");

    // The same for a client that exists: nothing moves or changes.
    IClientPtr client = clients->FindClientByClientID("VIN1");
    const QString ini = ReadText("A/data");
    EXPECT_EQ(ExceptionText([&] { client->SetSerialNumber("SN1\r\nInjected=1"); }), sn + "SN1%0d%0aInjected=1\" недопустим: перевод строки");
    EXPECT_EQ(ExceptionText([&] { client->SetClientID("VIN1\r\n[X]"); }), id + "VIN1%0d%0a[X]\" недопустим: перевод строки");
    EXPECT_EQ(ExceptionText([&] { client->RenameClientID("中国"); }), id + "中国\" недопустим: " + code);
    EXPECT_EQ(client->ClientID(), "VIN1");
    EXPECT_EQ(client->SerialNumber(), "SN1");
    EXPECT_EQ(ReadText("A/data"), ini);
    EXPECT_EQ(StorageFolders(), QStringList({"A"}));
    EXPECT_EQ(Db("SELECT vin || '|' || SerialNumber FROM clients"), "VIN1|SN1");
}

// Parameter names that would not read back from the INI file, and values
// the code page cannot hold, are refused before the list, the file or the
// index change; any value the code page holds reads back unchanged.
TEST_F(ClientDatabase, ParametersThatWouldNotReadBackAreRefusedAndChangeNothing) {
    auto clients = Open();
    IClientPtr client = clients->NewClient("VIN1", "SN1", false);
    ASSERT_TRUE(client);
    client->SetParams("Пробег", "100");
    const QString ini = ReadText("VIN1/data");
    struct Case {
        QString name;
        QString value;
        QString error;
    };
    const QString name = "EClientRecordError:Имя параметра \"";
    const Case cases[] = {
        {"a=b", "1", name + "a=b\" недопустимо: знак \"=\""},
        {"a\r\n[Main]\r\nClientID", "X", name + "a%0d%0a[Main]%0d%0aClientID\" недопустимо: перевод строки"},
        {";a", "1", name + ";a\" недопустимо: \";\" или \"[\" в начале"},
        {"[a]", "1", name + "[a]\" недопустимо: \";\" или \"[\" в начале"},
        {" a", "1", name + " a\" недопустимо: пробел в начале или в конце"},
        {"😀", "1", name + "😀\" недопустимо: символы, которых нет в кодировке windows-1251"},
        {"Пробег", "12 😀",
         "EClientRecordError:Значение параметра \"Пробег\" недопустимо: символы, которых нет в кодировке windows-1251"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExceptionText([&] { client->SetParams(c.name, c.value); }), c.error) << c.name.toStdString();
        EXPECT_EQ(client->ParamsStrings(), QStringList({"Пробег=100"}));
        EXPECT_EQ(ReadText("VIN1/data"), ini);
        EXPECT_EQ(Db("SELECT n.name || '=' || p.value FROM params p JOIN paramnames n USING (paramname_id)"), "Пробег=100");
    }
    EXPECT_EQ(ExceptionText([&] { client->SetParamByIndex(0, "😀"); }).section(':', 0, 0), "EClientRecordError");
    EXPECT_EQ(client->GetParams("Пробег"), "100");

    // Blanks at the ends and line breaks inside a value read back as they were.
    const QString value = " 1\r\n[Main]\r\nClientID=X ";
    client->SetParams("Note", value);
    EXPECT_TRUE(ReadText("VIN1/data").endsWith("Note=%201%0d%0a[Main]%0d%0aClientID=X%20\n"));
    clients.reset();
    client.reset();
    QFile::remove(fStorage + "db.sqlite3");
    IClientPtr again = Open()->FindClientByClientID("VIN1");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetParams("note"), value);
    EXPECT_EQ(Db("SELECT value FROM params p JOIN paramnames n USING (paramname_id) WHERE n.name = 'Note'"), value);
}

TEST_F(ClientDatabase, ParametersAreEncodedInTheIniFileAndPlainInTheIndex) {
    auto clients = Open();
    IClientPtr client = clients->NewClient("VIN1", "SN1", false);
    ASSERT_TRUE(client);
    client->SetParams("Note", "line 1\r\nline 2 100%");
    client->SetParams("Пробег", "12000");
    client->SetParams("", "ignored");
    EXPECT_EQ(ReadText("VIN1/data"), "[Main]\nClientID=VIN1\nSerialNumber=SN1\n[Params]\nNote=line 1%0d%0aline 2 100%25\n"
                                     "Пробег=12000\n");
    EXPECT_EQ(Db("SELECT hex(value) FROM params WHERE paramname_id = 1"),
              QString::fromLatin1(QByteArray("line 1\r\nline 2 100%").toHex().toUpper()));

    // Emptied by index: the line goes, the key stays empty in both places.
    client->SetParamByIndex(1, "");
    EXPECT_EQ(client->ParamsStrings(), QStringList({"Note=line 1%0d%0aline 2 100%25"}));
    EXPECT_EQ(ReadText("VIN1/data").section("\n", 5), "Пробег=\n");
    EXPECT_EQ(Db("SELECT n.name || '=' || p.value FROM params p JOIN paramnames n USING (paramname_id)"),
              "Note=line 1\r\nline 2 100%\nПробег=");

    // Read back by another database object from its row, unchanged (the
    // folder holds the client's visits, but has lost its file).
    clients.reset();
    client.reset();
    QFile::remove(fStorage + "VIN1/data");
    QDir().mkpath(fStorage + "VIN1/2024-03-05");
    auto again = TClients::Create(fStorage);
    IClientPtr row = again->FindClientByClientID("VIN1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->GetParams("NOTE"), "line 1\r\nline 2 100%");
    EXPECT_EQ(row->ParamCount(), 1);
}

TEST_F(ClientDatabase, AFailedInsertLeavesNoHalfOfItsWork) {
    auto clients = Open();
    ASSERT_EQ(Db("CREATE TRIGGER refuse BEFORE INSERT ON params BEGIN SELECT RAISE(ABORT, 'refused'); END;"), "");
    WriteText("A/data", kClientA);
    fLog->Clear();
    clients->FillDB();
    EXPECT_EQ(fLog->Texts(etError), QStringList(2, "[TClient] [db_insert] данные нарушают ограничение базы данных (код: 1811)"));
    EXPECT_EQ(fLog->Texts(etWarning), QStringList(2, "[SQLite] refused (код: 1811)"));
    EXPECT_EQ(Db("SELECT count(*) FROM clients"), "0");
    EXPECT_EQ(Db("SELECT count(*) FROM paramnames"), "0");
    EXPECT_EQ(clients->FindClientByClientID("VIN1"), nullptr);
}

TEST_F(ClientDatabase, VisitsAreReusedOnTheirDayAndMadeOnAnother) {
    TZScope zone("MSK-3");
    auto clients = Open();
    IClientPtr client = clients->NewClient("VIN1", "SN1", true);
    ASSERT_TRUE(client);
    IVisitPtr first = client->SelectedVisit();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->FolderName(), "2024-03-05");
    EXPECT_EQ(ReadText("VIN1/2024-03-05/visit.ini"),
              "[visit]\ntimestamp=2024-03-05T14:07:09+03:00\n[client]\nClientID=VIN1\nSerialNumber=SN1\n");
    EXPECT_TRUE(fLog->Texts(etInfo).contains("Создано посещение: 2024-03-05"));

    LaterBy(0.3); // later that day
    EXPECT_EQ(client->SelectOrCreateLastVisit(), first);
    EXPECT_TRUE(fLog->Texts(etInfo).contains("Используется последнее посещение: 2024-03-05"));
    LaterBy(1);
    IVisitPtr second = client->SelectOrCreateLastVisit();
    EXPECT_EQ(second->FolderName(), "2024-03-06");
    EXPECT_EQ(client->SelectedVisit(), second);
    EXPECT_EQ(client->Visits()->Count(), 2);

    // A new serial number reaches the newest visit only.
    client->SetSerialNumber("SN2");
    EXPECT_TRUE(ReadText("VIN1/2024-03-06/visit.ini").contains("SerialNumber=SN2"));
    EXPECT_TRUE(ReadText("VIN1/2024-03-05/visit.ini").contains("SerialNumber=SN1"));

    // Listed from disk in name order; only folders with a "visit.ini" count.
    QDir().mkpath(fStorage + "VIN1/2024-01-01");
    WriteText("VIN1/2023-12-31/visit.ini", "[client]\nSerialNumber=OLD\n");
    WriteText("VIN1/2023-12-30/visit.ini", "");
    clients.reset();
    client.reset();
    auto visits = Open()->FindClientByClientID("VIN1")->Visits();
    QStringList names;
    for (const IVisitPtr& v : visits->ToArray()) names << v->FolderName() + ' ' + v->SerialNumber();
    EXPECT_EQ(names, QStringList({"2023-12-30 SN2", "2023-12-31 OLD", "2024-03-05 SN1", "2024-03-06 SN2"}));
    EXPECT_EQ(visits->GetItems(1)->ADateTime(), 0);
    EXPECT_EQ(visits->GetItems(3)->ADateTime(), EncodeDateTime(2024, 3, 6, 21, 19, 9, 0));
}

TEST_F(ClientDatabase, RenameClientIDMovesTheFolderOrChangesNothing) {
    auto clients = Open();
    IClientPtr client = clients->NewClient("VIN1", "SN1", true);
    LaterBy(1);
    client->SelectOrCreateLastVisit();

    ASSERT_TRUE(client->RenameClientID("VIN/2"));
    EXPECT_EQ(StorageFolders(), QStringList({"VIN 2"}));
    EXPECT_EQ(client->Folder(), fStorage + "VIN 2/");
    EXPECT_EQ(ReadText("VIN 2/data"), "[Main]\nClientID=VIN/2\nSerialNumber=SN1\n");
    EXPECT_EQ(Db("SELECT vin, filename FROM clients"), "VIN/2|VIN 2");
    EXPECT_TRUE(ReadText("VIN 2/2024-03-06/visit.ini").contains("ClientID=VIN/2"));
    EXPECT_TRUE(ReadText("VIN 2/2024-03-05/visit.ini").contains("ClientID=VIN1"));

    QDir().mkpath(fStorage + "Taken");
    fLog->Clear();
    EXPECT_FALSE(client->RenameClientID("Taken"));
    const QString from = fStorage + "VIN 2", to = fStorage + "Taken";
    EXPECT_EQ(fLog->Texts(etError),
              QStringList({"[TClient] [RenameClientID] Не удалось переименовать \"" + from + "\" в \"" + to + "\"",
                           "[TClient] [RenameClientID] Ещё раз не удалось переименовать \"" + from + "\" в \"" + to + "\""}));
    EXPECT_EQ(client->ClientID(), "VIN/2");
    EXPECT_EQ(client->FileName(), "VIN 2");
    EXPECT_EQ(ReadText("VIN 2/data"), "[Main]\nClientID=VIN/2\nSerialNumber=SN1\n");
    EXPECT_TRUE(QDir(to).isEmpty());
}

// A save whose sync and rename are still under way on the committing thread
// lands in the folder as it was named: the client's folder moves only once
// they are in place, so what was saved before the move is in the moved
// folder.
TEST_F(ClientDatabase, RenameClientIDKeepsWhatWasSavedJustBefore) {
    TZScope zone("MSK-3");
    auto clients = Open();
    IClientPtr client = clients->NewClient("VIN1", "SN1", true);
    LaterBy(1);
    client->SelectOrCreateLastVisit();
    THeldCommits held(fRoot.path() + "/blocker");
    client->SetSerialNumber("SN2");
    // An earlier visit, which the rename itself does not write again.
    client->Visits()->GetItems(0)->SetADateTime(EncodeDateTime(2024, 3, 5, 8, 0, 0, 0));
    // The committing thread goes on once the main thread serves its calls.
    MainThread().Queue([&] { held.Release(); });

    const bool renamed = client->RenameClientID("VIN2");
    MainThread().WaitServing([&] { return held.Released(); });
    held.Finish();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(held.Failed().size(), 1);
    EXPECT_EQ(StorageFolders(), QStringList({"VIN2"}));
    EXPECT_EQ(ReadText("VIN2/data"), "[Main]\nClientID=VIN2\nSerialNumber=SN2\n");
    EXPECT_EQ(ReadText("VIN2/2024-03-05/visit.ini"),
              "[visit]\ntimestamp=2024-03-05T08:00:00+03:00\n[client]\nClientID=VIN1\nSerialNumber=SN2\n");
}

TEST(ClientDatabaseTimes, StoredTimesSortAsTextAndOlderFormsRead) {
    EXPECT_EQ(DbDateTimeText(EncodeDateTime(2021, 5, 4, 9, 8, 7, 6)), "2021-05-04 09:08:07.006");
    struct Case {
        const char* text;
        TDateTime value;
    };
    const Case cases[] = {{"2021-05-04 09:08:07.006", EncodeDateTime(2021, 5, 4, 9, 8, 7, 6)},
                          {"2021-05-04 09:08:07", EncodeDateTime(2021, 5, 4, 9, 8, 7, 0)},
                          {"2021-05-04T09:08:07.5", EncodeDateTime(2021, 5, 4, 9, 8, 7, 500)},
                          {"2021-05-04 09:08", EncodeDateTime(2021, 5, 4, 9, 8, 0, 0)},
                          {"2021-05-04", EncodeDate(2021, 5, 4)}};
    for (const Case& c : cases) {
        TDateTime value = -1;
        EXPECT_TRUE(ParseDbDateTime(c.text, value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    TDateTime value = 0;
    for (const char* bad : {"", "2021-13-01", "2021-05-04 25:00:00", "yesterday", "2021-05-04x"})
        EXPECT_FALSE(ParseDbDateTime(bad, value)) << bad;
}

// A visit whose own file cannot be read, as a synced or restored folder may
// hold it: a FIFO, a file far longer than a visit's, a folder in its place.
// The visit is listed from its folder, dated by its name, with its files;
// what is wrong is said; the file is never written over: the visit's next
// save keeps it aside as it is and writes the visit's file anew.
TEST_F(ClientDatabase, AVisitWhoseFileCannotBeReadIsListedAndItsFileKept) {
    struct TCase {
        const char* Name;
        std::function<void(const QString& aFile)> Make;
        const char* Said;
    };
    const std::vector<TCase> cases = {
        {"FIFO", [](const QString& aFile) { ASSERT_EQ(::mkfifo(QFile::encodeName(aFile).constData(), 0600), 0); }, "это не обычный файл"},
        {"17 MB", [](const QString& aFile) { WriteFileAtomic(aFile, TBytes(17 << 20, 'x')); },
         "не прочитан: в нём 17825792 байт, а можно не больше 65536"},
        {"folder", [](const QString& aFile) { ASSERT_TRUE(QDir().mkpath(aFile)); }, "это папка"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(fStorage).removeRecursively();
        QDir().mkpath(fStorage);
        {
            auto clients = Open();
            const IVisitPtr visit = clients->NewClient("VIN1", "SN1", false)->CreateVisit(EncodeDateTime(2024, 3, 1, 9, 0, 0, 0));
            visit->DataFiles()->NewDataFile()->SetCaption("Разгон");
            visit->CreateRestorePointFile()->Save();
        }
        const QString file = fStorage + "VIN1/2024-03-01/visit.ini";
        QFile::remove(file);
        c.Make(file);
        if (HasFatalFailure()) return;
        const auto kind = [&](const QString& aName) { return QFileInfo(aName).isDir() ? 'd' : QFileInfo(aName).isFile() ? 'f' : 'p'; };
        const char madeKind = kind(file);
        const int64_t madeSize = QFileInfo(file).size();

        fLog->Clear();
        auto clients = Open();
        const IClientPtr client = clients->FindClientByClientID("VIN1");
        ASSERT_EQ(client->Visits()->Count(), 1);
        const IVisitPtr visit = client->Visits()->GetItems(0);
        EXPECT_EQ(visit->FolderName(), "2024-03-01");
        EXPECT_EQ(visit->ADateTime(), EncodeDate(2024, 3, 1));
        EXPECT_EQ(visit->SerialNumber(), "SN1");
        ASSERT_EQ(visit->DamagedFiles().size(), 1u);
        EXPECT_EQ(visit->DamagedFiles()[0].FileName, file);
        EXPECT_TRUE(visit->DamagedFiles()[0].Error.contains(c.Said)) << visit->DamagedFiles()[0].Error.toStdString();
        EXPECT_EQ(fLog->Texts(etError).size(), 1);
        EXPECT_EQ(visit->DataFiles()->Count(), 1);
        EXPECT_EQ(visit->RestorePoints()->Count(), 1);

        client->SetSerialNumber("SN2");
        EXPECT_TRUE(visit->DamagedFiles().empty());
        EXPECT_TRUE(ReadText("VIN1/2024-03-01/visit.ini").contains("SerialNumber=SN2"));
        EXPECT_EQ(kind(file + ".damaged"), madeKind);
        EXPECT_EQ(QFileInfo(file + ".damaged").size(), madeSize);
        clients.reset();
        const IVisitPtr again = Open()->FindClientByClientID("VIN1")->Visits()->GetItems(0);
        EXPECT_TRUE(again->DamagedFiles().empty());
        EXPECT_EQ(again->SerialNumber(), "SN2");
    }
}

// A visit whose own file never reached its place (the program was killed,
// the disk was full) is found by what its folder holds, dated by the
// folder's name; the day's next session takes it and writes its file. A
// folder that holds nothing of a visit is none.
TEST_F(ClientDatabase, AVisitWithoutItsFileIsFoundByWhatItHolds) {
    TZScope zone("MSK-3");
    struct TCase {
        const char* Name;
        std::function<void(const IVisitPtr& aVisit)> Fill; // what the visit's folder gets
        bool Listed;
    };
    const std::vector<TCase> cases = {
        {"a restore point", [](const IVisitPtr& aVisit) { aVisit->CreateRestorePointFile()->Save(); }, true},
        {"a data file", [](const IVisitPtr& aVisit) { aVisit->DataFiles()->NewDataFile()->SetCaption("Разгон"); }, true},
        {"a recording's journal",
         [](const IVisitPtr& aVisit) { WriteFileAtomic(aVisit->Folder() + "0001.d.journal", TBytes{1, 2, 3}); }, true},
        {"a journal kept aside",
         [](const IVisitPtr& aVisit) { WriteFileAtomic(aVisit->Folder() + "0001.d.journal.damaged", TBytes{1}); }, true},
        {"recovery notes",
         [](const IVisitPtr& aVisit) { WriteFileAtomic(aVisit->Folder() + "recovery-notes.json", TBytes{'{', '}'}); }, true},
        {"nothing", [](const IVisitPtr&) {}, false},
        {"only what a cut-short save left",
         [](const IVisitPtr& aVisit) { WriteFileAtomic(aVisit->Folder() + "visit.ini.tmp-a1B2c3", TBytes{1}); }, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(fStorage).removeRecursively();
        QDir().mkpath(fStorage);
        {
            auto clients = Open();
            const IVisitPtr visit = clients->NewClient("VIN1", "SN1", false)->CreateVisit(EncodeDateTime(2024, 3, 5, 9, 0, 0, 0));
            c.Fill(visit);
            // A folder named otherwise is no visit, whatever it holds.
            QDir().mkpath(fStorage + "VIN1/misc");
            WriteFileAtomic(fStorage + "VIN1/misc/000000.rep", ReadFileBytes(fStorage + "VIN1/2024-03-05/visit.ini"));
        }
        ASSERT_TRUE(QFile::remove(fStorage + "VIN1/2024-03-05/visit.ini"));

        auto clients = Open();
        const IClientPtr client = clients->FindClientByClientID("VIN1");
        if (!c.Listed) {
            EXPECT_EQ(client->Visits()->Count(), 0);
            continue;
        }
        ASSERT_EQ(client->Visits()->Count(), 1);
        const IVisitPtr visit = client->Visits()->GetItems(0);
        EXPECT_EQ(visit->FolderName(), "2024-03-05");
        EXPECT_EQ(visit->ADateTime(), EncodeDate(2024, 3, 5));
        EXPECT_EQ(visit->SerialNumber(), "SN1");
        EXPECT_TRUE(visit->DamagedFiles().empty());

        // The day's next session goes on in it, and its file is there again.
        EXPECT_EQ(client->SelectOrCreateLastVisit(), visit);
        EXPECT_EQ(ReadText("VIN1/2024-03-05/visit.ini"),
                  "[visit]\ntimestamp=2024-03-05T00:00:00+03:00\n[client]\nClientID=VIN1\nSerialNumber=SN1\n");
    }
}

// A visit's file that cannot be read and that the system gives no second
// name (another owner's, as one the superuser put back; a file system
// without hard links) is moved aside once its replacement is written, so
// the day's session writes it anew and its red line goes.
TEST_F(ClientDatabase, TheDaysSessionWritesAnewAVisitFileOfAnotherOwner) {
    TZScope zone("MSK-3");
    {
        auto clients = Open();
        clients->NewClient("VIN1", "SN1", true)->SelectedVisit()->CreateRestorePointFile()->Save();
    }
    const QString file = fStorage + "VIN1/2024-03-05/visit.ini";
    const QByteArray old = QFile::encodeName(file);
    ASSERT_EQ(::chmod(old.constData(), 0600), 0);
    if (::geteuid() != 0 || ::chown(old.constData(), 65534, 65534) != 0) GTEST_SKIP() << "no file of another owner can be made here";
    const TBytes before = ReadFileBytes(file);

    auto clients = Open();
    const IClientPtr client = clients->FindClientByClientID("VIN1");
    TNoOwnerOverride asUser;
    if (!asUser.Applied()) GTEST_SKIP() << "the superuser's rights cannot be put off here";
    const IVisitPtr visit = client->Visits()->GetItems(0);
    ASSERT_EQ(visit->DamagedFiles().size(), 1u);
    fLog->Clear();
    EXPECT_EQ(client->SelectOrCreateLastVisit(), visit);
    WaitForCommitsAway();
    EXPECT_TRUE(fLog->Texts(etError).isEmpty()) << fLog->Texts(etError).join(u'\n').toStdString();
    EXPECT_TRUE(visit->DamagedFiles().empty());
    EXPECT_EQ(ReadText("VIN1/2024-03-05/visit.ini"),
              "[visit]\ntimestamp=2024-03-05T00:00:00+03:00\n[client]\nClientID=VIN1\nSerialNumber=SN1\n");
    struct stat aside {};
    ASSERT_EQ(::lstat(QFile::encodeName(file + ".damaged").constData(), &aside), 0);
    EXPECT_EQ(aside.st_uid, 65534u);
    EXPECT_EQ(aside.st_size, static_cast<off_t>(before.size()));
}

// A visit is its folder: whatever its file says of the day, the day's
// session goes on in the folder of today's name and lists it once. A new
// visit file is put in place before its sync, so a power cut may leave it
// empty: that one is as if missing (dated by its folder, written anew).
TEST_F(ClientDatabase, TheDaysVisitIsItsFolderWhateverItsFileSays) {
    struct TCase {
        const char* Name;
        const char* File; // the day's visit file, as written in Moscow time
        const char* ReadIn; // the zone of the next start
        TDateTime Dated;    // the visit's time as then listed
    };
    const std::vector<TCase> cases = {
        {"emptied by a power cut", "", "MSK-3", EncodeDate(2024, 3, 5)},
        {"written in another time zone", "[visit]\ntimestamp=2024-03-05T00:30:00+03:00\n", "EET-2",
         EncodeDateTime(2024, 3, 4, 23, 30, 0, 0)},
        {"without its time", "[client]\nSerialNumber=SN1\n", "MSK-3", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(fStorage).removeRecursively();
        QDir().mkpath(fStorage);
        {
            TZScope zone("MSK-3");
            auto clients = Open();
            const IClientPtr client = clients->NewClient("VIN1", "SN1", true);
            client->SelectedVisit()->CreateRestorePointFile()->Save();
        }
        WriteText("VIN1/2024-03-05/visit.ini", c.File);

        TZScope zone(c.ReadIn);
        auto clients = Open();
        const IClientPtr client = clients->FindClientByClientID("VIN1");
        ASSERT_EQ(client->Visits()->Count(), 1);
        const IVisitPtr visit = client->Visits()->GetItems(0);
        EXPECT_EQ(visit->ADateTime(), c.Dated);
        EXPECT_EQ(client->SelectOrCreateLastVisit(), visit);
        EXPECT_EQ(client->Visits()->Count(), 1);
        EXPECT_EQ(visit->RestorePoints()->Count(), 1);
        if (c.File[0] == 0)
            EXPECT_EQ(ReadText("VIN1/2024-03-05/visit.ini"),
                      "[visit]\ntimestamp=2024-03-05T00:00:00+03:00\n[client]\nClientID=VIN1\nSerialNumber=SN1\n");
        else
            EXPECT_EQ(ReadText("VIN1/2024-03-05/visit.ini"), c.File);
    }
}

// The program killed while its saves wait on a slow disk (every sync held):
// at each step the next start finds the new client, its visit and what the
// visit holds, each whole; nothing of the saves is left beside them.
TEST_F(ClientDatabase, AKillWhileTheSyncsWaitLosesNoVisit) {
    const QString killed = fRoot.path() + "/killed/";
    std::shared_ptr<TClients> clientsAfterKill;
    const auto nextStart = [&]() -> IClientPtr {
        clientsAfterKill.reset();
        clientsAfterKill = TClients::Create(killed, fClock);
        return clientsAfterKill->FindClientByClientID("VIN1");
    };
    auto clients = Open();
    THeldCommits held(fRoot.path() + "/blocker");

    // A new file is in its place at once (looked at as the disk holds it).
    const auto inPlace = [&](const QString& aFile) {
        return PumpUntil([&] { return QFileInfo(aFile).isFile(); }, 60000);
    };
    const IClientPtr client = clients->NewClient("VIN1", "SN1", true);
    const IVisitPtr visit = client->SelectedVisit();
    ASSERT_TRUE(inPlace(visit->Folder() + "visit.ini"));
    ASSERT_TRUE(CopyAsKilled(fStorage, killed));
    {
        const IClientPtr found = nextStart();
        ASSERT_TRUE(found);
        ASSERT_EQ(found->Visits()->Count(), 1);
        EXPECT_EQ(found->Visits()->GetItems(0)->FolderName(), "2024-03-05");
    }

    // The visit's first restore point, then a recording saved away from the
    // main thread (as a recording's save is).
    const IRestorePointPtr point = visit->CreateRestorePointFile();
    point->SetName("Первая");
    point->Save();
    ASSERT_TRUE(inPlace(point->FullFileName()));
    const IDataFilePtr file = visit->DataFiles()->NewDataFile();
    std::thread([&] {
        TStorageStream storage;
        auto props = std::make_unique<TMemoryStream>();
        TDataFileProps fields;
        fields.Caption = "Разгон";
        WriteDataFileProps(*props, fields);
        storage.SetStream("props", props.release(), true);
        SaveStorageFile(storage, file->FullFileName());
    }).join();
    ASSERT_TRUE(CopyAsKilled(fStorage, killed));
    {
        const IClientPtr found = nextStart();
        ASSERT_TRUE(found);
        ASSERT_EQ(found->Visits()->Count(), 1);
        const IVisitPtr again = found->Visits()->GetItems(0);
        ASSERT_EQ(again->RestorePoints()->Count(), 1);
        EXPECT_EQ(again->RestorePoints()->GetItems(0)->Name(), "Первая");
        ASSERT_EQ(again->DataFiles()->Count(), 1);
        EXPECT_EQ(again->DataFiles()->GetItems(0)->Caption(), "Разгон");
        EXPECT_TRUE(again->DataFiles()->DamagedFiles().empty());
        EXPECT_TRUE(QDir(again->Folder()).entryList({"*.tmp-*"}, QDir::Files | QDir::Hidden).isEmpty());
    }
    clientsAfterKill.reset();
    held.Finish();
}

// A start on a full disk (the index cannot be opened: its log and shared
// memory take room): the archive opens from its folders with its index in
// memory, says why, and lists every client, visit and what each holds.
TEST_F(ClientDatabase, AStartOnAFullDiskListsTheArchive) {
    {
        auto clients = Open();
        const IVisitPtr visit = clients->NewClient("VIN1", "SN1", true)->SelectedVisit();
        visit->DataFiles()->NewDataFile()->SetCaption("Разгон");
        visit->CreateRestorePointFile()->Save();
        clients->NewClient("VIN2", "SN2", false);
    }
    std::shared_ptr<TClients> clients;
    {
        TRefusedWrites full;
        ASSERT_NO_THROW(clients = Open()) << fLog->Texts(etError).join('\n').toStdString();
    }
    EXPECT_FALSE(clients->IndexError().isEmpty());
    EXPECT_EQ(clients->Count(), 2);
    const IClientPtr client = clients->FindClientBySerialNumber("SN1");
    ASSERT_TRUE(client);
    ASSERT_EQ(client->Visits()->Count(), 1);
    EXPECT_EQ(client->Visits()->GetItems(0)->DataFiles()->Count(), 1);
    EXPECT_EQ(client->Visits()->GetItems(0)->RestorePoints()->Count(), 1);
}

// A full disk at the save of a visit whose file cannot be read: nothing is
// moved aside, the visit stays listed (its file said damaged) with what it
// holds; once there is room, the day's session writes its file anew, the
// red line goes, and the old file is kept aside as it was.
TEST_F(ClientDatabase, AFullDiskAtTheSaveOfADamagedVisitFileLosesNoVisit) {
    TZScope zone("MSK-3");
    struct TCase {
        const char* Name;
        std::function<void(const QString& aFile)> Make;
    };
    const std::vector<TCase> cases = {
        {"FIFO", [](const QString& aFile) { ASSERT_EQ(::mkfifo(QFile::encodeName(aFile).constData(), 0600), 0); }},
        {"17 MB", [](const QString& aFile) { WriteFileAtomic(aFile, TBytes(17 << 20, 'x')); }},
        {"folder", [](const QString& aFile) { ASSERT_TRUE(QDir().mkpath(aFile)); }},
    };
    const auto kind = [](const QString& aName) {
        const QFileInfo info(aName);
        return !info.exists() && !info.isSymLink() ? '-' : info.isDir() ? 'd' : info.isFile() ? 'f' : 'p';
    };
    const QString file = fStorage + "VIN1/2024-03-05/visit.ini";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(fStorage).removeRecursively();
        QDir().mkpath(fStorage);
        {
            auto clients = Open();
            const IVisitPtr visit = clients->NewClient("VIN1", "SN1", true)->SelectedVisit();
            visit->DataFiles()->NewDataFile()->SetCaption("Разгон");
            visit->CreateRestorePointFile()->Save();
        }
        QFile::remove(file);
        c.Make(file);
        if (HasFatalFailure()) return;
        const char madeKind = kind(file);
        const int64_t madeSize = QFileInfo(file).size();

        auto clients = Open();
        IClientPtr client = clients->FindClientByClientID("VIN1");
        IVisitPtr visit = client->Visits()->GetItems(0);
        ASSERT_EQ(visit->DamagedFiles().size(), 1u);
        {
            TRefusedWrites full;
            EXPECT_THROW(visit->SetADateTime(EncodeDateTime(2024, 3, 5, 10, 0, 0, 0)), Exception);
            // The day's session goes on in the visit all the same.
            EXPECT_EQ(client->SelectOrCreateLastVisit(), visit);
        }
        EXPECT_EQ(kind(file), madeKind);
        EXPECT_EQ(QFileInfo(file).size(), madeSize);
        EXPECT_EQ(kind(file + ".damaged"), '-');
        clients.reset();
        client.reset();
        visit.reset();
        clients = Open();
        client = clients->FindClientByClientID("VIN1");
        ASSERT_EQ(client->Visits()->Count(), 1);
        visit = client->Visits()->GetItems(0);
        EXPECT_EQ(visit->DamagedFiles().size(), 1u);
        EXPECT_EQ(visit->DataFiles()->Count(), 1);
        EXPECT_EQ(visit->RestorePoints()->Count(), 1);

        // Room again: the session writes it anew.
        EXPECT_EQ(client->SelectOrCreateLastVisit(), visit);
        EXPECT_TRUE(visit->DamagedFiles().empty());
        EXPECT_TRUE(ReadText("VIN1/2024-03-05/visit.ini").contains("ClientID=VIN1"));
        EXPECT_EQ(kind(file + ".damaged"), madeKind);
        EXPECT_EQ(QFileInfo(file + ".damaged").size(), madeSize);
        clients.reset();
        client.reset();
        visit.reset();
        EXPECT_TRUE(Open()->FindClientByClientID("VIN1")->Visits()->GetItems(0)->DamagedFiles().empty());
    }
}

namespace {

// The rows the index must hold for the folders of aStorage, as the INI
// files say: "<identifier>|<serial number>|<folder>" and
// "<identifier>|<name>=<value>", sorted.
QString RowsOfTheFolders(const QString& aStorage) {
    QStringList rows;
    for (const QString& name : QDir(aStorage).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const TIniFile ini(aStorage + name + "/data");
        const QString id = ini.ReadString("Main", "ClientID");
        if (id.isEmpty()) continue;
        rows << id + '|' + ini.ReadString("Main", "SerialNumber") + '|' + name;
        for (const RNameValue& p : ini.ReadSectionValues("Params")) rows << id + '|' + p.Name + '=' + PercentDecode(p.Value);
    }
    rows.sort();
    return rows.join('\n');
}

QString RowsOfTheIndex(const QString& aStorage) {
    const QString db = aStorage + "db.sqlite3";
    QStringList rows = Sqlite3Shell(db, "SELECT vin || '|' || SerialNumber || '|' || filename FROM clients").split('\n') +
                       Sqlite3Shell(db, "SELECT c.vin || '|' || n.name || '=' || p.value FROM params p JOIN clients c USING "
                                        "(client_id) JOIN paramnames n USING (paramname_id)")
                           .split('\n');
    rows.removeAll(QString());
    rows.sort();
    return rows.join('\n');
}

} // namespace

// What a power cut or a kill may leave of the index and of a rename: its
// log lost, cut or damaged (the rows of an earlier session), the renamed
// folder's file not in place (the folder moved, its file still the old
// identifier's), or both. The next start brings the index in step with the
// folders: one row per client folder with its file's values, no row of a
// folder that is gone, and no folder made again for one.
TEST_F(ClientDatabase, TheIndexFollowsTheFoldersWhateverItsLogAndARenameLost) {
    struct TCase {
        const char* Name;
        bool LogLost;
        bool LogCut;
        bool LogDamaged;
        bool RenameFileLost;
    };
    const TCase cases[] = {
        {"the log lost", true, false, false, false},
        {"the log cut", false, true, false, false},
        {"the log damaged", false, false, true, false},
        {"the renamed folder's file not in place", false, false, false, true},
        {"both", true, false, false, true},
    };
    const QString killed = fRoot.path() + "/killed/";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(fStorage).removeRecursively();
        QDir().mkpath(fStorage);
        {
            auto clients = Open();
            clients->NewClient("VIN1", "SN1", true)->SetParams("Пробег", "100");
            clients->NewClient("VIN3", "SN3", false)->SetParams("Марка", "ГАЗ");
        }
        QByteArray before;
        {
            auto clients = Open();
            // What this session writes stays in the index's log: a reader
            // holds the file where the last session left it.
            TSqlConnection reader(fStorage + "db.sqlite3");
            reader.Open();
            reader.Execute("BEGIN; SELECT count(*) FROM clients;");
            const IClientPtr first = clients->FindClientByClientID("VIN1");
            first->SetParams("Пробег", "200");
            first->SetSerialNumber("SN1b");
            WaitForCommitsAway();
            before = QByteArray(reinterpret_cast<const char*>(ReadFileBytes(fStorage + "VIN1/data").data()),
                                static_cast<qsizetype>(QFileInfo(fStorage + "VIN1/data").size()));
            ASSERT_TRUE(first->RenameClientID("VIN2"));
            clients->FindClientByClientID("VIN3")->SetParams("Марка", "ВАЗ");
            clients->NewClient("VIN4", "SN4", false);
            WaitForCommitsAway();
            ASSERT_TRUE(CopyAsKilled(fStorage, killed));
        }
        const QString wal = killed + "db.sqlite3-wal";
        ASSERT_GT(QFileInfo(wal).size(), 0);
        if (c.LogLost) {
            ASSERT_TRUE(QFile::remove(wal));
        }
        if (c.LogCut) {
            ASSERT_TRUE(QFile::resize(wal, QFileInfo(wal).size() / 2));
        }
        if (c.LogDamaged) {
            QFile file(wal);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.seek(file.size() / 3);
            file.write(QByteArray(64, '\x5A'));
        }
        if (c.RenameFileLost) {
            QFile file(killed + "VIN2/data");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(before);
        }

        auto clients = TClients::Create(killed, fClock);
        EXPECT_EQ(RowsOfTheIndex(killed), RowsOfTheFolders(killed));
        const QStringList folders = QDir(killed).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // Found by every identity it had: no folder is made again for one.
        for (const char* serial : {"SN1", "SN1b", "SN3", "SN4"}) clients->FindClientBySerialNumber(serial);
        for (const char* id : {"VIN1", "VIN2", "VIN3", "VIN4"}) clients->FindClientByClientID(id);
        EXPECT_EQ(QDir(killed).entryList(QDir::Dirs | QDir::NoDotAndDotDot), folders);
        EXPECT_EQ(folders, QStringList({"VIN2", "VIN3", "VIN4"}));
    }
}

// A client's row stays with its folder while that folder's file cannot be
// read (too large, emptied by a power cut, a FIFO in its place): a copy of
// the client's folder beside it (a technician's backup) never takes the
// row, at that start or once the file reads again.
TEST_F(ClientDatabase, ACopyOfAClientNeverTakesTheRowOfItsFolder) {
    struct TCase {
        const char* Name;
        std::function<void(const QString& aFile)> Spoil;
    };
    const std::vector<TCase> cases = {
        {"too large",
         [](const QString& aFile) {
             QFile file(aFile);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write(QByteArray(17 << 20, ';'));
         }},
        {"emptied", [](const QString& aFile) { ASSERT_TRUE(QFile(aFile).resize(0)); }},
        {"a FIFO",
         [](const QString& aFile) {
             ASSERT_TRUE(QFile::remove(aFile));
             ASSERT_EQ(::mkfifo(QFile::encodeName(aFile).constData(), 0644), 0);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(fStorage).removeRecursively();
        QDir().mkpath(fStorage);
        {
            auto clients = Open();
            clients->NewClient("VIN1", "SN1", true)->SelectedVisit()->CreateRestorePointFile()->Save();
        }
        const QString file = fStorage + "VIN1/data";
        QByteArray whole;
        {
            QFile original(file);
            ASSERT_TRUE(original.open(QIODevice::ReadOnly));
            whole = original.readAll();
        }
        QDir().mkpath(fStorage + "VIN1 копия");
        WriteFileAtomic(fStorage + "VIN1 копия/data", whole);
        c.Spoil(file);
        for (const bool readable : {false, true}) {
            SCOPED_TRACE(readable ? "read again" : "not read");
            if (readable) {
                QFile::remove(file);
                WriteFileAtomic(file, whole);
            }
            auto clients = Open();
            const IClientPtr client = clients->FindClientByClientID("VIN1");
            ASSERT_TRUE(client);
            EXPECT_EQ(client->FileName(), "VIN1");
            EXPECT_EQ(client->Visits()->Count(), 1);
            EXPECT_EQ(Db("SELECT vin, filename FROM clients"), "VIN1|VIN1");
        }
    }
}

// An archive on a read-only share (the index closed cleanly, or with its
// log left): it opens for reading, says so, and lists every client with
// the values of its file, every visit and what each holds; nothing is
// written, nothing is made.
TEST_F(ClientDatabase, AReadOnlyArchiveOpensForReading) {
    for (const bool logLeft : {false, true}) {
        SCOPED_TRACE(logLeft ? "its log left" : "closed cleanly");
        QDir(fStorage).removeRecursively();
        QDir().mkpath(fStorage);
        {
            auto clients = Open();
            const IClientPtr client = clients->NewClient("VIN1", "SN1", true);
            client->SetParams("Пробег", "100");
            client->SelectedVisit()->DataFiles()->NewDataFile()->SetCaption("Разгон");
            client->SelectedVisit()->CreateRestorePointFile()->Save();
            clients->NewClient("VIN2", "SN2", false);
            if (logLeft) {
                client->SetParams("Пробег", "200");
                WaitForCommitsAway();
                ASSERT_TRUE(CopyAsKilled(fStorage, fRoot.path() + "/left"));
            }
        }
        if (logLeft) {
            QDir(fStorage).removeRecursively();
            ASSERT_TRUE(QDir().rename(fRoot.path() + "/left", fStorage));
            ASSERT_TRUE(QFileInfo::exists(fStorage + "db.sqlite3-wal"));
        } else {
            ASSERT_FALSE(QFileInfo::exists(fStorage + "db.sqlite3-wal"));
        }
        const QStringList before = QDir(fStorage).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        TReadOnlyTree readOnly(fStorage);
        if (!readOnly.Applied()) GTEST_SKIP() << "no way to make a folder read-only here";
        fLog->Clear();

        std::shared_ptr<TClients> clients;
        ASSERT_NO_THROW(clients = Open()) << fLog->Texts(etError).join('\n').toStdString();
        EXPECT_TRUE(clients->ReadOnly());
        EXPECT_EQ(clients->Count(), 2);
        EXPECT_EQ(clients->SelectClients(0).size(), 2u);
        const IClientPtr client = clients->FindClientBySerialNumber("SN1");
        ASSERT_TRUE(client);
        EXPECT_EQ(client->GetParams("Пробег"), logLeft ? "200" : "100");
        ASSERT_EQ(client->Visits()->Count(), 1);
        const IVisitPtr visit = client->Visits()->GetItems(0);
        EXPECT_EQ(visit->DataFiles()->Count(), 1);
        EXPECT_EQ(visit->RestorePoints()->Count(), 1);
        EXPECT_TRUE(fLog->Texts(etError).isEmpty()) << fLog->Texts(etError).join('\n').toStdString();
        clients.reset();
        EXPECT_EQ(QDir(fStorage).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    }
}

// A visit's file that is a link to nothing (a folder synced or restored
// without its target) is no missing file: the visit is dated by its
// folder's name, not 30.12.1899, the link is said and kept as it is, and
// the visit's next save writes its file anew with that date, never the
// date of nothing over the link.
TEST_F(ClientDatabase, AVisitFileThatLinksToNothingDatesTheVisitByItsFolder) {
    TZScope zone("MSK-3");
    {
        auto clients = Open();
        clients->NewClient("VIN1", "SN1", false)->CreateVisit(EncodeDateTime(2024, 3, 1, 9, 0, 0, 0));
    }
    const QString file = fStorage + "VIN1/2024-03-01/visit.ini";
    const QString nowhere = fRoot.path() + "/nowhere.ini";
    QFile::remove(file);
    ASSERT_EQ(::symlink(QFile::encodeName(nowhere).constData(), QFile::encodeName(file).constData()), 0);

    auto clients = Open();
    const IClientPtr client = clients->FindClientByClientID("VIN1");
    ASSERT_EQ(client->Visits()->Count(), 1);
    const IVisitPtr visit = client->Visits()->GetItems(0);
    EXPECT_EQ(visit->ADateTime(), EncodeDate(2024, 3, 1));
    ASSERT_EQ(visit->DamagedFiles().size(), 1u);
    EXPECT_EQ(visit->DamagedFiles()[0].FileName, file);
    EXPECT_TRUE(visit->DamagedFiles()[0].Error.contains("ссылка на файл, которого нет")) << visit->DamagedFiles()[0].Error.toStdString();

    client->SetSerialNumber("SN2");
    EXPECT_TRUE(QFileInfo(file).isFile() && !QFileInfo(file).isSymLink());
    EXPECT_TRUE(ReadText("VIN1/2024-03-01/visit.ini").contains("timestamp=2024-03-01T00:00:00+03:00")) << ReadText("VIN1/2024-03-01/visit.ini").toStdString();
    EXPECT_TRUE(QFileInfo(file + ".damaged").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(nowhere));
    clients.reset();
    EXPECT_EQ(Open()->FindClientByClientID("VIN1")->Visits()->GetItems(0)->ADateTime(), EncodeDate(2024, 3, 1));
}
