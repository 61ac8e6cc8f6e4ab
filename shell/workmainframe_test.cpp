// The work tab against the simulated controller on a pseudo-terminal: the
// real connection, its thread and the work processes run end to end.

#include "shell/workmainframe.h"

#include "block/ui/firmwareprogform.h"
#include "block/workprocess.h"
#include "clients/clients.h"
#include "clients/datafiles.h"
#include "clients/restorepoints.h"
#include "clients/ui/identityform.h"
#include "controls/infoframe.h"
#include "controls/modal.h"
#include "foundation/xml/xmlnodes.h"
#include "orn/model/ansitext.h"
#include "testing/mainframetesting.h"
#include "testing/pictures.h"
#include "testing/pump.h"
#include "testing/sessionscenarios.h"
#include "testing/simline.h"
#include "testing/simpty.h"
#include "testing/testfont.h"
#include "testing/watchdog.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

constexpr int kWait = 60000;
constexpr int kEepromSize = 0x1C20;
const QString kFirmwareID = QStringLiteral("FW1");

// The dashboard package with a work section: "S" (the four numbers, read
// with commands 0x20/0x21 every pass), "EE" (the controller's EEPROM,
// read once at the start, kept for restore points) and "Push" (what the
// controller sends by itself with command 0x31).
IFirmwarePtr WorkPackage() {
    IFirmwarePtr firmware = MakeDashboardFirmware(kFirmwareID, {}, QString::fromLatin1(kTestFontFamily));
    SetFixtureSection(firmware->WorkXML(), QStringLiteral("Sensors"),
                      QStringLiteral(R"(<Sensors>)"
                                     R"(<s cn="TNewBlockSensor" n="S"><p><p n="sz">8</p><p n="r">20</p><p n="rc">21</p></p></s>)"
                                     R"(<s cn="TNewBlockEEPROMSensor" n="EE"><p><p n="sz">%1</p><p n="bs">240</p>)"
                                     R"(<p n="r">0A</p><p n="w">0B</p><p n="a">1E00</p></p><r a="1"/></s>)"
                                     R"(<s cn="TNewBlockSensor" n="Push"><p><p n="sz">2</p><p n="r">31</p></p></s>)"
                                     R"(</Sensors>)")
                          .arg(kEepromSize));
    SetFixtureSection(firmware->WorkXML(), QStringLiteral("Work"),
                      QStringLiteral(R"(<Work><process period="40"><data><read sensor="EE" kind="s"/>)"
                                     R"(<read sensor="S" kind="sp"/></data></process></Work>)"));
    firmware->Props()->ParamCaptions()->SetValue(QStringLiteral("P0"), QStringLiteral("Обороты"));
    return firmware;
}

// The settings part of the EEPROM (the package name lies above it).
TBytes EepromPattern(uint8_t aSeed) {
    TBytes bytes(kEepromSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + aSeed);
    return bytes;
}

// The controller: package FW1, the numbers 1..4, the EEPROM pattern.
TSimController WorkController(const QString& aClientID) {
    TSimController sim = ExampleController();
    sim.SetFirmwareID(kFirmwareID);
    sim.DefineBlock(0x20, 0x21, H("01 00 02 00 03 00 04 00"));
    sim.WriteArea(TSimArea::smaEEPROM, 0, EepromPattern(1));
    // The client identifier lies in the EEPROM at 0x1C00.
    sim.SetClientID(aClientID);
    return sim;
}

class WorkTab : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterDunelVersion(3);
        RegisterBlockUi();
        // Dialogs: the programming window runs shown until it closes by
        // itself; the identity form takes the next script (none: cancelled).
        fPreviousModal = SetModalHandler([this](QDialog& aDialog) {
            aDialog.show();
            if (dynamic_cast<TFirmwareProgForm*>(&aDialog)) {
                EXPECT_TRUE(PumpUntil([&] { return !aDialog.isVisible(); }, kWait));
                return aDialog.result();
            }
            Dialogs << aDialog.windowTitle();
            if (Scripts.empty()) {
                aDialog.reject();
                return aDialog.result();
            }
            auto script = std::move(Scripts.front());
            Scripts.pop_front();
            script(aDialog);
            EXPECT_FALSE(aDialog.isVisible()) << "a script left the dialog open";
            return aDialog.result();
        });
        QDir().mkpath(fStorage.path() + QStringLiteral("/storage"));
        fClients.emplace(TClients::Create(fStorage.path() + QStringLiteral("/storage/")));
        fHost.AddPackage(WorkPackage());
    }
    void TearDown() override {
        SetModalHandler(fPreviousModal);
        UnregisterBlockUi();
        // The main window registers its own identifier when it starts.
        GlobalInterfaceContainer().Unreg(QStringLiteral("DunelVersion"));
    }

    // A work tab that reconnects, as at start-up, to the port of its desktop node.
    TWorkMainFrame* StartTab(TSimPtyServer& aServer) {
        auto* tab = fHost.NewTab<TWorkMainFrame>(TWorkMainFrameOptions{.BlockOperate = SessionOn(nullptr)});
        auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("n"));
        node->ChildNodes()->GetItems(QStringLiteral("block"))->ChildNodes()->GetItems(QStringLiteral("PortName"))->SetText(
            aServer.PortPath());
        tab->SetLoadDesktopNode(node);
        return tab;
    }
    static bool Polling(TWorkMainFrame& aTab) {
        return aTab.Firmware() && aTab.CurrentClient() && aTab.WorkProcesses()->IsStarted();
    }
    // The current number P0 shows.
    static double P0(TWorkMainFrame& aTab) {
        const IParameterPtr p = aTab.Parameters()->FindByName(QStringLiteral("P0"));
        return p ? p->Data()->AsFloat() : -1;
    }
    // For a failure's report: the messages and the log.
    std::string Report() const {
        QStringList lines;
        for (int i = 0; i < fHost.Messages().Count(); ++i)
            lines << fHost.Messages()[i].Caption + QStringLiteral(": ") + fHost.Messages()[i].Description;
        for (const auto& line : fHost.Log->Lines()) lines << line.Text;
        return lines.join(u'\n').toStdString();
    }
    QStringList MessageCaptions() const {
        QStringList captions;
        for (int i = 0; i < fHost.Messages().Count(); ++i) captions << fHost.Messages()[i].Caption;
        return captions;
    }

    QTemporaryDir fStorage;
    // Made once the host's logger is in place; gone after the host's tabs.
    std::optional<TScopedGlobalService<IClients>> fClients;
    QTemporaryDir fLinkDir;
    QString fLink = fLinkDir.filePath(QStringLiteral("ttyUSB-sim"));
    TMainFrameTestHost fHost;
    TModalHandler fPreviousModal;
    std::deque<std::function<void(QDialog&)>> Scripts;
    QStringList Dialogs;
};

TEST_F(WorkTab, ConnectsIdentifiesPollsRecordsAndKeepsARestorePoint) {
    TDeadlockWatchdog watchdog("work tab: connect and record", 300);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-7")), {.LinkPath = fLink});
    server.Start();
    TWorkMainFrame* tab = StartTab(server);

    // The controller reports FW1: the package is loaded, the client (new
    // to the archive) made without a question, and polling starts.
    ASSERT_TRUE(PumpUntil([&] { return Polling(*tab) && P0(*tab) == 1; }, kWait)) << Report();
    EXPECT_EQ(tab->Firmware()->Props()->ID(), kFirmwareID);
    EXPECT_EQ(tab->CurrentClient()->ClientID(), QStringLiteral("Клиент-7"));
    EXPECT_TRUE(Dialogs.isEmpty());
    EXPECT_EQ(tab->SysVars()->FindByName(QStringLiteral("ClientID"))->Value(), QStringLiteral("Клиент-7"));
    EXPECT_TRUE(MessageCaptions().contains(QStringLiteral("Новое подключение")));
    EXPECT_EQ(tab->Caption(), QStringLiteral("Блок"));

    // The EEPROM read at the start makes the visit's first restore point.
    const IVisitPtr visit = tab->CurrentClient()->SelectedVisit();
    ASSERT_TRUE(visit);
    ASSERT_TRUE(PumpUntil([&] { return visit->RestorePoints()->Count() >= 1 && QFileInfo::exists(visit->RestorePoints()->GetItems(0)->FullFileName()); }, kWait));

    // Recording: every history starts with one record, then the passes add theirs.
    tab->WorkActions().aWorkProcessRecord->trigger();
    EXPECT_TRUE(tab->HistoryEnabled());
    EXPECT_TRUE(tab->WorkActions().aWorkProcessRecord->isChecked());
    server.Access([](TSimController& s) { s.Block(0x20)[0] = 9; });
    ASSERT_TRUE(PumpUntil([&] { return P0(*tab) == 9 && tab->DataIndex()->Count() >= 3; }, kWait));
    // Data the controller sends by itself reach their sensor (a packet that
    // meets an exchange on the line is lost there, as on a real line: the
    // controller sends again).
    const ISensorPtr pushed = tab->Sensors()->FindByName(QStringLiteral("Push"));
    bool arrived = false;
    for (int attempt = 0; attempt < 20 && !arrived; ++attempt) {
        server.Access([](TSimController& s) { s.PushUnasked(0x31, H("07 08")); });
        const int32_t seen = tab->DataIndex()->Count();
        PumpUntil([&] { return pushed->Data() == H("07 08") || tab->DataIndex()->Count() >= seen + 3; }, kWait);
        arrived = pushed->Data() == H("07 08");
    }
    EXPECT_TRUE(arrived);
    tab->WorkActions().aWorkProcessStop->trigger();
    EXPECT_FALSE(tab->WorkProcesses()->IsStarted());
    EXPECT_TRUE(tab->WorkActions().aWorkProcessStop->isChecked());
    const int32_t records = tab->DataIndex()->Count();

    // The data file reads back with what was recorded.
    const IDataFilePtr file = visit->SelectedDataFile();
    ASSERT_TRUE(file);
    TDataFile stored(std::weak_ptr<IDataFiles>(), visit->Folder());
    stored.LoadFromFile(file->FullFileName());
    EXPECT_EQ(stored.FirmwareID(), kFirmwareID);
    EXPECT_EQ(stored.TotalCount(), records);
    EXPECT_TRUE(stored.SysVars().contains(QStringLiteral("ClientID=Клиент-7")));
    TStream* sensorsStream = stored.Storage()->GetStream(QStringLiteral("sensors"));
    ASSERT_TRUE(sensorsStream);
    sensorsStream->SetPosition(0);
    const std::vector<TNamedData> sensors = ReadHistoryRecords(*sensorsStream);
    ASSERT_EQ(sensors.size(), 3u);
    EXPECT_EQ(sensors[0].Name, QStringLiteral("S"));
    EXPECT_EQ(sensors[1].Name, QStringLiteral("EE"));
    EXPECT_EQ(sensors[2].Name, QStringLiteral("Push"));
    EXPECT_FALSE(sensors[0].Data.empty());
    TStream* paramsStream = stored.Storage()->GetStream(QStringLiteral("params"));
    ASSERT_TRUE(paramsStream);
    paramsStream->SetPosition(0);
    // The numbers keep no history of their own (their sensor's serves them).
    EXPECT_TRUE(ReadHistoryRecords(*paramsStream).empty());

    // The restore point reads back with the controller's bytes.
    TRestorePoint point(std::weak_ptr<IRestorePoints>(), visit->Folder());
    point.SetsFileName(visit->RestorePoints()->GetItems(0)->FullFileName());
    EXPECT_EQ(point.FirmwareID(), kFirmwareID);
    EXPECT_EQ(point.SerialNumber(), tab->Block()->Info()->SerialNumber().ToString());
    EXPECT_FALSE(point.GetParams(QStringLiteral("Обороты")).isEmpty());
    TStream* pointSensors = point.Storage()->GetStream(QStringLiteral("sensors"));
    ASSERT_TRUE(pointSensors);
    pointSensors->SetPosition(0);
    const std::vector<TNamedData> blocks = ReadRestoreSensors(*pointSensors);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].Name, QStringLiteral("EE"));
    const TBytes eeprom = server.Access([](TSimController& s) { return s.ReadArea(TSimArea::smaEEPROM, 0, kEepromSize); });
    EXPECT_EQ(blocks[0].Data, eeprom);

    // The desktop keeps the port; a new identifier that another client of
    // the archive has is refused and the old one comes back.
    auto desktopNode = std::make_shared<TLyxXmlNode>(QStringLiteral("n"));
    tab->DesktopSave(desktopNode);
    EXPECT_EQ(desktopNode->GetValueByPath(QStringLiteral("block/PortName")), server.PortPath());
    EXPECT_EQ(desktopNode->GetValueByPath(QStringLiteral("block/ci")), QStringLiteral("0"));
    ASSERT_TRUE(fClients->Service->NewClient(QStringLiteral("Другой"), QStringLiteral("SN-2"), false));
    tab->SysVars()->NewOrUpdate(QStringLiteral("ClientID"), QStringLiteral("Другой"));
    ASSERT_TRUE(PumpUntil([&] { return tab->SysVars()->FindByName(QStringLiteral("ClientID"))->Value() == QStringLiteral("Клиент-7"); }, kWait));
    EXPECT_EQ(tab->CurrentClient()->ClientID(), QStringLiteral("Клиент-7"));
    EXPECT_TRUE(Report().find("Блок с идентификатором \"Другой\" уже существует") != std::string::npos);

    // What a person sees: the tab at 1280 x 800 with its connect button.
    const QImage picture = tab->grab().toImage();
    SavePng(picture, PicturePath(QStringLiteral("workmainframe_polling.png")));
    EXPECT_EQ(picture.size(), QSize(1280, 800));
    EXPECT_TRUE(tab->ConnectButton()->isVisible());
    // The device's name on the button, its whole path in the hint.
    EXPECT_EQ(tab->ConnectButton()->text(), QFileInfo(server.PortPath()).fileName());
    EXPECT_TRUE(tab->ConnectButton()->toolTip().startsWith(server.PortPath()));
    // The plug is drawn green: the controller is connected.
    const QRect button(tab->ConnectButton()->mapTo(tab, QPoint(0, 0)), tab->ConnectButton()->size());
    int green = 0;
    for (int y = button.top(); y <= button.bottom(); ++y)
        for (int x = button.left(); x <= button.right(); ++x)
            if (picture.pixelColor(x, y) == QColor(0x2E, 0x9E, 0x44)) ++green;
    EXPECT_GT(green, 20);
}

TEST_F(WorkTab, RestoreWritesTheStoredRangesWithTheFixedPlaceLast) {
    TDeadlockWatchdog watchdog("work tab: restore", 300);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-8")), {.LinkPath = fLink});
    server.Start();
    TWorkMainFrame* tab = StartTab(server);
    ASSERT_TRUE(PumpUntil([&] { return Polling(*tab); }, kWait));
    const IVisitPtr visit = tab->CurrentClient()->SelectedVisit();
    ASSERT_TRUE(PumpUntil([&] { return visit->RestorePoints()->Count() >= 1; }, kWait));
    const IRestorePointPtr point = visit->RestorePoints()->GetItems(0);

    // The controller's settings change; the point brings the stored ones back.
    server.Access([](TSimController& s) {
        const QString id = s.ClientID();
        s.WriteArea(TSimArea::smaEEPROM, 0, EepromPattern(77));
        s.SetClientID(id);
        s.ClearWrites();
    });
    int result = -1;
    tab->RestoreBlock(point, [&](bool aDone) { result = aDone ? 1 : 0; });
    ASSERT_TRUE(PumpUntil([&] { return result >= 0; }, kWait));
    ASSERT_EQ(result, 1) << MessageCaptions().join(", ").toStdString();

    const std::vector<TSimWrite> writes = server.Access([](TSimController& s) { return s.Writes(); });
    std::vector<TSimWrite> eepromWrites;
    for (const TSimWrite& w : writes)
        if (w.Area == TSimArea::smaEEPROM) eepromWrites.push_back(w);
    ASSERT_FALSE(eepromWrites.empty());
    // Which settings bytes were written; the package's name follows them.
    std::vector<bool> written(kEepromSize, false);
    size_t fixedPlace = eepromWrites.size();
    for (size_t i = 0; i < eepromWrites.size(); ++i) {
        const TSimWrite& w = eepromWrites[i];
        if (w.Address >= kEepromSize) continue;
        EXPECT_EQ(fixedPlace, eepromWrites.size()) << "a settings write after the one at 0x1C00";
        if (w.Address == 0x1C00) fixedPlace = i;
        for (size_t b = 0; b < w.Bytes.size(); ++b) written[w.Address + b] = true;
    }
    ASSERT_LT(fixedPlace, eepromWrites.size());
    EXPECT_EQ(eepromWrites[fixedPlace].Bytes.size(), 18u);
    struct TRange {
        uint32_t Start, Size;
        bool Written;
    };
    for (const TRange& r : {TRange{0, 3, false}, TRange{3, 0x7D, true}, TRange{0x80, 2, false}, TRange{0x82, 0x1E, true},
                            TRange{0xA0, 2, false}, TRange{0x1C0, 16, false}, TRange{0x1F0, 11, false},
                            TRange{0x1B00, 0x100, true}, TRange{0x1C00, 18, true}, TRange{0x1C12, 14, true}})
        for (uint32_t a = r.Start; a < r.Start + r.Size; ++a) EXPECT_EQ(written[a], r.Written) << std::hex << a;
    // The stored bytes are back, the bytes never written are not.
    const TBytes now = server.Access([](TSimController& s) { return s.ReadArea(TSimArea::smaEEPROM, 0, kEepromSize); });
    for (const uint32_t a : {0x10u, 0x1000u, 0x1C1Fu}) EXPECT_EQ(now[a], EepromPattern(1)[a]) << std::hex << a;
    for (const uint32_t a : {0x1u, 0x81u, 0x1C5u}) EXPECT_EQ(now[a], EepromPattern(77)[a]) << std::hex << a;
    EXPECT_EQ(server.Access([](TSimController& s) { return s.ClientID(); }), QStringLiteral("Клиент-8"));
    EXPECT_TRUE(tab->SaveForRestoreEnabled());
    // The point's client is the tab's, and polling goes on.
    EXPECT_EQ(tab->CurrentClient(), point->OwnerClient());
    EXPECT_TRUE(PumpUntil([&] { return Polling(*tab); }, kWait));
}

TEST_F(WorkTab, DisconnectDuringTheIdentityDialogIsHandledWhenItCloses) {
    TDeadlockWatchdog watchdog("work tab: disconnect during identification", 300);
    TSimPtyServer server(WorkController(QString()), {.LinkPath = fLink});
    server.Start();
    TWorkMainFrame* tab = nullptr;
    // The controller has no identifier: the form asks. While it is open
    // the cable is pulled; the user then cancels.
    Scripts.push_back([&](QDialog& aDialog) {
        server.Stop();
        EXPECT_TRUE(PumpUntil([&] { return tab->Block()->ConnectionState() == TConnectionState::NotConnected; }, kWait));
        EXPECT_TRUE(tab->CheckingBlock());
        aDialog.reject();
    });
    tab = StartTab(server);
    ASSERT_TRUE(PumpUntil([&] { return !Dialogs.isEmpty() && !tab->CheckingBlock(); }, kWait));
    EXPECT_TRUE(MessageCaptions().contains(QStringLiteral("Ошибка идентификации клиента")));
    // The missed disconnect is handled after the dialog.
    ASSERT_TRUE(PumpUntil([&] { return MessageCaptions().contains(QStringLiteral("Блок отключён")); }, kWait));
    EXPECT_FALSE(tab->BlockConnected());
    EXPECT_FALSE(tab->CurrentClient());

    // Plugged back: the next connection asks again.
    server.Start();
    ASSERT_TRUE(PumpUntil([&] { return Dialogs.size() == 2 && !tab->CheckingBlock(); }, kWait));
    EXPECT_EQ(Dialogs.at(0), QStringLiteral("Идентификация"));
}

TEST_F(WorkTab, PollingResumesWhenTheLineIsUnpluggedMidPollAndPluggedBack) {
    TDeadlockWatchdog watchdog("work tab: unplugged mid-poll", 300);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-9")), {.LinkPath = fLink});
    server.Start();
    TWorkMainFrame* tab = StartTab(server);
    ASSERT_TRUE(PumpUntil([&] { return Polling(*tab) && P0(*tab) == 1; }, kWait));
    const IClientPtr client = tab->CurrentClient();

    server.Stop();
    ASSERT_TRUE(PumpUntil([&] { return !tab->WorkProcesses()->IsStarted() && !tab->BlockConnected(); }, kWait));
    server.Access([](TSimController& s) { s.Block(0x20)[0] = 5; });

    server.Start();
    ASSERT_TRUE(PumpUntil([&] { return Polling(*tab) && P0(*tab) == 5; }, kWait));
    EXPECT_EQ(tab->CurrentClient(), client);
    EXPECT_TRUE(MessageCaptions().contains(QStringLiteral("Восстановлено соединение с блоком")));
    EXPECT_TRUE(Dialogs.isEmpty());
}

// A point that cannot be restored is refused before anything is written,
// with the reason in the tab; automatic points are allowed again.
TEST_F(WorkTab, RestorePointThatCannotBeRestoredShowsWhyWithoutWriting) {
    TWorkMainFrame* tab = fHost.NewTab<TWorkMainFrame>(TWorkMainFrameOptions{.BlockOperate = SessionOn(nullptr)});
    const IClientPtr client = fClients->Service->NewClient(QStringLiteral("Клиент-1"), QStringLiteral("SN-1"), true);
    ASSERT_TRUE(client);
    struct TCase {
        QString FirmwareID;
        TBytes Sensors;   // the "sensors" stream
        QString Expected; // the start of the error
    };
    const TBytes cut = [] {
        TMemoryStream stream;
        WriteRestoreSensors(stream, {{QStringLiteral("EE"), TBytes(kEepromSize, 0x11)}});
        return TBytes(stream.Memory(), stream.Memory() + stream.Size() - 100);
    }();
    for (const TCase& c : {TCase{QStringLiteral("НЕТ"), {}, QStringLiteral("Прошивка, необходимая для восстановления, отсутствует \"НЕТ\"")},
                           TCase{kFirmwareID, cut, QStringLiteral("Файл повреждён")},
                           TCase{kFirmwareID, [] {
                                     TMemoryStream stream;
                                     WriteRestoreSensors(stream, {{QStringLiteral("EE"), TBytes(kEepromSize, 0xFF)}});
                                     return TBytes(stream.Memory(), stream.Memory() + stream.Size());
                                 }(),
                                 QStringLiteral("Восстановление данных из этой точки восстановления невозможно!")}}) {
        const IRestorePointPtr point = client->SelectOrCreateLastVisit()->CreateRestorePointFile();
        point->SetFirmwareID(c.FirmwareID);
        point->Storage()->SetStream(QStringLiteral("sensors"), new TMemoryStream(c.Sensors), true);
        int result = -1;
        tab->RestoreBlock(point, [&](bool aDone) { result = aDone ? 1 : 0; });
        ASSERT_TRUE(PumpUntil([&] { return result >= 0; }, kWait));
        EXPECT_EQ(result, 0) << c.Expected.toStdString();
        EXPECT_TRUE(tab->InfoFrame()->LabelInfo()->text().startsWith(c.Expected))
            << tab->InfoFrame()->LabelInfo()->text().toStdString();
        EXPECT_TRUE(tab->SaveForRestoreEnabled());
        EXPECT_FALSE(Find<IWriteFirmwareRequestProvider>(tab->InterfaceContainer())->IsExistWriteFirmwareRequest());
    }
}

// A recording that cannot be written (the visit's folder has become a
// file) is reported; polling goes on and the next file is recorded.
TEST_F(WorkTab, RecordingThatCannotBeWrittenIsReportedAndPollingGoesOn) {
    TDeadlockWatchdog watchdog("work tab: recording not written", 300);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-5")), {.LinkPath = fLink});
    server.Start();
    TWorkMainFrame* tab = StartTab(server);
    ASSERT_TRUE(PumpUntil([&] { return Polling(*tab); }, kWait));
    tab->WorkActions().aWorkProcessRecord->trigger();
    ASSERT_TRUE(PumpUntil([&] { return tab->DataIndex()->Count() >= 3; }, kWait));
    const IVisitPtr visit = tab->CurrentClient()->SelectedVisit();
    const QString folder = visit->Folder();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(QDir::cleanPath(folder));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    tab->WorkActions().aWorkProcessRecordNewFile->trigger();
    EXPECT_TRUE(MessageCaptions().contains(QStringLiteral("Ошибка сохранения измерения"))) << Report();
    EXPECT_TRUE(tab->WorkProcesses()->IsStarted());
    EXPECT_TRUE(tab->HistoryEnabled());
    const int32_t records = tab->DataIndex()->Count();
    ASSERT_TRUE(PumpUntil([&] { return tab->DataIndex()->Count() >= records + 2; }, kWait));
}

// Closing the tab while recording keeps the recording: the data file holds
// every record taken until the close.
TEST_F(WorkTab, ClosingWhileRecordingSavesTheRecording) {
    TDeadlockWatchdog watchdog("work tab: close while recording", 300);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-6")), {.LinkPath = fLink});
    server.Start();
    QPointer<TWorkMainFrame> tab = StartTab(server);
    ASSERT_TRUE(PumpUntil([&] { return Polling(*tab); }, kWait)) << Report();
    tab->WorkActions().aWorkProcessRecord->trigger();
    ASSERT_TRUE(PumpUntil([&] { return tab->DataIndex()->Count() >= 3; }, kWait));
    const IVisitPtr visit = tab->CurrentClient()->SelectedVisit();
    const IDataFilePtr file = visit->SelectedDataFile();
    ASSERT_TRUE(file);
    const QString path = file->FullFileName();

    // As at the end of the program: the tab closes and is freed.
    tab->Close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(tab.isNull());
    ASSERT_TRUE(QFileInfo::exists(path));
    TDataFile stored(std::weak_ptr<IDataFiles>(), visit->Folder());
    stored.LoadFromFile(path);
    EXPECT_GE(stored.TotalCount(), 3);
    TStream* sensors = stored.Storage()->GetStream(QStringLiteral("sensors"));
    ASSERT_TRUE(sensors);
    sensors->SetPosition(0);
    EXPECT_EQ(ReadHistoryRecords(*sensors).size(), 3u);
}

// A controller whose settings bytes 3 to 129 are all 0xFF has sent nothing
// yet: no automatic restore point is written.
TEST_F(WorkTab, BlankSettingsMakeNoRestorePoint) {
    TDeadlockWatchdog watchdog("work tab: blank settings", 300);
    TSimController sim = WorkController(QStringLiteral("Клиент-4"));
    sim.WriteArea(TSimArea::smaEEPROM, 3, TBytes(127, 0xFF));
    TSimPtyServer server(std::move(sim), {.LinkPath = fLink});
    server.Start();
    TWorkMainFrame* tab = StartTab(server);
    ASSERT_TRUE(PumpUntil([&] { return fHost.Log->Contains(QStringLiteral("Датчик \"EE\" - данные ещё не получены!")); }, kWait))
        << Report();
    const IVisitPtr visit = tab->CurrentClient()->SelectedVisit();
    EXPECT_EQ(visit->RestorePoints()->Count(), 0);
    EXPECT_TRUE(QDir(visit->Folder()).entryList({QStringLiteral("*.rep")}, QDir::Files).isEmpty());
}

// A controller reported bad stops the workflow at the health check: a boot
// error is only shown; a missing package opens the selection, and without
// a choice the user is asked whether to end the program.
TEST_F(WorkTab, HealthCheckOfABadController) {
    TDeadlockWatchdog watchdog("work tab: health check", 300);
    struct TCase {
        bool BootError;
        QString Banner;
        bool Selection;
    };
    for (const TCase& c : {TCase{true, QStringLiteral("Блок неисправен!"), false},
                           TCase{false, QStringLiteral("В блоке отсутствует прошивка, требуется выбрать прошивку для записи!"), true}}) {
        TSimController sim = WorkController(QStringLiteral("Клиент-3"));
        sim.SetFirmwareID(QString());
        if (c.BootError) sim.SetBootError(true);
        else sim.SetProgError(true);
        TSimPtyServer server(std::move(sim), {.LinkPath = fLink});
        server.Start();
        Dialogs.clear();
        fHost.Questions.clear();
        fHost.Answers = {QMessageBox::No};
        TWorkMainFrame* tab = StartTab(server);
        ASSERT_TRUE(PumpUntil([&] { return tab->InfoFrame()->LabelInfo()->text() == c.Banner && !tab->CheckingBlock(); }, kWait))
            << Report();
        EXPECT_EQ(Dialogs.contains(QStringLiteral("Выбор прошивки")), c.Selection);
        EXPECT_EQ(fHost.Questions.contains(QStringLiteral("Для продолжения работы необходимо записать в блок прошивку, хотите "
                                                          "завершить работу с программой?")),
                  c.Selection);
        EXPECT_FALSE(tab->CurrentClient());
        EXPECT_FALSE(tab->WorkProcesses()->IsStarted());
        delete tab;
    }
}

} // namespace
