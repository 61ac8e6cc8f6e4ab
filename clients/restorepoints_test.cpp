#include "clients/restorepoints.h"

#include "testing/clientsfixture.h"
#include "testing/exceptiontext.h"
#include "testing/testbytes.h"

#include <QFile>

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
    EXPECT_EQ(ExceptionText([&] { ReadRestoreSensors(cut); }), "EReadError:Stream read error");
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
        {ContainerImage({{"sensors", {}}}), "EKeyNotFoundException:Key not found!"},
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
