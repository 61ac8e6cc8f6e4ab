// The relay transport: the line socket, the relay client's handshake and the
// relay port, against the relay stand-in on 127.0.0.1, which serves the port
// commands on the simulated controller's pseudo-terminal. The session runs
// the same scenarios over it as over the local port.

#include "block/blockmain.h"
#include "block/linesocket.h"
#include "block/relayclient.h"
#include "block/relaycomport.h"
#include "block/requestcommands.h"
#include "testing/exceptiontext.h"
#include "testing/memorylogger.h"
#include "testing/pump.h"
#include "testing/qtprint.h"
#include "testing/relaystandin.h"
#include "testing/sessionscenarios.h"
#include "testing/simline.h"
#include "testing/simpty.h"
#include "testing/testbytes.h"
#include "testing/timescale.h"
#include "testing/watchdog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace dunel;

namespace {

class RelayPort : public ::testing::Test {
protected:
    void SetUp() override {
        fLog = InstallMemoryLogger();
        RegisterDunelVersion(3);
        fRelay.Start();
    }
    void TearDown() override {
        fRelay.Stop();
        RegisterLogger(nullptr);
    }

    std::shared_ptr<TP2PComPort> PortTo(const QString& aPortName, int32_t aReplyTimeout = kSocketDefaultTimeout) {
        auto port = std::make_shared<TP2PComPort>(fRelay.Address());
        port->SetProps(TComPortProps(aPortName, 57600, false));
        port->SetReplyTimeout(aReplyTimeout);
        return port;
    }
    TPortTo Ports() {
        return [this](const TSimPtyServer& aServer) { return PortTo(aServer.SlavePath()); };
    }
    // Connects to the controller behind aServer through the relay, the ports
    // waiting aReplyTimeout for the relay's replies (0: without limit);
    // whether the connection came up.
    bool ConnectThroughRelay(TBlock& aConnection, const TSimPtyServer& aServer, int32_t aReplyTimeout = kSocketDefaultTimeout) {
        aConnection.ConnectionInfo()->SetValue(QStringLiteral("PortName"), aServer.SlavePath());
        aConnection.SetMakeTransport([this, aReplyTimeout] {
            auto port = std::make_shared<TP2PComPort>(fRelay.Address());
            port->SetReplyTimeout(aReplyTimeout);
            return port;
        });
        aConnection.Connect();
        return PumpUntil([&] { return aConnection.Connected(); }, 20000);
    }
    // The request lines as the stand-in got them, each parsed.
    QJsonObject Request(int aIndex) const { return QJsonDocument::fromJson(fRelay.Requests().at(aIndex)).object(); }

    std::shared_ptr<TMemoryLogBackend> fLog;
    TRelayStandIn fRelay{{QStringLiteral("comport"), {QStringLiteral("ttyS0"), QStringLiteral("rfcomm0"), QStringLiteral("ttyUSB0")}}};
};

// Two ends of a local stream: the socket under test and its peer.
struct TSocketPair {
    int Peer = -1;
    std::shared_ptr<TLyxSocket> Socket;
    explicit TSocketPair(int aHandle = -1) {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        if (aHandle >= 0) {
            dup2(fds[0], aHandle);
            ::close(fds[0]);
            fds[0] = aHandle;
        }
        Peer = fds[1];
        Socket = std::make_shared<TLyxSocket>(fds[0], '\n');
    }
    ~TSocketPair() {
        if (Peer >= 0) ::close(Peer);
    }
    void Write(const QByteArray& aBytes) const { ASSERT_EQ(::write(Peer, aBytes.constData(), aBytes.size()), aBytes.size()); }
    QByteArray ReadPeer() const {
        char buffer[4096];
        const ssize_t n = ::recv(Peer, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? QByteArray(buffer, n) : QByteArray();
    }
    void ClosePeer() {
        ::close(Peer);
        Peer = -1;
    }
};

// A simulated controller with known flash behind the relay, answering at
// 57600 baud. The line stays open on this side too, so an answer on its way
// is not lost while the agent opens the port again for a renewed link.
struct TFlashBehindTheRelay {
    static constexpr uint32_t kBase = 0x2000;
    TBytes Flash = Cat({RandomTable(5), RandomTable(6), RandomTable(7)});
    std::unique_ptr<TSimPtyServer> Server;
    int Line = -1;

    TFlashBehindTheRelay() {
        TSimController sim = ExampleController();
        sim.WriteArea(TSimArea::smaFlash, kBase, Flash);
        Server = std::make_unique<TSimPtyServer>(std::move(sim), TSimPtyOptions{.PaceBaud = 57600});
        Server->Start();
        Line = ::open(Server->SlavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~TFlashBehindTheRelay() {
        if (Line >= 0) ::close(Line);
    }
    TBytes At(uint32_t aAddress, int aSize) const {
        return TBytes(Flash.begin() + (aAddress - kBase), Flash.begin() + (aAddress - kBase + aSize));
    }
    // The controller answers the next read that late.
    void DelayNextRead(int aDelayMs) {
        Server->Access([&](TSimController& s) { s.InjectFault({TSimFaultKind::sfDelay, 10, 0, 0xFF, aDelayMs}); });
    }
};

// The set-up's information request, over a port whose replies are waited
// for only briefly: on a loaded machine it is asked again, after the pause
// a failed link keeps, until it is answered.
void ReadInfoPatiently(TNewBlockOperate& aOp) {
    for (int attempt = 1;; ++attempt) {
        const QString error = ExceptionText([&] { aOp.RequestInfo(false); });
        if (error == QStringLiteral("no exception")) return;
        ASSERT_LT(attempt, 50) << "the controller behind the relay never answered its information request: "
                               << error.toStdString();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
}

} // namespace

TEST_F(RelayPort, LineSocketFraming) {
    TSocketPair pair(0x1A4);
    TLyxSocket& socket = *pair.Socket;
    socket.SetLogPrefix(QStringLiteral("[@client] "));
    EXPECT_EQ(socket.LogPrefix(), QStringLiteral("[@client] [01A4] "));
    EXPECT_TRUE(socket.IsConnected());

    // A line over several segments comes whole; what follows its end stays
    // buffered, and a complete line there is taken without new bytes.
    socket.SetReceiveTimeout(5000);
    pair.Write("{\"a\":");
    EXPECT_EQ(socket.ReceiveString(false), QString());
    pair.Write("1}\nzwei\ndr");
    EXPECT_EQ(socket.ReceiveJSON(true).toObject().value(QStringLiteral("a")).toInt(), 1);
    EXPECT_EQ(socket.ReceiveString(true), QStringLiteral("zwei"));
    EXPECT_TRUE(fLog->Texts(etTrace).contains(QStringLiteral("[@client] [01A4] Received: zwei")));
    pair.Write("ei\nnot json\n");
    EXPECT_EQ(socket.ReceiveString(true), QStringLiteral("drei"));
    EXPECT_TRUE(socket.ReceiveJSON(true).isUndefined());

    // With no time-out a line is waited for as long as it takes.
    socket.SetReceiveTimeout(0);
    std::thread late([&pair] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pair.Write("spät\n");
    });
    EXPECT_EQ(socket.ReceiveString(true), QStringLiteral("spät"));
    late.join();

    // One line end, and none inside a JSON value.
    socket.Send(QStringLiteral("eins\n"));
    socket.Send(QStringLiteral("zwei"));
    socket.Send(QJsonValue(QStringLiteral("a\nb")));
    EXPECT_EQ(pair.ReadPeer(), QByteArray("eins\nzwei\n\"a\\nb\"\n"));
    EXPECT_TRUE(fLog->Texts(etTrace).contains(QStringLiteral("[@client] [01A4] Sended: zwei")));

    // Stale input goes with Clear.
    pair.Write("alt\n");
    for (int i = 0; i < 100 && socket.WaitForData(0) != TWaitForDataResult::wrSignaled; ++i) usleep(1000);
    socket.Clear();
    EXPECT_EQ(socket.ReceiveString(false), QString());

    // The peer's end stops the wait at once and shows as not connected.
    socket.SetReceiveTimeout(60000);
    pair.ClosePeer();
    EXPECT_EQ(socket.ReceiveString(true), QString());
    EXPECT_FALSE(socket.IsConnected());
}

TEST_F(RelayPort, AnOverlongLineClosesTheConnection) {
    TSocketPair pair;
    std::thread writer([&pair] {
        const QByteArray chunk(65536, 'x');
        for (int i = 0; i < 20; ++i)
            if (::send(pair.Peer, chunk.constData(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
    });
    EXPECT_EQ(ExceptionText([&] { pair.Socket->ReceiveString(true); }),
              QStringLiteral("ESocketError:Принятая строка длиннее 1048576 байт!"));
    EXPECT_FALSE(pair.Socket->IsConnected());
    EXPECT_EQ(pair.Socket->Handle(), -1);
    writer.join();
}

TEST_F(RelayPort, RelayTextsArePlainAndShort) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Порт занят\r\nдругим"), QStringLiteral("Порт занят другим")},
        {QStringLiteral("  a\t\u0007 b \u2028"), QStringLiteral("a b")},
        {QStringLiteral("<b>x</b>"), QStringLiteral("<b>x</b>")},
        {QString(300, u'я'), QString(kRelayTextLength, u'я')},
        {QStringLiteral("\u0001\u007F"), QString()},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(RelayPlainText(text), shown) << text.toStdString();
}

// The handshake accepts only a JSON object that says it joined.
TEST_F(RelayPort, HostHandshake) {
    struct TCase {
        const char* Name;
        const char* Host;
        std::optional<TRelayFault> Fault;
        QString Error; // empty: joined
    };
    const QString refused = QStringLiteral("Exception:[@client] Error on connect to host \"comport\"");
    auto replaced = [](const char* aLine) {
        return TRelayFault{TRelayFaultKind::rfReplace, QStringLiteral("conn"), QByteArray(aLine)};
    };
    const TCase cases[] = {
        {"joined", "comport", std::nullopt, QString()},
        {"unknown host", "nohost", std::nullopt, QStringLiteral("Exception:[@client] Хост \"nohost\" не в сети")},
        {"error text with a line break", "comport", replaced(R"({"err":"занят\r\nсервер"})"),
         QStringLiteral("Exception:[@client] занят сервер")},
        {"connected false", "comport", replaced(R"({"connected":false})"), refused},
        {"connected as text", "comport", replaced(R"({"connected":"true"})"), refused},
        {"no object", "comport", replaced(R"([true])"), refused},
        {"garbage", "comport", replaced("hello"), refused},
        {"no answer", "comport", TRelayFault{.Kind = TRelayFaultKind::rfNoAnswer, .Command = QStringLiteral("conn")},
         QStringLiteral("Exception:[@client] Error on connect to host \"comport\" - timeout")},
    };
    for (const TCase& c : cases) {
        if (c.Fault) fRelay.InjectFault(*c.Fault);
        TP2PTCPClient client;
        // Only the silent relay is waited out; an answer ends the wait at
        // once, so a slow machine cannot turn it into a time-out.
        const bool silent = c.Fault && c.Fault->Kind == TRelayFaultKind::rfNoAnswer;
        client.SetReceiveTimeout(silent ? 200 : 30000);
        const QString error =
            ExceptionText([&] { client.ConnectToHost(QStringLiteral("127.0.0.1"), fRelay.Port(), QString::fromUtf8(c.Host)); });
        EXPECT_EQ(error, c.Error.isEmpty() ? QStringLiteral("no exception") : c.Error) << c.Name;
    }
    EXPECT_EQ(fRelay.Requests().front(), QByteArray(R"({"cmd":"conn","host":"comport"})"));
    EXPECT_TRUE(fLog->Texts(etInfo).contains(QStringLiteral("[@client] Connected to host \"comport\"")));

    // A relay that cannot be reached: the link is down, said in our words
    // around the socket's; and an address whose port is no number.
    auto port = std::make_shared<TP2PComPort>(QStringLiteral("127.0.0.1:1/comport"));
    const QString unreachable =
        QStringLiteral("Нет связи с сервером-посредником: Не удалось подключиться к 127.0.0.1:1: в соединении отказано (код: 111)");
    EXPECT_EQ(ExceptionText([&] { port->ClearAll(); }), QStringLiteral("ELinkDown:") + unreachable);
    EXPECT_TRUE(fLog->Texts(etError).contains(unreachable));
    // A host the relay does not join: the relay's words in ours.
    auto unknown = std::make_shared<TP2PComPort>(fRelay.Address(QStringLiteral("nohost")));
    EXPECT_EQ(ExceptionText([&] { unknown->ClearAll(); }),
              QStringLiteral("ELinkDown:Сервер-посредник не соединил с компьютером \"nohost\": [@client] Хост \"nohost\" не в сети"));
    port->SetRemoteURL(QStringLiteral("127.0.0.1:x5/comport"));
    EXPECT_EQ(ExceptionText([&] { port->ClearAll(); }), QStringLiteral("EConvertError:Значение 'x5' не является целым числом!"));
}

// Each port operation as one request line with its members in order, and
// what comes back.
TEST_F(RelayPort, PortCommandsOnTheWire) {
    EXPECT_EQ(TP2PComPort::SplitRemoteURL(QStringLiteral("relay.example:5000/comport")).HostID, QStringLiteral("comport"));
    TSimPtyServer server(ExampleController());
    server.Start();
    auto port = PortTo(server.SlavePath());
    const QByteArray connect = QStringLiteral(R"({"cmd":"connect","props":{"name":"%1","speed":57600,"mirror":false}})")
                                   .arg(server.SlavePath())
                                   .toUtf8();

    // Opening sends "connect" every time; whether the port is open the port
    // knows itself, without asking.
    EXPECT_FALSE(port->Active());
    port->SetActive(true);
    port->SetActive(true);
    EXPECT_TRUE(port->Active());
    EXPECT_EQ(fRelay.Commands(), (QStringList{"conn", "connect", "connect"}));
    EXPECT_EQ(fRelay.Requests().at(1), connect);
    EXPECT_EQ(fRelay.Accepted(), 1);
    EXPECT_TRUE(fLog->Texts(etInfo).contains(QStringLiteral("Успешно подключено к 127.0.0.1:%1 - comport").arg(fRelay.Port())));

    // Bytes from the controller, read with and without a wait.
    const TBytes frame = TPacketRec({.bAddrFrom = 0x01, .bCommand = 0x31}, H("07")).ToBytesForSend();
    server.Access([](TSimController& s) { s.PushUnasked(0x31, H("07")); });
    fRelay.ClearRequests();
    EXPECT_EQ(port->ReceiveBytesWait(8, 2000), frame);
    EXPECT_EQ(fRelay.Requests().at(0), QByteArray(R"({"cmd":"recv","need":8,"wait":2000})"));
    server.Access([](TSimController& s) { s.PushUnasked(0x31, H("07")); });
    for (int i = 0; i < 1000 && port->CheckInputBytes() < 8; ++i) usleep(2000);
    EXPECT_EQ(port->ReceiveBytes(3), TBytes(frame.begin(), frame.begin() + 3));
    EXPECT_EQ(port->ReceiveAllBytes(), TBytes(frame.begin() + 3, frame.end()));
    // The agent answers a read with a wait only after it: the reply is
    // waited for that much longer.
    port->SetReplyTimeout(100);
    EXPECT_TRUE(port->ReceiveBytesWait(1, 300).empty());
    port->SetReplyTimeout(kSocketDefaultTimeout);
    EXPECT_TRUE(port->ClearAll());

    // 100 bytes go as base64 in lines of 76 and 60 characters.
    fRelay.ClearRequests();
    port->SendBytes(TBytes(100, 0xA5));
    const QString data = Request(0).value(QStringLiteral("data")).toString();
    EXPECT_EQ(data.split(QStringLiteral("\r\n")).size(), 2);
    EXPECT_EQ(data.split(QStringLiteral("\r\n")).at(0).size(), 76);
    EXPECT_EQ(data.split(QStringLiteral("\r\n")).at(1).size(), 60);
    EXPECT_TRUE(fRelay.Requests().at(0).startsWith(R"({"cmd":"send","data":")"));

    EXPECT_EQ(port->GetPortNames({QStringLiteral("^rf")}, true), (QStringList{"ttyS0", "ttyUSB0"}));
    EXPECT_EQ(fRelay.Requests().back(), QByteArray(R"({"cmd":"get_port_names","excludes":["^rf"]})"));

    // Closing sends "disconnect" and ends the relay connection; the next
    // operation connects again.
    port->SetActive(false);
    for (int i = 0; i < 1000 && fRelay.OpenConnections() > 0; ++i) usleep(1000);
    EXPECT_EQ(fRelay.OpenConnections(), 0);
    EXPECT_EQ(fRelay.Commands().back(), QStringLiteral("disconnect"));
    EXPECT_FALSE(port->Active());

    // Without a host the server is spoken to directly.
    fRelay.ClearRequests();
    port->SetRemoteURL(fRelay.Address(QString()));
    port->SetActive(true);
    EXPECT_EQ(fRelay.Commands(), QStringList{"connect"});
    EXPECT_EQ(fRelay.Accepted(), 2);

    // The look before a request goes with a count, both replies read, and
    // nothing is cleared: what reaches the port right after the look (here
    // while the relay holds on after it) is there for the next read.
    server.Access([](TSimController& s) { s.PushUnasked(0x31, H("07")); });
    for (int i = 0; i < 1000 && port->CheckInputBytes() < frame.size(); ++i) usleep(2000);
    fRelay.ClearRequests();
    fRelay.InjectFault({.Kind = TRelayFaultKind::rfHoldUntilInput, .Command = QStringLiteral("recv_all"), .DelayMs = 5000});
    std::thread notice([&] {
        for (int i = 0; i < 5000 && !fRelay.Holding(); ++i) usleep(1000);
        server.Access([](TSimController& s) { s.PushUnasked(0x31, H("08")); });
    });
    EXPECT_EQ(port->ReceiveAllBeforeSend(), frame);
    notice.join();
    EXPECT_EQ(fRelay.Commands(), (QStringList{"recv_all", "in_waiting"}));
    TBytes later;
    for (int i = 0; i < 1000 && later.size() < frame.size(); ++i) {
        const TBytes more = port->ReceiveAllBytes();
        later.insert(later.end(), more.begin(), more.end());
        if (later.size() < frame.size()) usleep(2000);
    }
    EXPECT_EQ(later, TPacketRec({.bAddrFrom = 0x01, .bCommand = 0x31}, H("08")).ToBytesForSend());
}

// Replies that are complete but say no, or say it wrongly.
TEST_F(RelayPort, RefusalsAndMalformedReplies) {
    TSimPtyServer server(ExampleController());
    server.Start();
    auto port = PortTo(server.SlavePath());
    port->SetActive(true);
    struct TCase {
        const char* Command;
        const char* Reply;
        std::function<void()> Call;
        QString Error;
    };
    const TCase cases[] = {
        {"clear", R"({"err":"Порт занят\r\nдругой программой"})", [&] { port->ClearAll(); },
         QStringLiteral("EComPortError:Не удалось очистить порт \"%1\" удалённого компьютера: Порт занят другой программой")
             .arg(server.SlavePath())},
        {"send", R"x({"err":"Can't write data to port \"COM3\", error: Input/output error (код: 5)"})x",
         [&] { port->SendBytes(H("01")); },
         QStringLiteral("EComPortError:Не удалось передать данные в порт \"%1\" удалённого компьютера: Can't write data to port "
                        "\"COM3\", error: Input/output error (код: 5)")
             .arg(server.SlavePath())},
        {"get_port_names", R"({"err":"No ports: Permission denied"})", [&] { port->GetPortNames({}, false); },
         QStringLiteral("Exception:Не удалось получить список портов удалённого компьютера: No ports: Permission denied")},
        {"send", R"({"result":false})", [&] { port->SendBytes(H("01")); },
         QStringLiteral("Exception:Ошибка при передаче данных в порт!")},
        {"clear", R"({"result":"true"})", [&] { port->ClearAll(); },
         QStringLiteral("EConvertError:JSON value \"result\" is missing or of the wrong type!")},
        {"get_port_names", R"({"ports":"ttyS0"})", [&] { port->GetPortNames({}, false); },
         QStringLiteral("Exception:Неверный формат ответа: отсутствует массив \"ports\"!")},
        {"recv_all", R"({"data":"@@@@"})", [&] { port->ReceiveAllBytes(); },
         QStringLiteral("Exception:Неверный формат ответа: данные не в кодировке base64!")},
        {"in_waiting", R"([1])", [&] { port->CheckInputBytes(); },
         QStringLiteral("Exception:Неверный формат ответа: ожидался объект JSON!")},
        {"connect", R"({"active":false})", [&] { port->SetActive(true); },
         QStringLiteral("EComPortError:Не удалось подключиться к порту \"%1\" удалённого компьютера!").arg(server.SlavePath())},
    };
    for (const TCase& c : cases) {
        fRelay.InjectFault({TRelayFaultKind::rfReplace, QString::fromLatin1(c.Command), QByteArray(c.Reply)});
        EXPECT_EQ(ExceptionText(c.Call), c.Error) << c.Command << " " << c.Reply;
        port->SetActive(true);
        EXPECT_TRUE(port->ClearAll()) << c.Reply; // the port goes on
    }

    // Lenient where nothing can go wrong: odd members mean no data.
    const std::pair<const char*, std::function<void()>> lenient[] = {
        {R"({"data":7})", [&] { EXPECT_TRUE(port->ReceiveAllBytes().empty()); }},
        {R"({"size":"5"})", [&] { EXPECT_EQ(port->CheckInputBytes(), 0u); }},
        {R"({"ports":["a",1,"b"]})", [&] { EXPECT_EQ(port->GetPortNames({}, false), (QStringList{"a", "b"})); }},
        {R"({"data":"AQIDBAU="})", [&] { EXPECT_EQ(port->ReceiveBytes(2), H("01 02")); }}, // never more than asked for
    };
    for (const auto& [reply, call] : lenient) {
        fRelay.InjectFault({TRelayFaultKind::rfReplace, QString(), QByteArray(reply)});
        call();
    }
}

// A reply that fails in any way ends the relay connection: the next
// operation gets a new one, with the port opened again, and its own reply.
TEST_F(RelayPort, AFailedReplyIsNeverSharedWithTheNextRequest) {
    struct TCase {
        const char* Name;
        TRelayFault Fault;
        QString Error;
        int32_t ReplyTimeout; // short where the time-out is what ends the reply
    };
    const int32_t subject = ScaledMs(200);
    const QString none = QStringLiteral("ELinkDown:Сервер-посредник не ответил за %1 мс: ответ не получен!").arg(subject);
    const QString garbage = QStringLiteral("Exception:Неверный формат ответа: ожидался объект JSON!");
    const int32_t patient = 60000;
    const TCase cases[] = {
        {"no answer", {.Kind = TRelayFaultKind::rfNoAnswer, .Command = QStringLiteral("in_waiting")}, none, subject},
        {"late answer", {.Kind = TRelayFaultKind::rfLateAnswer, .Command = QStringLiteral("in_waiting")}, none, subject},
        {"closed connection", {.Kind = TRelayFaultKind::rfCloseConnection, .Command = QStringLiteral("in_waiting")},
         QStringLiteral("ELinkBroken:Связь с сервером-посредником прервалась, ответ не получен!"), patient},
        {"garbage line first", {.Kind = TRelayFaultKind::rfGarbageLine, .Command = QStringLiteral("in_waiting"), .Text = "%%garbage"}, garbage, patient},
        {"line without its end", {.Kind = TRelayFaultKind::rfWithoutEnd, .Command = QStringLiteral("in_waiting")}, none, subject},
        {"overlong line", {.Kind = TRelayFaultKind::rfOverlongLine, .Command = QStringLiteral("in_waiting")},
         QStringLiteral("ESocketError:Принятая строка длиннее 1048576 байт!"), patient},
    };
    TSimPtyServer server(ExampleController());
    server.Start();
    auto port = PortTo(server.SlavePath(), patient);
    port->SetActive(true);
    for (const TCase& c : cases) {
        const int accepted = fRelay.Accepted();
        port->SetReplyTimeout(c.ReplyTimeout);
        fRelay.InjectFault(c.Fault);
        EXPECT_EQ(ExceptionText([&] { port->CheckInputBytes(); }), c.Error) << c.Name;
        fRelay.ClearRequests();
        EXPECT_FALSE(port->Active()) << c.Name; // it went with its link
        // The next operation's own replies are waited for patiently: on a
        // loaded machine a new link and port take longer than the brief wait.
        port->SetReplyTimeout(patient);
        EXPECT_EQ(ExceptionText([&] { port->CheckInputBytes(); }), QStringLiteral("no exception")) << c.Name;
        EXPECT_TRUE(port->Active()) << c.Name;
        EXPECT_EQ(fRelay.Commands(), (QStringList{"conn", "connect", "in_waiting"})) << c.Name;
        EXPECT_EQ(fRelay.Accepted(), accepted + 1) << c.Name;
        EXPECT_EQ(fRelay.PendingFaults(), 0u) << c.Name;
    }
}

// The relay sends an empty line before a reply or in its place. That is no
// reply, and no sign of a relay that is down: before a reply it is passed
// over and said once per link, whatever operation meets it; in place of a
// reply it fails the operation as a malformed reply, which costs the link
// and not the connection. Nothing says the relay did not answer.
TEST_F(RelayPort, AnEmptyLineIsNoReplyAndNoLostRelay) {
    const int32_t subject = ScaledMs(300);
    TSimPtyServer server(ExampleController());
    server.Start();
    auto port = PortTo(server.SlavePath(), subject);
    port->SetActive(true);
    const int accepted = fRelay.Accepted();
    fRelay.InjectFault({.Kind = TRelayFaultKind::rfGarbageLine, .Text = "", .Count = 6});
    EXPECT_EQ(ExceptionText([&] {
                  EXPECT_TRUE(port->ClearAll());
                  EXPECT_EQ(port->CheckInputBytes(), 0u);
                  EXPECT_EQ(port->ReceiveAllBeforeSend(), TBytes());
                  port->SendBytes(H("01"));
                  EXPECT_EQ(port->ReceiveAllBytes(), TBytes());
              }),
              QStringLiteral("no exception"));
    EXPECT_EQ(fRelay.PendingFaults(), 0u);
    EXPECT_EQ(fRelay.Accepted(), accepted);
    EXPECT_EQ(fLog->Texts(etWarning), QStringList{QStringLiteral("Сервер-посредник прислал пустую строку; ответ ожидается дальше")});

    fRelay.InjectFault({.Kind = TRelayFaultKind::rfReplace, .Command = QStringLiteral("in_waiting"), .Text = ""});
    EXPECT_EQ(ExceptionText([&] { port->CheckInputBytes(); }),
              QStringLiteral("Exception:Неверный формат ответа: пустая строка вместо ответа!"));
    EXPECT_EQ(ExceptionText([&] { EXPECT_TRUE(port->ClearAll()); }), QStringLiteral("no exception"));
    EXPECT_EQ(fRelay.Accepted(), accepted + 1);
    EXPECT_EQ(fLog->Texts().filter(QStringLiteral("не ответил")), QStringList());
}

// The relay sends an empty line in place of its reply to the look of the
// look paired with its count, then the count's reply. The count's reply is
// the count's; the look brought nothing that can be read (what the relay
// took from the port went with the lost reply), which is said once. No new relay connection, no text that
// the relay did not answer; a relay that answers every such look so is
// polled on.
TEST_F(RelayPort, AnEmptyLineInPlaceOfTheLooksReplyCostsNothing) {
    const int32_t subject = ScaledMs(300);
    TSimController sim = ExampleController();
    sim.WriteArea(TSimArea::smaFlash, 0x2000, H("21 22 23 24"));
    TSimPtyServer server(std::move(sim));
    server.Start();
    auto port = PortTo(server.SlavePath(), subject);
    port->SetActive(true);
    const int accepted = fRelay.Accepted();
    const TRelayFault emptyLook{.Kind = TRelayFaultKind::rfReplace, .Command = QStringLiteral("recv_all"), .Text = "",
                                .Before = QStringLiteral("in_waiting")};
    fRelay.InjectFault(emptyLook);
    EXPECT_EQ(ExceptionText([&] { EXPECT_EQ(port->ReceiveAllBeforeSend(), TBytes()); }), QStringLiteral("no exception"));
    EXPECT_EQ(fRelay.PendingFaults(), 0u);
    EXPECT_EQ(ExceptionText([&] { EXPECT_TRUE(port->ClearAll()); }), QStringLiteral("no exception"));
    EXPECT_EQ(fRelay.Accepted(), accepted);

    // Every look of the session's exchanges answered so.
    auto op = SessionOn(port, {}, ScaledMs(kPatientReceiveTimeout));
    op->RequestInfo(false);
    fRelay.InjectFault({.Kind = emptyLook.Kind, .Command = emptyLook.Command, .Text = "", .Count = 1 << 30, .Before = emptyLook.Before});
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ExceptionText([&] { EXPECT_EQ(op->ReadFlashData(10, 0x2000, 4, {}, 4)[0].Value, H("21 22 23 24")); }),
                  QStringLiteral("no exception"));
    fRelay.ClearFaults();
    EXPECT_EQ(fRelay.Accepted(), accepted);
    EXPECT_EQ(fLog->Texts().filter(QStringLiteral("не ответил")), QStringList());
    EXPECT_EQ(fLog->Count(QStringLiteral("пустую строку вместо ответа")), 1) << fLog->Texts().join(u'\n').toStdString();
}

// The relay closes the link right after a reply: the next operation finds
// it gone while the remote port was open, renews it (and opens the port
// again) but fails, so that the session sends its request again at the same
// code index instead of waiting for a reply that was lost with the link.
TEST_F(RelayPort, ALinkRenewedWhileThePortIsOpenFailsTheOperationThatFindsIt) {
    const TBytes table = RandomTable(31);
    TSimPtyServer server(ExampleController(table));
    server.Start();
    // Nothing here may time out: a time-out would start the session anew.
    auto port = PortTo(server.SlavePath(), ScaledMs(kSocketDefaultTimeout));
    auto op = SessionOn(port, table, ScaledMs(kPatientReceiveTimeout));
    op->RequestInfo(false);
    // The index is twice the checksum of the session start, which holds the
    // time: 0 in one run of 128, where a reset to 0 would go unseen. A new
    // session has another checksum.
    for (int i = 0; i < 8 && op->CryptIndex() == 0; ++i) op->InitSession();
    ASSERT_NE(op->CryptIndex(), 0);
    const TBytes expected = server.Access([](TSimController& s) { return s.ReadArea(TSimArea::smaFlash, 0x3A00, 8); });
    for (const char* command : {"send", "recv_all"}) {
        SCOPED_TRACE(command);
        fRelay.InjectFault({.Kind = TRelayFaultKind::rfCloseAfterAnswer, .Command = QString::fromLatin1(command)});
        EXPECT_EQ(ExceptionText([&] { EXPECT_EQ(op->ReadFlashData(10, 0x3A00, 8, {}, 8)[0].Value, expected); }),
                  QStringLiteral("no exception"));
        // A reply lost with the link may still come: the next request first
        // starts a session of its own. Both sides keep one index all along.
        EXPECT_EQ(op->CryptIndex(), server.Access([](TSimController& s) { return s.CodeIndex(); }));
        EXPECT_EQ(fLog->Texts(etError).filter(QStringLiteral("Истекло время ожидания")), QStringList());
        EXPECT_EQ(fRelay.PendingFaults(), 0u);
    }

    // The port itself: the operation that finds the link gone fails (it
    // renews the link, or, when the end has not reached it yet, hears no
    // reply and drops it), the next goes through on one new link; a link
    // dropped after a failed reply is renewed without another failure.
    fRelay.InjectFault({.Kind = TRelayFaultKind::rfCloseAfterAnswer, .Command = QStringLiteral("in_waiting")});
    EXPECT_NO_THROW(port->CheckInputBytes());
    const int accepted = fRelay.Accepted();
    EXPECT_NE(ExceptionText([&] { port->CheckInputBytes(); }), QStringLiteral("no exception"));
    EXPECT_NO_THROW(port->CheckInputBytes());
    EXPECT_EQ(fRelay.Accepted(), accepted + 1);
    fRelay.InjectFault({.Kind = TRelayFaultKind::rfCloseConnection, .Command = QStringLiteral("in_waiting")});
    EXPECT_EQ(ExceptionText([&] { port->CheckInputBytes(); }),
              QStringLiteral("ELinkBroken:Связь с сервером-посредником прервалась, ответ не получен!"));
    EXPECT_NO_THROW(port->CheckInputBytes());
    EXPECT_TRUE(port->Active());
}

// Disconnecting while the relay does not answer: the connection's waits on
// the relay end at once, so Disconnect does not wait for them (here the
// port's reply wait has no limit at all).
TEST_F(RelayPort, DisconnectDoesNotWaitForAHangingRelay) {
    TDeadlockWatchdog watchdog("disconnecting from a hanging relay");
    TSimPtyServer server(ExampleController());
    server.Start();
    auto block = std::make_shared<TBlock>(SessionOn(nullptr));
    std::atomic<int32_t> lastCode{-1};
    const auto subscriber = std::make_shared<int>(0);
    block->Events()->SubscribeFunc(subscriber, [&](const IEventPtr<IBlock>& aEvent) { lastCode = aEvent->Code(); });
    ASSERT_TRUE(ConnectThroughRelay(*block, server, 0));
    // Counted before the fault: a request that meets it may come at once,
    // and then no other follows.
    const size_t requests = fRelay.Requests().size();
    fRelay.InjectFault({.Kind = TRelayFaultKind::rfNoAnswer, .Count = 1 << 30});
    ASSERT_TRUE(PumpUntil([&] { return fRelay.Requests().size() > requests; }, 20000));
    block->Disconnect();
    EXPECT_EQ(block->ConnectionState(), TConnectionState::NotConnected);
    EXPECT_EQ(lastCode, EVENT_CODE_DESTROY);
}

// A stop while a read waits on a relay that hangs: the read ends saying it
// was stopped, not that its port could not be opened.
TEST_F(RelayPort, AReadThatAStopEndsSaysSo) {
    TDeadlockWatchdog watchdog("stopping a read on a hanging relay");
    TSimController sim = ExampleController();
    sim.DefineBlock(0x20, 0x21, RandomTable(3));
    TSimPtyServer server(std::move(sim));
    server.Start();
    auto block = std::make_shared<TBlock>(SessionOn(nullptr));
    ASSERT_TRUE(ConnectThroughRelay(*block, server, 0));
    fRelay.ClearRequests();
    // The relay writes the read's request and never answers again.
    fRelay.InjectFault({.Kind = TRelayFaultKind::rfNoAnswer, .Command = QStringLiteral("send"), .Count = 1 << 30});
    std::mutex lock;
    std::optional<QString> error;
    block->Request(commands::TReadDataRequest::Create(0x20, 0x21, 16, [&](const std::shared_ptr<IResponseCallback>& aCallback) {
        std::lock_guard guard(lock);
        error = aCallback->Error() ? aCallback->ErrorMessage() : QStringLiteral("no error");
    }));
    ASSERT_TRUE(PumpUntil([&] { return fRelay.Commands().contains(QStringLiteral("send")); }, 20000));
    block->Disconnect();
    std::lock_guard guard(lock);
    EXPECT_EQ(error, QStringLiteral("Операция остановлена: подключение закрывается"));
    EXPECT_EQ(fLog->Texts(etError).filter(QStringLiteral("открыть порт")), QStringList());
}

// A relay that falls silent and closes a link only once the reply has been
// waited for (most of the wait) does not answer: the connection is said lost
// after that one wait, without asking the relay again first.
TEST_F(RelayPort, ARelayThatFallsSilentIsSaidLostAfterOneWait) {
    TDeadlockWatchdog watchdog("a relay that falls silent", 120 * kSanitizerSlowdown);
    TSimPtyServer server(ExampleController());
    server.Start();
    const int32_t replyTimeout = ScaledMs(600);
    auto connection = std::make_shared<TBlock>(SessionOn(nullptr, {}, ScaledMs(kPatientReceiveTimeout)));
    ASSERT_TRUE(ConnectThroughRelay(*connection, server, replyTimeout));
    // The connect's own changes are told before a request run after it has
    // its callback.
    std::atomic<bool> settled{false};
    connection->Request(commands::TReadFixedDataRequest::Create(0, 18, [&](const std::shared_ptr<IResponseCallback>&) { settled = true; }));
    ASSERT_TRUE(PumpUntil([&] { return settled.load(); }, ScaledMs(20000)));
    std::mutex lock;
    bool armed = false;
    std::optional<QStringList> askedWhenLost;
    const auto subscriber = std::make_shared<int>(0);
    connection->Events()->SubscribeFunc(subscriber, [&](const IEventPtr<IBlock>& aEvent) {
        if (aEvent->Code() != EVENT_CODE_CONNECTION_CHANGED || connection->ConnectionState() != TConnectionState::NotConnected) return;
        std::lock_guard guard(lock);
        if (armed && !askedWhenLost) askedWhenLost = fRelay.Commands();
    });
    const int silence = replyTimeout * 3 / 4;
    {
        std::lock_guard guard(lock);
        fRelay.ClearRequests();
        fRelay.InjectFault({.Kind = TRelayFaultKind::rfSilentClose, .Command = QStringLiteral("recv_all"), .DelayMs = silence});
        fRelay.InjectFault({.Kind = TRelayFaultKind::rfSilentClose, .Command = QStringLiteral("conn"), .Count = 1 << 30, .DelayMs = silence});
        armed = true;
    }
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard guard(lock);
        return askedWhenLost.has_value();
    }, ScaledMs(60000)));
    std::lock_guard guard(lock);
    ASSERT_FALSE(askedWhenLost->isEmpty());
    EXPECT_EQ(askedWhenLost->last(), QStringLiteral("recv_all")) << askedWhenLost->join(u' ').toStdString();
    EXPECT_FALSE(askedWhenLost->contains(QStringLiteral("conn"))) << askedWhenLost->join(u' ').toStdString();
    connection->Disconnect();
}

// The relay writes a request to the controller, then answers the program's
// send with garbage or not at all: the link is renewed, and the request may
// have arrived or not. Whether the controller answers at once or only after
// the session's reply time-out, no read ever gets another read's reply; a
// read that cannot get its own fails.
TEST_F(RelayPort, ARequestTheRelayDidNotConfirmIsNeverAnsweredForAnotherRead) {
    const int32_t receiveTimeout = ScaledMs(300);
    const int late = receiveTimeout + 150;
    struct TCase {
        const char* Name;
        TRelayFault Fault;
        int DelayMs; // the controller answers the first frame that late
    };
    const TRelayFault garbage{.Kind = TRelayFaultKind::rfReplace, .Command = QStringLiteral("send"), .Text = "%%garbage"};
    const TCase cases[] = {
        {"garbage after the send", garbage, 0},
        {"garbage after the send, a late answer", garbage, late},
        {"no answer to the send, a late answer", {.Kind = TRelayFaultKind::rfNoAnswer, .Command = QStringLiteral("send")}, late},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFlashBehindTheRelay controller;
        ASSERT_GE(controller.Line, 0);
        // The relay's silence is given up after the session's time-out.
        auto op = SessionOn(PortTo(controller.Server->SlavePath(), receiveTimeout), {}, receiveTimeout);
        ReadInfoPatiently(*op);
        uint32_t address = TFlashBehindTheRelay::kBase;
        auto read = [&](int aSize) {
            TBytes got;
            const QString error =
                ExceptionText([&] { got = op->ReadFlashData(10, static_cast<uint16_t>(address), aSize, {}, aSize)[0].Value; });
            if (error == QStringLiteral("no exception")) {
                EXPECT_EQ(got, controller.At(address, aSize)) << aSize << " bytes";
            }
            address += 3;
            return error;
        };
        for (int size : {1, 16, 240}) {
            fRelay.InjectFault(c.Fault);
            if (c.DelayMs > 0) controller.DelayNextRead(c.DelayMs);
            read(size);
            read(size == 240 ? 1 : 240);
        }
        EXPECT_EQ(fRelay.PendingFaults(), 0u);
        // Once the faults are past, reads get their own bytes again (a read
        // whose relay was silent under load ends, and the next is asked).
        QString last;
        for (int attempt = 0; attempt < 10 && (last = read(16)) != QStringLiteral("no exception"); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_EQ(last, QStringLiteral("no exception"));
    }
}

// The same, with the controller's answer later than everything the session
// waits for (0.7 s and more, 3 s): the reads that follow have the same
// length, at other addresses, so only the state of the exchange can tell
// their answers from the late one. None of them completes with another
// read's bytes, and once the late answer is past they get their own.
TEST_F(RelayPort, ALateAnswerBeyondTheSessionsWaitNeverCompletesAnotherRead) {
    // The session's own reply time, as the program runs it; the relay's
    // silence is given up sooner than its default.
    const int32_t receiveTimeout = TNewBlockOperate::kDefaultReceiveTimeout;
    const int32_t relayTimeout = ScaledMs(300);
    // An unconfirmed send is waited for its reply time and half a second.
    const int beyond = 700;
    const TRelayFault garbage{.Kind = TRelayFaultKind::rfReplace, .Command = QStringLiteral("send"), .Text = "%%garbage"};
    const TRelayFault silent{.Kind = TRelayFaultKind::rfNoAnswer, .Command = QStringLiteral("send")};
    struct TCase {
        const char* Name;
        TRelayFault Fault;
        int DelayMs;
    };
    const TCase cases[] = {
        {"garbage after the send, answer beyond the wait", garbage, beyond},
        {"garbage after the send, answer after 3 s", garbage, 3000},
        {"no answer to the send, answer beyond the wait", silent, beyond},
        {"no answer to the send, answer after 3 s", silent, 3000},
    };
    using TClock = std::chrono::steady_clock;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFlashBehindTheRelay controller;
        ASSERT_GE(controller.Line, 0);
        auto op = SessionOn(PortTo(controller.Server->SlavePath(), relayTimeout), {}, receiveTimeout);
        // The set-up's own exchange has the program's short reply time too.
        ReadInfoPatiently(*op);
        fRelay.InjectFault(c.Fault);
        // The controller answers the read that late, and the read's second
        // send a moment after that.
        controller.DelayNextRead(c.DelayMs);
        controller.DelayNextRead(20);
        const auto start = TClock::now();
        auto pastTheLateAnswer = [&] { return TClock::now() - start > std::chrono::milliseconds(c.DelayMs + 1000); };
        bool good = false;
        int reads = 0;
        // However fast the machine: until a read got its own bytes after the late answer.
        while (reads < 500 && !(good && pastTheLateAnswer())) {
            const uint32_t address = TFlashBehindTheRelay::kBase + static_cast<uint32_t>(reads * 0x13 % 0x200);
            TBytes got;
            good = ExceptionText([&] { got = op->ReadFlashData(10, static_cast<uint16_t>(address), 16, {}, 16)[0].Value; }) ==
                   QStringLiteral("no exception");
            if (good) {
                EXPECT_EQ(got, controller.At(address, 16)) << "read " << reads;
            }
            ++reads;
        }
        EXPECT_TRUE(good);
        EXPECT_EQ(fRelay.PendingFaults(), 0u);
    }
}

// A send the relay did not confirm is waited for on the relay's own receive
// (the agent waits for the bytes): the wait costs a few requests, not one a
// millisecond, also when the relay closes its link every few replies.
TEST_F(RelayPort, AWaitedSendAsksTheRelayAFewTimes) {
    const int32_t receiveTimeout = ScaledMs(300);
    struct TCase {
        const char* Name;
        bool Answers; // the controller answers the send 200 ms late; otherwise never
        int CloseEvery; // the relay closes its link after every that many replies; 0: never
    };
    const TCase cases[] = {
        {"answered during the wait", true, 0},
        {"never answered", false, 0},
        {"answered during the wait, the link closed every 12 replies", true, 12},
        {"never answered, the link closed every 12 replies", false, 12},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fRelay.ClearFaults();
        TFlashBehindTheRelay controller;
        ASSERT_GE(controller.Line, 0);
        // The relay's replies are waited for patiently: on a loaded machine
        // one may take longer than the controller's brief wait, and the
        // relay is not what fails here.
        auto op = SessionOn(PortTo(controller.Server->SlavePath(), ScaledMs(kSocketDefaultTimeout)), {}, receiveTimeout);
        ReadInfoPatiently(*op);
        fRelay.InjectFault({.Kind = TRelayFaultKind::rfReplace, .Command = QStringLiteral("send"), .Text = "%%garbage"});
        if (c.CloseEvery > 0) fRelay.InjectFault({.Kind = TRelayFaultKind::rfCloseAfterAnswer, .Count = 1 << 30, .Every = c.CloseEvery});
        if (c.Answers) controller.DelayNextRead(200);
        else controller.Server->Access([](TSimController& s) { s.InjectFault({TSimFaultKind::sfDropReply, 10}); });
        fRelay.ClearRequests();
        const uint32_t address = TFlashBehindTheRelay::kBase + 0x40;
        TBytes got;
        EXPECT_EQ(ExceptionText([&] { got = op->ReadFlashData(10, static_cast<uint16_t>(address), 16, {}, 16)[0].Value; }),
                  QStringLiteral("no exception"));
        EXPECT_EQ(got, controller.At(address, 16));
        // From the send the relay did not confirm to the next one, or to the
        // read's end.
        const QStringList commands = fRelay.Commands();
        const qsizetype first = commands.indexOf(QStringLiteral("send"));
        ASSERT_GE(first, 0);
        qsizetype next = commands.indexOf(QStringLiteral("send"), first + 1);
        if (next < 0) next = commands.size();
        // A few looks that find the line empty, and a renewal of the link
        // where the relay closed it (the host handshake, the port opened
        // again, and the look that found it gone). Looks that find bytes
        // are not counted: a loaded machine passes the reply on in pieces.
        const QStringList wait = commands.mid(first + 1, next - first - 1);
        const auto renewals = wait.count(QStringLiteral("conn"));
        EXPECT_LE(renewals, 3);
        const QStringList marked = fRelay.Commands(true).mid(first + 1, next - first - 1);
        const auto looksWithBytes = marked.count(QStringLiteral("recv_all"));
        EXPECT_LE(wait.size() - looksWithBytes, 8 + 3 * renewals) << marked.join(u' ').toStdString();
        // However the bytes come, a look per byte at most.
        EXPECT_LE(looksWithBytes, 64) << marked.join(u' ').toStdString();
    }
}

// A relay that closes its link every few replies while a connection polls:
// the link is renewed under the connection checks and the reads alike, each
// operation that finds it renewed is done again, and the connection state
// does not change, since the controller never went.
TEST_F(RelayPort, ARenewedLinkIsNoChangeOfTheConnection) {
    TDeadlockWatchdog watchdog("polling over a relay that drops its link", 120 * kSanitizerSlowdown);
    TSimController sim = ExampleController();
    const TBytes block = RandomTable(9);
    sim.DefineBlock(0x20, 0x21, TBytes(block.begin(), block.begin() + 16));
    TSimPtyServer server(std::move(sim));
    server.Start();
    // Replies are waited for as long as a loaded machine may need: a time-out
    // here would be the load's, not the relay's.
    auto op = SessionOn(nullptr, {}, ScaledMs(kPatientReceiveTimeout));
    auto connection = std::make_shared<TBlock>(op);
    std::atomic<int> changes{0};
    const auto subscriber = std::make_shared<int>(0);
    connection->Events()->SubscribeFunc(subscriber, [&](const IEventPtr<IBlock>& aEvent) {
        if (aEvent->Code() == EVENT_CODE_CONNECTION_CHANGED) ++changes;
    });
    ASSERT_TRUE(ConnectThroughRelay(*connection, server));
    // The state is set before its change is told: a request run after it
    // has its callback once the connect's own changes are told.
    std::atomic<bool> settled{false};
    connection->Request(commands::TReadDataRequest::Create(0x20, 0x21, 16, [&](const std::shared_ptr<IResponseCallback>&) { settled = true; }));
    ASSERT_TRUE(PumpUntil([&] { return settled.load(); }, ScaledMs(20000)));
    changes = 0;
    fLog->Clear();
    const int accepted = fRelay.Accepted();
    fRelay.InjectFault({.Kind = TRelayFaultKind::rfCloseAfterAnswer, .Count = 1 << 30, .Every = 40});
    std::atomic<int> done{0};
    QStringList failures;
    std::mutex failuresLock;
    constexpr int kReads = 80;
    auto fail = [&](const QString& aText) {
        std::lock_guard lock(failuresLock);
        failures << aText;
    };
    for (int i = 0; i < kReads; ++i) {
        const QString pushed = ExceptionText([&] {
            connection->Request(commands::TReadDataRequest::Create(0x20, 0x21, 16, [&](const std::shared_ptr<IResponseCallback>& aCallback) {
                if (aCallback->Error() || aCallback->Data() != TBytes(block.begin(), block.begin() + 16)) fail(aCallback->ErrorMessage());
                ++done;
            }));
        });
        if (pushed != QStringLiteral("no exception")) {
            fail(pushed);
            ++done;
        }
    }
    ASSERT_TRUE(PumpUntil([&] { return done == kReads; }, ScaledMs(60000)));
    EXPECT_GT(fRelay.Accepted(), accepted + 5); // the link was renewed, again and again
    EXPECT_EQ(changes, 0) << fLog->Texts(etError).join(u'\n').toStdString();
    EXPECT_TRUE(connection->Connected());
    EXPECT_EQ(failures, QStringList());
    EXPECT_EQ(fLog->Texts(etError).filter(QStringLiteral("Ошибка проверки соединения")), QStringList());
    connection->Disconnect();
}

TEST_F(RelayPort, SessionOverTheRelay) { RunSessionScenario(Ports()); }

TEST_F(RelayPort, SecretBytesStayOutOfTheLog) { RunSecretBytesScenario(Ports(), *fLog); }

TEST_F(RelayPort, FaultsOnTheLineBehindTheRelay) { RunLineFaultsScenario(Ports(), *fLog); }

TEST_F(RelayPort, EncipheredRepliesArrivingByteByByte) { RunEncipheredScenario(Ports()); }

TEST_F(RelayPort, AnAnswerAfterTheFallBackIsTakenOnlyFromTheSameSession) { RunFallBackScenario(Ports()); }

TEST_F(RelayPort, AReadMetByARestartNeverCompletesAnother) { RunRestartUnderReadsScenario(Ports(), false); }

TEST_F(RelayPort, AReadMetByARestartNeverCompletesAnotherEnciphered) { RunRestartUnderReadsScenario(Ports(), true); }
