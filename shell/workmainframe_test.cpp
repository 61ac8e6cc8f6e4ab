// The work tab against the simulated controller on a pseudo-terminal: its
// actions, tool bar, dialogs and desktop node over the work session (whose
// workflow worksession_test.cpp tests without a window).

#include "shell/workmainframe.h"

#include "block/ui/firmwareprogform.h"
#include "block/workprocess.h"
#include "clients/clients.h"
#include "clients/datafiles.h"
#include "clients/restorepoints.h"
#include "clients/ui/identityform.h"
#include "controls/infoframe.h"
#include "controls/linesview.h"
#include "controls/modal.h"
#include "controls/ownerdraw.h"
#include "foundation/xml/xmlnodes.h"
#include "orn/model/ansitext.h"
#include "testing/mainframetesting.h"
#include "testing/pictures.h"
#include "testing/pump.h"
#include "testing/screentexts.h"
#include "testing/sessionscenarios.h"
#include "testing/simline.h"
#include "testing/simpty.h"
#include "testing/testfont.h"
#include "testing/watchdog.h"
#include "testing/worksessiontesting.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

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
                EXPECT_TRUE(PumpUntil([&] { return !aDialog.isVisible(); }, kWorkWait));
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
    // aReceiveTimeout: how long the link waits for a reply (see SessionOn).
    TWorkMainFrame* StartTab(TSimPtyServer& aServer, int32_t aReceiveTimeout = 300) {
        return StartTab(aServer.PortPath(), aReceiveTimeout);
    }
    TWorkMainFrame* StartTab(const QString& aPortPath, int32_t aReceiveTimeout = 300) {
        auto* tab = fHost.NewTab<TWorkMainFrame>(TWorkMainFrameOptions{.BlockOperate = SessionOn(nullptr, {}, aReceiveTimeout)});
        auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("n"));
        node->ChildNodes()->GetItems(QStringLiteral("block"))->ChildNodes()->GetItems(QStringLiteral("PortName"))->SetText(
            aPortPath);
        tab->SetLoadDesktopNode(node);
        return tab;
    }
    // The banner reads whole and no balloon covers its words.
    static void ExpectBannerReadable(TWorkMainFrame& aTab) {
        ASSERT_TRUE(aTab.PanelDialog()->isVisible());
        TInfoFrame* banner = aTab.InfoFrame();
        EXPECT_TRUE(ShownWhole(banner->LabelHeader()));
        EXPECT_TRUE(ShownWhole(banner->LabelInfo()));
        for (QLabel* text : {banner->LabelHeader(), banner->LabelInfo()}) {
            EXPECT_TRUE(KeepsOff(FormMsg()->NearBalloon(), text));
            EXPECT_TRUE(KeepsOff(FormMsg()->LastBalloon(), text));
        }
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
    // The values are read at the start however loaded the machine: the
    // first restore point leaves out a value whose read was lost.
    TWorkMainFrame* tab = StartTab(server, kPatientReceiveTimeout);

    // The controller reports FW1: the package is loaded, the client (new
    // to the archive) made without a question, and polling starts.
    ASSERT_TRUE(PumpUntil([&] { return Polling(*tab) && P0(*tab) == 1; }, kWorkWait)) << Report();
    EXPECT_EQ(tab->Firmware()->Props()->ID(), kWorkFirmwareID);
    EXPECT_EQ(tab->CurrentClient()->ClientID(), QStringLiteral("Клиент-7"));
    EXPECT_TRUE(Dialogs.isEmpty());
    EXPECT_EQ(tab->SysVars()->FindByName(QStringLiteral("ClientID"))->Value(), QStringLiteral("Клиент-7"));
    EXPECT_TRUE(MessageCaptions().contains(QStringLiteral("Новое подключение")));
    EXPECT_EQ(tab->Caption(), QStringLiteral("Блок"));

    // The EEPROM read at the start makes the visit's first restore point.
    const IVisitPtr visit = tab->CurrentClient()->SelectedVisit();
    ASSERT_TRUE(visit);
    ASSERT_TRUE(PumpUntil([&] { return visit->RestorePoints()->Count() >= 1 && QFileInfo::exists(visit->RestorePoints()->GetItems(0)->FullFileName()); }, kWorkWait));

    // Recording: every history starts with one record, then the passes add theirs.
    tab->WorkActions().aWorkProcessRecord->trigger();
    EXPECT_TRUE(tab->HistoryEnabled());
    EXPECT_TRUE(tab->WorkActions().aWorkProcessRecord->isChecked());
    server.Access([](TSimController& s) { s.Block(0x20)[0] = 9; });
    ASSERT_TRUE(PumpUntil([&] { return P0(*tab) == 9 && tab->DataIndex()->Count() >= 3; }, kWorkWait));
    // Data the controller sends by itself reach their sensor (a packet that
    // meets an exchange on the line is lost there, as on a real line: the
    // controller sends again).
    const ISensorPtr pushed = tab->Sensors()->FindByName(QStringLiteral("Push"));
    bool arrived = false;
    for (int attempt = 0; attempt < 20 && !arrived; ++attempt) {
        server.Access([](TSimController& s) { s.PushUnasked(0x31, H("07 08")); });
        const int32_t seen = tab->DataIndex()->Count();
        PumpUntil([&] { return pushed->Data() == H("07 08") || tab->DataIndex()->Count() >= seen + 3; }, kWorkWait);
        arrived = pushed->Data() == H("07 08");
    }
    EXPECT_TRUE(arrived);
    tab->WorkActions().aWorkProcessStop->trigger();
    EXPECT_FALSE(tab->WorkProcesses()->IsStarted());
    EXPECT_TRUE(tab->WorkActions().aWorkProcessStop->isChecked());
    const int32_t records = tab->DataIndex()->Count();

    // The data file reads back with what was recorded, once its save
    // (away from the main thread) has ended.
    tab->Session().WaitRecordingSaved();
    const IDataFilePtr file = visit->SelectedDataFile();
    ASSERT_TRUE(file);
    TDataFile stored(std::weak_ptr<IDataFiles>(), visit->Folder());
    stored.LoadFromFile(file->FullFileName());
    EXPECT_EQ(stored.FirmwareID(), kWorkFirmwareID);
    // A pass the stop cut short leaves an index record without data.
    EXPECT_TRUE(SavedAtStop(stored.TotalCount(), tab->Sensors(), tab->Parameters()));
    EXPECT_GE(stored.TotalCount(), records - 1);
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
    EXPECT_EQ(point.FirmwareID(), kWorkFirmwareID);
    EXPECT_EQ(point.SerialNumber(), tab->Block()->Info()->SerialNumber().ToString());
    EXPECT_FALSE(point.GetParams(QStringLiteral("Обороты")).isEmpty());
    TStream* pointSensors = point.Storage()->GetStream(QStringLiteral("sensors"));
    ASSERT_TRUE(pointSensors);
    pointSensors->SetPosition(0);
    const std::vector<TNamedData> blocks = ReadRestoreSensors(*pointSensors);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].Name, QStringLiteral("EE"));
    const TBytes eeprom = server.Access([](TSimController& s) { return s.ReadArea(TSimArea::smaEEPROM, 0, kWorkEepromSize); });
    EXPECT_EQ(blocks[0].Data, eeprom);

    // The desktop keeps the port; a new identifier that another client of
    // the archive has is refused and the old one comes back.
    auto desktopNode = std::make_shared<TLyxXmlNode>(QStringLiteral("n"));
    tab->DesktopSave(desktopNode);
    EXPECT_EQ(desktopNode->GetValueByPath(QStringLiteral("block/PortName")), server.PortPath());
    EXPECT_EQ(desktopNode->GetValueByPath(QStringLiteral("block/ci")), QStringLiteral("0"));
    ASSERT_TRUE(fClients->Service->NewClient(QStringLiteral("Другой"), QStringLiteral("SN-2"), false));
    tab->SysVars()->NewOrUpdate(QStringLiteral("ClientID"), QStringLiteral("Другой"));
    ASSERT_TRUE(PumpUntil([&] { return tab->SysVars()->FindByName(QStringLiteral("ClientID"))->Value() == QStringLiteral("Клиент-7"); }, kWorkWait));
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

// Closing the tab while recording keeps the recording: the data file holds
// every record taken until the close.
// After the user's "Остановить", polling that starts again by a restore
// (which polls without recording until "Запись"), or by "Запись" once the
// cable pulled is back (which alone starts nothing), records as the session
// says, and the tool bar shows it: the record action's check and caption
// follow the session's state.
TEST_F(WorkTab, TheToolBarShowsTheRecordingStateWhenPollingStartsAgain) {
    TDeadlockWatchdog watchdog("work tab: recording state on the tool bar", 300);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-5")), {.LinkPath = fLink});
    server.Start();
    TWorkMainFrame* tab = StartTab(server);
    ASSERT_TRUE(PumpUntil([&] { return Polling(*tab); }, kWorkWait)) << Report();
    const IVisitPtr visit = tab->CurrentClient()->SelectedVisit();
    ASSERT_TRUE(PumpUntil([&] { return visit->RestorePoints()->Count() >= 1; }, kWorkWait));
    const TWorkMainFrameActions& a = tab->WorkActions();
    const auto shown = [&] {
        TWorkSession& session = tab->Session();
        return a.aWorkProcessRecord->isChecked() == session.Recording() &&
               a.aWorkProcessStart->isChecked() == (session.Polling() && !session.Recording()) &&
               a.aWorkProcessStop->isChecked() == !session.Polling() && a.aWorkProcessRecord->text() == session.RecordCaption();
    };
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "restore" : "reconnect");
        a.aWorkProcessRecord->trigger();
        ASSERT_TRUE(PumpUntil([&] { return tab->DataIndex()->Count() >= 3 && tab->Session().Recording(); }, kWorkWait));
        a.aWorkProcessStop->trigger();
        ASSERT_TRUE(PumpUntil([&] { return !tab->WorkProcesses()->IsStarted(); }, kWorkWait));
        EXPECT_TRUE(a.aWorkProcessStop->isChecked());
        EXPECT_FALSE(a.aWorkProcessRecord->isChecked());
        if (restore) {
            int result = -1;
            tab->Session().RestoreBlock(visit->RestorePoints()->GetItems(0), [&](bool aDone) { result = aDone ? 1 : 0; });
            ASSERT_TRUE(PumpUntil([&] { return result >= 0; }, kWorkWait)) << Report();
            ASSERT_EQ(result, 1) << Report();
            // Polled, not recorded, as the tool bar shows.
            ASSERT_TRUE(PumpUntil([&] { return Polling(*tab) && !tab->Session().CheckingBlock(); }, kWorkWait)) << Report();
            EXPECT_FALSE(tab->Session().Recording());
            EXPECT_TRUE(PumpUntil(shown, kWorkWait));
            EXPECT_TRUE(a.aWorkProcessStart->isChecked());
            a.aWorkProcessRecord->trigger();
        } else {
            server.Stop();
            ASSERT_TRUE(PumpUntil([&] { return !tab->Block()->Connected(); }, kWorkWait));
            server.Start();
            // Back, and still stopped, as the tool bar shows.
            ASSERT_TRUE(PumpUntil([&] { return tab->Session().BlockConnected() && !tab->Session().CheckingBlock(); }, kWorkWait))
                << Report();
            EXPECT_FALSE(tab->WorkProcesses()->IsStarted());
            EXPECT_TRUE(PumpUntil(shown, kWorkWait));
            EXPECT_TRUE(a.aWorkProcessStop->isChecked());
            a.aWorkProcessRecord->trigger();
        }
        ASSERT_TRUE(PumpUntil([&] { return Polling(*tab) && !tab->Session().CheckingBlock(); }, kWorkWait)) << Report();
        EXPECT_TRUE(PumpUntil(shown, kWorkWait)) << a.aWorkProcessRecord->isChecked() << a.aWorkProcessStart->isChecked()
                                                 << a.aWorkProcessStop->isChecked() << tab->Session().Recording()
                                                 << a.aWorkProcessRecord->text().toStdString();
        EXPECT_TRUE(tab->Session().Recording());
        a.aWorkProcessStop->trigger();
    }
}

// A remembered port that is gone: the banner says so whole at 1280 x 800,
// at the fonts the tab's first activation gives it, with a short and with a
// long port name, and the balloon at the connect button keeps off its words.
TEST_F(WorkTab, AGonePortIsSaidWholeInTheBanner) {
    TDeadlockWatchdog watchdog("work tab: a gone port", 300);
    const QString ports[] = {QStringLiteral("/dev/ttyUSB7"),
                             QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(ports[i].toStdString());
        QPointer<TWorkMainFrame> tab = StartTab(ports[i]);
        tab->Activate();
        QCoreApplication::processEvents();
        SavePng(GrabWithPopups(*tab), PicturePath(QStringLiteral("workmainframe_gone_port_%1.png").arg(i + 1)));
        ExpectBannerReadable(*tab);
        const QString text = tab->InfoFrame()->LabelInfo()->text();
        EXPECT_TRUE(text.contains(ports[i]));
        EXPECT_TRUE(text.endsWith(QStringLiteral("\"Подключиться к блоку...\".")));
        delete tab.data();
    }
}

// The cable pulled while a banner is up (as after programming that lost its
// controller): the balloon that says so stands clear of the banner's words.
TEST_F(WorkTab, TheDisconnectBalloonKeepsOffTheBanner) {
    TDeadlockWatchdog watchdog("work tab: a balloon over a banner", 300);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-4")), {.LinkPath = fLink});
    server.Start();
    TWorkMainFrame* tab = StartTab(server);
    ASSERT_TRUE(PumpUntil([&] { return Polling(*tab); }, kWorkWait)) << Report();
    tab->ShowPanelDialogError(QStringLiteral("Связь с блоком потеряна во время программирования, прошивка в блок не "
                                             "записана.\rПроверьте подключение кабеля блока и запишите прошивку снова "
                                             "после подключения к блоку."),
                              QStringLiteral("Ошибка программирования"));
    server.Stop();
    ASSERT_TRUE(PumpUntil([&] { return MessageCaptions().contains(QStringLiteral("Блок отключён")); }, kWorkWait)) << Report();
    QCoreApplication::processEvents();
    ASSERT_TRUE(FormMsg()->NearBalloon() && FormMsg()->NearBalloon()->isVisible());
    SavePng(GrabWithPopups(*tab), PicturePath(QStringLiteral("workmainframe_unplugged_banner.png")));
    ExpectBannerReadable(*tab);
}

// A restore point written back: the connection is said restored once, and
// the message window shows each of its lines on a line of its own.
TEST_F(WorkTab, ARestoreSaysTheConnectionRestoredOnce) {
    TDeadlockWatchdog watchdog("work tab: restore", 300);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-3")), {.LinkPath = fLink});
    server.Start();
    TWorkMainFrame* tab = StartTab(server);
    ASSERT_TRUE(PumpUntil([&] { return Polling(*tab); }, kWorkWait)) << Report();
    const IVisitPtr visit = tab->CurrentClient()->SelectedVisit();
    ASSERT_TRUE(PumpUntil([&] { return visit->RestorePoints()->Count() >= 1; }, kWorkWait));
    const QString restored = QStringLiteral("Восстановлено соединение с блоком");
    // The controller restarts at the end of the writing and takes the
    // point's identifier: the connection is said restored once it is back.
    int result = -1;
    qsizetype saidAtEnd = -1;
    tab->Session().RestoreBlock(visit->RestorePoints()->GetItems(0), [&](bool aDone) {
        result = aDone ? 1 : 0;
        saidAtEnd = MessageCaptions().count(restored);
    });
    ASSERT_TRUE(PumpUntil([&] { return result >= 0; }, kWorkWait)) << Report();
    ASSERT_EQ(result, 1) << Report();
    ASSERT_TRUE(PumpUntil([&] { return Polling(*tab) && !tab->Session().CheckingBlock() && MessageCaptions().count(restored) > saidAtEnd; },
                          kWorkWait))
        << Report();
    EXPECT_EQ(MessageCaptions().count(restored), 1) << Report();

    // The window lists it with its four lines (mode, controller, package,
    // identifier) one under the other.
    TFormMsg& window = *FormMsg();
    window.resize(800, 480);
    window.show();
    QCoreApplication::processEvents();
    const int index = static_cast<int>(MessageCaptions().indexOf(restored));
    const QFontMetrics text(SizedFont(window.font(), window.DescriptionFontSize()));
    EXPECT_GE(window.LineHeight(index, window.List()->viewport()->width()), 4 * text.height());
    SavePng(window.grab().toImage(), PicturePath(QStringLiteral("workmainframe_restored_messages.png")));
    // In the log the lines stay apart too.
    for (const auto& line : fHost.Log->Lines())
        if (line.Text.startsWith(restored)) {
            EXPECT_FALSE(line.Text.contains(u'\r') || line.Text.contains(u'\n')) << line.Text.toStdString();
        }
    window.hide();
}

// The tab's own dialogs open over a line that loses a reply: the link reads
// the controller again, which is the same, and once the technician has
// closed the dialog it does not come back.
TEST_F(WorkTab, ADialogOpenWhileAReplyIsLostIsNotOpenedAgain) {
    TDeadlockWatchdog watchdog("work tab: a reply lost under a dialog", 300);
    for (const bool selection : {true, false}) {
        const QString title = selection ? QStringLiteral("Выбор прошивки") : QStringLiteral("Идентификация");
        SCOPED_TRACE(title.toStdString());
        // Without a package the selection opens; without an identifier the identity form.
        TSimController sim = WorkController(selection ? QStringLiteral("Клиент-12") : QString());
        if (selection) sim.SetFirmwareID(QString());
        TSimPtyServer server(std::move(sim), {.LinkPath = fLink + (selection ? QStringLiteral("s") : QStringLiteral("i"))});
        server.Start();
        Dialogs.clear();
        // Only the reply the test loses is lost, however loaded the machine.
        QPointer<TWorkMainFrame> tab = StartTab(server, kPatientReceiveTimeout);
        Scripts.push_back([&](QDialog& aDialog) {
            EXPECT_EQ(aDialog.windowTitle(), title);
            EXPECT_TRUE(LoseAReply(server, tab->Block())) << Report();
            aDialog.reject();
        });
        ASSERT_TRUE(PumpUntil([&] { return !Dialogs.isEmpty() && !tab->Session().CheckingBlock(); }, kWorkWait)) << Report();
        TSessionSettle settle(tab->Session(), [&] { return static_cast<int>(Dialogs.size() + fHost.Messages().Count()); });
        ASSERT_TRUE(settle()) << Report();
        EXPECT_EQ(Dialogs, QStringList{title}) << Report();
        // The panel says why the work cannot go on; a question cancelled by
        // the technician is his choice, no error.
        EXPECT_TRUE(tab->PanelDialog()->isVisible());
        EXPECT_EQ(tab->InfoFrame()->LabelHeader()->text(),
                  selection ? QStringLiteral("В блоке отсутствует прошивка") : QStringLiteral("Клиент не идентифицирован"));
        if (!selection) {
            EXPECT_TRUE(fHost.Log->Texts(etError).filter(QStringLiteral("дентификац")).isEmpty()) << Report();
            tab->Activate();
            QCoreApplication::processEvents();
            ExpectBannerReadable(*tab);
            SavePng(GrabWithPopups(*tab), PicturePath(QStringLiteral("workmainframe_identity_cancelled.png")));
        }
        delete tab.data();
    }
}

// The firmware selection open about a controller that another takes the
// place of on the port, one with the package, closes by itself: the one
// there now is polled as a new connection, and the selection leaves nothing
// behind (no panel, no programming).
TEST_F(WorkTab, ASelectionAboutAControllerReplacedCloses) {
    TDeadlockWatchdog watchdog("work tab: a selection and a controller replaced", 300);
    TSimController first = WorkController(QStringLiteral("Клиент-16"));
    first.SetFirmwareID(QString());
    TSimPtyServer server(std::move(first), {.LinkPath = fLink});
    server.Start();
    TWorkMainFrame* tab = StartTab(server);
    const QString other = QStringLiteral("Другой-16");
    Scripts.push_back([&](QDialog& aDialog) {
        server.Stop();
        server.Access([&](TSimController& s) {
            s.SetSerialNumber({0x52, 0x50, 0x00, 0x44, 0x4A, 0x00, 0x2F, 0x10});
            s.SetFirmwareID(kWorkFirmwareID);
            s.SetClientID(other);
        });
        server.Start();
        EXPECT_TRUE(PumpUntil([&] { return !aDialog.isVisible(); }, kWorkWait)) << Report();
    });
    ASSERT_TRUE(PumpUntil([&] { return Polling(*tab) && tab->CurrentClient()->ClientID() == other; }, kWorkWait)) << Report();
    EXPECT_EQ(Dialogs, QStringList{QStringLiteral("Выбор прошивки")});
    EXPECT_FALSE(tab->PanelDialog()->isVisible());
    EXPECT_TRUE(MessageCaptions().contains(QStringLiteral("Новое подключение"))) << Report();
}

// The connection ends, lost (the cable pulled) or closed as asked (the port
// button, then "Отмена" in the connect dialog): nothing that needs the
// controller is offered, and the tab shows the values as no longer live the
// same way both times: the port's plug grey, "Блок отключён" at the connect
// button, polling shown stopped and the dashboard in view mode.
TEST_F(WorkTab, WithoutAConnectionNothingThatNeedsOneIsOffered) {
    TDeadlockWatchdog watchdog("work tab: the connection ended", 300);
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "closed as asked" : "the cable pulled");
        TSimPtyServer server(WorkController(QStringLiteral("Клиент-15")), {.LinkPath = fLink + (asked ? QStringLiteral("a") : QStringLiteral("p"))});
        server.Start();
        // The connection ends as the test ends it, not by the machine's load.
        QPointer<TWorkMainFrame> tab = StartTab(server, kPatientReceiveTimeout);
        tab->Activate();
        ASSERT_TRUE(PumpUntil([&] { return Polling(*tab) && P0(*tab) == 1 && !tab->Session().CheckingBlock(); }, kWorkWait))
            << Report();
        const TWorkMainFrameActions& a = tab->WorkActions();
        const QList<QAction*> needConnection = {a.aWorkProcessStart, a.aWorkProcessStop, a.aWorkProcessRecord,
                                                a.aWorkProcessRecordNewFile, a.aRestoreBlock, a.aWorkFirmwareProg,
                                                a.aBlockReconnect};
        for (QAction* action : needConnection) EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
        const int said = fHost.Messages().Count();
        Dialogs.clear();
        if (asked) {
            // The connect dialog is cancelled.
            a.aBlockConnect->trigger();
            EXPECT_EQ(Dialogs, QStringList{QStringLiteral("Подключение к блоку")});
        } else {
            server.Stop();
        }
        // A pulled cable may first leave the line open without a controller.
        ASSERT_TRUE(PumpUntil([&] { return !tab->Session().BlockConnected() &&
                                           tab->Block()->ConnectionState() == TConnectionState::NotConnected &&
                                           !tab->Session().CheckingBlock() && !tab->WorkProcesses()->IsStarted() &&
                                           tab->ConnectButton()->toolTip().endsWith(QStringLiteral("кабель не подключён")); },
                              kWorkWait))
            << Report();
        QCoreApplication::processEvents();
        for (QAction* action : needConnection) EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
        EXPECT_TRUE(a.aBlockConnect->isEnabled());
        EXPECT_TRUE(a.aWorkProcessStop->isChecked());
        EXPECT_EQ(tab->WorkMode()->Current(), wmView);
        // "Запись" offers nothing it could not do.
        a.aWorkProcessRecord->trigger();
        QCoreApplication::processEvents();
        // Said once at the connect button, as a lost connection is; nothing
        // asks for a connection (the window lists the newest first; a read
        // the pulled cable cut short may be said too).
        QStringList since;
        for (int i = fHost.Messages().Count() - said - 1; i >= 0; --i)
            since << fHost.Messages()[i].Caption + QStringLiteral(": ") + fHost.Messages()[i].Description;
        const QStringList disconnected = since.filter(QStringLiteral("Блок отключён"));
        ASSERT_EQ(disconnected.size(), 1) << Report();
        if (asked) {
            EXPECT_EQ(disconnected.front(), QStringLiteral("Блок отключён: Нет подключения"));
        }
        EXPECT_TRUE(since.filter(QStringLiteral("Необходимо установить соединение")).isEmpty()) << Report();
        EXPECT_FALSE(fHost.Log->Contains(QStringLiteral("Необходимо установить соединение с блоком!")));
        const QImage picture = GrabWithPopups(*tab);
        SavePng(picture, PicturePath(asked ? QStringLiteral("workmainframe_closed_as_asked.png")
                                           : QStringLiteral("workmainframe_cable_pulled.png")));
        // The plug is drawn grey, not green.
        const QRect button(tab->ConnectButton()->mapTo(tab, QPoint(0, 0)), tab->ConnectButton()->size());
        int grey = 0;
        int green = 0;
        for (int y = button.top(); y <= button.bottom(); ++y)
            for (int x = button.left(); x <= button.right(); ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                if (pixel == QColor(0x9A, 0x9A, 0x9A)) ++grey;
                if (pixel == QColor(0x2E, 0x9E, 0x44)) ++green;
            }
        EXPECT_GT(grey, 20);
        EXPECT_EQ(green, 0);
        delete tab.data();
        server.Stop();
    }
}

// The tab's close begins while the identity question is open (a controller
// without a client identifier asks it): the question ends as cancelled by
// the close and nothing follows it: no error about an identification the
// technician never refused, no other window, no banner, and the connection
// is closed.
TEST_F(WorkTab, AQuestionTheCloseCancelsLeavesNothingBehind) {
    TDeadlockWatchdog watchdog("work tab: close during the identity question", 300);
    TSimPtyServer server(WorkController(QString()), {.LinkPath = fLink});
    server.Start();
    TWorkMainFrame* tab = StartTab(server);
    bool asked = false;
    Scripts.push_back([&](QDialog& aDialog) {
        asked = true;
        tab->BeginClose();
        aDialog.reject();
    });
    // The workflow's step has ended when the wait ends: the question runs inside it.
    ASSERT_TRUE(PumpUntil([&] { return asked; }, kWorkWait)) << Report();
    EXPECT_EQ(Dialogs, QStringList{QStringLiteral("Идентификация")});
    EXPECT_FALSE(MessageCaptions().contains(QStringLiteral("Клиент не идентифицирован"))) << Report();
    EXPECT_FALSE(tab->PanelDialog()->isVisible()) << tab->InfoFrame()->LabelInfo()->text().toStdString();
    EXPECT_FALSE(tab->Block()->Connected());
    EXPECT_FALSE(tab->WorkProcesses()->IsStarted());
}

// "Новый файл" after "Остановить": the new file's first record takes the
// values shown, and the dashboard, which follows the records, finds each
// of them (no warning of a record it cannot find).
TEST_F(WorkTab, ANewFileAfterAStopStartsWithTheValuesShown) {
    TDeadlockWatchdog watchdog("work tab: a new file after a stop", 300);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-8")), {.LinkPath = fLink});
    server.Start();
    TWorkMainFrame* tab = StartTab(server);
    ASSERT_TRUE(PumpUntil([&] { return Polling(*tab); }, kWorkWait)) << Report();
    const TWorkMainFrameActions& a = tab->WorkActions();
    a.aWorkProcessRecord->trigger();
    ASSERT_TRUE(PumpUntil([&] { return tab->DataIndex()->Count() >= 3; }, kWorkWait));
    a.aWorkProcessStop->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !tab->WorkProcesses()->IsStarted(); }, kWorkWait));
    const IDataFilePtr before = tab->CurrentClient()->SelectedVisit()->SelectedDataFile();
    const QString missing = QStringLiteral("не найдена ни одна запись в истории");
    const qsizetype warned = fHost.Log->Texts().filter(missing).size();
    a.aWorkProcessRecordNewFile->trigger();
    ASSERT_TRUE(PumpUntil([&] { return tab->Session().Recording() && tab->DataIndex()->Count() >= 2; }, kWorkWait)) << Report();
    EXPECT_NE(tab->CurrentClient()->SelectedVisit()->SelectedDataFile(), before);
    EXPECT_EQ(fHost.Log->Texts().filter(missing).size(), warned) << Report();
    EXPECT_TRUE(FirstRecordWhole(*tab->Sensors(), *tab->Parameters()));
}

TEST_F(WorkTab, ClosingWhileRecordingSavesTheRecording) {
    TDeadlockWatchdog watchdog("work tab: close while recording", 300);
    TSimPtyServer server(WorkController(QStringLiteral("Клиент-6")), {.LinkPath = fLink});
    server.Start();
    QPointer<TWorkMainFrame> tab = StartTab(server);
    ASSERT_TRUE(PumpUntil([&] { return Polling(*tab); }, kWorkWait)) << Report();
    tab->WorkActions().aWorkProcessRecord->trigger();
    // A pass's index record comes before its data: with four, three are whole.
    ASSERT_TRUE(PumpUntil([&] { return tab->DataIndex()->Count() >= 4; }, kWorkWait));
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

} // namespace
