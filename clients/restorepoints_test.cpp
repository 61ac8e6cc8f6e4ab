#include "clients/restorepoints.h"

#include "clients/clientnotices.h"
#include "clients/recordwrites.h"
#include "clients/sqlitedb.h"
#include "foundation/interfacecontainer.h"
#include "generics/collections/registrylookup.h"
#include "testing/clientsfixture.h"
#include "testing/exceptiontext.h"
#include "testing/folderwatch.h"
#include "testing/gate.h"
#include "testing/heldcommits.h"
#include "testing/indexcommits.h"
#include "testing/killedcopy.h"
#include "testing/testbytes.h"

#include <QFile>
#include <atomic>
#include <sqlite3.h>
#include <thread>

using namespace dunel;

namespace {

using RestorePoints = ClientsFixture;

// FW1, "Я1", 4 channels, one parameter line, one system variable, "Точка".
const char* kRestorePointPropsImage =
    "00 00 00 00 90 25 E6 40 03 46 57 31 03 D0 AF 31 04 0B 00 00 00 61 3D E1 25 30 64 25 30 61 0D 0A "
    "06 00 00 00 53 4E 3D 31 0D 0A 0A 00 D0 A2 D0 BE D1 87 D0 BA D0 B0";

TRestorePointProps SampleProps() {
    TRestorePointProps p;
    p.ModifiedDateTime = 45356.5;
    p.FirmwareID = "FW1";
    p.SerialNumber = "Я1";
    p.Channels = 4;
    p.Params = {"a=б%0d%0a"};
    p.SysVars = {"SN=1"};
    p.Name = "Точка";
    return p;
}

QStringList Fields(const TRestorePointProps& p) {
    return {QString::number(p.ModifiedDateTime), p.FirmwareID, p.SerialNumber, QString::number(p.Channels),
            p.Params.join('|'), p.SysVars.join('|'), p.Name};
}

// A container file image holding the given streams.
TBytes ContainerImage(const std::vector<std::pair<QString, TBytes>>& aStreams) {
    TStorageStream storage;
    for (const auto& [name, bytes] : aStreams) storage.SetStream(name, new TMemoryStream(bytes), true);
    TMemoryStream out;
    storage.SaveToStream(out);
    return out.Bytes();
}

TBytes Concat(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Values "Величина <i>" = <aBase + i> for i below aCount.
std::vector<RNameValue> NumberedValues(int aCount, int aBase) {
    std::vector<RNameValue> values;
    for (int i = 0; i < aCount; ++i) values.emplace_back(QStringLiteral("Величина %1").arg(i), QString::number(aBase + i));
    return values;
}

// The column of the parameter aName in a listing of the index.
QString ListedColumn(TClients& aClients, const QString& aName) {
    for (const auto& [id, name] : aClients.GetParamNames())
        if (name == aName) return QStringLiteral("pn_%1").arg(id);
    return {};
}

// The value a listing of the index shows for the client aClientID in the
// column aColumn (ListedColumn).
QString ListedValueIn(TClients& aClients, const QString& aClientID, const QString& aColumn) {
    for (const TClientRow& row : aClients.SelectClients(0)) {
        const bool itsRow = std::any_of(row.begin(), row.end(), [&](const RNameValue& aPair) {
            return aPair.Name == QLatin1String("vin") && aPair.Value == aClientID;
        });
        for (const RNameValue& pair : row)
            if (itsRow && pair.Name == aColumn) return pair.Value;
    }
    return QStringLiteral("(none)");
}

// The value a listing of the index shows for the client aClientID's
// parameter aName.
QString ListedValue(TClients& aClients, const QString& aClientID, const QString& aName) {
    return ListedValueIn(aClients, aClientID, ListedColumn(aClients, aName));
}

// The index's commits, counted by the thread that makes them.
class TCommitThreads {
public:
    explicit TCommitThreads(const std::shared_ptr<TClients>& aClients) : fClients(aClients) {
        sqlite3_commit_hook(fClients->conn()->Handle(), &TCommitThreads::Committed, this);
    }
    ~TCommitThreads() { sqlite3_commit_hook(fClients->conn()->Handle(), nullptr, nullptr); }
    TCommitThreads(const TCommitThreads&) = delete;
    TCommitThreads& operator=(const TCommitThreads&) = delete;
    std::atomic<int> OnTheMainThread{0};
    std::atomic<int> Elsewhere{0};

private:
    static int Committed(void* aSelf) {
        auto* self = static_cast<TCommitThreads*>(aSelf);
        ++(std::this_thread::get_id() == self->fMain ? self->OnTheMainThread : self->Elsewhere);
        return 0;
    }
    std::shared_ptr<TClients> fClients;
    const std::thread::id fMain = std::this_thread::get_id();
};

// A write of the clients' records held on their thread until Open; the
// writes asked after it wait behind it.
class THeldWrite : public TGate {
public:
    THeldWrite() = default;
    ~THeldWrite() {
        Open();
        WaitForRecordWrites();
    }
    THeldWrite(const THeldWrite&) = delete;
    THeldWrite& operator=(const THeldWrite&) = delete;

    // Asks the write, held at its step aAt (main thread); aHeld runs on the
    // writes' thread as it comes to be held. False when writes do not leave
    // the main thread.
    bool Ask(TRecordStep aAt = TRecordStep::rsValues, std::function<void()> aHeld = {}) {
        const std::function<void()> hold = [this, held = std::move(aHeld)] {
            if (held) held();
            Pass();
        };
        TRecordWrite write;
        (aAt == TRecordStep::rsValues ? write.Values : aAt == TRecordStep::rsIndex ? write.Index : write.File) = hold;
        return RunRecordWriteAway(QString(), std::move(write));
    }
};

// What the clients' records say to the technician.
struct THeard final : IClientNotices {
    void ClientNotice(const QString& aCaption, const QString& aText) override { Said << aCaption + u'\n' + aText; }
    QStringList Said;
};

} // namespace

TEST(RestorePointFormat, PropsAreTheBytesOfTheFixture) {
    TMemoryStream out;
    WriteRestorePointProps(out, SampleProps());
    EXPECT_EQ(out.Bytes(), H(kRestorePointPropsImage));

    TRestorePointProps read;
    TMemoryStream in(H(kRestorePointPropsImage));
    ReadRestorePointProps(in, read);
    EXPECT_EQ(Fields(read), Fields(SampleProps()));

    TRestorePointProps tooLong = SampleProps();
    tooLong.FirmwareID = QString(256, 'x');
    EXPECT_EQ(ExceptionText([&] { WriteRestorePointProps(out, tooLong); }), "Exception:Max length is 255");
}

TEST(RestorePointFormat, SensorRecordsRunToTheEndOfTheStream) {
    const std::vector<TNamedData> sensors = {{"S1", {1, 2}}, {"Датчик", {}}};
    TMemoryStream out;
    WriteRestoreSensors(out, sensors);
    EXPECT_EQ(out.Bytes(), H("02 53 31 02 00 01 02 0C D0 94 D0 B0 D1 82 D1 87 D0 B8 D0 BA 00 00"));
    out.SetPosition(0);
    EXPECT_EQ(ReadRestoreSensors(out), sensors);
    TMemoryStream cut(H("02 53 31 05 00 01 02"));
    EXPECT_EQ(ExceptionText([&] { ReadRestoreSensors(cut); }), "EReadError:Ошибка чтения данных: данные неполны");
}

TEST_F(RestorePoints, NewPointsAreNumberedUpFromTheLastListed) {
    auto clients = Open();
    IClientPtr client = clients->NewClient("VIN1", "SN1", false);
    auto nameOf = [](const IVisitPtr& aVisit) {
        IRestorePointPtr point = aVisit->CreateRestorePointFile();
        point->Save();
        return point->sFileName();
    };

    // 000000 and 000001 listed: 000002 follows even when 000000 is gone from disk.
    IVisitPtr visit = client->CreateVisit(EncodeDate(2024, 3, 1));
    EXPECT_EQ(nameOf(visit), "000000.rep");
    EXPECT_EQ(nameOf(visit), "000001.rep");
    QFile::remove(visit->Folder() + "000000.rep");
    EXPECT_EQ(nameOf(visit), "000002.rep");
    EXPECT_EQ(visit->RestorePoints()->Count(), 3);

    // An empty list, and a point on disk that it does not show yet.
    IVisitPtr second = client->CreateVisit(EncodeDate(2024, 3, 2));
    EXPECT_EQ(second->RestorePoints()->Count(), 0);
    QFile::copy(visit->Folder() + "000001.rep", second->Folder() + "000000.rep");
    EXPECT_EQ(nameOf(second), "000001.rep");

    // A last point whose name is no number counts as -1.
    IVisitPtr third = client->CreateVisit(EncodeDate(2024, 3, 3));
    QFile::copy(visit->Folder() + "000001.rep", third->Folder() + "000000.rep");
    QFile::copy(visit->Folder() + "000001.rep", third->Folder() + "abc.rep");
    third->FillRestorePoints(false);
    EXPECT_EQ(third->RestorePoints()->Last()->sFileName(), "abc.rep");
    EXPECT_EQ(nameOf(third), "000001.rep");
}

TEST_F(RestorePoints, OlderFilesReadAndRenameKeepsTheFileName) {
    auto clients = Open();
    IVisitPtr visit = clients->NewClient("VIN1", "SN1", false)->CreateVisit(EncodeDate(2024, 3, 1));
    // Three fields only, and a stream of sensors that must survive a save.
    const TBytes props = H("00 00 00 00 90 25 E6 40 03 46 57 31 02 53 4E");
    const TBytes sensors = H("02 53 31 02 00 01 02");
    WriteFileAtomic(visit->Folder() + "000003.rep", ContainerImage({{"props", props}, {"sensors", sensors}}));

    visit->FillRestorePoints(true);
    IRestorePointPtr point = visit->SelectedRestorePoint();
    ASSERT_TRUE(point);
    EXPECT_TRUE(fLog->Texts(etInfo).contains("Точка восстановления: " + visit->Folder() + "000003.rep"));
    EXPECT_EQ(point->Name(), "000003");
    EXPECT_EQ(point->FirmwareID(), "FW1");
    EXPECT_EQ(point->SerialNumber(), "SN");
    EXPECT_EQ(point->ModifiedDateTime(), 45356.5);
    EXPECT_EQ(point->Channels(), 0);
    EXPECT_EQ(point->ParamCount(), 0);
    EXPECT_TRUE(point->SysVars().isEmpty());

    point->Rename("Перед ремонтом");
    EXPECT_EQ(visit->RestorePoints()->FindByName("Перед ремонтом"), point);
    auto reread = std::make_shared<TRestorePoint>(std::weak_ptr<IRestorePoints>());
    reread->SetsFileName(visit->Folder() + "000003.rep");
    EXPECT_EQ(reread->Name(), "Перед ремонтом");
    EXPECT_EQ(reread->sFileName(), "000003.rep");
    TStream* kept = reread->Storage()->GetStream("sensors");
    kept->SetPosition(0);
    EXPECT_EQ(kept->ReadBytes(kept->Size()), sensors);
}

TEST_F(RestorePoints, DamagedFilesAreRefusedAndChangeNothing) {
    const QString file = fStorage + "000000.rep";
    const TBytes cutInside = H("00 00 00 00 90 25 E6 40 03 46");
    const TBytes hugeParams = Concat(H("00 00 00 00 90 25 E6 40 00 00 01 FF FF FF 7F"), TBytes(16, 'x'));
    const TBytes negativeParams = H("00 00 00 00 90 25 E6 40 00 00 01 FE FF FF FF 00");
    struct Case {
        TBytes image;
        QString error;
    };
    const QString damaged = "EReadError:Файл повреждён: " + file;
    const Case cases[] = {
        {H("01 00 05 70 72 6F 70 73 FF 00 00 00 01 02"), damaged}, // entry longer than the file
        {ContainerImage({{"props", cutInside}}), damaged},
        {ContainerImage({{"props", hugeParams}}), damaged},
        {ContainerImage({{"props", negativeParams}}), damaged},
        {ContainerImage({{"sensors", {}}}), damaged + " (нет потока \"props\")"},
        {TBytes{}, damaged + " (нет потока \"props\")"},
    };
    for (const Case& c : cases) {
        auto point = std::make_shared<TRestorePoint>(std::weak_ptr<IRestorePoints>(), fStorage);
        point->SetFirmwareID("kept");
        std::shared_ptr<IStorageStream> storage = point->Storage();
        WriteFileAtomic(file, c.image);
        EXPECT_EQ(ExceptionText([&] { point->SetsFileName("000000.rep"); }), c.error);
        EXPECT_EQ(point->FirmwareID(), "kept");
        EXPECT_EQ(point->Storage(), storage);
    }
}

TEST_F(RestorePoints, ParametersOfTheNewestPointReachTheClient) {
    auto clients = Open();
    IClientPtr client = clients->NewClient("VIN1", "SN1", false);
    IVisitPtr older = client->CreateVisit(EncodeDate(2024, 3, 1));
    IRestorePointPtr old = older->CreateRestorePointFile();
    IVisitPtr newest = client->CreateVisit(EncodeDate(2024, 3, 2));
    IRestorePointPtr first = newest->CreateRestorePointFile();
    IRestorePointPtr last = newest->CreateRestorePointFile();

    old->SetParams("Пробег", "100");
    first->SetParams("Пробег", "150");
    EXPECT_EQ(client->GetParams("Пробег"), "");
    last->SetParams("Пробег", "200\r\n");
    EXPECT_EQ(client->GetParams("Пробег"), "200\r\n");
    EXPECT_EQ(last->GetParamByIndex(0), "200\r\n");
    EXPECT_EQ(last->SysVars(), QStringList());
    EXPECT_TRUE(ReadText("VIN1/data").contains("Пробег=200%0d%0a\n"));

    // Selecting the newest point gives its values back to the client.
    client->SetParams("Пробег", "0");
    newest->SelectLastRestorePoint();
    EXPECT_EQ(newest->SelectedRestorePoint(), last);
    EXPECT_EQ(client->GetParams("Пробег"), "200\r\n");
    EXPECT_EQ(Db("SELECT hex(value) FROM params"), "3230300D0A");
}

// Picking the visit of today hands the newest point's values to the client
// as one change: its INI file written once and its index in one
// transaction, however many values there are (a package may keep ten
// thousand); values the client holds already write nothing.
TEST_F(RestorePoints, TheNewestPointReachesTheClientInOneSave) {
    auto clients = Open();
    TIndexCommits commits(clients);
    const auto committed = [&] { return commits.Take(); };
    for (const int count : {1, 25, 120, 10000}) {
        SCOPED_TRACE(count);
        IClientPtr client = clients->NewClient(QStringLiteral("VIN%1").arg(count), "SN1", false);
        client->SetParams("Пробег", "7");
        IVisitPtr visit = client->SelectOrCreateLastVisit();
        // A point whose values the client has not seen (written as another
        // program would leave it).
        TRestorePoint made(std::weak_ptr<IRestorePoints>(), visit->Folder());
        made.SetsFileName("000000.rep");
        std::vector<RNameValue> values;
        for (int i = 0; i < count; ++i) values.emplace_back(QStringLiteral("Величина %1").arg(i), QString::number(i));
        made.SetParamValues(values);
        made.Save();
        visit->FillRestorePoints(false);

        TFolderWatch clientFolder(client->Folder());
        ASSERT_TRUE(clientFolder.Watching());
        committed();
        EXPECT_EQ(client->SelectOrCreateLastVisit(), visit);
        EXPECT_EQ(clientFolder.Take().MovedTo(kClientIniName), 1);
        EXPECT_EQ(committed(), 1);
        EXPECT_EQ(client->ParamCount(), count + 1);
        EXPECT_EQ(client->GetParams(QStringLiteral("Величина %1").arg(count - 1)), QString::number(count - 1));
        EXPECT_EQ(client->GetParams("Пробег"), "7");
        EXPECT_TRUE(ReadText(client->FileName() + "/data").contains(QStringLiteral("Величина %1=%1\n").arg(count - 1)));
        EXPECT_EQ(Db(QStringLiteral("SELECT count(*) FROM params WHERE client_id = %1").arg(client->dbID())),
                  QString::number(count + 1));

        // Nothing new: nothing written.
        client->SelectOrCreateLastVisit();
        EXPECT_EQ(clientFolder.Take().Events.size(), 0u);
        EXPECT_EQ(committed(), 0);

        // New values set on the newest point at once reach the client as one change too.
        std::vector<RNameValue> next;
        for (int i = 0; i < count; ++i) next.emplace_back(QStringLiteral("Величина %1").arg(i), QString::number(i + 1));
        visit->RestorePoints()->Last()->SetParamValues(next);
        EXPECT_EQ(clientFolder.Take().MovedTo(kClientIniName), 1);
        EXPECT_EQ(committed(), 1);
        EXPECT_EQ(client->GetParams(QStringLiteral("Величина %1").arg(count - 1)), QString::number(count));
    }
}

// In the program (files put in place away from the main thread) a point of
// the newest visit hands its values to the client without the main thread
// writing the client's record: no commit of its index, no file of it left
// to the committing thread (held here, as on a slow disk, so one would
// wait there). The client has the values at once, a listing of the index
// shows them, and its file holds them once written; values the client
// holds already write nothing; so at each point.
TEST_F(RestorePoints, TheClientsRecordFollowsItsPointAwayFromTheMainThread) {
    auto clients = Open();
    const IClientPtr client = clients->NewClient("VIN1", "SN1", true);
    const IVisitPtr visit = client->SelectedVisit();
    const QString data = client->Folder() + QString::fromLatin1(kClientIniName);
    TCommitThreads commits(clients);
    THeldCommits held(fRoot.path() + "/blocker");
    const IRestorePointPtr point = visit->CreateRestorePointFile();
    const struct {
        int Base;
        int Commits; // of the index, on the thread of the writes
    } rounds[] = {{1000, 1}, {2000, 1}, {2000, 0}, {3000, 1}};
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.Base);
        const int elsewhere = commits.Elsewhere;
        const QString written = ReadText("VIN1/data");
        point->SetParamValues(NumberedValues(3000, round.Base));
        EXPECT_EQ(commits.OnTheMainThread, 0);
        EXPECT_EQ(PendingCommitFile(data), QString());
        EXPECT_EQ(client->GetParams("Величина 2999"), QString::number(round.Base + 2999));
        EXPECT_EQ(client->ParamCount(), 3000);
        EXPECT_EQ(ListedValue(*clients, "VIN1", "Величина 2999"), QString::number(round.Base + 2999));
        WaitForFileWrites(data);
        EXPECT_TRUE(ReadText("VIN1/data").contains(QStringLiteral("Величина 2999=%1\n").arg(round.Base + 2999)));
        EXPECT_EQ(commits.Elsewhere, elsewhere + round.Commits);
        if (round.Commits == 0) {
            EXPECT_EQ(ReadText("VIN1/data"), written);
        }
    }
    EXPECT_EQ(Db("SELECT value FROM params p JOIN paramnames n ON n.paramname_id = p.paramname_id WHERE n.name = 'Величина 0'"),
              "3000");
    held.Finish();
}

// Killed while the client's record is on its way (its write held): what
// was saved before is whole on the disk (the client's file and index with
// the values they had, the point with its new ones), and the next pick of
// the visit hands the point's values to the client again. A close waits
// for the write.
TEST_F(RestorePoints, AKillBeforeTheClientsRecordIsWrittenLosesNothingSavedBefore) {
    auto clients = Open();
    const IClientPtr client = clients->NewClient("VIN1", "SN1", true);
    const IVisitPtr visit = client->SelectedVisit();
    const IRestorePointPtr point = visit->CreateRestorePointFile();
    AllowCommitsAway();
    point->SetParamValues(NumberedValues(500, 100));
    point->Save();
    WaitForRecordWrites();
    WaitForCommitsAway();
    const QString before = ReadText("VIN1/data");
    ASSERT_TRUE(before.contains("Величина 499=599\n"));

    // The writes held behind one that waits.
    THeldWrite held;
    ASSERT_TRUE(held.Ask());
    point->SetParamValues(NumberedValues(500, 700));
    point->Save();
    WaitForCommitsAway();
    const QString killed = fRoot.path() + "/killed/";
    ASSERT_TRUE(CopyAsKilled(fStorage, killed));
    // The close waits for the writes (the one that waits let go meanwhile).
    MainThread().Queue([&] { held.Open(); });
    WaitForRecordWrites();
    EXPECT_TRUE(ReadText("VIN1/data").contains("Величина 499=1199\n"));
    AllowCommitsAway(false);

    EXPECT_EQ(DecodeText(ReadFileBytes(killed + "VIN1/data"), kAnsiEncoding).replace("\r\n", "\n"), before);
    EXPECT_TRUE(QDir(killed + "VIN1").entryList({"*.tmp-*"}, QDir::Files | QDir::Hidden).isEmpty());
    auto again = TClients::Create(killed, fClock);
    const IClientPtr found = again->FindClientByClientID("VIN1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetParams("Величина 499"), "599");
    // Picked as the session picks it: its points listed, the newest selected.
    found->SelectOrCreateLastVisit()->FillRestorePoints(true);
    EXPECT_EQ(found->GetParams("Величина 499"), "1199");
    EXPECT_TRUE(DecodeText(ReadFileBytes(killed + "VIN1/data"), kAnsiEncoding).contains("Величина 499=1199\r\n"));
}

// A read of the client's record that waits for its writes serves the main
// thread's queued calls meanwhile, and the session writes its points in
// such calls: what a point written there hands over is read too, though
// writes asked before it are still held when the wait began (its own
// values are behind one that the main thread lets go only two rounds of
// its calls later). So for the values and for a listing of the index.
TEST_F(RestorePoints, AReadThatWaitsSeesThePointWrittenWhileItWaited) {
    auto clients = Open();
    const IClientPtr client = clients->NewClient("VIN1", "SN1", true);
    const IRestorePointPtr point = client->SelectedVisit()->CreateRestorePointFile();
    AllowCommitsAway();
    point->SetParamValues(NumberedValues(500, 0));
    const QString column = ListedColumn(*clients, "Величина 499");
    const struct {
        const char* What;
        std::function<QString()> Read; // one wait for the writes
    } reads[] = {{"values", [&] { return client->GetParams("Величина 499"); }},
                 {"listing", [&] { return ListedValueIn(*clients, "VIN1", column); }}};
    int base = 100;
    for (const auto& read : reads) {
        SCOPED_TRACE(read.What);
        point->SetParamValues(NumberedValues(500, base));
        base += 1000;
        THeldWrite before, behind;
        ASSERT_TRUE(before.Ask());
        MainThread().Queue([&] {
            behind.Ask(TRecordStep::rsValues, [&] { MainThread().Queue([&] { MainThread().Queue([&] { behind.Open(); }); }); });
            point->SetParamValues(NumberedValues(500, base));
            before.Open();
        });
        EXPECT_EQ(read.Read(), QString::number(base + 499));
        behind.Open();
        WaitForRecordWrites();
    }
    AllowCommitsAway(false);
}

// A client whose parameters are read from the index for the first time
// writes them into its file once the writes of its record asked before
// have ended (their files): a point written by a call served meanwhile
// goes into the file after them, not under them.
TEST_F(RestorePoints, AClientsFirstReadOfTheIndexLeavesItsFileToTheWritesAfterIt) {
    auto clients = Open();
    clients->NewClient("VIN1", "SN1", true)->SelectedVisit()->CreateRestorePointFile()->SetParamValues(NumberedValues(500, 100));
    clients.reset();
    clients = Open();
    const IClientPtr client = clients->FindClientByClientID("VIN1");
    ASSERT_TRUE(client);
    AllowCommitsAway();
    {
        THeldWrite before;
        ASSERT_TRUE(before.Ask(TRecordStep::rsFile));
        // Its values and its index done: the read of the index waits for nothing.
        ASSERT_TRUE(before.WaitEntered());
        MainThread().Queue([&] {
            before.Open();
            client->SetParams("Величина 499", "7");
        });
        EXPECT_EQ(client->GetParams("Величина 0"), "100");
    }
    EXPECT_EQ(client->GetParams("Величина 499"), "7");
    EXPECT_TRUE(ReadText("VIN1/data").contains("Величина 499=7\n")) << ReadText("VIN1/data").toStdString();
    EXPECT_EQ(ListedValue(*clients, "VIN1", "Величина 499"), "7");
    AllowCommitsAway(false);
}

// A rename of the client moves its folder once its record's writes and
// the files put in place away from the main thread have ended. Each of
// those waits serves the main thread's calls, and the session writes its
// points in such calls: the record's write asked by one while the rename
// waits for the files (held behind a write that the main thread lets go
// two rounds of its calls after the files are in place) also ends before
// the folder moves, so it writes into the folder, not after it has gone.
TEST_F(RestorePoints, ARenameWaitsForTheRecordsWriteAskedWhileItWaitedForTheFiles) {
    const auto heard = std::make_shared<THeard>();
    Reg<IClientNotices>(GlobalInterfaceContainer(), heard);
    auto clients = Open();
    const IClientPtr client = clients->NewClient("VIN1", "SN1", true);
    const IRestorePointPtr point = client->SelectedVisit()->CreateRestorePointFile();
    point->SetParamValues(NumberedValues(500, 100));
    {
        THeldCommits commits(fRoot.path() + "/blocker");
        point->Save();
        THeldWrite before;
        MainThread().Queue([&] {
            before.Ask(TRecordStep::rsValues, [&] {
                WaitForCommitsAway();
                MainThread().Queue([&] { MainThread().Queue([&] { before.Open(); }); });
            });
            point->SetParamValues(NumberedValues(500, 700));
            commits.Release();
        });
        EXPECT_TRUE(client->RenameClientID("VIN2"));
    }
    WaitForRecordWrites();
    EXPECT_TRUE(heard->Said.isEmpty()) << heard->Said.join(u'\n').toStdString();
    EXPECT_EQ(StorageFolders(), QStringList({"VIN2"}));
    EXPECT_TRUE(ReadText("VIN2/data").contains("Величина 499=1199\n"));
    EXPECT_EQ(ListedValue(*clients, "VIN2", "Величина 499"), "1199");
    Unreg<IClientNotices>(GlobalInterfaceContainer());
}

// In the program a client's file that cannot take the values (a folder in
// its place) is said once its write away has failed, before a wait for the
// writes ends; the values are the client's all the same and its index holds
// them, and the next write that can writes every parameter into the file.
TEST_F(RestorePoints, AClientsFileThatAWriteAwayCannotWriteIsSaidAndWrittenWholeLater) {
    const auto heard = std::make_shared<THeard>();
    Reg<IClientNotices>(GlobalInterfaceContainer(), heard);
    auto clients = Open();
    const IClientPtr client = clients->NewClient("VIN-FOLDER", "SN1", true);
    const IRestorePointPtr point = client->SelectedVisit()->CreateRestorePointFile();
    AllowCommitsAway();
    point->SetParamValues(NumberedValues(500, 100));
    WaitForRecordWrites();
    const QString data = client->Folder() + QString::fromLatin1(kClientIniName);
    ASSERT_TRUE(QFile::remove(data));
    ASSERT_TRUE(QDir().mkdir(data));

    point->SetParamValues(NumberedValues(500, 700));
    WaitForRecordWrites();
    ASSERT_EQ(heard->Said.size(), 1) << heard->Said.join(u'\n').toStdString();
    EXPECT_TRUE(heard->Said[0].startsWith("Данные клиента не записаны\nПараметры клиента «VIN-FOLDER» не записаны в его файл"))
        << heard->Said[0].toStdString();
    EXPECT_EQ(client->GetParams("Величина 499"), "1199");
    EXPECT_EQ(ListedValue(*clients, "VIN-FOLDER", "Величина 499"), "1199");

    ASSERT_TRUE(QDir(data).removeRecursively());
    point->SetParams("Величина 0", "5");
    WaitForRecordWrites();
    AllowCommitsAway(false);
    const QString written = ReadText("VIN-FOLDER/data");
    EXPECT_TRUE(written.contains("Величина 0=5\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("Величина 499=1199\n")) << written.toStdString();
    EXPECT_EQ(heard->Said.size(), 1);
    Unreg<IClientNotices>(GlobalInterfaceContainer());
}

// Lines that would read back as more lines, or names that the client could
// not store, are refused where they are set; a writer checks everything
// before its first byte.
TEST_F(RestorePoints, WhatWouldNotReadBackIsRefusedBeforeAnythingChanges) {
    auto clients = Open();
    IClientPtr client = clients->NewClient("VIN1", "SN1", false);
    IVisitPtr visit = client->CreateVisit(EncodeDate(2024, 3, 1));
    IRestorePointPtr point = visit->CreateRestorePointFile();
    point->SetSysVars({"SN=1"});
    point->SetParams("Пробег", "100");
    point->Save();
    const TBytes saved = ReadFileBytes(point->FullFileName());

    EXPECT_EQ(ExceptionText([&] { point->SetSysVars({"SN=1\r\nAccessLevel=9"}); }),
              "EClientRecordError:Системная переменная \"SN=1%0d%0aAccessLevel=9\" недопустима: перевод строки");
    EXPECT_EQ(ExceptionText([&] { point->SetSysVars({"SN=Я😀"}); }),
              "EClientRecordError:Системная переменная \"SN=Я😀\" недопустима: символы, которых нет в кодировке windows-1251");
    EXPECT_EQ(point->SysVars(), QStringList({"SN=1"}));
    for (const char* name : {"a=b", "a\nb", " a", ";a", "😀"})
        EXPECT_EQ(ExceptionText([&] { point->SetParams(QString::fromUtf8(name), "1"); }).section(':', 0, 0), "EClientRecordError")
            << name;
    EXPECT_EQ(ExceptionText([&] { point->SetParams("Пробег", "😀"); }).section(':', 0, 0), "EClientRecordError");
    EXPECT_EQ(point->GetParams("Пробег"), "100");
    EXPECT_EQ(client->GetParams("Пробег"), "100");
    // Values set at once are all checked before the first changes.
    EXPECT_EQ(ExceptionText([&] { point->SetParamValues({{"Пробег", "300"}, {"a=b", "1"}}); }).section(':', 0, 0),
              "EClientRecordError");
    EXPECT_EQ(ExceptionText([&] { client->SetParamValues({{"Пробег", "300"}, {"Марка", "😀"}}); }).section(':', 0, 0),
              "EClientRecordError");
    EXPECT_EQ(point->GetParams("Пробег"), "100");
    EXPECT_EQ(client->GetParams("Пробег"), "100");

    // The list itself changed by hand: the save refuses and the file stays.
    point->SysVars() << "SN=2\nInjected=1";
    EXPECT_EQ(ExceptionText([&] { point->Save(); }).section(':', 0, 0), "EClientRecordError");
    EXPECT_EQ(ReadFileBytes(point->FullFileName()), saved);
    point->SysVars().removeLast();
    EXPECT_EQ(ExceptionText([&] { point->Rename(QString(70000, 'x')); }), "Exception:Max length is 65535");
    EXPECT_TRUE(point->Name() == "000000");

    // A sensor block over 65,535 bytes, a name over 255: nothing written.
    const std::vector<std::pair<std::vector<TNamedData>, QString>> cases = {
        {{{"S1", {1, 2}}, {"S2", TBytes(70000, 7)}}, "Exception:Max length is 65535"},
        {{{"S1", {1, 2}}, {QString(256, 'x'), {}}}, "Exception:Max length is 255"},
    };
    for (const auto& [sensors, error] : cases) {
        TMemoryStream out;
        const auto& written = sensors; // a lambda may not capture a structured binding (before C++20's fix in clang)
        EXPECT_EQ(ExceptionText([&] { WriteRestoreSensors(out, written); }), error);
        EXPECT_EQ(out.Size(), 0);
    }
}

// A damaged or empty file leaves the visit's other points reachable; it is
// listed apart with its name and the reason, and logged.
TEST_F(RestorePoints, DamagedFilesAreListedApartAndTheOthersStayReachable) {
    auto clients = Open();
    IVisitPtr visit = clients->NewClient("VIN1", "SN1", false)->CreateVisit(EncodeDate(2024, 3, 1));
    for (int i = 0; i < 4; ++i) visit->CreateRestorePointFile()->Save();
    const QString folder = visit->Folder();
    WriteFileAtomic(folder + "000001.rep", TBytes{});
    WriteFileAtomic(folder + "000002.rep", H("01 00 05 70 72 6F 70 73 FF 00 00 00 01 02"));

    visit->FillRestorePoints(true);
    std::shared_ptr<IRestorePoints> points = visit->RestorePoints();
    QStringList names;
    for (const IRestorePointPtr& p : points->ToArray()) names << p->sFileName();
    EXPECT_EQ(names, QStringList({"000000.rep", "000003.rep"}));
    EXPECT_EQ(visit->SelectedRestorePoint()->sFileName(), "000003.rep");
    const std::vector<TDamagedFile> damaged = points->DamagedFiles();
    ASSERT_EQ(damaged.size(), 2u);
    EXPECT_EQ(damaged[0].FileName, folder + "000001.rep");
    EXPECT_EQ(damaged[0].Error, "Файл повреждён: " + folder + "000001.rep (нет потока \"props\")");
    EXPECT_EQ(damaged[1].FileName, folder + "000002.rep");
    EXPECT_EQ(damaged[1].Error, "Файл повреждён: " + folder + "000002.rep");
    EXPECT_EQ(fLog->Texts(etError).filter(folder + "000001.rep").size(), 1);
    EXPECT_EQ(fLog->Texts(etError).filter(folder + "000002.rep").size(), 1);

    // A new point is numbered past the damaged ones; a fresh scan lists them anew.
    EXPECT_EQ(visit->CreateRestorePointFile()->sFileName(), "000004.rep");
    QFile::remove(folder + "000001.rep");
    visit->FillRestorePoints(false);
    EXPECT_EQ(visit->RestorePoints()->DamagedFiles().size(), 1u);
}

// A restore point that is a link to a regular file (a client folder kept
// with git-annex, stow or a deduplicating tool) is listed and read as that
// file; a link to a device or to nothing is listed apart.
TEST_F(RestorePoints, ALinkToARegularFileIsReadAsThatFile) {
    auto clients = Open();
    IVisitPtr visit = clients->NewClient("VIN1", "SN1", false)->CreateVisit(EncodeDate(2024, 3, 1));
    IRestorePointPtr point = visit->CreateRestorePointFile();
    point->SetName("Точка");
    point->Save();
    const QString folder = visit->Folder();
    const QString elsewhere = fRoot.path() + "/elsewhere";
    ASSERT_TRUE(QFile::rename(folder + "000000.rep", elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, folder + "000000.rep"));
    ASSERT_TRUE(QFile::link("/dev/zero", folder + "000001.rep"));

    visit->FillRestorePoints(true);
    std::shared_ptr<IRestorePoints> points = visit->RestorePoints();
    ASSERT_EQ(points->Count(), 1);
    EXPECT_EQ(points->GetItems(0)->Name(), "Точка");
    ASSERT_EQ(points->DamagedFiles().size(), 1u);
    EXPECT_EQ(points->DamagedFiles()[0].Error, "Не удалось открыть файл \"" + folder + "000001.rep\". это не обычный файл");
}

// What the program writes as a restore point, it reads back: a point of
// exactly the largest size a listing reads (restore sensors of many 64 KiB
// blocks) is saved and listed whole; a byte more is refused at the save with
// the reason, and the file keeps what it held (256 blocks of 64 KiB came to
// 16,778,690 bytes, saved without a word, then listed as damaged).
TEST_F(RestorePoints, APointIsWrittenOnlyAsLargeAsAListingReadsIt) {
    auto clients = Open();
    IClientPtr client = clients->NewClient("VIN1", "SN1", false);
    IVisitPtr visit = client->CreateVisit(EncodeDate(2024, 3, 1));
    for (const int64_t over : {0, 1}) {
        SCOPED_TRACE(over);
        IRestorePointPtr point = visit->CreateRestorePointFile();
        point->SetFirmwareID("FW1");
        point->Save();
        const QString fileName = point->FullFileName();
        const int64_t propsOnly = QFileInfo(fileName).size();
        // Blocks as equal as can be, at most 64 KiB each, that bring the
        // file to the bound (and one byte past it).
        const int64_t sensorsEntryHead = 1 + 7 + 4, recordHead = 1 + 4 + 2;
        const int64_t left = kMaxRestorePointBytes + over - propsOnly - sensorsEntryHead;
        const int64_t count = (left + 65535 + recordHead - 1) / (65535 + recordHead);
        std::vector<TNamedData> blocks;
        for (int64_t i = 0, data = left - count * recordHead; i < count; ++i) {
            const int64_t size = data / (count - i);
            blocks.push_back({QStringLiteral("S%1").arg(i, 3, 10, QLatin1Char('0')), TBytes(static_cast<size_t>(size), uint8_t(i))});
            data -= size;
        }
        auto sensors = std::make_unique<TMemoryStream>();
        WriteRestoreSensors(*sensors, blocks);
        point->Storage()->SetStream("sensors", sensors.release(), true);
        if (over == 0) {
            point->Save();
            EXPECT_EQ(QFileInfo(fileName).size(), kMaxRestorePointBytes);
        } else {
            EXPECT_EQ(ExceptionText([&] { point->Save(); }),
                      QStringLiteral("EClientRecordError:Точка восстановления \"%1\" не записана: в ней было бы 16777217 байт, а в точке "
                                     "восстановления может быть не больше 16777216 байт.")
                          .arg(fileName));
            EXPECT_EQ(QFileInfo(fileName).size(), propsOnly);
        }
        visit->FillRestorePoints(false);
        EXPECT_TRUE(visit->RestorePoints()->DamagedFiles().empty());
        TRestorePoint read(std::weak_ptr<IRestorePoints>(), visit->Folder());
        read.SetsFileName(fileName);
        EXPECT_EQ(read.FirmwareID(), "FW1");
        if (over == 0) {
            TStream& stream = *read.Storage()->GetStream("sensors");
            stream.SetPosition(0);
            EXPECT_EQ(ReadRestoreSensors(stream), blocks);
        }
    }
}
