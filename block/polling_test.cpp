// The whole road of polled values: a work process reads sensors through the
// controller connection and its thread, the session and the real serial
// code, from the simulated controller on a pseudo-terminal; sensors,
// parameters over them and the recorded history follow.

#include "block/blockmain.h"
#include "block/newblocksensors.h"
#include "block/relaycomport.h"
#include "block/workprocess.h"
#include "formula/numericparameters.h"
#include "testing/modeltab.h"
#include "testing/paramtab.h"
#include "testing/pump.h"
#include "testing/qtprint.h"
#include "testing/relaystandin.h"
#include "testing/sessionscenarios.h"
#include "testing/simline.h"
#include "testing/simpty.h"
#include "testing/testbytes.h"
#include "testing/watchdog.h"

#include <QTemporaryDir>
#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

constexpr int kWaitMs = 20000;

class TPollingTab : public TParamTab {
public:
    explicit TPollingTab(std::shared_ptr<IBlock> aConnection)
        : TParamTab({.Parts = {tpSensors, tpParameters}, .Connection = std::move(aConnection)}) {
        RegisterDunelVersion(3);
    }

    template <typename T>
    std::shared_ptr<T> AddKind(const QString& aName, std::initializer_list<std::pair<const char*, const char*>> aProps) {
        auto sensor = Add<T>(aName);
        for (const auto& [key, value] : aProps) sensor->Props().SetPropValue(QString::fromLatin1(key), QString::fromLatin1(value));
        return sensor;
    }
};

using TSteady = std::chrono::steady_clock;

// The blocks of the controller behind the relay, read with 0x20, 0x21 and
// the commands after them: four bytes each, each its own, so that a reply
// taken for another read shows.
TBytes BlockOf(int aSensor) {
    return {static_cast<uint8_t>(0x34 + aSensor), 0x12, 0x02, static_cast<uint8_t>(0x03 + 0x10 * aSensor)};
}
constexpr int kMaxRoadSensors = 4;

// A controller with its blocks on its pseudo-terminal, and the relay
// stand-in in front of it. With a code table the controller enciphers.
struct TControllerBehindTheRelay {
    explicit TControllerBehindTheRelay(TSimPtyOptions aOptions = {}, const TBytes& aTable = {})
        : Server(Controller(aTable), std::move(aOptions)) {
        Server.Start();
        Relay.Start();
    }
    static TSimController Controller(const TBytes& aTable) {
        TSimController sim = ExampleController(aTable);
        for (int i = 0; i < kMaxRoadSensors; ++i)
            sim.DefineBlock(static_cast<uint8_t>(0x20 + 2 * i), static_cast<uint8_t>(0x21 + 2 * i), BlockOf(i));
        return sim;
    }
    TSimPtyServer Server;
    TRelayStandIn Relay;
};

int64_t MsSince(TSteady::time_point aStart) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TSteady::now() - aStart).count();
}

struct TRoadOptions {
    int32_t ReplyTimeout = kSocketDefaultTimeout; // the relay's replies; 0: without limit
    int32_t ReceiveTimeout = kPatientReceiveTimeout; // the controller's
    TBytes Table = {}; // the session's code table; empty: a plain controller
    int Period = 50;
    int Sensors = 1; // polled on every pass, the first named "main"
};

// A work tab whose work process polls the controller on aPortName, through
// the relay stand-in when one is given (its replies waited for
// aReplyTimeout).
class TPolledTab {
protected:
    TPolledTab(std::shared_ptr<TNewBlockOperate> aSession, const QString& aPortName, TRelayStandIn* aRelay,
               int32_t aReplyTimeout = kSocketDefaultTimeout)
        : fBlock(std::make_shared<TBlock>(std::move(aSession))), fTab(fBlock) {
        fBlock->ConnectionInfo()->SetValue(QStringLiteral("PortName"), aPortName);
        if (aRelay) {
            fBlock->SetMakeTransport([address = aRelay->Address(), aReplyTimeout] {
                auto port = std::make_shared<TP2PComPort>(address);
                port->SetReplyTimeout(aReplyTimeout);
                return port;
            });
        }
        fProcesses = fTab.Services->WorkProcesses();
    }
    ~TPolledTab() {
        Stop();
        fProcesses->Clear();
    }
    // No read completes after it: what a derived tab counts in can go.
    void Stop() {
        fProcesses->StopAll();
        fBlock->Disconnect();
    }
    // The process reads aReads (its <read> elements) every aPeriod ms.
    void LoadProcess(int aPeriod, const QString& aReads) {
        fProcesses->LoadFromXML(
            ParseXmlNode(QStringLiteral("<w><process period=\"%1\"><data>%2</data></process></w>").arg(aPeriod).arg(aReads)));
    }
    // Connected, and the process started.
    bool ConnectAndPoll() {
        fBlock->Connect();
        if (!PumpUntil([&] { return fBlock->Connected(); }, kWaitMs)) return false;
        fProcesses->StartAll();
        return true;
    }

    std::shared_ptr<TBlock> fBlock;
    TPollingTab fTab;
    std::shared_ptr<TWorkProcesses> fProcesses;
};

// A work tab that polls sensors of the controller on aPortName through the
// relay stand-in, and notes when each read completed and whether it brought
// its own block.
class TRelayRoad : private TPolledTab {
public:
    TRelayRoad(TRelayStandIn& aRelay, const QString& aPortName, const TRoadOptions& aOptions = {})
        : TPolledTab(SessionOn(nullptr, aOptions.Table, aOptions.ReceiveTimeout), aPortName, &aRelay, aOptions.ReplyTimeout) {
        QString reads;
        for (int i = 0; i < aOptions.Sensors; ++i) {
            const QString name = i == 0 ? QStringLiteral("main") : QStringLiteral("s%1").arg(i);
            const QByteArray command = QByteArray::number(0x20 + 2 * i, 16);
            const QByteArray next = QByteArray::number(0x21 + 2 * i, 16);
            auto sensor = fTab.AddKind<TNewBlockSensor>(name, {{"sz", "4"}, {"r", command.constData()}, {"rc", next.constData()}});
            if (i == 0) Sensor = sensor;
            sensor->Events()->SubscribeFunc(fSubscriber, [this, sensor = sensor.get(), i](const IEventPtr<ISensor>&) {
                const bool own = sensor->Data() == BlockOf(i);
                std::lock_guard lock(fSync);
                fLastRead = TSteady::now();
                ++fReads;
                if (!own) ++fWrong;
            });
            reads += QStringLiteral("<read sensor=\"%1\" kind=\"sp\"/>").arg(name);
        }
        LoadProcess(aOptions.Period, reads);
    }
    ~TRelayRoad() { Stop(); }
    // Connected and polling.
    bool Start() { return ConnectAndPoll() && ReadSince(TSteady::now()); }
    // A read completed after aSince, within the generous wait.
    bool ReadSince(TSteady::time_point aSince, int aWaitMs = kWaitMs) {
        return PumpUntil([&] {
            std::lock_guard lock(fSync);
            return fReads > 0 && fLastRead > aSince;
        }, aWaitMs);
    }
    TSteady::time_point LastRead() {
        std::lock_guard lock(fSync);
        return fLastRead;
    }
    int Reads() {
        std::lock_guard lock(fSync);
        return fReads;
    }
    // Reads that brought another block than their sensor's.
    int Wrong() {
        std::lock_guard lock(fSync);
        return fWrong;
    }
    TBlock& Block() { return *fBlock; }
    TWorkProcesses& Processes() { return *fProcesses; }
    TMemoryLogBackend& Log() { return *fTab.Log; }
    std::shared_ptr<TNewBlockSensor> Sensor;

private:
    const std::shared_ptr<int> fSubscriber = std::make_shared<int>(0);
    std::mutex fSync;
    TSteady::time_point fLastRead;
    int fReads = 0;
    int fWrong = 0;
};

} // namespace

TEST(Polling, WorkProcessOverAPseudoTerminalUpdatesSensorsParametersAndHistory) {
    TDeadlockWatchdog watchdog("polling over a pseudo-terminal", 120);
    TSimController sim = ExampleController();
    sim.DefineBlock(0x20, 0x21, H("34 12 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"));
    sim.DefineBlock(0x24, 0x25, H("07 00 AA BB CC DD EE"));
    sim.WriteArea(TSimArea::smaEEPROM, 0x10, H("E0 E1 E2 E3 E4 E5 E6 E7"));
    TSimPtyServer server(std::move(sim));
    server.Start();

    auto block = std::make_shared<TBlock>(SessionOn(nullptr));
    block->ConnectionInfo()->SetValue(QStringLiteral("PortName"), server.SlavePath());
    TPollingTab tab(block);
    const auto pushedRoute = RoutePushedData(*block, tab.Sensors);

    auto main = tab.AddKind<TNewBlockSensor>(QStringLiteral("main"), {{"sz", "16"}, {"r", "20"}, {"rc", "21"}});
    auto eeprom = tab.AddKind<TNewBlockEEPROMSensor>(QStringLiteral("ee"),
                                                       {{"sz", "8"}, {"bs", "4"}, {"r", "0A"}, {"w", "0B"}, {"a", "1E10"}});
    auto var = tab.AddKind<TNewBlockVarSizeSensor>(QStringLiteral("var"), {{"sz", "3"}, {"r", "24"}, {"rc", "25"}});
    auto pushed = tab.AddKind<TNewBlockSensor>(QStringLiteral("pushed"), {{"sz", "2"}, {"r", "31"}});
    const auto value = tab.AddOver<TCardinalParameter>(QStringLiteral("v"), main, TDataPart(0, 2));
    tab.HistoryEnabled->SetValue(true);

    block->Connect();
    ASSERT_TRUE(PumpUntil([&] { return block->Connected(); }, kWaitMs));

    const auto processes = tab.Services->WorkProcesses();
    processes->LoadFromXML(ParseXmlNode(QStringLiteral(
        "<w><process period=\"40\"><data>"
        "<read sensor=\"ee\" kind=\"s\"/><read sensor=\"main\" kind=\"sp\"/><read sensor=\"var\" kind=\"p\" step=\"2\"/>"
        "</data></process></w>")));
    TCodesOf<IWorkProcesses> codes(processes->Events());
    processes->StartAll();
    ASSERT_TRUE(PumpUntil([&] { return tab.DataIndex->Count() >= 4 && var->DataSize() == 5; }, kWaitMs));
    EXPECT_EQ(eeprom->Data(), H("E0 E1 E2 E3 E4 E5 E6 E7"));
    EXPECT_EQ(var->Data(), H("AA BB CC DD EE"));
    EXPECT_DOUBLE_EQ(value->Data()->AsFloat(), 0x1234);

    // The controller's value changes; the next passes bring it to the
    // parameter and into the history.
    server.Access([](TSimController& s) { s.Block(0x20)[1] = 0x56; });
    ASSERT_TRUE(PumpUntil([&] { return value->Data()->AsFloat() == 0x5634; }, kWaitMs));
    const int32_t records = tab.DataIndex->Count();
    ASSERT_TRUE(PumpUntil([&] { return tab.DataIndex->Count() >= records + 2; }, kWaitMs));
    int32_t lastIndex = -1;
    TBytes lastData;
    ASSERT_TRUE(main->History()->ReadLast(lastIndex, lastData));
    EXPECT_EQ(TBytes(lastData.begin(), lastData.begin() + 2), H("34 56"));
    EXPECT_GE(main->History()->Count(), 4);
    // The EEPROM is read once, at the start.
    EXPECT_EQ(eeprom->History()->Count(), 1);

    // Data the controller sends by itself while reads are under way reach
    // the sensor of their command, and never take the place of a reply. A
    // packet that comes just as an exchange empties the line before its
    // request is lost there, as on a real line; the controller sends its
    // data again with the next reads, and so does this one.
    std::mutex sync;
    std::vector<TBytes> mainSeen;
    auto subscriber = std::make_shared<int>(0);
    main->Events()->SubscribeFunc(subscriber, [&](const IEventPtr<ISensor>&) {
        const TBytes data = main->Data();
        std::lock_guard g(sync);
        mainSeen.push_back(data);
    });
    auto mainReads = [&] {
        std::lock_guard g(sync);
        return mainSeen.size();
    };
    const TBytes blockBytes = server.Access([](TSimController& s) { return s.Block(0x20); });
    for (uint8_t i = 1; i <= 20; ++i) {
        const TBytes value{i, static_cast<uint8_t>(0xF0 | i)};
        bool arrived = false;
        for (int push = 0; push < 10 && !arrived; ++push) {
            server.Access([&](TSimController& s) { s.PushUnasked(0x31, value); });
            const size_t reads = mainReads();
            ASSERT_TRUE(PumpUntil([&] { return pushed->Data() == value || mainReads() >= reads + 5; }, kWaitMs));
            arrived = pushed->Data() == value;
        }
        ASSERT_TRUE(arrived) << int{i};
    }
    subscriber.reset(); // the subscription goes quiet
    {
        std::lock_guard g(sync);
        EXPECT_FALSE(mainSeen.empty());
        for (const TBytes& data : mainSeen) EXPECT_EQ(data, blockBytes);
    }

    processes->StopAll();
    EXPECT_FALSE(processes->IsStarted());
    EXPECT_EQ(std::count(codes.Codes.begin(), codes.Codes.end(), kEventCodeStartReaded), 1);
    EXPECT_EQ(std::count(codes.Codes.begin(), codes.Codes.end(), EVENT_CODE_MESSAGE), 0);
    block->Disconnect();
    processes->Clear();
}

TEST(Polling, ResumesWhenTheLineIsUnpluggedMidPollAndPluggedBack) {
    TDeadlockWatchdog watchdog("polling across an unplugged line", 180);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TSimController sim = ExampleController();
    sim.DefineBlock(0x20, 0x21, H("34 12 02 03"));
    TSimPtyServer server(std::move(sim), {.LinkPath = dir.filePath(QStringLiteral("ttyUSB-sim"))});
    server.Start();

    auto block = std::make_shared<TBlock>(SessionOn(nullptr));
    block->ConnectionInfo()->SetValue(QStringLiteral("PortName"), server.PortPath());
    TPollingTab tab(block);
    auto main = tab.AddKind<TNewBlockSensor>(QStringLiteral("main"), {{"sz", "4"}, {"r", "20"}, {"rc", "21"}});
    const auto value = tab.AddOver<TCardinalParameter>(QStringLiteral("v"), main, TDataPart(0, 2));
    block->Connect();
    ASSERT_TRUE(PumpUntil([&] { return block->Connected(); }, kWaitMs));
    const auto processes = tab.Services->WorkProcesses();
    processes->LoadFromXML(ParseXmlNode(QStringLiteral(
        "<w><process period=\"20\"><data><read sensor=\"main\" kind=\"sp\"/></data></process></w>")));
    processes->StartAll();
    ASSERT_TRUE(PumpUntil([&] { return value->Data()->AsFloat() == 0x1234; }, kWaitMs));

    // The cable is pulled while the reads go on; the value changes meanwhile.
    server.Stop();
    ASSERT_TRUE(PumpUntil([&] { return block->ConnectionState() == TConnectionState::NotConnected; }, kWaitMs));
    server.Access([](TSimController& s) { s.Block(0x20)[1] = 0x56; });
    EXPECT_EQ(value->Data()->AsFloat(), 0x1234);

    // Plugged back under the same name: the connection finds the
    // controller again and the running process reads on.
    server.Start();
    ASSERT_TRUE(PumpUntil([&] { return block->Connected(); }, kWaitMs));
    ASSERT_TRUE(PumpUntil([&] { return value->Data()->AsFloat() == 0x5634; }, kWaitMs));
    EXPECT_TRUE(processes->IsStarted());

    processes->StopAll();
    block->Disconnect();
    processes->Clear();
}

// The connection is closed while a polled read waits for a relay that does
// not answer (the port button, then "Отмена"): the read is cut short by the
// close, which is no failure. Nothing is logged at error level, and the
// read ends cancelled, not in error.
TEST(Polling, AReadCutShortByAStopIsNoError) {
    TDeadlockWatchdog watchdog("a read cut short by a stop", 120);
    TControllerBehindTheRelay behind;
    TRelayStandIn& relay = behind.Relay;
    TRelayRoad road(relay, behind.Server.SlavePath(), {.ReplyTimeout = 0});
    ASSERT_TRUE(road.Start());

    // The relay writes the next read's request and never answers again.
    relay.InjectFault({.Kind = TRelayFaultKind::rfNoAnswer, .Command = QStringLiteral("send"), .Count = 1 << 30});
    relay.ClearRequests();
    ASSERT_TRUE(PumpUntil([&] { return relay.Commands().contains(QStringLiteral("send")); }, kWaitMs));
    road.Log().Clear();
    road.Block().Disconnect();
    road.Processes().StopAll();
    EXPECT_EQ(road.Log().Texts(etError), QStringList());
    EXPECT_TRUE(road.Sensor->LastErrorMessage().isEmpty()) << road.Sensor->LastErrorMessage().toStdString();
}

// Behind the relay, the controller's serial port goes away (its adapter
// unplugged) while it is polled, and the relay answers every send with its
// port error meanwhile. That error is the port's, said in our words with
// the relay's own: the port is opened anew, as a local one would be, and
// polling goes on within a few seconds of the controller's return.
TEST(Polling, BehindTheRelayAPortThatComesBackIsPolledAgain) {
    TDeadlockWatchdog watchdog("a port behind the relay that comes back", 180);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyUSB-remote"));
    TControllerBehindTheRelay behind({.LinkPath = link});
    TSimPtyServer& server = behind.Server;
    TRelayRoad road(behind.Relay, link);
    ASSERT_TRUE(road.Start());

    server.Stop();
    const QString relayText = QStringLiteral("Can't write data to port \"%1\", error: Input/output error (код: 5)").arg(link);
    ASSERT_TRUE(PumpUntil([&] { return road.Log().Contains(relayText); }, kWaitMs)) << road.Log().Texts().join(u'\n').toStdString();
    // Said as what failed, with the relay's words kept.
    EXPECT_FALSE(road.Log().Texts(etError).filter(QStringLiteral("удалённого компьютера: ") + relayText).isEmpty())
        << road.Log().Texts(etError).join(u'\n').toStdString();
    PumpFor(1000);

    server.Start();
    const auto back = TSteady::now();
    ASSERT_TRUE(road.ReadSince(back, 60000)) << "never polled again";
    const auto polled = std::chrono::duration_cast<std::chrono::milliseconds>(road.LastRead() - back).count();
    EXPECT_LE(polled, ScaledMs(5000));
    std::cout << "the port back: polled again " << polled << " ms after its return\n";
}

// The relay is down (it refuses connections) for ten seconds while the
// controller behind it is polled: the program tries again with pauses that
// grow, says the failure once and how often it came when it ended, and
// finds the relay again at its next look, half a second at most after its
// return.
TEST(Polling, ARelayDownForTenSecondsCostsFewAttemptsAndLines) {
    TDeadlockWatchdog watchdog("a relay down for ten seconds", 180);
    TControllerBehindTheRelay behind;
    TRelayStandIn& relay = behind.Relay;
    const uint16_t relayPort = relay.Port();
    TRelayRoad road(relay, behind.Server.SlavePath());
    ASSERT_TRUE(road.Start());

    road.Log().Clear();
    relay.Stop();
    // Once the failure was said and the reads under way then failed, the
    // outage costs no line and few attempts, however long it lasts.
    PumpFor(2000);
    const int said = static_cast<int>(road.Log().Texts(etError).size());
    EXPECT_LE(said, 10) << road.Log().Texts(etError).join(u'\n').toStdString();
    road.Log().Clear();
    PumpFor(8000);
    const int attempts = road.Log().Count(QStringLiteral("Удалённое подключение"));
    const int lines = static_cast<int>(road.Log().Texts(etError).size() + road.Log().Texts(etWarning).size());
    EXPECT_LE(attempts, 20) << road.Log().Texts().join(u'\n').toStdString();
    EXPECT_EQ(lines, 0) << road.Log().Texts(etError).join(u'\n').toStdString();
    EXPECT_EQ(road.Block().ConnectionState(), TConnectionState::NotConnected);

    const int accepted = relay.Accepted();
    relay.Start(relayPort);
    const auto back = TSteady::now();
    ASSERT_TRUE(PumpUntil([&] { return relay.Accepted() > accepted; }, kWaitMs));
    const int64_t found = MsSince(back);
    // The pauses between attempts are half a second at most; what a loaded
    // machine adds to that in scheduling the port's thread, the stand-in's
    // and this one is allowed for.
    EXPECT_LE(found, ScaledMs(2000));
    std::cout << "relay down 10 s: " << said << " error lines in its first 2 s, then " << attempts << " attempts and "
              << lines << " lines in 8 s; found again " << found << " ms after its return\n";
    ASSERT_TRUE(road.ReadSince(back));
    // The end of the failure is said, with its count.
    EXPECT_FALSE(road.Log().Texts(etInfo).filter(QStringLiteral("неудачных попыток")).isEmpty())
        << road.Log().Texts().join(u'\n').toStdString();
}

// The relay freezes (it takes connections and requests and answers nothing)
// while the controller behind it is polled, at whichever request of a read
// or a look: the connection is said lost within six seconds, whatever
// waits for the relay then.
TEST(Polling, AFrozenRelayIsSaidLostWithinSixSeconds) {
    TDeadlockWatchdog watchdog("a frozen relay", 300);
    for (const char* command : {"send", "recv_all", "in_waiting"}) {
        SCOPED_TRACE(command);
        TControllerBehindTheRelay behind;
        TRelayStandIn& relay = behind.Relay;
        TRelayRoad road(relay, behind.Server.SlavePath());
        ASSERT_TRUE(road.Start());

        relay.InjectFault({.Kind = TRelayFaultKind::rfFreeze, .Command = QString::fromLatin1(command)});
        ASSERT_TRUE(PumpUntil([&] { return relay.Frozen(); }, kWaitMs));
        const auto frozen = TSteady::now();
        ASSERT_TRUE(PumpUntil([&] { return road.Block().ConnectionState() == TConnectionState::NotConnected; }, 60000));
        const int64_t said = MsSince(frozen);
        EXPECT_LE(said, std::max(6000, ScaledMs(2000))) << "said lost " << said << " ms after the freeze";
        std::cout << "frozen at \"" << command << "\": said lost " << said << " ms after the freeze\n";
    }
}

// Through a relay over a slow network replies come late or in pieces, a
// look finds an empty line before its reply, and the controller loses a
// request and then answers under index 0, where the program falls back
// after a time-out. Each costs time, never a read: none fails, none is
// refused as a restart, none brings another read's bytes. The controller
// enciphers and is waited for as the program waits; the relay's delays are
// given in parts of that wait. With every look late the road still reads at
// least half as often as without.
TEST(Polling, ARelayThatAnswersLateCostsTimeNotReads) {
    TDeadlockWatchdog watchdog("late replies through the relay", 300 * kSanitizerSlowdown);
    const int32_t wait = ScaledMs(TNewBlockOperate::kDefaultReceiveTimeout);
    auto part = [=](int aPercent) { return wait * aPercent / 100; };
    constexpr int kAll = 1 << 30;
    const QString look = QStringLiteral("recv_all");
    struct TCase {
        const char* Name;
        std::vector<TRelayFault> Faults;
        int LostRequests; // each answered under index 0 when sent again
    };
    const TCase cases[] = {
        {"no delay", {}, 0},
        {"every look in three pieces over 1.2 waits", {{.Kind = TRelayFaultKind::rfSplit, .Command = look, .Count = kAll, .DelayMs = part(60)}}, 0},
        {"every fifth look 1.6 waits late", {{.Kind = TRelayFaultKind::rfLate, .Command = look, .Count = kAll, .Every = 5, .DelayMs = part(160)}}, 0},
        {"every look 1.4 waits late", {{.Kind = TRelayFaultKind::rfLate, .Command = look, .Count = kAll, .DelayMs = part(140)}}, 0},
        {"an empty line before every fourth reply", {{.Kind = TRelayFaultKind::rfGarbageLine, .Text = "", .Count = kAll, .Every = 4}}, 0},
        {"a lost request answered under index 0", {}, 1},
    };
    const TBytes table = RandomTable(61);
    // A sanitized build reads too slowly for its rate to say anything.
    constexpr bool kRates = kSanitizerSlowdown == 1;
    constexpr int kReads = kRates ? 8 : 2;
    double undelayedPerSecond = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TControllerBehindTheRelay behind({.PaceBaud = 57600, .PaceInbound = true}, table);
        behind.Server.Access([](TSimController& s) { s.SetAcceptsIndexZero(true); });
        TRelayRoad road(behind.Relay, behind.Server.SlavePath(), {.ReceiveTimeout = wait, .Table = table, .Period = 250, .Sensors = 2});
        ASSERT_TRUE(road.Start());
        // A session start whose checksum gives index 0 (the time it sends
        // makes that happen now and then) leaves nothing to fall back from:
        // the controller restarts until a session has another index.
        auto index = [&] { return behind.Server.Access([](TSimController& s) { return s.CodeIndex(); }); };
        for (int i = 0; i < 8 && index() == 0; ++i) {
            behind.Server.Access([](TSimController& s) { s.Restart(27); });
            ASSERT_TRUE(road.ReadSince(TSteady::now()));
        }
        ASSERT_NE(index(), 0);
        road.Log().Clear();
        for (const TRelayFault& fault : c.Faults) behind.Relay.InjectFault(fault);
        const int before = road.Reads();
        const auto start = TSteady::now();
        for (int lost = 0; lost < c.LostRequests; ++lost) {
            behind.Server.Access([](TSimController& s) { s.InjectFault({TSimFaultKind::sfLoseRequest, 0x20}); });
            const int reads = road.Reads();
            EXPECT_TRUE(PumpUntil([&] {
                return behind.Server.Access([](TSimController& s) { return s.PendingFaults(); }) == 0 && road.Reads() >= reads + 2;
            }, kWaitMs));
        }
        // After a taken fall-back both sides stay at index 0, where a stall
        // of the machine over the wait fails a read by the rules: the row
        // ends with the reads that show the lost request mended.
        if (c.LostRequests == 0) {
            EXPECT_TRUE(PumpUntil([&] { return road.Reads() >= before + kReads; }, kWaitMs * kSanitizerSlowdown))
                << road.Reads() - before << " reads";
        }
        const double perSecond = (road.Reads() - before) * 1000.0 / std::max<int64_t>(MsSince(start), 1);
        EXPECT_EQ(road.Log().Texts(etError), QStringList());
        EXPECT_EQ(road.Log().Count(QStringLiteral("перезапустился")), 0);
        EXPECT_EQ(road.Wrong(), 0);
        if (c.Faults.empty() && c.LostRequests == 0) undelayedPerSecond = perSecond;
        if (kRates && c.Faults.size() == 1 && c.Faults[0].Kind == TRelayFaultKind::rfLate && c.Faults[0].Every == 0) {
            EXPECT_GE(perSecond, undelayedPerSecond / 2);
        }
        std::cout << c.Name << ": " << perSecond << " reads/s\n";
    }
}

namespace {

const TBytes kOldBlock = H("11 12 13 14");
const TBytes kOtherBlock = H("91 92 93 94");

// The polled controller (package FW-1), or another one that may answer on
// its line after a quiet: another serial number, package and client, a
// block of its own. With a code table it enciphers.
TSimController QuietController(const TBytes& aTable, bool aOther) {
    TSimController sim = ExampleController(aTable);
    sim.SetFirmwareID(aOther ? QStringLiteral("FW-2") : QStringLiteral("FW-1"));
    if (aOther) {
        sim.SetSerialNumber(H("41 42 00 44 4B 00 2B 00"));
        sim.SetClientID(QStringLiteral("Клиент-9"));
    }
    sim.DefineBlock(0x20, 0x21, aOther ? kOtherBlock : kOldBlock);
    return sim;
}

// A connection that polls "main" on a local port or through the relay, and
// the program's part: a controller the link announces as another (FW-2) is
// taken on at once, as the work session does once its connect workflow has
// settled on it. Counts the values "main" shows.
class TQuietRoad : private TPolledTab {
public:
    TQuietRoad(TSimPtyServer& aServer, TRelayStandIn* aRelay, const TBytes& aTable, int aPeriod)
        : TPolledTab(SessionOn(nullptr, aTable, ScaledMs(300)), aServer.SlavePath(), aRelay) {
        fMain = fTab.AddKind<TNewBlockSensor>(QStringLiteral("main"), {{"sz", "4"}, {"r", "20"}, {"rc", "21"}});
        // On the connection thread, as the value is given out.
        fMain->Events()->SubscribeFunc(fSubscriber, [this](const IEventPtr<ISensor>&) {
            const TBytes data = fMain->Data();
            std::lock_guard lock(fSync);
            if (data == kOtherBlock) ++(fTookOn ? fNewValues : fUnderOldRecord);
            else if (data == kOldBlock && fBack) ++fOldValuesAfter;
        }, {}, TCallType::Sync);
        fBlock->Events()->SubscribeFunc(fSubscriber, [this](const IEventPtr<IBlock>& aEvent) {
            if (aEvent->Code() != EVENT_CODE_CONNECTION_CHANGED && aEvent->Code() != EVENT_CODE_CONTROLLER_KNOWN) return;
            if (!fBlock->Known() || fBlock->Info()->FirmwareID() != QStringLiteral("FW-2")) return;
            std::lock_guard lock(fSync);
            if (fTookOn) return;
            fBlock->TakeOn(fBlock->Generation());
            fTookOn = true;
            fAnnounced = TSteady::now();
        }, {}, TCallType::Sync);
        LoadProcess(aPeriod, QStringLiteral("<read sensor=\"main\" kind=\"sp\"/>"));
    }
    ~TQuietRoad() { Stop(); }
    bool Start() { return ConnectAndPoll() && PumpUntil([&] { return fMain->Data() == kOldBlock; }, kWaitMs); }
    void Back() {
        std::lock_guard lock(fSync);
        fBack = true;
    }
    template <typename F>
    auto Locked(F&& aRead) {
        std::lock_guard lock(fSync);
        return aRead();
    }
    int UnderOldRecord() { return Locked([&] { return fUnderOldRecord; }); }
    int NewValues() { return Locked([&] { return fNewValues; }); }
    int OldValuesAfter() { return Locked([&] { return fOldValuesAfter; }); }
    std::optional<TSteady::time_point> Announced() {
        return Locked([&] { return fTookOn ? std::optional(fAnnounced) : std::nullopt; });
    }
    TBlock& Block() { return *fBlock; }
    TMemoryLogBackend& Log() { return *fTab.Log; }

private:
    std::shared_ptr<TNewBlockSensor> fMain;
    const std::shared_ptr<int> fSubscriber = std::make_shared<int>(0);
    std::mutex fSync;
    bool fBack = false;
    bool fTookOn = false;
    TSteady::time_point fAnnounced;
    int fUnderOldRecord = 0;
    int fNewValues = 0;
    int fOldValuesAfter = 0;
};

struct TQuietLine {
    bool Relay;
    bool Enciphered;
};

std::string QuietLineName(const ::testing::TestParamInfo<TQuietLine>& aInfo) {
    return std::string(aInfo.param.Relay ? "Relay" : "Local") + (aInfo.param.Enciphered ? "Enciphered" : "Plain");
}

const auto kQuietLines = ::testing::Values(TQuietLine{false, false}, TQuietLine{false, true}, TQuietLine{true, false},
                                           TQuietLine{true, true});

class PollingAfterAQuiet : public ::testing::TestWithParam<TQuietLine> {};

} // namespace

// The polled controller goes quiet with its line open for 0.5, 1.5 or 2.9 s
// (an engine start's dip, a loose connector), and then another controller
// (another package and client) answers on that line, or the same one
// again. Not one value of the other is shown or recorded before the
// program has taken it on: it is announced as another as soon as it has
// been read, and its values follow; the same controller is read again and
// polled on. On a local port and through the relay, plain and enciphering;
// the figures of each run are printed.
TEST_P(PollingAfterAQuiet, NoValueOfAnotherControllerUnderTheRecordBefore) {
    const TQuietLine line = GetParam();
    TDeadlockWatchdog watchdog("polling after a quiet", 240 * kSanitizerSlowdown);
    const TBytes table = line.Enciphered ? RandomTable(67) : TBytes{};
    std::optional<TRelayStandIn> relay;
    if (line.Relay) relay.emplace().Start();
    for (const bool other : {true, false})
        for (const int quietMs : {500, 1500, 2900}) {
            SCOPED_TRACE(testing::Message() << (other ? "another controller" : "the same controller") << " after " << quietMs << " ms");
            TSimPtyServer server(QuietController(table, false));
            server.Start();
            TQuietRoad road(server, relay ? &*relay : nullptr, table, 100);
            ASSERT_TRUE(road.Start()) << road.Log().Texts().join(u'\n').toStdString();
            server.Access([](TSimController& s) { s.SetSilent(true); });
            std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
            road.Back();
            server.Access([&](TSimController& s) {
                if (other) s = QuietController(table, true);
                s.SetSilent(false);
            });
            const auto back = TSteady::now();
            if (other) {
                ASSERT_TRUE(PumpUntil([&] { return road.NewValues() > 0; }, kWaitMs)) << road.Log().Texts().join(u'\n').toStdString();
                std::cout << (line.Relay ? "relay, " : "local, ") << (line.Enciphered ? "enciphered" : "plain") << ", another after "
                          << quietMs << " ms: announced " << std::chrono::duration_cast<std::chrono::milliseconds>(*road.Announced() - back).count()
                          << " ms after it answers\n";
            } else {
                ASSERT_TRUE(PumpUntil([&] { return road.OldValuesAfter() > 0 && road.Block().Known(); }, kWaitMs))
                    << road.Log().Texts().join(u'\n').toStdString();
                std::cout << (line.Relay ? "relay, " : "local, ") << (line.Enciphered ? "enciphered" : "plain") << ", the same after "
                          << quietMs << " ms: read again and polled " << MsSince(back) << " ms after it answers\n";
                EXPECT_FALSE(road.Announced().has_value());
            }
            EXPECT_EQ(road.UnderOldRecord(), 0) << "values of another controller under the record before";
        }
    if (relay) relay->Stop();
}

INSTANTIATE_TEST_SUITE_P(Lines, PollingAfterAQuiet,
                         kQuietLines,
                         QuietLineName);

// The polled controller restarts into another package, its start notice
// sent just after the link has looked at the line before a request (through
// the relay the notice comes while the relay holds on after the look). The
// notice is heard with the request's reply, whatever the line: nothing the
// restarted controller answers is shown or recorded under the record of
// before, and its values follow once it has been taken on.
TEST_P(PollingAfterAQuiet, ARestartJustAfterTheLookIsHeard) {
    const TQuietLine line = GetParam();
    TDeadlockWatchdog watchdog("a restart just after the look", 120 * kSanitizerSlowdown);
    const TBytes table = line.Enciphered ? RandomTable(71) : TBytes{};
    std::optional<TRelayStandIn> relay;
    if (line.Relay) relay.emplace().Start();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        TSimPtyServer server(QuietController(table, false));
        server.Start();
        TQuietRoad road(server, relay ? &*relay : nullptr, table, 100);
        ASSERT_TRUE(road.Start()) << road.Log().Texts().join(u'\n').toStdString();
        road.Back();
        if (relay) {
            relay->InjectFault({.Kind = TRelayFaultKind::rfHoldUntilInput, .Command = QStringLiteral("recv_all"), .DelayMs = 2000});
            ASSERT_TRUE(PumpUntil([&] { return relay->Holding(); }, kWaitMs));
        }
        server.Access([&](TSimController& s) {
            s.SetFirmwareID(QStringLiteral("FW-2"));
            s.DefineBlock(0x20, 0x21, kOtherBlock);
            s.Restart(27);
        });
        ASSERT_TRUE(PumpUntil([&] { return road.NewValues() > 0; }, kWaitMs)) << road.Log().Texts().join(u'\n').toStdString();
        EXPECT_EQ(road.UnderOldRecord(), 0) << "values of the restarted controller under the record before\n"
                                            << road.Log().Texts().join(u'\n').toStdString();
    }
    if (relay) relay->Stop();
}

