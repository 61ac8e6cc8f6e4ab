#include "foundation/streams.h"
#include "foundation/fileutils.h"
#include "foundation/systemerror.h"
#include "testing/heldcommits.h"
#include "testing/pump.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace dunel;

TEST(MemoryStream, ReadWriteSeekAndExactReads) {
    TMemoryStream s;
    s.WriteValue<uint32_t>(0x01020304);
    s.WriteBytes({5, 6});
    EXPECT_EQ(s.Size(), 6);
    s.SetPosition(0);
    EXPECT_EQ(s.ReadValue<uint32_t>(), 0x01020304u);
    uint8_t buf[4];
    EXPECT_EQ(s.Read(buf, 4), 2); // short read at the end
    s.SetPosition(5);
    try {
        s.ReadBuffer(buf, 2);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Ошибка чтения данных: данные неполны"));
    }
    s.SetPosition(0);
    EXPECT_THROW(s.ReadBytes(1 << 30), EReadError); // never allocates beyond what remains
    s.Seek(-1, TSeekOrigin::soEnd);
    EXPECT_EQ(s.ReadBytes(1), TBytes{6});
    s.SetSize(2);
    EXPECT_EQ(s.Position(), 2);
    TMemoryStream copy;
    EXPECT_EQ(copy.CopyFrom(s, 0), 2);
    EXPECT_EQ(copy.Bytes(), (TBytes{4, 3}));
}

TEST(FileStream, OpenErrorsCarryTheFileName) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("нет/файла.bin");
    try {
        TFileStream f(missing, TFileMode::fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Не удалось открыть файл \"") + missing + "\". ")) << e.what();
    }
    EXPECT_THROW(TFileStream(missing, TFileMode::fmCreate), EFCreateError);
    EXPECT_THROW(TFileStream(dir.path(), TFileMode::fmOpenRead), EFOpenError);
}

// Every file the program opens by name is a regular file: a FIFO or a
// device put in a file's place (a copied folder, a link to /dev/zero) is
// refused at once, in every mode, instead of waiting for a writer for good
// or being read without end.
TEST(FileStream, OnlyARegularFileIsOpenedAndNothingWaits) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("data"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath(QStringLiteral("zero"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    for (const QString& name : {fifo, zero}) {
        for (const TFileMode mode : {TFileMode::fmOpenRead, TFileMode::fmOpenWrite, TFileMode::fmOpenReadWrite}) {
            SCOPED_TRACE(name.toStdString() + " mode " + std::to_string(static_cast<int>(mode)));
            auto opened = std::async(std::launch::async, [&] {
                try {
                    TFileStream f(name, mode);
                    return QStringLiteral("opened");
                } catch (const EFOpenError& e) {
                    return e.Message();
                }
            });
            if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                // Free the waiting open: the other end of the FIFO.
                const int other = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
                opened.wait();
                ::close(other);
                ADD_FAILURE() << "the open waited";
                continue;
            }
            EXPECT_EQ(opened.get(), QStringLiteral("Не удалось открыть файл \"") + name + QStringLiteral("\". это не обычный файл"));
        }
    }
    const QString path = dir.filePath(QStringLiteral("file"));
    WriteFileAtomic(path, TBytes{1, 2});
    EXPECT_EQ(ReadFileBytes(path), (TBytes{1, 2}));
    TFileStream rw(path, TFileMode::fmOpenReadWrite);
    rw.Seek(0, TSeekOrigin::soEnd);
    rw.WriteBytes({3});
    EXPECT_EQ(ReadFileBytes(path), (TBytes{1, 2, 3}));
}

TEST(AtomicFile, ReplacesOnlyOnCommitAndKeepsMode) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.xml");
    WriteFileAtomic(path, TBytes{'o', 'l', 'd'});
    ::chmod(QFile::encodeName(path).constData(), 0600);
    {
        TAtomicFileStream f(path);
        f.WriteBytes({'n', 'e', 'w'});
        // no Commit: as if the writer failed half-way
    }
    EXPECT_EQ(ReadFileBytes(path), (TBytes{'o', 'l', 'd'}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "the temporary is removed";
    {
        TAtomicFileStream f(path);
        f.WriteBytes({'n', 'e', 'w'});
        f.Commit();
    }
    EXPECT_EQ(ReadFileBytes(path), (TBytes{'n', 'e', 'w'}));
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_THROW(WriteFileAtomic(dir.filePath("no/such/dir/x"), TBytes{1}), EFCreateError);
}

// The temporary file of a save is held (flock) by its writer until it is
// renamed or removed, so a clean-up of temporary files left by a kill, in
// this process or another, never removes one that a save still writes.
TEST(AtomicFile, HoldsItsTemporaryFileUntilItIsDone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("0001.d");
    const auto temporary = [&] {
        const QStringList names = QDir(dir.path()).entryList({QStringLiteral("0001.d.tmp-??????")}, QDir::Files);
        return names.size() == 1 ? dir.filePath(names[0]) : QString();
    };
    const auto held = [](const QString& aFile) {
        const int handle = ::open(QFile::encodeName(aFile).constData(), O_RDONLY | O_CLOEXEC);
        const bool locked = handle >= 0 && ::flock(handle, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (handle >= 0) ::close(handle);
        return locked;
    };
    {
        TAtomicFileStream f(path);
        f.WriteBytes({1, 2, 3});
        ASSERT_FALSE(temporary().isEmpty());
        EXPECT_TRUE(held(temporary()));
        f.Commit();
        EXPECT_TRUE(temporary().isEmpty());
    }
    EXPECT_FALSE(held(path));
}

TEST(FileStream, ReadWriteRoundTrip) {
    QTemporaryDir dir;
    const QString path = dir.filePath("data.bin");
    {
        TFileStream f(path, TFileMode::fmCreate);
        TBytes big(200000);
        for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
        f.WriteBytes(big);
        EXPECT_EQ(f.Size(), 200000);
    }
    TFileStream f(path, TFileMode::fmOpenRead);
    f.SetPosition(199999);
    EXPECT_EQ(f.ReadValue<uint8_t>(), uint8_t(199999 * 7));
    uint8_t b;
    EXPECT_EQ(f.Read(&b, 1), 0);
    EXPECT_THROW(f.WriteBuffer(&b, 1), EWriteError);
}

// A write the disk refuses says why, with the file: a full disk is said as
// such, not as a bare "Ошибка записи данных".
TEST(FileStream, AWriteTheDiskRefusesSaysWhy) {
    // A full disk is said as such (a device such as /dev/full is no file
    // the streams open, so only its text is checked here).
    EXPECT_EQ(FileErrorText(ENOSPC), QStringLiteral("на диске нет места"));

    // A file over the size the account may write (as one over what the
    // disk's file system takes) fails in the middle of the write.
    QTemporaryDir dir;
    const QString path = dir.filePath("data.d");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString message;
    try {
        TAtomicFileStream file(path);
        file.WriteBytes(TBytes(5000, 2));
        file.Commit();
    } catch (const EWriteError& e) {
        message = e.Message();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(message, QStringLiteral("Не удалось записать файл \"") + path + QStringLiteral("\". файл слишком велик"));
    EXPECT_FALSE(QFile::exists(path));
}

// Outside input is opened without blocking and without following links:
// only a regular file is read, and only as far as it was long when opened.
TEST(InputFileStream, ReadsOnlyARegularFileWithoutWaitingOrFollowingLinks) {
    QTemporaryDir dir;
    const auto path = [&](const char* aName) { return dir.filePath(QString::fromLatin1(aName)); };
    WriteFileAtomic(path("file"), TBytes{1, 2, 3});
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(path("file"), path("link")));
    ASSERT_TRUE(QFile::link(path("gone"), path("dangling")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path("zero")));
    ASSERT_TRUE(QDir().mkpath(path("folder")));
    using F = TInputFileStream::TFault;
    struct TCase {
        const char* Name;
        bool Follow;
        F Fault;
        const char* Text;
    };
    for (const TCase& c : {TCase{"file", false, F::ifNone, ""}, TCase{"link", true, F::ifNone, ""},
                           TCase{"fifo", false, F::ifNotRegular, "это не обычный файл"},
                           TCase{"zero", true, F::ifNotRegular, "это не обычный файл"},
                           TCase{"link", false, F::ifLink, "это ссылка, а не файл"},
                           TCase{"zero", false, F::ifLink, "это ссылка, а не файл"},
                           TCase{"dangling", false, F::ifLink, "это ссылка, а не файл"},
                           TCase{"folder", false, F::ifNotRegular, "это папка"},
                           TCase{"none", false, F::ifMissing, "нет такого файла или папки"}}) {
        SCOPED_TRACE(c.Name);
        TInputFileStream in(path(c.Name), c.Follow);
        EXPECT_EQ(in.Fault(), c.Fault);
        EXPECT_EQ(in.FaultText(), QString::fromUtf8(c.Text));
        EXPECT_EQ(in.Handle() >= 0, c.Fault == F::ifNone);
        if (c.Fault != F::ifNone) {
            EXPECT_EQ(in.Size(), 0);
            continue;
        }
        // Grown after the opening: the reads end where it ended then.
        {
            QFile grow(path("file"));
            ASSERT_TRUE(grow.open(QIODevice::Append));
            grow.write("\x04", 1);
        }
        EXPECT_EQ(in.Size(), 3);
        EXPECT_EQ(in.ReadBytes(in.Remaining()), (TBytes{1, 2, 3}));
        uint8_t b = 0;
        EXPECT_EQ(in.Read(&b, 1), 0);
        EXPECT_EQ(in.Write(&b, 1), 0);
        WriteFileAtomic(path("file"), TBytes{1, 2, 3});
    }
}

// Once the program allows it, a commit made on the main thread leaves the
// sync and the rename to a thread of their own: what was written reads back
// at once (its bytes, its time, its name in the folder) while it goes into
// place, commits of one file keep their order (a commit made elsewhere waits
// for those asked before it), and one that fails is said.
TEST(AtomicFile, ACommitAwayFromTheMainThreadReadsBackAtOnce) {
    QTemporaryDir dir;
    const QString file = dir.filePath("data");
    // A file there before: its new content goes in once synced.
    WriteFileAtomic(file, TBytes{0});
    // A folder in the way fails, and holds the committing thread in its report.
    THeldCommits held(dir.filePath("blocker"));
    const QString blocker = held.Blocker();
    WriteFileAtomic(file, TBytes{1, 2}, TCommitPlace::cpAwayFromTheMainThread);
    QFile onDisk(file);
    ASSERT_TRUE(onDisk.open(QIODevice::ReadOnly));
    EXPECT_EQ(onDisk.readAll(), QByteArray(1, '\0'));
    EXPECT_EQ(ReadFileBytes(file), (TBytes{1, 2}));
    TInputFileStream input(file);
    EXPECT_EQ(input.Size(), 2);
    int64_t time = 0;
    EXPECT_TRUE(FileWriteTime(file, time));
    EXPECT_EQ(PendingCommitNames(dir.path()), QStringList{"data"});
    WriteFileAtomic(file, TBytes{3, 4, 5}, TCommitPlace::cpAwayFromTheMainThread);
    EXPECT_EQ(ReadFileBytes(file), (TBytes{3, 4, 5}));
    // Made here, off the main thread: it goes in after them.
    std::thread later([&] { WriteFileAtomic(file, TBytes{6}); });
    held.Release();
    later.join();
    held.Finish();
    EXPECT_EQ(ReadFileBytes(file), TBytes{6});
    EXPECT_TRUE(PendingCommitFile(file).isEmpty());
    EXPECT_TRUE(QFileInfo(blocker).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"data"});
    const QStringList failed = held.Failed();
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].startsWith(blocker + ": Не удалось заменить файл \"" + blocker + "\".")) << failed[0].toStdString();
}

// A new file committed away is in its place at once, before its sync and
// whatever syncs come before it (a kill then finds it whole); one that
// replaces another goes in only once synced, after the commits of that
// file asked before it. Looked at as a killed process leaves the folder:
// the names on disk, not the commits under way.
TEST(AtomicFile, ANewFileIsInPlaceWhileTheSyncsBeforeItAreHeld) {
    QTemporaryDir dir;
    const auto onDisk = [&](const QString& aName) {
        QFile file(dir.filePath(aName));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("-");
    };
    WriteFileAtomic(dir.filePath("old"), TBytes{'o'});
    THeldCommits held(dir.filePath("blocker"));
    WriteFileAtomic(dir.filePath("new"), TBytes{'n', '1'}, TCommitPlace::cpAwayFromTheMainThread);
    WriteFileAtomic(dir.filePath("old"), TBytes{'o', '2'}, TCommitPlace::cpAwayFromTheMainThread);
    EXPECT_TRUE(PumpUntil([&] { return onDisk("new") == "n1"; }, 60000)) << onDisk("new").toStdString();
    EXPECT_EQ(onDisk("old"), "o");
    // Again while its first sync waits: in order, after it.
    WriteFileAtomic(dir.filePath("new"), TBytes{'n', '2'}, TCommitPlace::cpAwayFromTheMainThread);
    EXPECT_EQ(ReadFileBytes(dir.filePath("new")), (TBytes{'n', '2'}));
    EXPECT_EQ(onDisk("new"), "n1");
    held.Finish();
    EXPECT_EQ(onDisk("new"), "n2");
    EXPECT_EQ(onDisk("old"), "o2");
    EXPECT_EQ(held.Failed().size(), 1);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"new", "old"}));
}
