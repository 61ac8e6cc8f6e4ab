/*
 * Checks the file routines on real files in temporary directories that are removed after each
 * test. Small helpers write, read, link and date files through Qt and direct system calls instead
 * of the routines under test. TreeFixture builds a new tree for each of its tests, with links that
 * lead out of it, and those tests look at the tree as well as at the folder outside. The stream
 * tests use a memory stream with limited writes to drive the retry loop. Expected errors are
 * compared as one string of class name and full message.
 */
#include "foundation/fileutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "testing/exceptiontext.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dunel;

namespace {

QByteArray N(const QString& aPath) { return QFile::encodeName(aPath); }

void Put(const QString& aPath, const QByteArray& aData) {
    QDir().mkpath(QFileInfo(aPath).absolutePath());
    QFile f(aPath);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(aData);
}

QByteArray Get(const QString& aPath) {
    QFile f(aPath);
    // The marker tells a missing file from an empty one, which would give an empty array too.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The target text is stored as given and need not exist, which is how the fixture makes its
// dangling link.
void Link(const QString& aTarget, const QString& aLink) { ASSERT_EQ(::symlink(N(aTarget).constData(), N(aLink).constData()), 0); }

QString LinkText(const QString& aLink) {
    char buf[4096];
    const ssize_t n = ::readlink(N(aLink).constData(), buf, sizeof buf);
    // readlink adds no terminating zero, so the length has to be passed on.
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buf, static_cast<int>(n)));
}

bool IsLink(const QString& aPath) {
    struct stat st {};
    // lstat finds a dangling link as well, where QFileInfo::exists would follow it and say no.
    return ::lstat(N(aPath).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

void SetMTime(const QString& aPath, time_t aSecs) {
    const struct timespec times[2] = {{aSecs, 0}, {aSecs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, N(aPath).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

time_t MTime(const QString& aPath) {
    // Zeroed first, so a missing file gives the time 0 and not a random value.
    struct stat st {};
    ::lstat(N(aPath).constData(), &st);
    return st.st_mtim.tv_sec;
}

// A tree with a file, a hidden file, a read-only file, a subfolder and links
// that lead out of the tree to a folder and a file that must survive.
struct TreeFixture : ::testing::Test {
    QTemporaryDir tmp;
    QString root, outside;

    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path() + QStringLiteral("/tree");
        outside = tmp.path() + QStringLiteral("/outside");
        Put(outside + QStringLiteral("/keep.txt"), "keep");
        Put(root + QStringLiteral("/a.txt"), "A");
        Put(root + QStringLiteral("/.hidden"), "H");
        Put(root + QStringLiteral("/sub/deep/b.txt"), "B");
        // Written first and made read-only afterwards, since an ordinary user could not open it
        // for writing then.
        Put(root + QStringLiteral("/sub/ro.txt"), "R");
        ::chmod(N(root + QStringLiteral("/sub/ro.txt")).constData(), 0444);
        // These two links hold absolute paths, so they lead to the same outside folder even after
        // being copied elsewhere.
        Link(outside, root + QStringLiteral("/sub/dirlink"));
        Link(outside + QStringLiteral("/keep.txt"), root + QStringLiteral("/filelink"));
        Link(QStringLiteral("nowhere"), root + QStringLiteral("/dangling"));
    }
};

} // namespace

TEST(FileRoutines, NormalizeDirPath) {
    EXPECT_EQ(NormalizeDirPath(QStringLiteral(" /var/log ")), QStringLiteral("/var/log/"));
    EXPECT_EQ(NormalizeDirPath(QStringLiteral("\t/var/log/\r\n")), QStringLiteral("/var/log/"));
    EXPECT_EQ(NormalizeDirPath(QStringLiteral("logs")), QStringLiteral("logs/"));
    EXPECT_EQ(NormalizeDirPath(QStringLiteral("  ")), QString());
    EXPECT_EQ(NormalizeDirPath(QString()), QString());
}

TEST(FileRoutines, ResolvePathAgainstTheBaseFile) {
    QTemporaryDir tmp;
    const QString base = tmp.path() + QStringLiteral("/p/cfg.xml");
    // Only the folder has to exist; cfg.xml itself is not created, as the base file is used for
    // its path alone.
    QDir().mkpath(tmp.path() + QStringLiteral("/p"));
    const QString cwd = QDir::currentPath();

    EXPECT_EQ(ResolvePath(base, QStringLiteral("data/f.bin")), tmp.path() + QStringLiteral("/p/data/f.bin"));
    EXPECT_EQ(ResolvePath(base, QStringLiteral("data\\f.bin")), tmp.path() + QStringLiteral("/p/data/f.bin"));
    // The folder "x" does not exist: only the base folder is checked, not the place the result
    // points to.
    EXPECT_EQ(ResolvePath(base, QStringLiteral("../x/./f.bin")), tmp.path() + QStringLiteral("/x/f.bin"));
    EXPECT_EQ(ResolvePath(base, QStringLiteral("sub/")), tmp.path() + QStringLiteral("/p/sub/"));
    EXPECT_EQ(ResolvePath(base, QStringLiteral("/d/f.bin")), QStringLiteral("/d/f.bin"));
    EXPECT_EQ(ResolvePath(base, QString()), QString());
    EXPECT_EQ(ResolvePath(QString(), QStringLiteral("x")), QStringLiteral("x"));
    // None of the calls above may have resolved a path by changing the process's current folder.
    EXPECT_EQ(QDir::currentPath(), cwd);

    // Ends in '/', because the message quotes the folder with its slash.
    const QString missing = tmp.path() + QStringLiteral("/none/");
    EXPECT_EQ(ExceptionText([&] { ResolvePath(missing + QStringLiteral("cfg.xml"), QStringLiteral("f")); }),
              QStringLiteral("Exception:Путь \"%1\" не найден !").arg(missing));
}

TEST(FileRoutines, ResolvePathWithinRefusesEverythingOutsideTheFolder) {
    QTemporaryDir tmp;
    // This folder is not created, which shows that the check works on the text alone.
    const QString base = tmp.path() + QStringLiteral("/fw");
    struct Case { QString path; QString result; };
    const Case inside[] = {
        {QStringLiteral("a.bin"), base + QStringLiteral("/a.bin")},
        {QStringLiteral("sub\\a.bin"), base + QStringLiteral("/sub/a.bin")},
        {QStringLiteral("sub/../a.bin"), base + QStringLiteral("/a.bin")},
        {base + QStringLiteral("/x/a.bin"), base + QStringLiteral("/x/a.bin")},
        {QStringLiteral("."), base},
    };
    for (const Case& c : inside) EXPECT_EQ(ResolvePathWithin(base, c.path), c.result) << c.path.toStdString();
    EXPECT_EQ(ResolvePathWithin(base + u'/', QStringLiteral("a.bin")), base + QStringLiteral("/a.bin"));

    // "../fw2/a.bin" is the case that a comparison without the closing '/' would let through,
    // since its path also begins with that of "fw".
    for (const QString& bad : {QStringLiteral("../a.bin"), QStringLiteral("..\\..\\etc\\passwd"), QStringLiteral("sub/../../a.bin"),
                               QStringLiteral("/etc/passwd"), QStringLiteral("../fw2/a.bin"), QStringLiteral("..")}) {
        // The message must quote the path as it was given, backslashes included, and not its
        // resolved form.
        EXPECT_EQ(ExceptionText([&] { ResolvePathWithin(base, bad); }),
                  QStringLiteral("EPathOutsideFolder:Путь \"%1\" ведёт за пределы каталога \"%2\"!").arg(bad, base))
            << bad.toStdString();
    }
    EXPECT_EQ(ExceptionText([&] { ResolvePathWithin(base, QString()); }),
              QStringLiteral("EPathOutsideFolder:Путь \"\" ведёт за пределы каталога \"%1\"!").arg(base));
}

// A file of a folder is read only when what it really is lies in the
// folder: links are followed, and one that leads out is refused unread.
TEST_F(TreeFixture, ReadFileWithinFollowsLinksAndKeepsToTheFolder) {
    Link(root + QStringLiteral("/a.txt"), root + QStringLiteral("/inner-link"));
    // Leads out of the folder, so it must be refused for its place before its being a device
    // matters.
    Link(QStringLiteral("/dev/zero"), root + QStringLiteral("/zero"));
    // Opening a FIFO for reading would wait for a writer, and there is none here; the test ends
    // only because the file is refused by its type first.
    ASSERT_EQ(::mkfifo(N(root + QStringLiteral("/fifo")).constData(), 0600), 0);
    // What is read, or the fault; "outside" when nothing may be opened.
    const struct {
        const char* Path;
        const char* Read;
    } cases[] = {
        {"a.txt", "A"},
        {"sub/deep/b.txt", "B"},
        {"inner-link", "A"},
        {"sub/dirlink/keep.txt", "outside"},
        {"filelink", "outside"},
        {"../outside/keep.txt", "outside"},
        {"zero", "outside"},
        {"fifo", "not regular"},
        {"dangling", "missing"},
        {"none.txt", "missing"},
        {"sub", "not regular"},
    };
    // Folds contents, faults and refusal into one text, so a table row can state any of these
    // outcomes.
    const auto read = [&](const QString& aBase, const QString& aPath, size_t aMax) -> QByteArray {
        const std::optional<TSecretFile> file = ReadFileWithin(aBase, aPath, aMax);
        if (!file) return "outside";
        switch (file->Fault) {
        case TSecretFileFault::sffNone: return QByteArray(reinterpret_cast<const char*>(file->Bytes.data()), static_cast<qsizetype>(file->Bytes.size()));
        case TSecretFileFault::sffMissing: return "missing";
        case TSecretFileFault::sffNotRegular: return "not regular";
        case TSecretFileFault::sffTooLarge: return "too large";
        default: return "other";
        }
    };
    // "sub/dirlink/keep.txt" lies inside by its text, and only its resolved path shows that it
    // leads out. "dangling" counts as missing because resolving it finds nothing.
    for (const auto& c : cases) EXPECT_EQ(read(root, QString::fromUtf8(c.Path), 100), c.Read) << c.Path;
    // The folder itself may be reached through a link.
    Link(root, tmp.path() + QStringLiteral("/tree-link"));
    // Works because the base folder is resolved as well before the two paths are compared.
    EXPECT_EQ(read(tmp.path() + QStringLiteral("/tree-link"), QStringLiteral("a.txt"), 100), "A");
    // The file holds one byte, and 1 > 0. The limit itself is allowed, so a limit of 1 would
    // accept it.
    EXPECT_EQ(read(root, QStringLiteral("a.txt"), 0), "too large");
}

TEST_F(TreeFixture, DeleteDirTreeRemovesLinksNotTheirTargets) {
    // The read-only file is no obstacle: unlinking needs rights on the folder, not on the file.
    EXPECT_TRUE(DeleteDirTree(root + u'/'));
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_EQ(Get(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
    // The same call again, now for a folder that is gone.
    EXPECT_FALSE(DeleteDirTree(root));
    EXPECT_FALSE(DeleteDirTree(QString()));
}

TEST_F(TreeFixture, DeleteDirTreeOfALinkRemovesOnlyTheLink) {
    const QString link = tmp.path() + QStringLiteral("/rootlink");
    Link(root, link);
    // The trailing '/' is the point of this call: if it were kept, the system would look through
    // the link at the tree itself.
    EXPECT_TRUE(DeleteDirTree(link + u'/'));
    EXPECT_FALSE(IsLink(link));
    EXPECT_EQ(Get(root + QStringLiteral("/a.txt")), QByteArray("A"));
    EXPECT_FALSE(DeleteDirTree(root + QStringLiteral("/a.txt"))); // a file is not a folder
}

TEST_F(TreeFixture, CopyDirTreeCopiesLinksAsLinks) {
    const QString target = tmp.path() + QStringLiteral("/copy");
    std::vector<std::pair<int, int>> calls;
    ASSERT_TRUE(CopyDirTree(root, target, cdmMissingOnly, [&](int count, int index, bool& cancel) {
        EXPECT_FALSE(cancel);
        // The count grows as subfolders are found, so a caller cannot take the first value for the
        // final total.
        calls.emplace_back(count, index);
    }));
    EXPECT_EQ(Get(target + QStringLiteral("/a.txt")), QByteArray("A"));
    EXPECT_EQ(Get(target + QStringLiteral("/.hidden")), QByteArray("H"));
    EXPECT_EQ(Get(target + QStringLiteral("/sub/deep/b.txt")), QByteArray("B"));
    // The copy could be written although its source is read-only, because the permissions are set
    // after the contents.
    EXPECT_EQ(QFileInfo(target + QStringLiteral("/sub/ro.txt")).permissions() & QFile::WriteOwner, 0);
    EXPECT_EQ(MTime(target + QStringLiteral("/a.txt")), MTime(root + QStringLiteral("/a.txt")));
    for (const char* link : {"/sub/dirlink", "/filelink", "/dangling"}) {
        EXPECT_TRUE(IsLink(target + QString::fromUtf8(link))) << link;
        // The link text must be the same, character for character, also for the relative link that
        // leads nowhere.
        EXPECT_EQ(LinkText(target + QString::fromUtf8(link)), LinkText(root + QString::fromUtf8(link)));
    }
    // Breadth-first: the root, then "sub", then "sub/deep".
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {3, 2}}));

    // Deleting the copy leaves what its links point at.
    EXPECT_TRUE(DeleteDirTree(target));
    EXPECT_EQ(Get(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
}

TEST_F(TreeFixture, CopyDirTreeModes) {
    const QString target = tmp.path() + QStringLiteral("/copy");
    const QString a = QStringLiteral("/a.txt"), b = QStringLiteral("/sub/deep/b.txt");
    struct Case { TCopyDirMode mode; QByteArray a; QByteArray b; };
    // The target's a.txt is older than the source's, its b.txt newer.
    const Case cases[] = {
        {cdmMissingOnly, "old", "new"},
        {cdmNewer, "A", "new"},
        {cdmOverwrite, "A", "B"},
    };
    // Fixed dates far apart keep the result independent of the speed of the test and the time
    // resolution of the file system. Under cdmNewer, 2000000000 is later than the 1000000000 of
    // a.txt but not than the 2100000000 of b.txt.
    SetMTime(root + a, 2000000000);
    SetMTime(root + b, 2000000000);
    for (const Case& c : cases) {
        // Set up again in each round, as the tree was deleted at the end of the round before.
        Put(target + a, "old");
        Put(target + b, "new");
        SetMTime(target + a, 1000000000);
        SetMTime(target + b, 2100000000);
        ASSERT_TRUE(CopyDirTree(root, target, c.mode));
        EXPECT_EQ(Get(target + a), c.a) << c.mode;
        EXPECT_EQ(Get(target + b), c.b) << c.mode;
        EXPECT_EQ(Get(target + QStringLiteral("/.hidden")), QByteArray("H")); // missing files always come
        // Without this, ".hidden" would be left over from the round before and the check above
        // would prove nothing for the next mode.
        ASSERT_TRUE(DeleteDirTree(target));
    }
}

TEST_F(TreeFixture, CopyDirTreeCancelAndFailures) {
    const QString target = tmp.path() + QStringLiteral("/copy");
    // Index 0 is the root, whose files are copied in full; index 1 is "sub", cancelled before its
    // first file.
    EXPECT_FALSE(CopyDirTree(root, target, cdmOverwrite, [](int, int index, bool& cancel) { cancel = index == 1; }));
    EXPECT_EQ(Get(target + QStringLiteral("/a.txt")), QByteArray("A")); // what was copied stays
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/sub/ro.txt")));

    // A target folder that cannot be made: a file stands in its way.
    Put(tmp.path() + QStringLiteral("/blocker"), "x");
    // Given with its closing '/', since the message quotes the normalized folder.
    const QString blocked = tmp.path() + QStringLiteral("/blocker/copy/");
    EXPECT_EQ(ExceptionText([&] { CopyDirTree(root, blocked, cdmOverwrite); }),
              QStringLiteral("Exception:Не удалось создать каталог \"%1\"!").arg(blocked));

    // Nothing is written through a link that stands where a target subfolder belongs.
    const QString linked = tmp.path() + QStringLiteral("/linked");
    QDir().mkpath(linked);
    Link(outside, linked + QStringLiteral("/sub"));
    EXPECT_EQ(ExceptionText([&] { CopyDirTree(root, linked, cdmOverwrite); }),
              QStringLiteral("Exception:Не удалось создать каталог \"%1\"!").arg(linked + QStringLiteral("/sub/")));
    // "ro.txt" belongs to the source's "sub" and would have landed here if the link had been
    // followed.
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/ro.txt")));

    // A source that is not there is not reported as copied.
    EXPECT_FALSE(CopyDirTree(tmp.path() + QStringLiteral("/none"), target, cdmOverwrite));
}

namespace {

// A target that takes at most `limit` bytes per write.
class TShortWriter : public TMemoryStream {
public:
    explicit TShortWriter(int64_t aLimit) : fLimit(aLimit) {}
    // A short write is made by passing on a smaller count; the result then tells the caller how
    // much was taken. Calls counts short and full writes alike.
    int64_t Write(const void* aBuffer, int64_t aCount) override {
        ++Calls;
        return TMemoryStream::Write(aBuffer, std::min(aCount, fLimit));
    }
    int Calls = 0;

private:
    int64_t fLimit;
};

} // namespace

TEST(FileRoutines, CopyStreamBufferedRetriesShortWrites) {
    TBytes data(100);
    // All 100 values differ, so a lost, repeated or misplaced piece shows in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);

    TMemoryStream source(data);
    TShortWriter enough(10);
    CopyStreamBuffered(source, 100, enough, 3, 30); // each 30-byte buffer goes in 3 writes, the last 10 in one
    EXPECT_EQ(enough.Bytes(), data);
    // That is 3 * 3 + 1. The third write completes its buffer on the last attempt allowed, which
    // must still count as success.
    EXPECT_EQ(enough.Calls, 10);

    // The first copy left the source at its end; without going back, the next one would fail on
    // reading.
    source.SetPosition(0);
    TShortWriter failing(10);
    // Three writes take 30 of the 32 bytes. The third was asked for 32 - 20 = 12 and took 10, and
    // these are the numbers in the message.
    EXPECT_EQ(ExceptionText([&] { CopyStreamBuffered(source, 100, failing, 3, 32); }),
              QStringLiteral("Exception:Ошибка записи на диск: не удалось записать 12 байт, записано 10 байт!"));
    EXPECT_EQ(failing.Calls, 3);

    TMemoryStream shortSource(TBytes(10, 1));
    TMemoryStream sink;
    // The reads give 8 bytes, then 2, then nothing, with 10 of the 20 still to come.
    EXPECT_EQ(ExceptionText([&] { CopyStreamBuffered(shortSource, 20, sink, 3, 8); }),
              QStringLiteral("Exception:Ошибка чтения: нет данных для чтения!"));
}

TEST(FileRoutines, CopyFileBufferedKeepsTimesAndReplacesTheTarget) {
    QTemporaryDir tmp;
    const QString src = tmp.path() + QStringLiteral("/src.bin"), dst = tmp.path() + QStringLiteral("/dst.bin");
    // Not a multiple of the default buffer: three buffers of 32767 make 98301, and the last 1699
    // bytes come in a partly filled one. The different last byte shows that the tail arrived.
    QByteArray big(100000, 'x');
    big[99999] = 'y';
    Put(src, big);
    // A date in the past, which a copy stamped with the present time cannot match by chance.
    SetMTime(src, 1500000000);
    Put(dst, "an older and longer text that must go away entirely");
    CopyFileBuffered(src, dst);
    EXPECT_EQ(Get(dst), big);
    EXPECT_EQ(MTime(dst), 1500000000);

    // A 7-byte buffer ends on a partial one too, as 14285 * 7 is 99995. The times are not kept, so
    // the target gets the time of writing.
    CopyFileBuffered(src, dst, false, 3, 7);
    EXPECT_EQ(Get(dst), big);
    EXPECT_NE(MTime(dst), 1500000000);

    // A target reached through a link: the link is replaced, its target untouched.
    Put(tmp.path() + QStringLiteral("/victim"), "victim");
    Link(tmp.path() + QStringLiteral("/victim"), tmp.path() + QStringLiteral("/via"));
    CopyFileBuffered(src, tmp.path() + QStringLiteral("/via"));
    EXPECT_EQ(Get(tmp.path() + QStringLiteral("/victim")), QByteArray("victim"));
    EXPECT_FALSE(IsLink(tmp.path() + QStringLiteral("/via")));

    // The source fails to open before the target is begun, so the old target is still whole.
    EXPECT_THROW(CopyFileBuffered(tmp.path() + QStringLiteral("/none"), dst), EFOpenError);
    EXPECT_EQ(Get(dst), big);
}

TEST(FileRoutines, FileTimes) {
    // 2024-03-15 12:34:57.789 UTC: seconds go down to an even number, milliseconds away.
    const QDateTime utc(QDate(2024, 3, 15), QTime(12, 34, 57, 789), Qt::UTC);
    const int64_t fileTime = QDateTimeToFileTime(utc);
    // 1710506097789 ms since 1970 times 10000, plus the offset 116444736000000000.
    EXPECT_EQ(fileTime, 133549796977890000LL);
    // The expected value is built from Qt's local time, so the test does not depend on the time
    // zone of the machine.
    const QDateTime local = utc.toLocalTime();
    const TDateTime expected =
        EncodeDateTime(local.date().year(), local.date().month(), local.date().day(), local.time().hour(), local.time().minute(), 56, 0);
    EXPECT_EQ(FileTimeToLocalDateTime(fileTime), expected);
    // The start of 1970 gives the bare offset between the two epochs.
    EXPECT_EQ(QDateTimeToFileTime(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)), 116444736000000000LL);
}
