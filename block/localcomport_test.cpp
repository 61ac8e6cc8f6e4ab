// The local serial port, and the whole link through it: the session and the
// port talk to the simulated controller on a pseudo-terminal in real time.
// Limits are generous; nothing here measures speed.

#include "block/blockoperate.h"
#include "block/localcomport.h"
#include "block/requestcommands.h"
#include "foundation/dataparts.h"
#include "orn/model/ansitext.h"
#include "testing/testbytes.h"
#include "testing/exceptiontext.h"
#include "testing/memorylogger.h"
#include "testing/qtprint.h"
#include "testing/simline.h"
#include "testing/simpty.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <termios.h>
#include <unistd.h>

using namespace dunel;

namespace {

TSimController Example(TBytes aTable = {}) {
    TSimController sim(std::move(aTable));
    sim.SetBlockID(H("01 02 03 04"));
    sim.SetSerialNumber(H("41 42 00 44 4A 00 2A 00"));
    sim.WriteArea(TSimArea::smaFlash, SIM_CLIENT_ID_ADDRESS, AnsiStringToBytes(QStringLiteral("Клиент-7"), 18, 0));
    return sim;
}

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
    // A session over it; the idle time-out is raised for a loaded machine.
    static std::shared_ptr<TNewBlockOperate> SessionOn(const std::shared_ptr<IComPort>& aPort, const TBytes& aTable = {}) {
        auto op = std::make_shared<TNewBlockOperate>();
        op->SetPort(aPort);
        op->SetConnectionInfo(std::make_shared<TBlockConnectionInfo>());
        op->SetReceiveTimeout(300);
        // Without a table the controller is a plain one: the cipher is off.
        if (aTable.empty()) op->PacketCrypt()->SetEnabled(false);
        else op->PacketCrypt()->SetCodeTable(aTable);
        return op;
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
    EXPECT_EQ(port.Props(), TComPortProps(QStringLiteral("COM1"), 9600, true));
    EXPECT_EQ(port.Timeouts(), TComPortTimeouts(200, 2, 200, 0, 2));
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
              QStringLiteral("EComPortError:Can't open port \"%1\": No such file or directory (код: 2)").arg(missing));
    EXPECT_EQ(port.ErrorCode(), 2);
    EXPECT_TRUE(fLog->Texts(etError).contains(
        QStringLiteral("[RS232] Can't open port \"%1\": No such file or directory (код: 2)").arg(missing)));

    // Not a terminal: the line settings cannot be read, and the port stays closed.
    const QString plain = dir.filePath(QStringLiteral("file"));
    QFile(plain).open(QIODevice::WriteOnly);
    port.SetProps(TComPortProps(plain, 9600, false));
    EXPECT_EQ(ExceptionText([&] { port.SetActive(true); }).left(46),
              QStringLiteral("EComPortError:Error on get port state: Inappro"));
    EXPECT_FALSE(port.Active());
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
    TComPort port;
    EXPECT_NO_THROW(port.GetPortNames({}, false)); // works on a closed port
}

TEST_F(LocalPort, OpensAPseudoTerminalAsASerialLine) {
    TSimController sim = Example();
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
    // and then misses: the write gets a few chances.
    bool echoed = false;
    for (int i = 0; i < 5 && !echoed; ++i) {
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
    EXPECT_TRUE(fLog->Texts(etDebug).contains(QStringLiteral("[RS232] => 55 09 01 0A 00 00 00")));

    // Without the echo the check fails.
    server.Access([](TSimController& s) { s.SetEcho(false); });
    EXPECT_EQ(ExceptionText([&] { port->SendBytes(H("55 09 01 23 19 00 00")); }),
              QStringLiteral("EMirrorDataNotReceived:Error receive mirror data!"));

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

// A read asks for more than comes: what came is returned once the read
// time-outs have passed; a line that is gone is an error.
TEST_F(LocalPort, ReadsWhatArrivesWithinTheReadTimeouts) {
    TSimPtyServer server(Example());
    server.Start();
    auto port = PortTo(server);
    port->SetTimeouts(TComPortTimeouts(50, 2, 200, 0, 0));
    port->SetActive(true);
    server.Access([](TSimController& s) { s.PushUnasked(0x31, H("07")); });
    for (int i = 0; i < 2500 && port->CheckInputBytes() < 8; ++i) usleep(2000);
    EXPECT_EQ(port->ReceiveBytes(100), TPacketRec(0x01, 0, 0x31, 0, H("07")).ToBytesForSend());
    EXPECT_TRUE(port->ReceiveBytes(10).empty());

    server.Stop();
    const QString error = ExceptionText([&] { port->ReceiveBytes(10); });
    EXPECT_TRUE(error.startsWith(QStringLiteral("EComPortError:Can't read data from port \"%1\", error: ").arg(server.SlavePath())))
        << error.toStdString();
}

TEST_F(LocalPort, SessionOverAPseudoTerminal) {
    TSimPtyServer server(Example());
    server.Start();
    auto port = PortTo(server);
    auto op = SessionOn(port);

    op->RequestInfo(false);
    EXPECT_EQ(op->Info()->SerialNumber().ToString(), QStringLiteral("AB_D00042-240315"));
    EXPECT_EQ(op->Info()->ClientID(), QStringLiteral("Клиент-7"));
    EXPECT_EQ(op->Info()->Channels(), 4);

    const TBytes bytes = H("DE AD BE EF 55 AA");
    op->WriteFlashData(10, 11, 0x2000, {TDataPartValuePair(TDataPart::Empty(), bytes)}, 4);
    EXPECT_EQ(op->ReadFlashData(10, 0x2000, 6, {}, 4)[0].Value, bytes);
    EXPECT_EQ(server.Access([](TSimController& s) { return s.ReadArea(TSimArea::smaFlash, 0x2000, 6); }), bytes);

    op->GoToLoader();
    EXPECT_EQ(op->BlockMode(), bmLoader);
    op->GoToWork();
    EXPECT_EQ(op->BlockMode(), bmWork);

    // Notices the controller sends by itself.
    std::vector<TBytes> pushed;
    op->SetOnDataReceived([&](uint8_t, const TBytes& aData) { pushed.push_back(aData); });
    server.Access([](TSimController& s) { s.PushUnasked(0x31, H("07")); });
    for (int i = 0; i < 500 && pushed.empty(); ++i) {
        op->CheckConnection();
        usleep(2000);
    }
    EXPECT_EQ(pushed, std::vector<TBytes>{H("07")});
    int restarts = 0;
    op->SetOnBlockRestart([&] { ++restarts; });
    server.Access([](TSimController& s) { s.Restart(30); });
    for (int i = 0; i < 2500 && port->CheckInputBytes() == 0; ++i) usleep(2000); // the notices are on the line
    EXPECT_THROW(op->SendCommand(24, {}), ERestarted);
    EXPECT_EQ(restarts, 1);
    op->RequestInfo(false); // a new session after the restart
    EXPECT_EQ(server.Access([](TSimController& s) { return s.SessionID(); }), op->SessionID());

    // A request through a request object, as the connection thread runs it.
    std::vector<TBytes> read;
    TReadFlashDataRequest::Create(0x2000, 6, {}, 10, 6, [&](const std::shared_ptr<IResponseCallback>& c) {
        read.push_back(std::dynamic_pointer_cast<TDataPartsDelegatedResponseCallback>(c)->DataPartValuePairs()[0].Value);
    })->Execute(op);
    EXPECT_EQ(read, std::vector<TBytes>{bytes});
}

// Every fault the simulated controller can put on the line, and what the
// session makes of it.
TEST_F(LocalPort, FaultsOnTheLine) {
    struct TCase {
        const char* Name;
        TSimFault Fault;
        const char* Error; // empty: the read succeeds after a retry or a wait
    };
    const TCase cases[] = {
        {"lost request", {TSimFaultKind::sfLoseRequest, 10}, "EReceiveTimeout:Истекло время ожидания ответа - 300 мс"},
        {"lost reply", {TSimFaultKind::sfDropReply, 10}, "EReceiveTimeout:Истекло время ожидания ответа - 300 мс"},
        {"corrupted request", {TSimFaultKind::sfCorruptRequest, 10, 7, 0x10}, ""},
        {"corrupted reply", {TSimFaultKind::sfCorruptByte, 10, 8, 0x10}, ""},
        {"reply cut short", {TSimFaultKind::sfDropByte, 10, -1}, "EReceiveTimeout:Истекло время ожидания ответа - 300 мс"},
        {"reply arriving late", {TSimFaultKind::sfDelay, 10, 5, 0xFF, 150}, ""},
        {"refusal", {TSimFaultKind::sfResultCode, 10, 0, 0xFF, 0, 9},
         "E_REZ_Error:Получен пакет с ошибкой: 09 - диапазон ADR - (ADR+NDROM) выходит за пределы последней страницы ROM"},
    };
    TSimPtyServer server(Example());
    server.Start();
    auto op = SessionOn(PortTo(server));
    op->RequestInfo(false);
    const TBytes expected = server.Access([](TSimController& s) { return s.ReadArea(TSimArea::smaFlash, 0x3A00, 8); });
    for (const TCase& c : cases) {
        server.Access([&](TSimController& s) { s.InjectFault(c.Fault); });
        const QString error = ExceptionText([&] { EXPECT_EQ(op->ReadFlashData(10, 0x3A00, 8, {}, 8)[0].Value, expected); });
        EXPECT_EQ(error, *c.Error ? QString::fromUtf8(c.Error) : QStringLiteral("no exception")) << c.Name;
        EXPECT_EQ(server.Access([](TSimController& s) { return s.PendingFaults(); }), 0u) << c.Name;
        // The next read is clean again.
        usleep(400000); // a late reply of a failed read has arrived and is drained
        EXPECT_EQ(op->ReadFlashData(10, 0x3A00, 8, {}, 8)[0].Value, expected) << c.Name;
    }
    // A controller that does not answer, and one that is not ready after a
    // session start.
    server.Access([](TSimController& s) { s.SetSilent(true); });
    EXPECT_THROW(op->SendCommand(24, {}), EReceiveTimeout);
    server.Access([](TSimController& s) {
        s.SetSilent(false);
        s.SetNotReadySessionStarts(1);
    });
    op->GoToLoader();
    EXPECT_TRUE(fLog->Contains(QStringLiteral("Блок не готов, ещё раз")));
}

// Enciphered replies coming one byte at a time at 57600 baud, from a
// controller at another code index than the session's.
TEST_F(LocalPort, EncipheredRepliesArrivingByteByByte) {
    for (unsigned seed : {21u, 22u, 23u}) {
        const TBytes table = RandomTable(seed);
        TSimController sim = Example(table);
        sim.SetCodeIndex(static_cast<uint8_t>(seed * 10 & 0xFE));
        TSimPtyServer server(std::move(sim), {57600, 20});
        server.Start();
        auto op = SessionOn(PortTo(server), table);
        op->SetCryptIndex(0x38);
        op->RequestInfo(false);
        EXPECT_EQ(op->CryptIndex(), server.Access([](TSimController& s) { return s.CodeIndex(); })) << seed;
        EXPECT_EQ(op->Info()->ClientID(), QStringLiteral("Клиент-7")) << seed;
        const TBytes flash = server.Access([](TSimController& s) { return s.ReadArea(TSimArea::smaFlash, 0x1000, 200); });
        EXPECT_EQ(op->ReadFlashData(10, 0x1000, 200, {}, 200)[0].Value, flash) << seed;
    }
}
