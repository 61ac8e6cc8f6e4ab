/*
 * Runs the firmware list against real package files in a temporary folder and checks the list, the
 * log and the cache file after each scan. The fixture writes packages with a fixed file time,
 * builds a collection with the cache loader and saver, and counts scan notices in fScans. A scan
 * works in its own thread and its notice comes through the main thread's queue, so a test must
 * pump that queue before it looks at results. File times serve as markers: a cache set to an old
 * time and still carrying it was not rewritten. The last test needs no files and checks only the
 * sort orders.
 */
#include "orn/firmware/collection.h"

#include "foundation/mainthread.h"
#include "foundation/streams.h"
#include "orn/firmware/firmwareutils.h"
#include "testing/exceptiontext.h"
#include "testing/firmwarefixture.h"
#include "testing/memorylogger.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

using namespace dunel;

namespace {

// Sets access and modification time with a zero nanosecond part, so the file time is a whole
// second like the times a scan compares. A failed ASSERT leaves only this helper; the calling test
// goes on.
void SetFileTime(const QString& aFileName, qint64 aSecsSinceEpoch) {
    const timespec times[2] = {{aSecsSinceEpoch, 0}, {aSecsSinceEpoch, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(aFileName).constData(), times, 0), 0);
}

qint64 FileTime(const QString& aFileName) { return QFileInfo(aFileName).lastModified().toSecsSinceEpoch(); }

// The tests share nothing on disk, as each gets its own fDir. fScans only grows, so a test
// compares it with an earlier value instead of resetting it.
class FirmwareCollection : public ::testing::Test {
protected:
    QString Path(const QString& aName) const { return QDir(fDir.path()).filePath(aName); }
    QString Cache() const { return Path(QStringLiteral("_info.xml")); }

    // A package file of that ID under that file name.
    void WritePackage(const QString& aID, const QString& aFileName) {
        // The fixture saver picks the file name itself and returns the full path. The rename below
        // gives the file another letter case when a test asks for one, as with "b.M3".
        const QString saved = SaveFixtureFirmware(MakeRichFirmware(aID, fDir.path(), 2), fDir.path());
        if (saved != Path(aFileName)) {
            ASSERT_TRUE(QFile::rename(saved, Path(aFileName)));
        }
        // 1700000000 is 2023-11-14T22:13:20Z, the "Saved" value CacheEntries writes by hand. With
        // one known time for every package, a later change of it is certain to be seen.
        SetFileTime(Path(aFileName), 1700000000);
    }

    // A collection as the program makes one at start-up.
    std::shared_ptr<TFirmwareCollection> NewCollection() {
        auto collection = std::make_shared<TFirmwareCollection>();
        // Loader and saver are set before any scan, because a scan begins by reading the cache and
        // fails with "Loader not assigned!" without a loader.
        collection->SetLoader(std::make_shared<TFirmwareCollectionXmlLoader>(Cache(), fDir.path()));
        collection->SetSaver(std::make_shared<TFirmwareCollectionXmlSaver>(Cache()));
        // Every collection made here adds to the same fScans, so a test using several of them must
        // finish one scan before starting the next, as ScanAndWait does.
        collection->Events()->SubscribeProc(fOwner, [this] { ++fScans; }, {FirmwareCollectionScanned});
        return collection;
    }

    void ScanAndWait(const std::shared_ptr<TFirmwareCollection>& aCollection) {
        // Taken before the scan starts, so that notices of earlier scans do not end the wait.
        const int before = fScans;
        aCollection->Scan(fDir.path());
        ASSERT_TRUE(PumpUntil([&] { return fScans > before; }));
        // The scan must already count as ended when its notice is handled, or a subscriber could
        // not start the next one from a settled state.
        EXPECT_FALSE(aCollection->ScanInProgress());
    }

    QStringList IDs(const std::shared_ptr<TFirmwareCollection>& aCollection) {
        QStringList ids;
        for (int32_t i = 0; i < aCollection->Count(); ++i) ids << aCollection->Get(i)->Props()->ID();
        // Sorted so that the tests do not depend on the order of the list. The sort is
        // case-sensitive, which puts "A" before "b".
        ids.sort();
        return ids;
    }

    TScopedFirmwareStorage fStorage;
    TScopedMemoryLogger fLog;
    QTemporaryDir fDir;
    std::shared_ptr<int> fOwner = std::make_shared<int>(0);
    int fScans = 0;
};

} // namespace

// Four scans over one folder, each relying on the files and the cache that the one before it left,
// so the steps cannot be reordered. In turn they cover a missing cache, an unchanged folder, a
// touched package and a deleted one.
TEST_F(FirmwareCollection, ScanCacheAndChanges) {
    WritePackage(QStringLiteral("A"), QStringLiteral("A.m3"));
    WritePackage(QStringLiteral("b"), QStringLiteral("b.M3"));
    // A file with a foreign extension, which must not become an entry: the ID list below has the
    // two packages only.
    WriteFileAtomic(Path(QStringLiteral("notes.txt")), TBytes{1, 2});

    // First run: no cache, both packages read, the cache written.
    auto first = NewCollection();
    ScanAndWait(first);
    EXPECT_EQ(IDs(first), (QStringList{QStringLiteral("A"), QStringLiteral("b")}));
    EXPECT_TRUE(fLog->Contains(QStringLiteral("Найдено: A.m3, b.M3")));
    EXPECT_EQ(fLog->Count(QStringLiteral("Firmware updated: ")), 2);
    // Packages the list does not hold yet are new to it, not missing, and
    // this is said in Russian, without a warning.
    EXPECT_EQ(fLog->Count(QStringLiteral("ещё нет в списке прошивок")), 2);
    EXPECT_FALSE(fLog->Contains(QStringLiteral("not found")));
    for (const auto& line : fLog->Lines()) EXPECT_NE(line.Type, etWarning) << line.Text.toStdString();
    ASSERT_TRUE(QFile::exists(Cache()));
    const IFirmwarePtr a = first->FindByID(QStringLiteral("A"));
    ASSERT_NE(a, nullptr);
    // IDs are compared with their case, although "b.M3" shows that file extensions are not.
    EXPECT_EQ(first->FindByID(QStringLiteral("a")), nullptr);
    EXPECT_TRUE(first->Exists(QStringLiteral("b")));
    EXPECT_EQ(a->Props()->FileDateTime(), FileWriteTimeSeconds(Path(QStringLiteral("A.m3"))));
    // The scan has read only the props, so the entry is listed while its package is still
    // unloaded.
    EXPECT_FALSE(a->IsLoaded());
    a->Load(); // the package itself, through the loader the scan assigned
    EXPECT_EQ(a->Main()->Files()->Count(), 1);

    // Next run, nothing changed: the cache is read, no package file is, and
    // the cache is not written again.
    SetFileTime(Cache(), 1000000000);
    // Cleared so that the counts below cover only the next scan.
    fLog->Clear();
    auto second = NewCollection();
    ScanAndWait(second);
    EXPECT_EQ(IDs(second), (QStringList{QStringLiteral("A"), QStringLiteral("b")}));
    EXPECT_EQ(fLog->Count(QStringLiteral("Firmware updated: ")), 0);
    EXPECT_EQ(FileTime(Cache()), 1000000000);
    // An entry that came from the cache needs a file loader too, or a tab could not open it.
    EXPECT_NE(second->FindByID(QStringLiteral("b"))->Loader(), nullptr);

    // A touched package is read again and the cache rewritten.
    SetFileTime(Path(QStringLiteral("A.m3")), 1700000100);
    fLog->Clear();
    ScanAndWait(second);
    EXPECT_EQ(fLog->Count(QStringLiteral("Firmware updated: A")), 1);
    // One line for "A" and one line in total together prove that "b" was not read again.
    EXPECT_EQ(fLog->Count(QStringLiteral("Firmware updated: ")), 1);
    EXPECT_NE(FileTime(Cache()), 1000000000);
    EXPECT_EQ(second->FindByID(QStringLiteral("A"))->Props()->FileDateTime(), FileWriteTimeSeconds(Path(QStringLiteral("A.m3"))));

    // A deleted package leaves the cache at the next run.
    ASSERT_TRUE(QFile::remove(Path(QStringLiteral("b.M3"))));
    // The previous scan rewrote the cache, so the marker has to be set anew.
    SetFileTime(Cache(), 1000000000);
    fLog->Clear();
    // A new collection starts empty and takes "b" from the cache. The loader leaves it out for
    // want of a file, and that alone must cause the rewrite, as no package changed.
    auto third = NewCollection();
    ScanAndWait(third);
    EXPECT_EQ(IDs(third), QStringList{QStringLiteral("A")});
    EXPECT_TRUE(fLog->Contains(QStringLiteral("Файл прошивки не найден: ")));
    EXPECT_NE(FileTime(Cache()), 1000000000);
    const QString cache = QString::fromUtf8(QByteArray(reinterpret_cast<const char*>(ReadFileBytes(Cache()).data()),
                                                       static_cast<qsizetype>(ReadFileBytes(Cache()).size())));
    EXPECT_FALSE(cache.contains(QStringLiteral("ID=\"b\"")));
    EXPECT_TRUE(cache.contains(QStringLiteral("Version=\"3\"")));
}

// Loads a handwritten cache without a scan, so the results come from the cache loader alone.
TEST_F(FirmwareCollection, CacheEntries) {
    WritePackage(QStringLiteral("A"), QStringLiteral("A.m3"));
    WritePackage(QStringLiteral("B"), QStringLiteral("b.m3"));
    const QString saved = QStringLiteral("Saved=\"2023-11-14T22:13:20Z\"");
    // Kept are the first "A", which has no version, and "B", whose element name "x" does not
    // matter. The second "A" is a duplicate, "C" has no file, "A/../A" holds path parts and "D"
    // has an unsupported version; none of these adds an entry.
    const QByteArray cache = (QStringLiteral("\xEF\xBB\xBF<root><Firmware ID=\"A\" ") + saved + QStringLiteral("/>"
                              "<Firmware ID=\"A\" Version=\"3\"/><x ID=\"B\" Version=\"0\"/><Firmware ID=\"C\"/>"
                              "<Firmware ID=\"A/../A\"/><Firmware ID=\"D\" Version=\"7\"/></root>")).toUtf8();
    WriteFileAtomic(Cache(), cache);
    auto collection = NewCollection();
    collection->Load();
    // Missing or zero versions count as 3; the case of a file name does not matter.
    EXPECT_EQ(IDs(collection), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(collection->FindByID(QStringLiteral("B"))->Props()->Version(), 3);
    EXPECT_TRUE(collection->Modified());
    EXPECT_TRUE(fLog->Contains(QStringLiteral("Прошивка \"A\" уже была добавлена ранее!")));
    EXPECT_TRUE(fLog->Contains(QStringLiteral("Файл прошивки не найден: ") + Path(QStringLiteral("C.m3"))));
    EXPECT_TRUE(fLog->Contains(QStringLiteral("Unsupported version: 7")));
    // Opens "b.m3" for the ID "B"; a loader given the wrong letter case would fail here on a
    // case-sensitive file system.
    collection->FindByID(QStringLiteral("B"))->Load();

    // An unreadable cache counts as empty; the scan reads every file again.
    WriteFileAtomic(Cache(), QByteArray("not xml <"));
    fLog->Clear();
    auto again = NewCollection();
    ScanAndWait(again);
    EXPECT_EQ(IDs(again), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(fLog->Count(QStringLiteral("Firmware updated: ")), 2);

    EXPECT_EQ(ExceptionText([] { std::make_shared<TFirmwareCollection>()->Load(); }), QStringLiteral("Exception:Loader not assigned!"));
    EXPECT_EQ(ExceptionText([] { std::make_shared<TFirmwareCollection>()->Save(); }), QStringLiteral("Exception:Saver not assigned!"));
}

// One bad file must cost only its own entry: the scan goes on, lists "A" and ends with its success
// line.
TEST_F(FirmwareCollection, DamagedPackageIsLoggedAndSkipped) {
    WritePackage(QStringLiteral("A"), QStringLiteral("A.m3"));
    // The expected cause below reports a length of 2147483647 with 0 bytes left, so the length
    // must be checked against the rest of the file before it is used.
    WriteFileAtomic(Path(QStringLiteral("bad.m3")), TBytes{0x52, 0x8B, 0xFF, 0xFF, 0xFF, 0x7F});
    WriteFileAtomic(Path(QStringLiteral("old.orn")), TBytes{0, 0, 1});
    auto collection = NewCollection();
    ScanAndWait(collection);
    EXPECT_EQ(IDs(collection), QStringList{QStringLiteral("A")});
    // Logged once by the attempts and once by the scan, which names the file.
    const QString cause = QStringLiteral("Блок 1 (props): длина 2147483647 больше, чем осталось в файле (0 байт)");
    EXPECT_EQ(fLog->Count(QStringLiteral("LoaderV3.GetPropsLoader: ") + cause), 1);
    EXPECT_EQ(fLog->Count(QStringLiteral("Не удалось прочитать свойства прошивки из файла \"") + Path(QStringLiteral("bad.m3")) +
                          QStringLiteral("\": ") + cause),
              1);
    EXPECT_TRUE(fLog->Contains(QStringLiteral("Unsupported version: 0")));
    EXPECT_TRUE(fLog->Contains(QStringLiteral("Процесс добавления прошивок в список успешно завершён за ")));
}

TEST_F(FirmwareCollection, ScanOfAMissingFolderEnds) {
    // Made without NewCollection, so it has no loader. The failure has to be logged and the notice
    // published all the same, or anyone waiting for the end would wait forever.
    auto collection = std::make_shared<TFirmwareCollection>();
    collection->Events()->SubscribeProc(fOwner, [this] { ++fScans; }, {FirmwareCollectionScanned});
    collection->Scan(Path(QStringLiteral("nowhere")));
    ASSERT_TRUE(PumpUntil([&] { return fScans == 1; }));
    EXPECT_TRUE(fLog->Contains(QStringLiteral("Ошибка загрузки списка прошивок: Loader not assigned!")));
    EXPECT_EQ(collection->Count(), 0);
    // A scan can be replaced by the next one, and the collection can go
    // while one runs: the scan lets it go, and no notice of a collection
    // that has gone arrives (one sent while the scan still held it may).
    collection->Scan(fDir.path());
    collection->Scan(fDir.path());
    // Watches the collection without keeping it alive; it expires once the scan has also dropped
    // its hold.
    const std::weak_ptr<TFirmwareCollection> gone = collection;
    collection.reset();
    ASSERT_TRUE(PumpUntil([&] { return gone.expired(); }));
    // Counted only after the collection is gone. Whatever is still queued then runs in
    // ProcessPending and must not raise the count.
    const int scans = fScans;
    MainThread().ProcessPending();
    EXPECT_EQ(fScans, scans);
}

TEST(FirmwareComparer, ByNameAndByDate) {
    std::vector<IFirmwarePtr> items;
    int day = 10;
    for (const char* id : {"FW10", "FW2", "FW3", "FW1"}) {
        auto f = std::make_shared<TFirmware>();
        f->Props()->SetID(QString::fromLatin1(id));
        // The days run 10, 9, 8, 7 in the order of the IDs above, so FW1 is the oldest and FW10
        // the newest, and the date order differs from both the name order and the starting order.
        f->Props()->SetFirmwareDateTime(day--);
        items.push_back(f);
    }
    const auto ids = [&] {
        QStringList out;
        for (const IFirmwarePtr& f : items) out << f->Props()->ID();
        return out.join(u' ');
    };
    TFirmwareComparer(TFirmwareComparer::stByName, false).Sort(items);
    EXPECT_EQ(ids(), QStringLiteral("FW1 FW2 FW3 FW10"));
    TFirmwareComparer(TFirmwareComparer::stByName, true).Sort(items);
    EXPECT_EQ(ids(), QStringLiteral("FW10 FW3 FW2 FW1"));
    TFirmwareComparer(TFirmwareComparer::stByDate, false).Sort(items);
    EXPECT_EQ(ids(), QStringLiteral("FW1 FW3 FW2 FW10"));
    // FW1 (day 7) is older than FW3 (day 8), which compares as negative; descending turns that
    // into 1.
    EXPECT_EQ(TFirmwareComparer(TFirmwareComparer::stByDate, true).Compare(items[0], items[1]), 1);
    EXPECT_EQ(TFirmwareComparer(TFirmwareComparer::stByName, false).Compare(items[0], items[0]), 0);
}
