#include "controls/oneinstance.h"

#include "testing/pump.h"
#include "testing/qstringprint.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <csignal>

using namespace dunel;

namespace {

const QString kProbe = QStringLiteral(DUNEL_ONEINSTANCE_PROBE);

// One start of the probe program with a runtime folder of the test's own.
class TProbe {
public:
    TProbe(const QString& aRuntimeDir, const QStringList& aArguments, bool aAccept = false,
           const QString& aProgram = kProbe, bool aHold = false, int aClosingWaitMs = 0) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), aRuntimeDir);
        if (aClosingWaitMs > 0) env.insert(QStringLiteral("DUNEL_PROBE_CLOSING"), QString::number(aClosingWaitMs));
        env.insert(QStringLiteral("DUNEL_PROBE_ACCEPT"), aAccept ? QStringLiteral("1") : QStringLiteral("0"));
        if (aHold) env.insert(QStringLiteral("DUNEL_PROBE_HOLD"), QStringLiteral("1"));
        fProcess.setProcessEnvironment(env);
        fProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fProcess.start(aProgram, aArguments);
    }
    ~TProbe() {
        if (fProcess.state() != QProcess::NotRunning) {
            fProcess.kill();
            fProcess.waitForFinished();
        }
    }

    // Waits until the probe has written aLine (or ended).
    bool WaitForLine(const QString& aLine) {
        QDeadlineTimer deadline(20000);
        while (!Lines().contains(aLine)) {
            if (deadline.hasExpired()) return false;
            if (!fProcess.waitForReadyRead(100) && fProcess.state() == QProcess::NotRunning) {
                return Lines().contains(aLine);
            }
        }
        return true;
    }
    // Waits for the end; the exit code, or -1 when it did not end normally.
    int Finish() {
        if (!fProcess.waitForFinished(20000)) return -1;
        Lines();
        return fProcess.exitStatus() == QProcess::NormalExit ? fProcess.exitCode() : -1;
    }
    QStringList Lines() {
        fOutput += QString::fromUtf8(fProcess.readAllStandardOutput());
        return fOutput.split(u'\n', Qt::SkipEmptyParts);
    }
    void Kill() {
        fProcess.kill();
        fProcess.waitForFinished();
    }
    void Signal(int aSignal) { ::kill(static_cast<pid_t>(fProcess.processId()), aSignal); }
    // Lets a held probe go on (see DUNEL_PROBE_HOLD).
    qint64 ProcessId() const { return fProcess.processId(); }
    void Release() {
        fProcess.write("\n");
        fProcess.waitForBytesWritten(20000);
    }

private:
    QProcess fProcess;
    QString fOutput;
};

} // namespace

TEST(OneInstance, NameFollowsTheProgramPath) {
    const struct {
        const char* Path;
        const char* Name;
    } cases[] = {
        {"C:\\Program Files\\Tool\\prog.exe", "C_PROGRAM_FILES_TOOL_PROG"},
        {"/opt/dunel 2/bin/dunel", "_OPT_DUNEL_2_BIN_DUNEL"},
        {"/home/техник/dunel.app/dunel", "_HOME_ТЕХНИК_DUNEL.APP_DUNEL"},
        {"/opt/a.b/prog.x.y", "_OPT_A.B_PROG.X"},
    };
    for (const auto& c : cases) EXPECT_EQ(OneInstanceName(QString::fromUtf8(c.Path)), QString::fromUtf8(c.Name)) << c.Path;
}

TEST(OneInstance, CopyDataRecordOfTheCommandLine) {
    const QByteArray ab = EncodeCopyDataArguments({QStringLiteral("A"), QStringLiteral("B")});
    EXPECT_EQ(ab, QByteArray("A\0\0\0B\0\0\0\0\0", 10));
    EXPECT_EQ(DecodeCopyDataArguments(ab), QStringList({QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(EncodeCopyDataArguments({}).size(), 2);
    EXPECT_EQ(DecodeCopyDataArguments(QByteArray(2, '\0')), QStringList());
    // An empty argument survives, since the size tells where the list ends.
    const QStringList withEmpty{QStringLiteral("-P"), QString(), QStringLiteral("Блок")};
    EXPECT_EQ(DecodeCopyDataArguments(EncodeCopyDataArguments(withEmpty)), withEmpty);
    for (const QByteArray& bad : {QByteArray(), QByteArray("A\0\0", 3), QByteArray("A\0", 2), QByteArray("A\0\0\0", 4)})
        EXPECT_FALSE(DecodeCopyDataArguments(bad).has_value()) << bad.toHex().toStdString();
}

// A second start hands its command line to the first and ends; the first
// takes it, comes to the front and (the probe's rule) ends too.
TEST(OneInstance, SecondProcessHandsOverAndExits) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    TProbe first(runtime.path(), {}, /*aAccept=*/true);
    ASSERT_TRUE(first.WaitForLine(QStringLiteral("READY")));
    EXPECT_TRUE(first.Lines().contains(QStringLiteral("LOG 0 Ранее запущенный процесс не найден")));

    TProbe second(runtime.path(), {QStringLiteral("A"), QStringLiteral("B")});
    ASSERT_EQ(second.Finish(), 0);
    const QStringList said = second.Lines();
    const QString firstPid = first.Lines().filter(QStringLiteral("LOG 0 Идентификатор процесса: ")).value(0).section(
        QStringLiteral(": "), 1);
    ASSERT_FALSE(firstPid.isEmpty());
    EXPECT_TRUE(said.contains(QStringLiteral("LOG 0 Идентификатор ранее запущенного процесса: ") + firstPid))
        << said.join(u'\n').toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("LOG 0 Параметры командной строки \"A\" переданы запущенному ранее процессу")));
    EXPECT_TRUE(said.contains(QStringLiteral("LOG 0 Передача управления предыдущему процессу")));

    EXPECT_EQ(first.Finish(), 0);
    const QStringList got = first.Lines();
    EXPECT_TRUE(got.contains(QStringLiteral("ARGS 4660 A|B"))) << got.join(u'\n').toStdString();
    EXPECT_TRUE(got.contains(QStringLiteral("ACTIVATED")));
    // The first instance cleaned up: a new start is the one instance again.
    TProbe third(runtime.path(), {});
    EXPECT_TRUE(third.WaitForLine(QStringLiteral("READY")));
}

// A running instance that refuses the command line is not activated; a
// start without arguments activates it directly.
TEST(OneInstance, RefusedCommandLineSkipsActivation) {
    QTemporaryDir runtime;
    TProbe first(runtime.path(), {}, /*aAccept=*/false);
    ASSERT_TRUE(first.WaitForLine(QStringLiteral("READY")));

    TProbe refused(runtime.path(), {QStringLiteral("файл.d")});
    ASSERT_EQ(refused.Finish(), 0);
    EXPECT_TRUE(refused.Lines().contains(
        QStringLiteral("LOG 1 Ошибка передачи параметров командной строки \"файл.d\" запущенному ранее процессу")));
    EXPECT_TRUE(refused.Lines().filter(QStringLiteral("Передача управления")).isEmpty());
    ASSERT_TRUE(first.WaitForLine(QStringLiteral("ARGS 4660 файл.d")));
    EXPECT_FALSE(first.Lines().contains(QStringLiteral("ACTIVATED")));

    TProbe plain(runtime.path(), {});
    ASSERT_EQ(plain.Finish(), 0);
    EXPECT_TRUE(plain.Lines().filter(QStringLiteral("Параметры командной строки")).isEmpty());
    EXPECT_EQ(first.Finish(), 0);
    EXPECT_EQ(first.Lines().filter(QStringLiteral("ARGS")).size(), 1);
    EXPECT_TRUE(first.Lines().contains(QStringLiteral("ACTIVATED")));
}

// A first instance that holds its lock and socket but does not answer
// (stopped here) is given up on within a few seconds: the later start
// says so and ends, instead of leaving the user with nothing for long.
TEST(OneInstance, AFirstInstanceThatDoesNotAnswerIsGivenUpOnSoon) {
    QTemporaryDir runtime;
    TProbe first(runtime.path(), {}, /*aAccept=*/true);
    ASSERT_TRUE(first.WaitForLine(QStringLiteral("READY")));
    first.Signal(SIGSTOP);
    QElapsedTimer elapsed;
    elapsed.start();
    TProbe second(runtime.path(), {QStringLiteral("A")});
    const int code = second.Finish();
    const qint64 ms = elapsed.elapsed();
    first.Signal(SIGCONT);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(second.Lines().contains(QStringLiteral("LOG 1 Не удалось найти главное окно запущенного ранее процесса")))
        << second.Lines().join(u'\n').toStdString();
    // A generous bound for a loaded machine; the wait itself is a few seconds.
    EXPECT_LT(ms, 8000);
    // Nothing reached the first instance.
    first.Kill();
    EXPECT_TRUE(first.Lines().filter(QStringLiteral("ARGS")).isEmpty());
}

// A second start while the first is still on its way up (its lock taken,
// its socket not yet open: a double click) waits for it instead of saying
// at once that its window does not answer.
TEST(OneInstance, ASecondStartWaitsForAFirstThatIsStillStarting) {
    QTemporaryDir runtime;
    TProbe first(runtime.path(), {}, /*aAccept=*/true, kProbe, /*aHold=*/true);
    ASSERT_TRUE(first.WaitForLine(QStringLiteral("LOCKED")));
    TProbe second(runtime.path(), {QStringLiteral("A")});
    // The second start has found the lock and is about to hand over.
    ASSERT_TRUE(second.WaitForLine(QStringLiteral("LOG 0 Идентификатор ранее запущенного процесса: ") +
                                   QString::number(first.ProcessId())));
    first.Release();
    ASSERT_EQ(second.Finish(), 0);
    EXPECT_TRUE(second.Lines().contains(QStringLiteral("LOG 0 Передача управления предыдущему процессу")))
        << second.Lines().join(u'\n').toStdString();
    EXPECT_TRUE(second.Lines().filter(QStringLiteral("Не удалось найти")).isEmpty());
    EXPECT_EQ(first.Finish(), 0);
    EXPECT_TRUE(first.Lines().contains(QStringLiteral("ARGS 4660 A")));
}

// A start while the running instance closes (it waits for the disk)
// hands nothing over to it: it waits for that instance to end, then runs
// as the one instance; a start that waits too long ends.
TEST(OneInstance, AStartWhileTheFirstClosesWaitsForItToEnd) {
    constexpr int kLongEnough = 60000;
    QTemporaryDir runtime;
    TProbe first(runtime.path(), {}, /*aAccept=*/true, kProbe, false, kLongEnough);
    ASSERT_TRUE(first.WaitForLine(QStringLiteral("READY")));
    TProbe second(runtime.path(), {QStringLiteral("A")}, true, kProbe, false, kLongEnough);
    ASSERT_TRUE(second.WaitForLine(QStringLiteral("CLOSING"))) << second.Lines().join(u'\n').toStdString();
    EXPECT_TRUE(second.Lines().contains(QStringLiteral("LOG 0 Запущенный ранее процесс закрывается: управление ему не передаётся")));
    first.Release();
    EXPECT_EQ(first.Finish(), 0);
    EXPECT_TRUE(first.Lines().filter(QStringLiteral("ARGS")).isEmpty());
    EXPECT_FALSE(first.Lines().contains(QStringLiteral("ACTIVATED")));
    ASSERT_TRUE(second.WaitForLine(QStringLiteral("READY"))) << second.Lines().join(u'\n').toStdString();
    EXPECT_TRUE(second.Lines().contains(QStringLiteral("LOG 0 Запущенный ранее процесс завершился")));
    // The second is the running instance now, and takes a later start.
    TProbe third(runtime.path(), {QStringLiteral("B")});
    EXPECT_EQ(third.Finish(), 0);
    EXPECT_TRUE(second.WaitForLine(QStringLiteral("ARGS 4660 B")));
    second.Kill();

    // One that waits no longer than it would take ends without a word here.
    TProbe closing(runtime.path(), {}, true, kProbe, false, kLongEnough);
    ASSERT_TRUE(closing.WaitForLine(QStringLiteral("READY")));
    TProbe impatient(runtime.path(), {}, true, kProbe, false, 200);
    EXPECT_EQ(impatient.Finish(), 4);
    closing.Release();
    EXPECT_EQ(closing.Finish(), 0);
}

// A killed instance leaves its lock and socket files; they block nothing.
// A copy of the program in another folder is an installation of its own.
TEST(OneInstance, StaleRecordAndOtherInstallation) {
    QTemporaryDir runtime, other;
    {
        TProbe crashed(runtime.path(), {});
        ASSERT_TRUE(crashed.WaitForLine(QStringLiteral("READY")));
        crashed.Kill();
    }
    const QStringList left = QDir(runtime.path()).entryList({QStringLiteral("*.lock"), QStringLiteral("*.sock")}, QDir::Files | QDir::System);
    EXPECT_EQ(left.size(), 2) << left.join(u',').toStdString();

    TProbe next(runtime.path(), {}, true);
    ASSERT_TRUE(next.WaitForLine(QStringLiteral("READY")));

    const QString copy = QDir(other.path()).filePath(QStringLiteral("probe copy"));
    ASSERT_TRUE(QFile::copy(kProbe, copy));
    TProbe beside(runtime.path(), {}, false, copy);
    EXPECT_TRUE(beside.WaitForLine(QStringLiteral("READY"))) << beside.Lines().join(u'\n').toStdString();

    TProbe hand(runtime.path(), {QStringLiteral("x")});
    EXPECT_EQ(hand.Finish(), 0);
    EXPECT_TRUE(next.WaitForLine(QStringLiteral("ACTIVATED")));
    EXPECT_TRUE(beside.Lines().filter(QStringLiteral("ARGS")).isEmpty());
}

namespace {

QByteArray RawFrame(uint32_t aMessage, uint32_t aIdentifier, uint32_t aSize, const QByteArray& aData) {
    QByteArray frame(12, '\0');
    qToLittleEndian<uint32_t>(aMessage, frame.data());
    qToLittleEndian<uint32_t>(aIdentifier, frame.data() + 4);
    qToLittleEndian<uint32_t>(aSize, frame.data() + 8);
    return frame + aData;
}

// Sends raw bytes to the server of this process; what came back before the
// server closed the connection (or nothing came for a while), and whether
// it closed.
std::pair<QByteArray, bool> Exchange(const QString& aPath, const QByteArray& aBytes, int aExpectBytes) {
    QLocalSocket socket;
    socket.connectToServer(aPath);
    EXPECT_TRUE(PumpUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }));
    socket.write(aBytes);
    QByteArray got;
    const bool closed = PumpUntil(
        [&] {
            got += socket.readAll();
            return socket.state() == QLocalSocket::UnconnectedState || got.size() >= aExpectBytes;
        },
        5000);
    got += socket.readAll();
    return {got, closed && socket.state() == QLocalSocket::UnconnectedState};
}

} // namespace

TEST(OneInstance, ServerAnswersNothingToMalformedFrames) {
    QTemporaryDir runtime;
    TLyxOneInstance guard({}, {.ProgramPath = QStringLiteral("/opt/dunel/dunel"), .RuntimeDir = runtime.path(),
                               .Arguments = QStringList()});
    ASSERT_TRUE(guard.IsOneInstance());
    int copies = 0;
    ASSERT_TRUE(guard.Serve({.ClassName = QStringLiteral("TFormMain"),
                             .OnCopyData = [&](uint32_t, const QStringList&) { return ++copies, true; },
                             .OnActivate = {},
                             .Closing = {}}));

    const QByteArray findMain = RawFrame(kMsgFindWindow, 0, 9, "TFormMain");
    const struct {
        const char* What;
        QByteArray Bytes;
    } malformed[] = {
        {"unknown message", RawFrame(0x0010, 0, 0, {})},
        {"data beyond the bound", RawFrame(kMsgCopyData, kCopyDataID, kMaxHandOverData + 1, {})},
        {"copy-data without its closing NUL", RawFrame(kMsgCopyData, kCopyDataID, 4, QByteArray("A\0B\0", 4))},
        {"odd copy-data size", RawFrame(kMsgCopyData, kCopyDataID, 3, QByteArray("\0\0\0", 3))},
        {"activation with data", RawFrame(kMsgActivate, 0, 2, QByteArray(2, '\0'))},
        {"class name too long", RawFrame(kMsgFindWindow, 0, 40, QByteArray(40, 'T'))},
    };
    for (const auto& m : malformed) {
        const auto [answer, closed] = Exchange(guard.SocketPath(), findMain + m.Bytes, 8);
        EXPECT_EQ(answer.size(), 4) << m.What; // the good frame before it was answered, nothing after
        EXPECT_TRUE(closed) << m.What;
    }
    EXPECT_EQ(copies, 0);

    // Well-formed frames: another class is no main window; arguments are taken.
    const auto [other, open1] = Exchange(guard.SocketPath(), RawFrame(kMsgFindWindow, 0, 5, "TForm"), 4);
    EXPECT_EQ(other, QByteArray("\0\0\0\0", 4));
    const QByteArray args = EncodeCopyDataArguments({QStringLiteral("x")});
    const auto [taken, open2] = Exchange(guard.SocketPath(), RawFrame(kMsgCopyData, kCopyDataID, args.size(), args), 4);
    EXPECT_EQ(taken, QByteArray("\1\0\0\0", 4));
    EXPECT_EQ(copies, 1);
}

TEST(OneInstance, UnusableRuntimeFolderIsAnError) {
    QStringList log;
    TLyxOneInstance guard([&](const QString& aText, bool aIsError) { log << (aIsError ? u'!' : u' ') + aText; },
                          {.ProgramPath = QStringLiteral("/opt/dunel/dunel"),
                           .RuntimeDir = QStringLiteral("/nonexistent/runtime"),
                           .Arguments = QStringList()});
    EXPECT_TRUE(guard.IsError());
    EXPECT_FALSE(guard.IsOneInstance());
    EXPECT_TRUE(guard.LastError().startsWith(QStringLiteral("Не удалось создать общий ресурс: ")));
    EXPECT_EQ(log.value(0), QStringLiteral(" Имя процесса: _OPT_DUNEL_DUNEL"));
    EXPECT_EQ(log.value(2), u'!' + guard.LastError());
}

// A program path too deep for a socket name still gets a guard.
TEST(OneInstance, DeepProgramPathGetsAShortSocketName) {
    QTemporaryDir runtime;
    const QString deep = QStringLiteral("/opt/") + QString(150, u'd') + QStringLiteral("/dunel");
    TLyxOneInstance guard({}, {.ProgramPath = deep, .RuntimeDir = runtime.path(), .Arguments = QStringList()});
    ASSERT_TRUE(guard.IsOneInstance());
    EXPECT_LT(QFile::encodeName(guard.SocketPath()).size(), 108);
    ASSERT_TRUE(guard.Serve({.ClassName = QStringLiteral("TFormMain"), .OnCopyData = {}, .OnActivate = {}, .Closing = {}}));
    TLyxOneInstance second({}, {.ProgramPath = deep, .RuntimeDir = runtime.path(), .Arguments = QStringList()});
    EXPECT_FALSE(second.IsOneInstance());
    EXPECT_EQ(second.PrevProcessID(), guard.CurrentProcessID());
}

namespace {

// A folder below aBase whose path is exactly aLength bytes long (in pieces
// a file system takes); empty when aBase is already longer.
QString FolderOfLength(const QString& aBase, int aLength) {
    QString path = aBase;
    int left = aLength - static_cast<int>(QFile::encodeName(path).size());
    while (left > 201) {
        path += u'/' + QString(100, u'r');
        left -= 101;
    }
    if (left == 1) return {}; // a slash alone names no folder
    if (left > 1) path += u'/' + QString(left - 1, u'r');
    if (QFile::encodeName(path).size() != aLength || !QDir().mkpath(path)) return {};
    // A runtime folder is the user's alone; Qt passes over any other.
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) return {};
    return path;
}

} // namespace

// Whatever the length of the runtime folder, the first start serves and a
// second one hands over to it: around the longest socket path, where the
// readable name gives way to the digest, where the digest no longer fits,
// and far beyond.
TEST(OneInstance, AnyLengthOfTheRuntimeFolderWorks) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const int baseLength = static_cast<int>(QFile::encodeName(base.path()).size());
    const int readable = static_cast<int>(QFile::encodeName(OneInstanceName(kProbe) + QStringLiteral(".sock")).size()) + 1;
    const int digest = static_cast<int>(QStringLiteral("/DUNEL_").size()) + 24 + 5;
    struct TRow {
        const char* What;
        int Length; // of the runtime folder
    };
    const TRow rows[] = {
        {"readable name, path of 100 bytes", 100 - readable},
        {"readable name, path of 106 bytes", 106 - readable},
        {"readable name, path of 107 bytes", 107 - readable},
        {"path of 108 bytes", 108 - readable},
        {"digest name, path of 106 bytes", 106 - digest},
        {"digest name, path of 107 bytes", 107 - digest},
        {"digest name, path of 108 bytes", 108 - digest},
        {"folder of 150 bytes", 150},
        {"folder of 1000 bytes", 1000},
    };
    int tried = 0;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.What);
        if (row.Length <= baseLength + 2) continue; // the temporary folder is longer already
        const QString runtime = FolderOfLength(base.path(), row.Length);
        ASSERT_FALSE(runtime.isEmpty()) << row.Length;
        ++tried;
        TProbe first(runtime, {}, /*aAccept=*/true);
        if (!first.WaitForLine(QStringLiteral("READY"))) {
            ADD_FAILURE() << "no first instance: " << first.Lines().join(u'\n').toStdString();
            continue;
        }
        // The socket lies in the user's own folder, whatever its address.
        EXPECT_EQ(QDir(runtime).entryList({QStringLiteral("*.sock")}, QDir::System).size(), 1);
        TProbe second(runtime, {QStringLiteral("A")});
        EXPECT_EQ(second.Finish(), 0);
        EXPECT_TRUE(second.Lines().contains(QStringLiteral("LOG 0 Передача управления предыдущему процессу")))
            << second.Lines().join(u'\n').toStdString();
        EXPECT_TRUE(first.WaitForLine(QStringLiteral("ACTIVATED")));
        EXPECT_EQ(first.Finish(), 0);
    }
    EXPECT_GE(tried, 5);
}
