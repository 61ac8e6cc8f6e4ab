// The whole road of polled values: a work process reads sensors through the
// controller connection and its thread, the session and the real serial
// code, from the simulated controller on a pseudo-terminal; sensors,
// parameters over them and the recorded history follow.

#include "block/blockmain.h"
#include "block/newblocksensors.h"
#include "block/workprocess.h"
#include "formula/numericparameters.h"
#include "testing/modeltab.h"
#include "testing/paramtab.h"
#include "testing/pump.h"
#include "testing/qtprint.h"
#include "testing/sessionscenarios.h"
#include "testing/simline.h"
#include "testing/simpty.h"
#include "testing/testbytes.h"
#include "testing/watchdog.h"

#include <QTemporaryDir>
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
