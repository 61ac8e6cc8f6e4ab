// The local serial port, and the whole link through it: the session and the
// port talk to the simulated controller on a pseudo-terminal in real time.
// Limits are generous; nothing here measures speed.

#include "block/blockoperate.h"
#include "block/localcomport.h"
#include "block/requestcommands.h"
#include "block/requestqueues.h"
#include "foundation/dataparts.h"
#include "orn/model/ansitext.h"
#include "testing/testbytes.h"
#include "testing/exceptiontext.h"
#include "testing/memorylogger.h"
#include "testing/qtprint.h"
#include "testing/sessionscenarios.h"
#include "testing/simline.h"
#include "testing/simpty.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <random>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace dunel;

namespace {

std::atomic<int> gErrorCounterQueries{0};

} // namespace

// Counts this process's queries of a line's error counters; every call goes
// on to the C library unchanged.
extern "C" int ioctl(int aFd, unsigned long aRequest, ...) noexcept {
    va_list args;
    va_start(args, aRequest);
    void* const arg = va_arg(args, void*);
    va_end(args);
    if (aRequest == TIOCGICOUNT) ++gErrorCounterQueries;
    using TIoctl = int (*)(int, unsigned long, ...);
    static const auto next = reinterpret_cast<TIoctl>(dlsym(RTLD_NEXT, "ioctl"));
    return next(aFd, aRequest, arg);
}

namespace {

// A pseudo-terminal for a port: its name. The test holds the far end
// (aMaster); the near end is the port's to open.
QString NewPseudoTerminal(int& aMaster) {
    int slave = -1;
    char name[128] = {};
    if (openpty(&aMaster, &slave, name, nullptr, nullptr) != 0) throw EOSError(QStringLiteral("openpty failed"));
    ::close(slave);
    return QString::fromLocal8Bit(name);
}

// A half-duplex line at a real baud rate: the far end of a pseudo-terminal
// takes the written bytes one byte time apart and echoes each of them.
class TPacedEchoLine {
public:
    explicit TPacedEchoLine(uint32_t aBaud) : fByteTime(std::chrono::microseconds(10'000'000 / aBaud)) {
        fSlavePath = NewPseudoTerminal(fMaster);
        fThread = std::thread([this] { Run(); });
    }
    ~TPacedEchoLine() {
        fStop = true;
        fThread.join();
        ::close(fMaster);
    }
    const QString& SlavePath() const { return fSlavePath; }

    // The bytes the next write puts on the line. The far end cannot tell
    // "all sent" from "not arrived yet" (the pseudo-terminal hands bytes over
    // in the background), so the drain waits for this many echoes.
    void Expect(uint64_t aCount) {
        std::lock_guard lock(fMutex);
        fExpected += aCount;
    }

    // Waits until every byte expected so far has gone out, and its echo has
    // reached the slave aSlave (moved in the background as well).
    void WaitSent(int aSlave) {
        uint64_t echoed = 0;
        {
            std::unique_lock lock(fMutex);
            fChanged.wait(lock, [this] { return fEchoed >= fExpected; });
            echoed = fEchoed - fEchoedBefore;
            fEchoedBefore = fEchoed;
        }
        for (int waiting = 0; ioctl(aSlave, FIONREAD, &waiting) == 0 && static_cast<uint64_t>(waiting) < echoed;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    void Run() {
        while (!fStop) {
            pollfd p{fMaster, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0 || (p.revents & POLLIN) == 0) continue;
            uint8_t b = 0;
            if (::read(fMaster, &b, 1) != 1) continue;
            std::this_thread::sleep_for(fByteTime);
            std::lock_guard lock(fMutex);
            if (::write(fMaster, &b, 1) == 1) ++fEchoed;
            fChanged.notify_all();
        }
    }

    std::chrono::microseconds fByteTime;
    int fMaster = -1;
    QString fSlavePath;
    std::mutex fMutex;
    std::condition_variable fChanged;
    uint64_t fExpected = 0, fEchoed = 0, fEchoedBefore = 0;
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

// A pseudo-terminal has no transmitter, so draining it returns at once. For
// the slave of the paced line the drain stands in for a UART's: it returns
// once the bytes are out.
std::atomic<TPacedEchoLine*> gPacedLine{nullptr};

bool IsSlaveOf(int aFd, const TPacedEchoLine& aLine) {
    struct stat fd {}, slave {};
    return fstat(aFd, &fd) == 0 && stat(aLine.SlavePath().toLocal8Bit().constData(), &slave) == 0 &&
           S_ISCHR(fd.st_mode) && fd.st_rdev == slave.st_rdev;
}

} // namespace

extern "C" int tcdrain(int aFd) {
    TPacedEchoLine* line = gPacedLine.load();
    if (line && IsSlaveOf(aFd, *line)) {
        line->WaitSent(aFd);
        return 0;
    }
    return ioctl(aFd, TCSBRK, 1);
}

namespace {

class LocalPort : public ::testing::Test {
protected:
    void SetUp() override {
        fLog = InstallMemoryLogger();
        RegisterDunelVersion(3);
    }
    void TearDown() override { RegisterLogger(nullptr); }

    // A port on the server's pseudo-terminal, as the connection sets it up.
    static std::shared_ptr<TComPort> PortTo(const TSimPtyServer& aServer, bool aMirror = false) {
        auto port = std::make_shared<TComPort>();
        port->SetProps(TComPortProps(aServer.SlavePath(), 57600, aMirror));
        return port;
    }

    std::shared_ptr<TMemoryLogBackend> fLog;
};

} // namespace

TEST_F(LocalPort, SettingsAndTheirJSONForm) {
    const TComPortProps props(QStringLiteral("ttyUSB0"), 57600, false);
    EXPECT_EQ(props.RTSControl, rtsDisabled);
    EXPECT_EQ(props.ByteSize, 8);
    EXPECT_EQ(QJsonDocument(props.ToJSON()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"mirror":false,"name":"ttyUSB0","speed":57600})"));
    EXPECT_EQ(TComPortProps::FromJSON(props.ToJSON()), props);
    EXPECT_EQ(ExceptionText([] { TComPortProps::FromJSON(QJsonDocument::fromJson(R"({"name":"a","speed":"9600","mirror":true})").object()); }),
              QStringLiteral("EConvertError:JSON value \"speed\" is missing or of the wrong type!"));
    EXPECT_THROW(TComPortProps::FromJSON(QJsonDocument::fromJson(R"({"name":"a","speed":9600})").object()), EConvertError);

    TComPort port;
    EXPECT_EQ(port.Props(), TComPortProps(TComPort::DefaultPortName(), 9600, true));
    EXPECT_EQ(port.Timeouts(), (TComPortTimeouts{.ReadTotalTimeoutConstant = 200,
                                                 .WriteTotalTimeoutMultiplier = 2,
                                                 .WriteTotalTimeoutConstant = 200,
                                                 .ReadTotalTimeoutMultiplier = 2}));
    EXPECT_EQ(TComPort::DevicePath(QStringLiteral("ttyUSB0")), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(TComPort::DevicePath(QStringLiteral("/dev/pts/3")), QStringLiteral("/dev/pts/3"));
}

TEST_F(LocalPort, OpeningFailuresAndAClosedPort) {
    TComPort port;
    EXPECT_EQ(ExceptionText([&] { port.ClearAll(); }), QStringLiteral("Exception:Дескриптор порта не задан!"));
    EXPECT_EQ(ExceptionText([&] { port.SendBytes(H("01")); }), QStringLiteral("Exception:Дескриптор порта не задан!"));
    port.SetProps(TComPortProps(QString(), 9600, false));
    EXPECT_EQ(ExceptionText([&] { port.SetActive(true); }), QStringLiteral("Exception:Необходимо задать номер порта!"));

    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("ttyMissing"));
    port.SetProps(TComPortProps(missing, 9600, false));
    EXPECT_EQ(ExceptionText([&] { port.SetActive(true); }),
              QStringLiteral("EComPortError:Порт \"%1\" не найден: нет такого устройства (код: 2)").arg(missing));
    EXPECT_EQ(port.ErrorCode(), 2);
    {
        // A read that cannot open its port says why, in the user's words.
        auto op = std::make_shared<TNewBlockOperate>();
        auto missingPort = std::make_shared<TComPort>();
        missingPort->SetProps(TComPortProps(missing, 57600, false));
        op->SetPort(missingPort);
        EXPECT_EQ(ExceptionText([&] { op->ReadFlashData(10, 0x3A00, 1, {}, 1); }),
                  QStringLiteral("EComPortError:Не удалось открыть порт: Порт \"%1\" не найден: нет такого устройства (код: 2)")
                      .arg(missing));
    }
    EXPECT_TRUE(fLog->Texts(etError).contains(
        QStringLiteral("[RS232] Порт \"%1\" не найден: нет такого устройства (код: 2)").arg(missing)));

    // Only device names: a setting cannot lead the port out of /dev.
    for (const char* name : {"../etc/passwd", "tty/../../x", "/dev/../etc/passwd", "/dev//ttyS0", "-x"}) {
        port.SetProps(TComPortProps(QString::fromLatin1(name), 9600, false));
        EXPECT_EQ(ExceptionText([&] { port.SetActive(true); }),
                  QStringLiteral("EComPortError:Недопустимое имя порта: \"%1\"").arg(QString::fromLatin1(name)));
    }
    for (const char* name : {"ttyUSB0", "COM1", "ttyS0.1", "/dev/pts/3"}) EXPECT_TRUE(TComPort::IsDeviceName(QString::fromLatin1(name))) << name;

    // Only a character device that is a terminal is opened and configured:
    // a file, a folder, a pipe, a device that is no terminal.
    const QString plain = dir.filePath(QStringLiteral("file"));
    QFile(plain).open(QIODevice::WriteOnly);
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    for (const QString& path : {plain, dir.path(), fifo, QStringLiteral("/dev/null")}) {
        port.SetProps(TComPortProps(path, 9600, false));
        EXPECT_EQ(ExceptionText([&] { port.SetActive(true); }),
                  QStringLiteral("EComPortError:Устройство \"%1\" не является последовательным портом: "
                                 "не терминал (код: 25)")
                      .arg(path));
        EXPECT_FALSE(port.Active());
    }
    EXPECT_EQ(QFileInfo(plain).size(), 0);
}

// Every byte value crosses the line unchanged both ways, those a terminal
// in its default mode would act on included (XON/XOFF, interrupt, CR, LF,
// erase, 0xFF). The pseudo-terminal starts in that default mode here: the
// port must make it raw itself.
TEST_F(LocalPort, RawModePassesEveryByteValue) {
    int master = -1;
    const QString name = NewPseudoTerminal(master);
    TComPort port;
    port.SetProps(TComPortProps(name, 57600, false));
    port.SetActive(true);

    TBytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    port.SendBytes(all);
    TBytes received;
    for (int i = 0; i < 2500 && received.size() < all.size(); ++i) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 2) <= 0) continue;
        uint8_t buffer[512];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) received.insert(received.end(), buffer, buffer + n);
    }
    EXPECT_EQ(received, all);

    ASSERT_EQ(::write(master, all.data(), all.size()), 256);
    EXPECT_EQ(port.ReceiveBytesWait(256, 5000), all);
    EXPECT_EQ(port.CheckInputBytes(), 0u);
    port.SetActive(false);
    ::close(master);
}

// The connection thread's idle wait: the queues' wake handle is readable
// after a push or a close until reset, and the port waits on it together
// with its line, but refuses (at once) while bytes are pending or the far end
// has hung up, so a line that stays readable cannot make the loop spin.
TEST_F(LocalPort, IdleWaitOnTheLineAndTheQueuesWakeHandle) {
    auto readable = [](int aFd) {
        pollfd p{aFd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    TBlockRequestQueues queues;
    const int wake = queues.WakeHandle();
    ASSERT_GE(wake, 0);
    EXPECT_TRUE(queues.ResetWake());
    EXPECT_FALSE(readable(wake));
    ASSERT_TRUE(queues.Push(TBlockRequestQueues::rqNormal, nullptr));
    EXPECT_TRUE(readable(wake));
    EXPECT_FALSE(queues.ResetWake()); // work is queued: no waiting
    EXPECT_FALSE(readable(wake));
    (void)queues.TryPop(TBlockRequestQueues::rqNormal);
    EXPECT_TRUE(queues.ResetWake());

    int master = -1;
    const QString name = NewPseudoTerminal(master);
    TComPort port;
    EXPECT_TRUE(port.WaitForInputOrWake(0, wake)); // not open: the time or the wake handle alone
    ASSERT_TRUE(queues.Push(TBlockRequestQueues::rqQuick, nullptr));
    EXPECT_TRUE(port.WaitForInputOrWake(60'000, wake));
    (void)queues.TryPop(TBlockRequestQueues::rqQuick);
    EXPECT_TRUE(queues.ResetWake());
    port.SetProps(TComPortProps(name, 57600, false));
    port.SetActive(true);
    ASSERT_TRUE(queues.Push(TBlockRequestQueues::rqQuick, nullptr));
    EXPECT_TRUE(port.WaitForInputOrWake(60'000, wake)); // the push ends the wait

    const uint8_t byte = 0x55;
    std::thread late([&] { ASSERT_EQ(::write(master, &byte, 1), 1); });
    EXPECT_FALSE(port.WaitForInputOrWake(60'000, -1)); // a byte arrives
    late.join();
    ASSERT_EQ(port.ReceiveBytesWait(1, 5000), TBytes{byte});
    ASSERT_EQ(::write(master, &byte, 1), 1);
    ASSERT_EQ(port.ReceiveBytesWait(1, 5000), TBytes{byte});
    ASSERT_EQ(::write(master, &byte, 1), 1);
    for (int i = 0; i < 5000 && port.CheckInputBytes() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(port.WaitForInputOrWake(60'000, -1)); // a byte is pending
    ASSERT_EQ(port.ReceiveAllBytes(), TBytes{byte});

    ::close(master);
    EXPECT_FALSE(port.WaitForInputOrWake(60'000, -1)); // hung up
    port.SetActive(false);

    queues.Close();
    EXPECT_TRUE(readable(wake));
    EXPECT_FALSE(queues.ResetWake());
}

// A pseudo-terminal keeps no line-error counters: its driver is asked for
// them once per opening, not at every look at the line.
TEST_F(LocalPort, AsksADriverWithoutErrorCountersOncePerOpening) {
    int master = -1;
    const QString name = NewPseudoTerminal(master);
    TComPort port;
    port.SetProps(TComPortProps(name, 57600, false));
    const int before = gErrorCounterQueries;
    for (int opening = 1; opening <= 2; ++opening) {
        port.SetActive(true);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(port.CheckInputBytes(), 0u);
            EXPECT_TRUE(port.WaitForInputOrWake(0, -1));
            EXPECT_TRUE(port.ReceiveBytesWait(1, 0).empty());
        }
        port.SetActive(false);
        EXPECT_EQ(gErrorCounterQueries - before, opening);
    }
    ::close(master);
}

// A port the account may not open: the message says what the account needs.
// The port is opened in a child process that runs as another account.
TEST_F(LocalPort, PermissionDeniedNamesTheDialoutGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can open the port as another account";
    int master = -1;
    const QString name = NewPseudoTerminal(master);
    ASSERT_EQ(chmod(name.toLocal8Bit().constData(), 0600), 0);
    const uid_t other = 65534;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        if (setgroups(0, nullptr) != 0 || setgid(other) != 0 || setuid(other) != 0) _exit(2);
        TComPort port;
        port.SetProps(TComPortProps(name, 57600, false));
        QByteArray text = "opened";
        try {
            port.SetActive(true);
        } catch (const Exception& e) {
            text = e.Message().toUtf8();
        }
        [[maybe_unused]] const ssize_t n = ::write(out[1], text.constData(), text.size());
        _exit(0);
    }
    ::close(out[1]);
    QByteArray text;
    char buffer[1024];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(QString::fromUtf8(text),
              QStringLiteral("Нет доступа к порту \"%1\": нет доступа (код: 13). Учётной записи нужен доступ к "
                             "последовательным портам (группа \"dialout\").")
                  .arg(name));
}

TEST_F(LocalPort, ListsSerialDevices) {
    // A stand-in for /sys/class/tty: ttys with a device link are ports.
    QTemporaryDir sys;
    QDir root(sys.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("devices/usb1/1-2/ttyUSB0")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("devices/bt/rfcomm/ttyBT0")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("devices/platform/serial8250/ttyS0")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("class/tty/tty0")));
    for (auto [name, device] : {std::pair{"ttyUSB0", "devices/usb1/1-2"}, {"ttyS0", "devices/platform/serial8250"},
                                {"ttyBT0", "devices/bt/rfcomm"}}) {
        ASSERT_TRUE(root.mkpath(QStringLiteral("class/tty/") + QString::fromLatin1(name)));
        ASSERT_TRUE(QFile::link(root.filePath(QString::fromLatin1(device)),
                                root.filePath(QStringLiteral("class/tty/%1/device").arg(QString::fromLatin1(name)))));
    }
    const QString classDir = root.filePath(QStringLiteral("class/tty"));
    EXPECT_EQ(TComPort::ListSerialPorts(classDir, {}),
              (QStringList{QStringLiteral("ttyBT0"), QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0")}));
    EXPECT_EQ(TComPort::ListSerialPorts(classDir, {QStringLiteral("/bt/"), QStringLiteral("nothing")}),
              (QStringList{QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0")}));
    EXPECT_TRUE(TComPort::ListSerialPorts(root.filePath(QStringLiteral("none")), {}).isEmpty());

    // The default port is the first USB-serial one.
    EXPECT_EQ(TComPort::DefaultPortName(classDir), QStringLiteral("ttyUSB0"));
    EXPECT_EQ(TComPort::DefaultPortName(root.filePath(QStringLiteral("none"))), QStringLiteral("ttyUSB0"));
    for (const char* name : {"ttyACM0", "ttyUSB10", "ttyUSB2"}) {
        ASSERT_TRUE(root.mkpath(QStringLiteral("class/tty/") + QString::fromLatin1(name)));
        ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("devices/usb1/1-2")),
                                root.filePath(QStringLiteral("class/tty/%1/device").arg(QString::fromLatin1(name)))));
    }
    QDir(root.filePath(QStringLiteral("class/tty/ttyUSB0"))).removeRecursively();
    EXPECT_EQ(TComPort::DefaultPortName(classDir), QStringLiteral("ttyUSB2"));
    for (const char* name : {"ttyUSB2", "ttyUSB10"}) QDir(root.filePath(QStringLiteral("class/tty/") + QString::fromLatin1(name))).removeRecursively();
    EXPECT_EQ(TComPort::DefaultPortName(classDir), QStringLiteral("ttyACM0"));
    TComPort port;
    EXPECT_NO_THROW(port.GetPortNames({}, false)); // works on a closed port
}

TEST_F(LocalPort, OpensAPseudoTerminalAsASerialLine) {
    TSimController sim = ExampleController();
    sim.SetEcho(true);
    TSimPtyServer server(std::move(sim));
    server.Start();
    auto port = PortTo(server, true);
    port->SetActive(true);
    EXPECT_TRUE(fLog->Texts(etDebug).contains(QStringLiteral("[RS232] Port \"%1\" opened").arg(server.SlavePath())));

    // Raw 8-bit line at the asked speed.
    const int fd = ::open(server.SlavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        termios tio{};
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        EXPECT_EQ(cfgetospeed(&tio), B57600);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_lflag & ICANON, 0u);
        ::close(fd);
    } else {
        // Taken exclusively: only root could open it a second time.
        EXPECT_EQ(errno, EBUSY);
    }

    // With mirror mode the echo is read back and checked by the write. The
    // echo has a few milliseconds to come back, which a loaded machine now
    // and then misses, a few times in a row beside busy loops: the write gets
    // chances for ten seconds.
    bool echoed = false;
    for (int i = 0; i < 50 && !echoed; ++i) {
        port->ClearAll();
        try {
            port->SendBytes(H("55 09 01 0A 00 00 00"));
            echoed = true;
        } catch (const EMirrorDataNotReceived&) {
            usleep(200000); // the late echo and its reply are in, for the next clear
        }
    }
    ASSERT_TRUE(echoed);
    const TBytes reply = port->ReceiveBytesWait(25, 5000);
    EXPECT_EQ(reply.size(), 25u);
    EXPECT_EQ(TBytes(reply.begin(), reply.begin() + 3), H("55 01 09"));
    EXPECT_TRUE(port->ReceiveBytesWait(1, 50).empty()); // empty, never short
    EXPECT_TRUE(fLog->Texts(etTrace).contains(QStringLiteral("[RS232] => 55 09 01 0A 00 00 00")));

    // Without the echo the check fails.
    server.Access([](TSimController& s) { s.SetEcho(false); });
    EXPECT_EQ(ExceptionText([&] { port->SendBytes(H("55 09 01 23 19 00 00")); }),
              QStringLiteral("EMirrorDataNotReceived:Эхо переданных данных не получено!"));

    // New settings wait for the next opening.
    port->SetProps(TComPortProps(server.SlavePath(), 9600, false));
    EXPECT_TRUE(port->ClearAll());
    port->SetActive(false);
    EXPECT_FALSE(port->Active());
    EXPECT_TRUE(fLog->Texts(etDebug).contains(QStringLiteral("[RS232] _port_close_")));
    port->SetActive(true);
    EXPECT_TRUE(port->Active());
    EXPECT_EQ(port->CheckInputBytes(), 0u);
}

// In mirror mode the echo is awaited once the bytes have left the machine: a
// full packet of escaped bytes takes over a quarter of a second at 19200
// baud, far longer than the echo's own few milliseconds.
TEST_F(LocalPort, MirrorModeWaitsForTheWriteToLeaveFirst) {
    TPacedEchoLine line(19200);
    auto port = std::make_shared<TComPort>();
    port->SetProps(TComPortProps(line.SlavePath(), 19200, true));
    port->SetActive(true);
    gPacedLine = &line;
    const TBytes frame = TPacketRec(11, TBytes(255, 0x55)).ToBytesForSend();
    line.Expect(frame.size());
    EXPECT_NO_THROW(port->SendBytes(frame));
    gPacedLine = nullptr;
    port->SetActive(false);
}

// A read asks for more than comes: what came is returned once the read
// time-outs have passed; a line that is gone is an error.
TEST_F(LocalPort, ReadsWhatArrivesWithinTheReadTimeouts) {
    TSimPtyServer server(ExampleController());
    server.Start();
    auto port = PortTo(server);
    port->SetTimeouts(
        {.ReadTotalTimeoutConstant = 50, .WriteTotalTimeoutMultiplier = 2, .WriteTotalTimeoutConstant = 200});
    port->SetActive(true);
    server.Access([](TSimController& s) { s.PushUnasked(0x31, H("07")); });
    for (int i = 0; i < 2500 && port->CheckInputBytes() < 8; ++i) usleep(2000);
    EXPECT_EQ(port->ReceiveBytes(100), TPacketRec({.bAddrFrom = 0x01, .bCommand = 0x31}, H("07")).ToBytesForSend());
    EXPECT_TRUE(port->ReceiveBytes(10).empty());

    server.Stop();
    const QString error = ExceptionText([&] { port->ReceiveBytes(10); });
    EXPECT_TRUE(error.startsWith(QStringLiteral("EComPortError:Не удалось прочитать данные из порта \"%1\": ").arg(server.SlavePath())))
        << error.toStdString();
}

TEST_F(LocalPort, SessionOverAPseudoTerminal) { RunSessionScenario([](const TSimPtyServer& aServer) { return PortTo(aServer); }); }

TEST_F(LocalPort, SecretBytesStayOutOfTheLog) {
    RunSecretBytesScenario([](const TSimPtyServer& aServer) { return PortTo(aServer); }, *fLog);
}

TEST_F(LocalPort, FaultsOnTheLine) { RunLineFaultsScenario([](const TSimPtyServer& aServer) { return PortTo(aServer); }, *fLog); }

TEST_F(LocalPort, AReadMetByARestartNeverCompletesAnother) {
    RunRestartUnderReadsScenario([](const TSimPtyServer& aServer) { return PortTo(aServer); }, false);
}

TEST_F(LocalPort, AReadMetByARestartNeverCompletesAnotherEnciphered) {
    RunRestartUnderReadsScenario([](const TSimPtyServer& aServer) { return PortTo(aServer); }, true);
}

TEST_F(LocalPort, EncipheredRepliesArrivingByteByByte) {
    RunEncipheredScenario([](const TSimPtyServer& aServer) { return PortTo(aServer); });
}

TEST_F(LocalPort, AnAnswerAfterTheFallBackIsTakenOnlyFromTheSameSession) {
    RunFallBackScenario([](const TSimPtyServer& aServer) { return PortTo(aServer); });
}
