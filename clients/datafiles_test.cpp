#include "clients/datafiles.h"

#include "clients/clientfiles.h"
#include "testing/clientsfixture.h"
#include "testing/exceptiontext.h"
#include "testing/testbytes.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>

using namespace dunel;

namespace {

using DataFiles = ClientsFixture;

// FW1, "Запись", no note, two system variables, 1500 ms, -2 records.
const char* kDataFilePropsImage =
    "03 00 46 57 31 0C 00 D0 97 D0 B0 D0 BF D0 B8 D1 81 D1 8C 00 00 12 00 53 4E 3D 37 0D 0A 43 6C 69 65 6E 74 "
    "49 44 3D 56 0D 0A DC 05 00 00 FE FF FF FF";

QStringList Fields(const TDataFileProps& p) {
    return {p.FirmwareID, p.Caption, p.Note, p.SysVars.join('|'), QString::number(p.TimeMilliSeconds),
            QString::number(p.TotalCount)};
}

IDataFilePtr Reread(const QString& aFileName) {
    auto file = std::make_shared<TDataFile>(std::weak_ptr<IDataFiles>(), QString());
    file->LoadFromFile(aFileName);
    return file;
}

} // namespace

TEST(DataFileFormat, PropsAreTheBytesOfTheFixture) {
    const TDataFileProps props{"FW1", "Запись", "", {"SN=7", "ClientID=V"}, 1500, -2};
    TMemoryStream out;
    WriteDataFileProps(out, props);
    EXPECT_EQ(out.Bytes(), H(kDataFilePropsImage));
    TDataFileProps read;
    out.SetPosition(0);
    ReadDataFileProps(out, read);
    EXPECT_EQ(Fields(read), Fields(props));

    TMemoryStream noSysVars(TBytes(16, 0));
    ReadDataFileProps(noSysVars, read);
    EXPECT_TRUE(read.SysVars.isEmpty());
    TMemoryStream cut(H("03 00 46 57"));
    EXPECT_EQ(ExceptionText([&] { ReadDataFileProps(cut, read); }), "EReadError:Stream read error");
}

TEST(DataFileFormat, HistoryRecordsCarryCheckedLengths) {
    const std::vector<TNamedData> records = {{"P", {0, 0, 1, 0, 0, 0}}, {"", {}}};
    TMemoryStream out;
    WriteHistoryRecords(out, records);
    EXPECT_EQ(out.Bytes(), H("01 50 06 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00"));
    out.SetPosition(0);
    EXPECT_EQ(ReadHistoryRecords(out), records);
    for (const char* bad : {"01 50 07 00 00 00 00 00 00 00 01 02", "01 50 FF FF FF FF FF FF FF FF",
                            "01 50 00 00 00 00 00 00 00 40 00", "01 50 06 00"}) {
        TMemoryStream in(H(bad));
        EXPECT_EQ(ExceptionText([&] { ReadHistoryRecords(in); }), "EReadError:Stream read error") << bad;
    }
}

TEST_F(DataFiles, NewFilesTakeTheFirstNameFreeInTheListAndOnDisk) {
    auto clients = Open();
    IVisitPtr visit = clients->NewClient("VIN1", "SN1", false)->CreateVisit(EncodeDate(2024, 3, 1));
    std::shared_ptr<IDataFiles> files = visit->DataFiles();
    QStringList names;
    for (int i = 0; i < 10; ++i) names << files->NewDataFile()->sFileName();
    EXPECT_EQ(names.join(' '), "0001.d 0002.d 0003.d 0004.d 0005.d 0006.d 0007.d 0008.d 0009.d 000A.d");

    files->GetItems(9)->SetsFileName("000B.d");
    EXPECT_EQ(files->NewDataFile()->sFileName(), "000A.d");
    // A file on disk is never taken over, listed or not.
    WriteFileAtomic(visit->Folder() + "000C.d", TBytes{});
    EXPECT_EQ(files->NewDataFile()->sFileName(), "000D.d");

    // Without a visit the names carry the date.
    auto loose = std::make_shared<TDataFiles>();
    loose->SetFolder(fStorage);
    const QString before = QDate::currentDate().toString("yyyy-MM-dd");
    const QString name = loose->NewDataFile()->sFileName();
    const QString after = QDate::currentDate().toString("yyyy-MM-dd");
    EXPECT_TRUE(name == before + "-0001.d" || name == after + "-0001.d") << name.toStdString();
}

TEST_F(DataFiles, SettersSaveOutsideTheUpdateBracketOnly) {
    auto clients = Open();
    IVisitPtr visit = clients->NewClient("VIN1", "SN1", false)->CreateVisit(EncodeDate(2024, 3, 1));
    IDataFilePtr file = visit->DataFiles()->NewDataFile();
    const QString path = visit->Folder() + "0001.d";
    EXPECT_EQ(file->FullFileName(), path);
    EXPECT_EQ(file->Caption(), "0001");
    EXPECT_EQ(file->SerialNumber(), "SN1");
    EXPECT_EQ(file->OwnerClient()->ClientID(), "VIN1");

    file->BeginUpdate();
    file->SetCaption("Разгон");
    file->SetNote("после ремонта");
    file->SetTotalCount(7);
    EXPECT_FALSE(QFileInfo::exists(path));
    file->EndUpdate(true);
    ASSERT_TRUE(QFileInfo::exists(path));
    TDateTime written = 0;
    FileModifiedTime(path, written);
    EXPECT_EQ(file->ModifiedDateTime(), written);
    IDataFilePtr copy = Reread(path);
    EXPECT_EQ(copy->Caption(), "Разгон");
    EXPECT_EQ(copy->Note(), "после ремонта");
    EXPECT_EQ(copy->TotalCount(), 7);

    file->SetTotalCount(9); // stored only
    file->SetCaption("");   // saved, with the short name as caption
    file->SetSysVars({"SN=77"});
    EXPECT_EQ(file->SerialNumber(), "77");
    copy = Reread(path);
    EXPECT_EQ(copy->Caption(), "0001");
    EXPECT_EQ(copy->SysVars(), QStringList({"SN=77"}));
    EXPECT_EQ(copy->TotalCount(), 9); // went with the later saves
    EXPECT_EQ(copy->SerialNumber(), "77");
}

TEST_F(DataFiles, FolderScansReadEachFileAndRefuseDamagedOnes) {
    auto clients = Open();
    IVisitPtr visit = clients->NewClient("VIN1", "SN1", false)->CreateVisit(EncodeDate(2024, 3, 1));
    std::shared_ptr<IDataFiles> files = visit->DataFiles();
    for (const char* caption : {"a", "b"}) files->NewDataFile()->SetCaption(caption);
    QFile::rename(visit->Folder() + "0001.d", visit->Folder() + "0010.d");
    QDir().mkpath(visit->Folder() + "dir.d");

    visit->FillDataFiles();
    QStringList listed;
    for (const IDataFilePtr& f : files->ToArray()) listed << f->sFileName() + ' ' + f->Caption();
    EXPECT_EQ(listed, QStringList({"0002.d b", "0010.d a"}));

    const QString missing = visit->Folder() + "0003.d";
    EXPECT_EQ(ExceptionText([&] { Reread(missing); }), "Exception:Файл не найден: " + missing);
    WriteFileAtomic(missing, H("01 00 05 70 72 6F 70 73 04 00 00 00 03 00 46"));
    EXPECT_EQ(ExceptionText([&] { Reread(missing); }), "EReadError:Файл повреждён: " + missing);
    EXPECT_EQ(ExceptionText([&] { visit->FillDataFiles(); }), "EReadError:Файл повреждён: " + missing);
}
