#include "clients/datafiles.h"

#include "clients/clientfiles.h"
#include "clients/recordingfolds.h"
#include "clients/restorepoints.h"
#include "testing/clientsfixture.h"
#include "testing/exceptiontext.h"
#include "testing/heldfolds.h"
#include "testing/pump.h"
#include "testing/testbytes.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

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
    EXPECT_EQ(ExceptionText([&] { ReadDataFileProps(cut, read); }), "EReadError:Ошибка чтения данных: данные неполны");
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
        EXPECT_EQ(ExceptionText([&] { ReadHistoryRecords(in); }), "EReadError:Ошибка чтения данных: данные неполны") << bad;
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

    // In the folder, a damaged or empty file is listed apart and the others stay reachable.
    WriteFileAtomic(visit->Folder() + "0004.d", TBytes{});
    fLog->Clear();
    visit->FillDataFiles();
    listed.clear();
    for (const IDataFilePtr& f : files->ToArray()) listed << f->sFileName();
    EXPECT_EQ(listed, QStringList({"0002.d", "0010.d"}));
    const std::vector<TDamagedFile> damaged = files->DamagedFiles();
    ASSERT_EQ(damaged.size(), 2u);
    EXPECT_EQ(damaged[0].FileName, missing);
    EXPECT_EQ(damaged[0].Error, "Файл повреждён: " + missing);
    EXPECT_EQ(damaged[1].FileName, visit->Folder() + "0004.d");
    EXPECT_EQ(damaged[1].Error, "Файл повреждён: " + visit->Folder() + "0004.d (нет потока \"props\")");
    EXPECT_EQ(fLog->Texts(etError).size(), 2);
    EXPECT_TRUE(fLog->Texts(etError)[0].contains(missing));
    // A new recording never takes the name of a damaged file.
    EXPECT_EQ(files->NewDataFile()->sFileName(), "0001.d");
    EXPECT_EQ(files->NewDataFile()->sFileName(), "0005.d");
}

// System variables that would read back as more lines are refused where
// they are set, and the history writer checks every record before its
// first byte.
TEST_F(DataFiles, WhatWouldNotReadBackIsRefusedBeforeAnythingChanges) {
    auto clients = Open();
    IVisitPtr visit = clients->NewClient("VIN1", "SN1", false)->CreateVisit(EncodeDate(2024, 3, 1));
    IDataFilePtr file = visit->DataFiles()->NewDataFile();
    file->SetSysVars({"SN=1"});
    const TBytes saved = ReadFileBytes(file->FullFileName());
    EXPECT_EQ(ExceptionText([&] { file->SetSysVars({"SN=1\r\nAccessLevel=9"}); }),
              "EClientRecordError:Системная переменная \"SN=1%0d%0aAccessLevel=9\" недопустима: перевод строки");
    EXPECT_EQ(file->SysVars(), QStringList({"SN=1"}));
    file->SysVars() << "ClientID=V\rInjected=1";
    EXPECT_EQ(ExceptionText([&] { file->Save(); }).section(':', 0, 0), "EClientRecordError");
    EXPECT_EQ(ReadFileBytes(file->FullFileName()), saved);
    EXPECT_EQ(Reread(file->FullFileName())->SysVars(), QStringList({"SN=1"}));
    file->SysVars().removeLast();
    EXPECT_EQ(ExceptionText([&] { file->SetNote(QString(70000, 'x')); }), "Exception:Max length is 65535");
    EXPECT_TRUE(file->Note().isEmpty());

    TMemoryStream out;
    EXPECT_EQ(ExceptionText([&] { WriteHistoryRecords(out, {{"P1", {1, 2}}, {QString(256, 'x'), {}}}); }),
              "Exception:Max length is 255");
    EXPECT_EQ(out.Size(), 0);
}

// The temporary files of saves a kill cut short go when their folder is
// listed: exactly the names the program's own saves give (the file it
// writes, ".tmp-" and six letters or digits), and only when no save holds
// them (a save, in this process or another, holds its temporary file
// locked until it is renamed). Anything else stays, whatever its name
// looks like.
TEST_F(DataFiles, TemporaryFilesOfInterruptedSavesGoAndNothingElse) {
    auto clients = Open();
    IClientPtr client = clients->NewClient("VIN1", "SN1", false);
    IVisitPtr visit = client->CreateVisit(EncodeDate(2024, 3, 1));
    const QString visitFolder = "VIN1/2024-03-01/";
    struct TCase {
        QString Path;
        bool Goes;
    };
    const std::vector<TCase> cases = {
        {"VIN1/data.tmp-Zz9Yy8", true},
        {visitFolder + "0001.d.tmp-AbC123", true},
        {visitFolder + "1869F.d.tmp-AbC123", true},
        {visitFolder + "000000.rep.tmp-q1w2e3", true},
        {visitFolder + "visit.ini.tmp-Qq1Ww2", true},
        {visitFolder + "0002.d.journal.tmp-Ab12Cd", true},
        // A save under way: held by its writer.
        {visitFolder + "0003.d.tmp-KlM456", false},
        {visitFolder + "0003.d.journal.tmp-KlM456", false},
        // The user's own files, and names no save of the program gives.
        {visitFolder + "report.d.tmp-backup", false},
        {visitFolder + "0001.d.tmp-backup1", false},
        {visitFolder + "0001.D.tmp-AbC123", false},
        {visitFolder + "notes.tmp-123456", false},
        {visitFolder + "visit.tmp", false},
        {"db.sqlite3.tmp-a1B2c3", false},
    };
    for (const TCase& c : cases) WriteText(c.Path, "x");
    std::vector<int> held;
    for (const char* name : {"0003.d.tmp-KlM456", "0003.d.journal.tmp-KlM456"}) {
        held.push_back(::open(QFile::encodeName(fStorage + visitFolder + name).constData(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(held.back(), 0);
        ASSERT_EQ(::flock(held.back(), LOCK_EX | LOCK_NB), 0);
    }
    // A folder or a link so named is no temporary file of a save.
    QDir().mkpath(fStorage + visitFolder + "0004.d.tmp-ABCDEF");
    ASSERT_TRUE(QFile::link(fStorage + visitFolder + "visit.ini", fStorage + visitFolder + "0005.d.tmp-ABCDEF"));

    visit->FillDataFiles();
    ASSERT_TRUE(WaitFoldsIdle());
    visit->FillRestorePoints(false);
    clients.reset();
    client.reset();
    visit.reset();
    Open()->FindClientByClientID("VIN1")->Visits();
    for (const int handle : held) ::close(handle);

    for (const TCase& c : cases) {
        EXPECT_EQ(PathEntryExists(fStorage + c.Path), !c.Goes) << c.Path.toStdString();
        EXPECT_EQ(fLog->Texts(etInfo).filter(QFileInfo(c.Path).fileName()).size(), c.Goes ? 1 : 0) << c.Path.toStdString();
    }
    EXPECT_TRUE(PathEntryExists(fStorage + visitFolder + "0004.d.tmp-ABCDEF"));
    EXPECT_TRUE(PathEntryExists(fStorage + visitFolder + "0005.d.tmp-ABCDEF"));
}

// A user's own files whose names only look like a save's temporary file
// are no save cut short: listing their folder starts no fold of it.
TEST_F(DataFiles, NamesLikeATemporaryFileStartNoFold) {
    auto clients = Open();
    IVisitPtr visit = clients->NewClient("VIN1", "SN1", false)->CreateVisit(EncodeDate(2024, 3, 1));
    for (const char* name : {"report.d.tmp-backup", "0001.d.tmp-backup1", "0001.D.tmp-AbC123"})
        WriteText(QStringLiteral("VIN1/2024-03-01/") + name, "x");
    visit->FillDataFiles();
    EXPECT_FALSE(TRecordingFolds::Instance().Folding(visit->Folder()));
    ASSERT_TRUE(WaitFoldsIdle());
}

// Client folders kept with git-annex, stow or a deduplicating tool hold
// data files as links to regular files elsewhere: such a file is listed
// and read as the file it leads to, and saved as a file of its own (the
// file it led to stays as it was). A link to a FIFO, a device or nothing
// is listed apart, without waiting on it.
TEST_F(DataFiles, ALinkToARegularFileIsReadAsThatFile) {
    auto clients = Open();
    IVisitPtr visit = clients->NewClient("VIN1", "SN1", false)->CreateVisit(EncodeDate(2024, 3, 1));
    visit->DataFiles()->NewDataFile()->SetCaption("Поездка");
    const QString folder = visit->Folder();
    const QString annex = fRoot.path() + "/annex/";
    QDir().mkpath(annex);
    ASSERT_TRUE(QFile::rename(folder + "0001.d", annex + "object"));
    const TBytes object = ReadFileBytes(annex + "object");
    ::chmod(QFile::encodeName(annex + "object").constData(), 0444);
    ASSERT_TRUE(QFile::link(annex + "object", folder + "0001.d"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(annex + "fifo").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(annex + "fifo", folder + "0002.d"));
    ASSERT_TRUE(QFile::link("/dev/zero", folder + "0003.d"));

    visit->FillDataFiles();
    const std::shared_ptr<IDataFiles> files = visit->DataFiles();
    ASSERT_EQ(files->Count(), 1);
    EXPECT_EQ(files->GetItems(0)->sFileName(), "0001.d");
    EXPECT_EQ(files->GetItems(0)->Caption(), "Поездка");
    const std::vector<TDamagedFile> damaged = files->DamagedFiles();
    ASSERT_EQ(damaged.size(), 2u);
    EXPECT_EQ(damaged[0].Error, "Не удалось открыть файл \"" + folder + "0002.d\". это не обычный файл");
    EXPECT_EQ(damaged[1].Error, "Не удалось открыть файл \"" + folder + "0003.d\". это не обычный файл");

    files->GetItems(0)->SetNote("после");
    EXPECT_FALSE(QFileInfo(folder + "0001.d").isSymLink());
    EXPECT_EQ(Reread(folder + "0001.d")->Note(), "после");
    EXPECT_EQ(ReadFileBytes(annex + "object"), object);
}

namespace {

// What the process has read from files so far (bytes).
int64_t BytesReadByProcess() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

} // namespace

// A listing reads what the list shows: a long recording's histories stay
// on the disk, and a later save of the file's fields (a new caption)
// keeps them as the disk has them.
TEST_F(DataFiles, AListingReadsTheFieldsOnlyAndASaveKeepsTheHistories) {
    auto clients = Open();
    IVisitPtr visit = clients->NewClient("VIN1", "SN1", false)->CreateVisit(EncodeDate(2024, 3, 1));
    const TBytes histories(32 << 20, 0x5A);
    {
        IDataFilePtr file = visit->DataFiles()->NewDataFile();
        file->Storage()->SetStream("sensors", new TMemoryStream(histories), true);
        file->BeginUpdate();
        file->SetCaption("Долгая");
        file->SetTotalCount(1000);
        file->EndUpdate(true);
    }
    const int64_t before = BytesReadByProcess();
    ASSERT_GE(before, 0);
    visit->FillDataFiles();
    const int64_t read = BytesReadByProcess() - before;
    EXPECT_LT(read, 1 << 20);
    ASSERT_EQ(visit->DataFiles()->Count(), 1);
    const IDataFilePtr listed = visit->DataFiles()->GetItems(0);
    EXPECT_EQ(listed->Caption(), "Долгая");
    EXPECT_EQ(listed->TotalCount(), 1000);

    listed->SetCaption("Короче");
    const IDataFilePtr again = Reread(listed->FullFileName());
    EXPECT_EQ(again->Caption(), "Короче");
    EXPECT_EQ(again->TotalCount(), 1000);
    TStream* sensors = again->Storage()->GetStream("sensors");
    sensors->SetPosition(0);
    EXPECT_TRUE(sensors->ReadBytes(sensors->Size()) == histories);
}

namespace {

// The highest the process's resident memory has been so far.
long PeakResidentKiB() {
    rusage usage{};
    return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

// A file's end grown to aSize with zeros (a hole: nothing is written), as
// a power cut can leave it.
void GrowWithZeros(const QString& aFile, int64_t aSize) {
    ASSERT_EQ(::truncate(QFile::encodeName(aFile).constData(), aSize), 0);
}

// A container image by hand: its count, then entry heads (a name and a
// size) with aContent bytes of content each.
TBytes ContainerHeads(const std::vector<std::pair<QByteArray, uint32_t>>& aEntries, int64_t aContent) {
    TBytes out = {static_cast<uint8_t>(aEntries.size()), static_cast<uint8_t>(aEntries.size() >> 8)};
    for (const auto& [name, size] : aEntries) {
        out.push_back(static_cast<uint8_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
        out.insert(out.end(), static_cast<size_t>(aContent), 0x41);
    }
    return out;
}

struct TListedCase {
    const char* Name;
    const char* File; // in the visit's folder
    // Makes it there, next to what the visit's data file 0001.d and restore
    // point 000001.rep hold.
    std::function<void(const QString& aFolder)> Make;
    // What the listing says of it; empty: it is listed as any other.
    const char* Damage;
};

} // namespace

// A file of a visit whatever its content is listed reading a bounded part of
// it on the main thread: a zero tail a power cut left, a stream whose length
// runs far on, a crowd of entries; each is listed as damaged, the others
// stay; the largest fields a data file of ours holds are still read.
TEST_F(DataFiles, AListingReadsABoundedPartOfEachFile) {
    const auto grown = [](const char* aFile, int64_t aSize) {
        return [aFile, aSize](const QString& aFolder) { GrowWithZeros(aFolder + aFile, aSize); };
    };
    const std::vector<TListedCase> cases = {
        {"a zero tail of 64 MiB", "0001.d", grown("0001.d", int64_t{64} << 20), "(в нём больше 65535 потоков)"},
        {"a zero tail up to the largest file", "0001.d", grown("0001.d", kMaxStorageFileBytes), "(в нём больше 65535 потоков)"},
        {"a restore point's zero tail", "000001.rep", grown("000001.rep", int64_t{1} << 20), "(в нём больше 65535 потоков)"},
        {"fields said to take a gigabyte", "0002.d",
         [](const QString& aFolder) {
             WriteFileAtomic(aFolder + "0002.d", ContainerHeads({{"props", 1u << 30}}, 0));
             GrowWithZeros(aFolder + "0002.d", (int64_t{1} << 30) + 16);
         },
         "(чтобы найти в нём нужные потоки, надо прочитать больше 1048576 байт)"},
        {"a crowd of named entries", "0002.d",
         [](const QString& aFolder) {
             std::vector<std::pair<QByteArray, uint32_t>> entries;
             for (int i = 0; i < 20000; ++i) entries.emplace_back(QByteArray(100, 'n') + QByteArray::number(i), 0);
             WriteFileAtomic(aFolder + "0002.d", ContainerHeads(entries, 0));
         },
         "(чтобы найти в нём нужные потоки, надо прочитать больше 1048576 байт)"},
        {"the largest fields of ours", "0002.d",
         [](const QString& aFolder) {
             TDataFile file(std::weak_ptr<IDataFiles>(), aFolder);
             file.SetsFileName("0002.d");
             file.Storage()->SetStream("sensors", new TMemoryStream(TBytes(8 << 20, 0x5A)), true);
             file.BeginUpdate();
             file.SetCaption(QString(32767, u'Ж'));
             file.SetNote(QString(32767, u'Ж'));
             file.SetSysVars({"SN=" + QString(65000, u'7')});
             file.EndUpdate(true);
         },
         ""},
    };
    auto clients = Open();
    IVisitPtr visit = clients->NewClient("VIN1", "SN1", false)->CreateVisit(EncodeDate(2024, 3, 1));
    const QString folder = visit->Folder();
    for (const TListedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(folder).removeRecursively();
        visit->Save();
        visit->FillDataFiles();
        visit->DataFiles()->NewDataFile()->SetCaption("Целая");
        TRestorePoint point(std::weak_ptr<IRestorePoints>(), folder);
        point.SetsFileName("000001.rep");
        point.Save();
        c.Make(folder);

        const int64_t before = BytesReadByProcess();
        const long peakBefore = PeakResidentKiB();
        visit->FillDataFiles();
        visit->FillRestorePoints(false);
        const int64_t read = BytesReadByProcess() - before;
        EXPECT_LE(read, kMaxStorageFieldsReadBytes + (256 << 10)) << "bytes read";
        // Nothing is made to hold what a length claims before it is read.
        EXPECT_LT(PeakResidentKiB() - peakBefore, 64 * 1024) << "KiB more at the peak";

        std::vector<TDamagedFile> damaged = visit->DataFiles()->DamagedFiles();
        for (const TDamagedFile& file : visit->RestorePoints()->DamagedFiles()) damaged.push_back(file);
        const int listed = visit->DataFiles()->Count() + visit->RestorePoints()->Count();
        if (*c.Damage == 0) {
            EXPECT_TRUE(damaged.empty());
            EXPECT_EQ(listed, 3);
            continue;
        }
        EXPECT_EQ(damaged.size(), 1u);
        if (damaged.size() != 1) continue;
        EXPECT_EQ(damaged[0].Error, QStringLiteral("Файл повреждён: %1%2 %3").arg(folder, c.File, c.Damage));
        EXPECT_EQ(listed, QString(c.File) == "0002.d" ? 2 : 1);
    }
}
