// The program's main job, as a technician goes it, over the demonstration:
// the program's own window (its registrations, its main window with a work
// and an archive tab) started from a program folder with "-P" whose desktop
// names the simulated controller's port, the controller simulated in this
// process with the very options the demonstration gives it. Offscreen in the
// test command; run under Xvfb with QT_QPA_PLATFORM=xcb (scripts/
// demo-screens.sh) it writes the same screenshots of a real screen.

#include "block/blocktypes.h"
#include "block/packetcrypt.h"
#include "clients/clients.h"
#include "clients/datafiles.h"
#include "clients/restorepoints.h"
#include "controls/formevents.h"
#include "controls/formmsg.h"
#include "controls/infoframe.h"
#include "controls/modal.h"
#include "demo/demodata.h"
#include "foundation/apppaths.h"
#include "foundation/settingscipher.h"
#include "foundation/ui/formutils.h"
#include "indicators/framework/indicatorintf.h"
#include "clients/ui/selectclientform.h"
#include "clients/ui/selectclientframe.h"
#include "controls/hintwindowintf.h"
#include "controls/msghintwindow.h"
#include "indicators/framework/customizationform.h"
#include "indicators/framework/gridpanel.h"
#include "indicators/framework/pagecontrol.h"
#include "indicators/library/editindicator.h"
#include "indicators/library/paramvaluetext.h"
#include "indicators/library/simpleparamindicator.h"
#include "indicators/library/tabswitch.h"
#include "indicators/library/chartseries.h"
#include "indicators/library/multichart.h"
#include "indicators/library/timecharts.h"
#include "orn/firmware/ui/firmwareselectdialog.h"
#include "orn/model/sysvars.h"
#include "orn/model/tabstate.h"
#include "orn/rules/dev/ruleseditform.h"
#include "customprops/ui/propwcontrol.h"
#include "block/blockintf.h"
#include "shell/archivemainframe.h"
#include "shell/mainform.h"
#include "shell/programlibraries.h"
#include "shell/qtrussian.h"
#include "shell/workmainframe.h"
#include "testing/chartpointer.h"
#include "testing/memorylogger.h"
#include "testing/pictures.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/relaystandin.h"
#include "testing/screentexts.h"
#include "testing/simargs.h"
#include "testing/sqlite3shell.h"
#include "testing/testbytes.h"
#include "testing/watchdog.h"
#include "testing/widgetinput.h"
#include "testing/worksessiontesting.h"

#include <algorithm>
#include <clocale>
#include <QAction>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolBar>
#include <QToolButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

constexpr int kRoadWait = 60000;
const QString kDemoSources = QStringLiteral(DUNEL_DEMO_SOURCES);

// The picture of the window as the user sees it: the screen's pixels under
// a real display, the window drawn into a picture offscreen.
void Screenshot(QWidget& aWindow, const QString& aName) {
    // The notifications the rules popped up are read and dismissed first, as
    // the technician would: on a real screen they cover the dashboard.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != &aWindow && window->isVisible() && dynamic_cast<TFormEvents*>(window)) window->hide();
    aWindow.repaint();
    QCoreApplication::processEvents();
    QImage shot;
    if (QGuiApplication::platformName() == QStringLiteral("xcb") && aWindow.screen())
        shot = aWindow.screen()->grabWindow(0).toImage();
    else
        shot = GrabWithPopups(aWindow);
    SavePng(shot, PicturePath(aName));
}

// What the program takes from its start: the program folder of the
// demonstration ("-P"), the settings key and the packet code table of its
// data folder, the program's registrations; questions and dialogs are
// recorded (a message box answered No, a dialog cancelled).
class TDemoProgram {
public:
    explicit TDemoProgram(const QString& aOut, const QString& aRuntime) : fRuntime(aRuntime) {
        InitAppPaths(DemoProgramFile(aOut), {QStringLiteral("-P")});
        TLyxSettingsCipher::SetKeyFile(DataPath() + QStringLiteral("settings.key"));
        fLibraries.emplace(ProgramLibraries());
        const TPacketCodeTableState table = InstallPacketCodeTable(DataPath() + QStringLiteral("packet-codes.txt"));
        EXPECT_TRUE(table.Loaded) << table.Problem.toStdString();
        fPreviousBoxes = SetMessageBoxHandler([this](const TMessageBoxRequest& aRequest) {
            Questions << aRequest.Text;
            return QMessageBox::No;
        });
        fPreviousModal = SetModalHandler([this](QDialog& aDialog) {
            Dialogs << aDialog.windowTitle();
            aDialog.reject();
            return aDialog.result();
        });
    }
    ~TDemoProgram() {
        Close();
        SetModalHandler(fPreviousModal);
        SetMessageBoxHandler(fPreviousBoxes);
        fLibraries.reset();
        ClearAppPaths();
    }

    TFormMain& Start() {
        TFormMainOptions options;
        options.Instance.RuntimeDir = fRuntime;
        options.DelayedInitMs = 0;
        Form = std::make_unique<TFormMain>(options);
        Form->resize(1280, 800);
        Form->show();
        EXPECT_TRUE(PumpUntil([&] { return Form->Initialized(); }, kRoadWait));
        return *Form;
    }
    void Close() {
        if (!Form) return;
        Form->close();
        Form.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    TWorkMainFrame* Work() const { return dynamic_cast<TWorkMainFrame*>(Form->FindMainFrame(QStringLiteral("TWorkMainFrame"))); }
    TArchiveMainFrame* Archive() const {
        return dynamic_cast<TArchiveMainFrame*>(Form->FindMainFrame(QStringLiteral("TArchiveMainFrame")));
    }

    std::unique_ptr<TFormMain> Form;
    QStringList Questions;
    QStringList Dialogs;

private:
    QString fRuntime;
    // Qt's own texts in Russian, as the program's start installs them.
    const TQtRussianTexts fQtTexts;
    std::optional<TRegisteredLibraries> fLibraries;
    TMessageBoxHandler fPreviousBoxes;
    TModalHandler fPreviousModal;
};

// What the demonstration's build makes, in a folder of the test's own, and
// the simulated controller it describes, serving.
struct TDemoStand {
    QTemporaryDir Out;
    QTemporaryDir Runtime;
    TDemoData Made;
    std::unique_ptr<TSimPtyServer> Server;

    TDemoStand() {
        {
            TScopedMemoryLogger log;
            Made = MakeDemoData({.Sources = kDemoSources, .Out = Out.path(), .LinkPath = Out.filePath(QStringLiteral("ttyDEMO"))});
        }
        const TSimArgs args = ParseSimArgs(Made.SimArgs);
        Server = std::make_unique<TSimPtyServer>(MakeSimController(args), args.Options);
        Server->Start();
    }
};

bool Polling(const TWorkMainFrame* aTab) {
    return aTab && aTab->Firmware() && aTab->CurrentClient() && aTab->WorkProcesses()->IsStarted();
}

double Value(TCustomMainFrame& aTab, const QString& aName) {
    const IParameterPtr parameter = aTab.Parameters()->FindByName(aName);
    return parameter ? parameter->Data()->AsFloat() : -1;
}

template <typename T>
T* FindIndicator(TCustomMainFrame& aTab, const QString& aName = {}) {
    for (const IIndicatorPtr& indicator : aTab.IndicatorsList()->ToArray())
        if (auto* control = dynamic_cast<T*>(indicator->GetControl()))
            if (aName.isEmpty() || indicator->IndicatorName() == aName) return control;
    return nullptr;
}

} // namespace

TEST(DemoRoad, TheProgramsJobOverTheSimulatedController) {
    TDeadlockWatchdog watchdog("the demonstration's road", 600);
    TDemoStand stand;
    const QTemporaryDir& out = stand.Out;
    const QTemporaryDir& runtime = stand.Runtime;
    const TDemoData& made = stand.Made;
    TSimPtyServer& server = *stand.Server;
    TScopedMemoryLogger log;

    {
        TDemoProgram program(out.path(), runtime.path());
        TFormMain& form = program.Start();
        ASSERT_TRUE(program.Work() && program.Archive()) << form.MainFramesCount();
        TWorkMainFrame& work = *program.Work();

        // 1–2. The work tab connects to the desktop's port without a dialog,
        // loads the package the controller reports from the collection,
        // makes the client of the controller's identifier and polls.
        ASSERT_TRUE(PumpUntil([&] { return Polling(&work); }, kRoadWait)) << log->Texts().join(u'\n').toStdString();
        EXPECT_EQ(work.Firmware()->Props()->ID(), "DEMO-1");
        EXPECT_EQ(work.CurrentClient()->ClientID(), "XTA210990D0000001");
        EXPECT_TRUE(program.Dialogs.isEmpty()) << program.Dialogs.join(u';').toStdString();

        // 3. Values move on the dashboard.
        const double rpm = Value(work, QStringLiteral("Обороты"));
        ASSERT_TRUE(PumpUntil([&] { return Value(work, QStringLiteral("Обороты")) != rpm; }, kRoadWait));
        EXPECT_GE(Value(work, QStringLiteral("Обороты")), 780);
        EXPECT_LE(Value(work, QStringLiteral("Обороты")), 3400);

        // A value typed into an edit indicator reaches the controller.
        auto* edit = FindIndicator<TEditIndcr>(work, QStringLiteral("sw_temp"));
        ASSERT_TRUE(edit);
        // The settings are read once, after the first pass may have begun.
        ASSERT_TRUE(PumpUntil([&] { return edit->Edit()->text() == QStringLiteral("35"); }, kRoadWait));
        server.Access([](TSimController& s) { s.ClearWrites(); });
        edit->Edit()->setFocus();
        edit->Edit()->selectAll();
        TypeText(edit->Edit(), QStringLiteral("42"));
        EXPECT_EQ(edit->Edit()->text(), "42");
        KeyPress(edit->Edit(), Qt::Key_Return);
        ASSERT_TRUE(PumpUntil(
            [&] {
                return server.Access([](TSimController& s) {
                    for (const TSimWrite& w : s.Writes())
                        if (w.Area == TSimArea::smaFlash && !w.Bytes.empty() && w.Address == 0x1E00 && w.Bytes[0] == 42) return true;
                    return false;
                });
            },
            kRoadWait))
            << log->Texts().join(u'\n').toStdString();
        ASSERT_TRUE(PumpUntil([&] { return Value(work, QStringLiteral("Т перехода на газ")) == 42; }, kRoadWait));

        // Recording on and off: a data file and the automatic restore point
        // stand in the client's visit and read back.
        work.WorkActions().aWorkProcessRecord->trigger();
        ASSERT_TRUE(work.HistoryEnabled());
        ASSERT_TRUE(PumpUntil([&] { return work.DataIndex()->Count() >= 12; }, kRoadWait));
        Screenshot(form, QStringLiteral("demo-live.png"));
        work.WorkActions().aWorkProcessStop->trigger();
        // Its save runs away from the main thread.
        work.Session().WaitRecordingSaved();
        const IVisitPtr visit = work.CurrentClient()->SelectedVisit();
        ASSERT_TRUE(visit);
        const IDataFilePtr file = visit->SelectedDataFile();
        ASSERT_TRUE(file);
        ASSERT_TRUE(QFileInfo::exists(file->FullFileName()));
        TDataFile stored(std::weak_ptr<IDataFiles>(), visit->Folder());
        stored.LoadFromFile(file->FullFileName());
        EXPECT_EQ(stored.FirmwareID(), "DEMO-1");
        EXPECT_TRUE(SavedAtStop(stored.TotalCount(), work.Sensors(), work.Parameters()));
        // The replay shows what was saved: the pass under way at the stop may
        // have put one more record into the live index since.
        const int32_t records = stored.TotalCount();
        EXPECT_TRUE(stored.SysVars().contains(QStringLiteral("ClientID=XTA210990D0000001")));
        ASSERT_TRUE(PumpUntil([&] { return visit->RestorePoints()->Count() >= 1; }, kRoadWait));
        const IRestorePointPtr point = visit->RestorePoints()->GetItems(0);
        EXPECT_TRUE(QFileInfo::exists(point->FullFileName()));
        EXPECT_EQ(point->FirmwareID(), "DEMO-1");

        // 4. The archive tab replays the recording: the label counts, play
        // goes on by itself, the chart's pointer follows.
        TArchiveMainFrame& archive = *program.Archive();
        form.SetActiveMainFrame(&archive);
        archive.SetDataFile(file);
        ASSERT_TRUE(PumpUntil([&] { return archive.Firmware() && !archive.RecordingLoading(); }, kRoadWait)) << log->Texts().join(u'\n').toStdString();
        // The label counts from the first record to the last one's index.
        EXPECT_EQ(archive.DataIndexInfoLabel()->text(), QStringLiteral("0 / %1").arg(records - 1));
        auto* chart = FindIndicator<TMultiChartIndcr>(archive);
        ASSERT_TRUE(chart);
        archive.Play();
        ASSERT_TRUE(PumpUntil([&] { return archive.DataIndex()->GetCurrent() >= 3; }, kRoadWait));
        archive.Stop();
        const int32_t at = archive.DataIndex()->GetCurrent();
        EXPECT_EQ(archive.DataIndexInfoLabel()->text(), QStringLiteral("%1 / %2").arg(at).arg(records - 1));
        ASSERT_TRUE(PumpUntil([&] { return PointerInk(chart, PointerColumn(chart, at)) > 0; }, kRoadWait));
        // The tile shown while the block runs on gas follows the replayed mode.
        EXPECT_EQ(Value(archive, QStringLiteral("Режим работы")), 2);
        auto* gasTile = FindIndicator<TDunelGridPanel>(archive, QStringLiteral("tile_ti_gas"));
        ASSERT_TRUE(gasTile);
        ASSERT_TRUE(gasTile->CondVisibleRule());
        EXPECT_TRUE(PumpUntil([&] { return gasTile->isVisible(); }))
            << "rule outcome " << static_cast<int>(gasTile->CondVisibleRule()->CheckResult());
        Screenshot(form, QStringLiteral("demo-archive.png"));

        // 6. Closing saves the desktop with the work tab's port.
        program.Close();
    }
    EXPECT_TRUE(log->Contains(QStringLiteral("Главное окно закрыто")));
    {
        QFile desktop(out.filePath(QStringLiteral("data/dunel.desktop.xml")));
        ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
        const QString xml = QString::fromUtf8(desktop.readAll());
        EXPECT_TRUE(xml.contains(QStringLiteral("<PortName>") + made.LinkPath + QStringLiteral("</PortName>"))) << xml.toStdString();
    }

    // 5. The client database, as sqlite3 reads it.
    const QString db = out.filePath(QStringLiteral("data/storage/db.sqlite3"));
    EXPECT_EQ(Sqlite3Shell(db, QStringLiteral("PRAGMA integrity_check")), "ok");
    EXPECT_EQ(Sqlite3Shell(db, QStringLiteral("PRAGMA foreign_key_check")), "");
    EXPECT_EQ(Sqlite3Shell(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")),
              "clients\nparamnames\nparams");
    EXPECT_EQ(Sqlite3Shell(db, QStringLiteral("SELECT vin, SerialNumber, filename FROM clients")),
              "XTA210990D0000001|DEMO00001-240315|XTA210990D0000001");

    // A second start reuses what the first left: the same port, the same
    // client, no question.
    {
        TDemoProgram program(out.path(), runtime.path());
        program.Start();
        TWorkMainFrame* work = program.Work();
        ASSERT_TRUE(PumpUntil([&] { return Polling(work); }, kRoadWait)) << log->Texts().join(u'\n').toStdString();
        EXPECT_EQ(work->CurrentClient()->ClientID(), "XTA210990D0000001");
        EXPECT_TRUE(program.Dialogs.isEmpty()) << program.Dialogs.join(u';').toStdString();
    }
    EXPECT_EQ(Sqlite3Shell(db, QStringLiteral("SELECT count(*) FROM clients")), "1");
    server.Stop();
}

// The same program on the same controller with the line unplugged while it
// records and plugged back: the tab reconnects, polling and the recording go
// on, and the data file holds every record; then through the relay (the
// stand-in on 127.0.0.1 serving the controller's port), as the connect
// dialog's remote choice sets it.
TEST(DemoRoad, AnUnpluggedLineAndTheRelay) {
    TDeadlockWatchdog watchdog("the demonstration's road: unplugged, then the relay", 600);
    TDemoStand stand;
    TSimPtyServer& server = *stand.Server;
    TScopedMemoryLogger log;
    TDemoProgram program(stand.Out.path(), stand.Runtime.path());
    program.Start();
    TWorkMainFrame& work = *program.Work();
    ASSERT_TRUE(PumpUntil([&] { return Polling(&work); }, kRoadWait)) << log->Texts().join(u'\n').toStdString();

    work.WorkActions().aWorkProcessRecord->trigger();
    ASSERT_TRUE(PumpUntil([&] { return work.DataIndex()->Count() >= 4; }, kRoadWait));
    server.Stop();
    ASSERT_TRUE(PumpUntil([&] { return !work.Block()->Connected(); }, kRoadWait));
    const int32_t before = work.DataIndex()->Count();
    server.Start();
    ASSERT_TRUE(PumpUntil([&] { return work.Block()->Connected() && work.DataIndex()->Count() >= before + 4; }, kRoadWait))
        << log->Texts().join(u'\n').toStdString();
    EXPECT_TRUE(program.Dialogs.isEmpty()) << program.Dialogs.join(u';').toStdString();
    work.WorkActions().aWorkProcessStop->trigger();
    work.Session().WaitRecordingSaved();
    const int32_t records = work.DataIndex()->Count();
    const IDataFilePtr file = work.CurrentClient()->SelectedVisit()->SelectedDataFile();
    ASSERT_TRUE(file);
    TDataFile stored(std::weak_ptr<IDataFiles>(), work.CurrentClient()->SelectedVisit()->Folder());
    stored.LoadFromFile(file->FullFileName());
    EXPECT_TRUE(SavedAtStop(stored.TotalCount(), work.Sensors(), work.Parameters()));

    // The controller restarts while recording and comes back as another
    // vehicle's: the first vehicle's recording is saved into its own file,
    // the second gets a client, a file and a restore point of its own.
    const IClientPtr first = work.CurrentClient();
    work.WorkActions().aWorkProcessRecord->trigger();
    ASSERT_TRUE(PumpUntil([&] { return work.DataIndex()->Count() >= records + 4; }, kRoadWait));
    // The simulator is restarted with the other vehicle's options.
    server.Stop();
    ASSERT_TRUE(PumpUntil([&] { return !work.Block()->Connected(); }, kRoadWait));
    const TSimArgs vehicle = ParseSimArgs(stand.Made.SimArgs + QStringList{QStringLiteral("--client"), QStringLiteral("XW8ZZZ61ZHG000777"),
                                                                          QStringLiteral("--serial"), QStringLiteral("4E45574341523031")});
    stand.Server.reset();
    stand.Server = std::make_unique<TSimPtyServer>(MakeSimController(vehicle), vehicle.Options);
    stand.Server->Start();
    ASSERT_TRUE(PumpUntil([&] { return Polling(&work) && work.CurrentClient() != first; }, kRoadWait))
        << log->Texts().join(u'\n').toStdString();
    const IClientPtr second = work.CurrentClient();
    EXPECT_EQ(second->ClientID(), "XW8ZZZ61ZHG000777");
    EXPECT_EQ(second->SerialNumber(), TSerialNumber::FromBytes(H("4E 45 57 43 41 52 30 31")).ToString());
    EXPECT_FALSE(work.HistoryEnabled());
    EXPECT_TRUE(program.Dialogs.isEmpty()) << program.Dialogs.join(u';').toStdString();
    work.WorkActions().aWorkProcessRecord->trigger();
    ASSERT_TRUE(PumpUntil([&] { return work.DataIndex()->Count() >= 6; }, kRoadWait));
    work.WorkActions().aWorkProcessStop->trigger();
    work.Session().WaitRecordingSaved();
    const int32_t secondRecords = work.DataIndex()->Count();
    ASSERT_TRUE(PumpUntil([&] { return second->SelectedVisit()->RestorePoints()->Count() >= 1; }, kRoadWait));
    EXPECT_EQ(second->SelectedVisit()->RestorePoints()->GetItems(0)->SerialNumber(), second->SerialNumber());

    // Each file read back in the archive tab: its own vehicle, its time
    // never going back nor wrapping.
    TArchiveMainFrame& archive = *program.Archive();
    program.Form->SetActiveMainFrame(&archive);
    for (const IClientPtr& client : {first, second}) {
        SCOPED_TRACE(client->ClientID().toStdString());
        const IVisitPtr visit = client->SelectedVisit();
        const IDataFilePtr recorded = visit->SelectedDataFile();
        ASSERT_TRUE(recorded);
        TDataFile header(std::weak_ptr<IDataFiles>(), visit->Folder());
        header.LoadFromFile(recorded->FullFileName());
        EXPECT_TRUE(header.SysVars().contains(QStringLiteral("ClientID=") + client->ClientID())) << header.SysVars().join(u';').toStdString();
        if (client == second) {
            EXPECT_TRUE(SavedAtStop(header.TotalCount(), work.Sensors(), work.Parameters()));
            EXPECT_GE(header.TotalCount(), secondRecords - 1);
        } else {
            EXPECT_GT(header.TotalCount(), records);
        }
        archive.SetDataFile(recorded);
        // Read once the archive shows this file's vehicle.
        ASSERT_TRUE(PumpUntil(
            [&] {
                const ISysVarPtr id = archive.SysVars()->FindByName(kSysVarClientID);
                return archive.Firmware() && !archive.RecordingLoading() && id && id->Value() == client->ClientID() &&
                       archive.DataIndex()->Count() > 0;
            },
            kRoadWait));
        EXPECT_EQ(archive.DataIndex()->Count(), header.TotalCount());
        const IParameterPtr time = archive.Parameters()->FindByName(QStringLiteral("Время"));
        ASSERT_TRUE(time);
        double previous = -1;
        for (int32_t i = 0; i < archive.DataIndex()->Count(); ++i) {
            const double at = time->GetHistoryData(i)->AsFloat();
            EXPECT_GE(at, previous) << i;
            EXPECT_LT(at, 86400.0 * 365) << i;
            previous = at;
        }
    }

    // Through the relay: the connection's remote address, its port the
    // controller's, and a new connection.
    TRelayStandIn relay;
    relay.Start();
    work.Block()->Disconnect();
    work.Block()->ConnectionInfo()->SetValue(QStringLiteral("RemoteURL"), relay.Address());
    work.Block()->ConnectionInfo()->SetValue(QStringLiteral("PortName"), stand.Server->SlavePath());
    work.Block()->Connect();
    // "Получать данные" is offered once the controller is there.
    ASSERT_TRUE(PumpUntil([&] { return work.Block()->Connected() && work.WorkActions().aWorkProcessStart->isEnabled() &&
                                       !work.Session().CheckingBlock(); },
                          kRoadWait))
        << log->Texts().join(u'\n').toStdString();
    work.WorkActions().aWorkProcessStart->trigger();
    ASSERT_TRUE(PumpUntil([&] { return Polling(&work) && relay.Requests().size() > 10; }, kRoadWait))
        << log->Texts().join(u'\n').toStdString();
    const double rpm = Value(work, QStringLiteral("Обороты"));
    ASSERT_TRUE(PumpUntil([&] { return Value(work, QStringLiteral("Обороты")) != rpm; }, kRoadWait));
    program.Close();
    relay.Stop();
    stand.Server->Stop();
}

// The demonstration's controller ended and started again on the same port,
// with the same serial number and the demonstration's options but no
// package (its simulator with "--firmware" ""): whatever session the link
// starts for it, the program reads the controller anew, opens the package
// selection, and polls no more with the package it had.
TEST(DemoRoad, AControllerRestartedWithoutAPackageOpensTheSelection) {
    TDeadlockWatchdog watchdog("the demonstration's road: restarted without a package", 600);
    TDemoStand stand;
    TScopedMemoryLogger log;
    TDemoProgram program(stand.Out.path(), stand.Runtime.path());
    program.Start();
    TWorkMainFrame& work = *program.Work();
    ASSERT_TRUE(PumpUntil([&] { return Polling(&work); }, kRoadWait)) << log->Texts().join(u'\n').toStdString();
    ASSERT_TRUE(program.Dialogs.isEmpty()) << program.Dialogs.join(u';').toStdString();

    stand.Server->Stop();
    ASSERT_TRUE(PumpUntil([&] { return !work.Block()->Connected(); }, kRoadWait));
    const qsizetype before = log->Texts().size();
    const TSimArgs bare = ParseSimArgs(stand.Made.SimArgs + QStringList{QStringLiteral("--firmware"), QString()});
    stand.Server.reset();
    stand.Server = std::make_unique<TSimPtyServer>(MakeSimController(bare), bare.Options);
    stand.Server->Start();
    ASSERT_TRUE(PumpUntil([&] { return program.Dialogs.contains(QStringLiteral("Выбор прошивки")); }, kRoadWait))
        << log->Texts().mid(before).join(u'\n').toStdString();
    EXPECT_TRUE(PumpUntil([&] { return !work.WorkProcesses()->IsStarted(); }, kRoadWait));
    const QStringList since = log->Texts().mid(before);
    EXPECT_TRUE(since.contains(QStringLiteral("[block] [op] FirmwareID: "))) << since.join(u'\n').toStdString();
    for (const QString& line : since) EXPECT_FALSE(line.contains(QStringLiteral("Прошивка: DEMO-1"))) << line.toStdString();
    program.Close();
    stand.Server->Stop();
}

namespace {

// The widgets of type T under aParent. Indicator classes have no
// meta-object of their own, so findChildren cannot tell them apart.
template <typename T>
std::vector<T*> ChildrenOf(QWidget* aParent) {
    std::vector<T*> found;
    for (QWidget* widget : aParent->findChildren<QWidget*>())
        if (auto* typed = dynamic_cast<T*>(widget)) found.push_back(typed);
    return found;
}

} // namespace

// What a technician reads on the demonstration's screens, pictured (under
// Xvfb at 1280 x 800 by scripts/demo-screens.sh): the second page, reached
// with the mouse through the tab switch, with nothing cut; a refused value's
// balloon on the screen; the restore-point selection with its columns whole;
// the file dialog of the package selection; the archive's selection with
// its dates.
TEST(DemoRoad, TheScreensATechnicianReads) {
    TDeadlockWatchdog watchdog("the demonstration's screens", 600);
    TDemoStand stand;
    TScopedMemoryLogger log;
    TDemoProgram program(stand.Out.path(), stand.Runtime.path());
    TFormMain& form = program.Start();
    TWorkMainFrame& work = *program.Work();
    ASSERT_TRUE(PumpUntil([&] { return Polling(&work); }, kRoadWait)) << log->Texts().join(u'\n').toStdString();

    // The second page is one click on the tab switch over the pages.
    auto* tabs = FindIndicator<TTabCtrlIndcr>(work, QStringLiteral("page_tabs"));
    auto* pages = FindIndicator<TDunelPageControl>(work, QStringLiteral("pages"));
    ASSERT_TRUE(tabs && pages);
    ASSERT_EQ(tabs->VisibledTabs().size(), 2u);
    const auto tab = [&](size_t aIndex) { return std::dynamic_pointer_cast<TTabCtrlProps>(tabs->VisibledTabs()[aIndex]->Props()); };
    EXPECT_EQ(tab(0)->TabCaption(), "Приборы и графики");
    EXPECT_TRUE(tab(0)->Active());
    MouseClick(tabs, tab(1)->Bounds().center());
    EXPECT_EQ(pages->ActivePageIndex(), 1);
    EXPECT_TRUE(tab(1)->Active());
    // Every value of the page fits its cell, every tile's header its band.
    QWidget* page = pages->ActivePage()->GetControl();
    const auto values = ChildrenOf<TSimpleParamIndicator>(page);
    const auto tiles = ChildrenOf<TDunelGridPanel>(page);
    ASSERT_EQ(values.size(), 8u);
    ASSERT_EQ(tiles.size(), 8u);
    const auto shownText = [](TSimpleParamIndicator* aValue) {
        const auto [kind, text] = aValue->GetValueText();
        return ShowValueText(kind, text, aValue->NumberFormat(), aValue->ParamDataSize()).Text;
    };
    // Drawn at their size, the controller's moto-hours read (the longest value).
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (TSimpleParamIndicator* value : values)
                if (!value->HasDrawBuffer() || value->DrawRect().isEmpty()) return false;
            return Value(work, QStringLiteral("Моточасы на газе")) > 0;
        },
        kRoadWait));
    QCoreApplication::processEvents();
    for (TSimpleParamIndicator* value : values) {
        const QString text = shownText(value);
        EXPECT_LE(QFontMetrics(value->DrawFont()).horizontalAdvance(text), value->DrawRect().width()) << text.toStdString();
    }
    for (TDunelGridPanel* tile : tiles) {
        const QRect header = tile->Rects().Header;
        ASSERT_FALSE(header.isEmpty()) << tile->IndicatorName().toStdString();
        const QImage image = tile->grab().toImage();
        // The header's white letters keep clear of its ends.
        for (const int x : {header.left(), header.left() + 1, header.right() - 1, header.right()})
            for (int y = header.top(); y <= header.bottom(); ++y)
                EXPECT_LT(image.pixelColor(x, y).lightness(), 200) << tile->IndicatorName().toStdString() << " x=" << x;
    }
    Screenshot(form, QStringLiteral("demo-page2.png"));
    MouseClick(tabs, tab(0)->Bounds().center());
    EXPECT_EQ(pages->ActivePageIndex(), 0);

    // The customisation is one step further: a tab's hint (the right button
    // held on it, or F1 over it) offers "Параметры...", which opens the tab
    // switch's customisation form.
    MouseMove(tabs, tab(1)->Bounds().center(), Qt::NoButton);
    MousePress(tabs, tab(1)->Bounds().center(), Qt::RightButton);
    const IHintWindowPtr hint = Find<IHintWindow>(GlobalInterfaceContainer());
    ASSERT_TRUE(hint);
    ASSERT_TRUE(PumpUntil([&] { return hint->IsVisible(); }, kRoadWait));
    EXPECT_EQ(hint->HintText(), "*Форсунки и счётчики\r-\rВпрыск по цилиндрам, моточасы и настройки");
    const IHintActionPtr params = hint->Actions()->FindByName(QStringLiteral("params"));
    ASSERT_TRUE(params);
    EXPECT_EQ(params->Caption(), "Параметры...");
    params->Click();
    QWidget* customise = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (dynamic_cast<TCustomizationForm*>(window) && window->isVisible()) customise = window;
    ASSERT_TRUE(customise);
    // Named as the user knows the tab switch, not by the package's name for it.
    EXPECT_EQ(customise->windowTitle(), "Параметры \"Переключатель вкладок\"");
    // The package lets the user rename the tabs.
    QStringList captions;
    for (QLabel* label : customise->findChildren<QLabel*>()) captions << label->text();
    EXPECT_TRUE(captions.contains(QStringLiteral("Подпись:"))) << captions.join(u'|').toStdString();
    Screenshot(*customise, QStringLiteral("demo-customise.png"));
    // And it lets him choose the rule under which a tab is shown: the
    // setting's button opens the rules editor as the picker, on the
    // package's rules; cancelled, it leaves the setting empty.
    TPropWControl* ruleSetting = nullptr;
    for (auto* setting : customise->findChildren<TPropWControl*>())
        if (setting->isVisible() && setting->Prop()->Name() == u"RuleVisibled") ruleSetting = setting;
    ASSERT_TRUE(ruleSetting);
    auto* ruleButton = qobject_cast<QPushButton*>(ruleSetting->Ctrl());
    ASSERT_TRUE(ruleButton);
    EXPECT_EQ(ruleButton->text(), "Выбрать...");
    QStringList pickers, ruleCaptions;
    const TModalHandler beforePicker = SetModalHandler([&](QDialog& aDialog) {
        pickers << aDialog.windowTitle();
        if (auto* editor = dynamic_cast<TRulesEditForm*>(&aDialog)) {
            aDialog.show();
            QCoreApplication::processEvents();
            EXPECT_TRUE(editor->SelectBar()->isVisible());
            editor->Tree()->expandAll();
            for (QTreeWidgetItemIterator it(editor->Tree()); *it; ++it)
                if (static_cast<TRuleTreeNode*>(*it)->Kind() == nkRule) ruleCaptions << (*it)->text(0);
            Screenshot(aDialog, QStringLiteral("demo-rules.png"));
        }
        aDialog.reject();
        return aDialog.result();
    });
    ruleButton->click();
    SetModalHandler(beforePicker);
    EXPECT_EQ(pickers, QStringList{"Правила обработки"});
    ruleCaptions.sort();
    EXPECT_EQ(ruleCaptions, (QStringList{"Низкое давление газа", "Перегрев двигателя", "Прогрев", "Работа на бензине", "Работа на газе"}));
    EXPECT_TRUE(ruleSetting->Prop()->IsNull());
    customise->close();
    hint->HideHint();

    // A value that is no number: the balloon says so in Russian, on the screen.
    auto* edit = FindIndicator<TEditIndcr>(work, QStringLiteral("sw_rpm"));
    ASSERT_TRUE(edit);
    edit->Edit()->setFocus();
    edit->Edit()->setText(QStringLiteral("abc"));
    KeyPress(edit->Edit(), Qt::Key_Return);
    TMsgHintWindow* balloon = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* shown = dynamic_cast<TMsgHintWindow*>(window); shown && shown->isVisible()) balloon = shown;
    ASSERT_TRUE(balloon);
    EXPECT_EQ(balloon->Message().Description, "Значение 'abc' не является числом!");
    EXPECT_TRUE(balloon->screen()->availableGeometry().contains(balloon->geometry())) << balloon->geometry().x();
    Screenshot(form, QStringLiteral("demo-balloon.png"));
    balloon->Done();

    // A recording leaves a restore point to choose from and a data file.
    work.WorkActions().aWorkProcessRecord->trigger();
    ASSERT_TRUE(PumpUntil([&] { return work.DataIndex()->Count() >= 4; }, kRoadWait));
    work.WorkActions().aWorkProcessStop->trigger();
    const IVisitPtr visit = work.CurrentClient()->SelectedVisit();
    ASSERT_TRUE(PumpUntil([&] { return visit->RestorePoints()->Count() >= 1; }, kRoadWait));

    // The dialogs are shown at their own size, pictured and closed.
    QStringList shown;
    const TModalHandler previous = SetModalHandler([&](QDialog& aDialog) {
        shown << aDialog.windowTitle();
        aDialog.show();
        QCoreApplication::processEvents();
        if (auto* select = dynamic_cast<TSelectClientForm*>(&aDialog)) {
            // Every column of the client list shows its header whole, and its
            // cells unless a value is too long for any column.
            QTreeView* list = select->SelectClientFrame()->findChild<QTreeView*>();
            EXPECT_TRUE(list);
            for (int column = 0; list && column < list->model()->columnCount(); ++column) {
                const int cells = static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column);
                EXPECT_GE(list->header()->sectionSize(column), std::max(list->header()->sectionSizeHint(column), std::min(cells, 300)))
                    << list->model()->headerData(column, Qt::Horizontal).toString().toStdString();
            }
            Screenshot(aDialog, QStringLiteral("demo-restore-points.png"));
        } else if (auto* firmware = dynamic_cast<TFirmwareSelectDialog*>(&aDialog)) {
            firmware->aLoadOrn()->trigger();
        } else if (dynamic_cast<QFileDialog*>(&aDialog)) {
            // Qt's own words of the dialog in Russian, as in the program.
            const auto buttons = aDialog.findChildren<QPushButton*>();
            EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(), [](QPushButton* aButton) { return aButton->text() == "Отмена"; }));
            // Qt lists a folder as it reads it and sorts it a moment later:
            // the picture is of the sorted list.
            auto* list = aDialog.findChild<QTreeView*>(QStringLiteral("treeView"));
            EXPECT_TRUE(list);
            const auto cell = [&](int aRow, int aColumn) { return list->model()->index(aRow, aColumn, list->rootIndex()).data().toString(); };
            const auto rows = [&] { return list ? list->model()->rowCount(list->rootIndex()) : 0; };
            PumpUntil([&] {
                if (rows() == 0) return false;
                for (int row = 1; row < rows(); ++row)
                    if (cell(row - 1, 2) == cell(row, 2) && cell(row - 1, 0).compare(cell(row, 0), Qt::CaseInsensitive) > 0) return false;
                return true;
            }, 5000);
            // Kinds in Russian, not Qt's "Folder" of the C locale.
            for (int row = 0; row < rows(); ++row)
                EXPECT_TRUE(cell(row, 2) == "Папка" || cell(row, 2).startsWith("Файл")) << cell(row, 2).toStdString();
            Screenshot(aDialog, QStringLiteral("demo-file-dialog.png"));
        }
        aDialog.reject();
        return aDialog.result();
    });
    work.WorkActions().aRestoreBlock->trigger();
    work.Actions().aSelectFirmware->trigger();
    SetModalHandler(previous);
    EXPECT_EQ(shown, (QStringList{"Архив", "Выбор прошивки", "Загрузка файла прошивки"}));

    // The archive's choice: the clients with their dates, the visits with
    // the restore points and the recording.
    TArchiveMainFrame& archive = *program.Archive();
    form.SetActiveMainFrame(&archive);
    if (!archive.PanelDialog()->isVisible()) archive.SelectClientAction()->trigger();
    ASSERT_TRUE(archive.PanelDialog()->isVisible());
    Screenshot(form, QStringLiteral("demo-archive-select.png"));
    program.Close();
}

// What a technician tripped over, pictured at 1280 x 800: the connection's
// message with the controller's clock in the program's format and the first
// start's log without a false alarm; the charts' legends in Russian; a value
// box that only shows data saying why it takes no typing; the recording's
// actions on the tool bar with a long record counter; the menu's commands
// that do something or say why not; the variables window as large as its
// line; closing the package saying so. Run again under the Russian locale
// (demo.RussianLocale), the dates read the same.
TEST(DemoRoad, WhatATechnicianTripsOver) {
    TDeadlockWatchdog watchdog("the demonstration: what a technician trips over", 600);
    if (const char* locale = std::getenv("DUNEL_TEST_LOCALE")) {
        // The run really is under that locale, for the C library too.
        const char* set = std::setlocale(LC_TIME, nullptr);
        ASSERT_TRUE(set && QString::fromLatin1(set).startsWith(QString::fromLatin1(locale)))
            << "the locale " << locale << " is not installed (scripts/install-deps.sh makes it)";
        EXPECT_EQ(QLocale::system().language(), QLocale::Russian);
    }
    TDemoStand stand;
    TScopedMemoryLogger log;
    TDemoProgram program(stand.Out.path(), stand.Runtime.path());
    TFormMain& form = program.Start();
    TWorkMainFrame& work = *program.Work();
    ASSERT_TRUE(PumpUntil([&] { return Polling(&work); }, kRoadWait)) << log->Texts().join(u'\n').toStdString();
    const TMsgHistoryList& messages = form.Messages()->History();
    const auto said = [&](const QString& aCaption) -> const TMsgHistoryItem* {
        for (int i = 0; i < messages.Count(); ++i)
            if (messages[i].Caption == aCaption) return &messages[i];
        return nullptr;
    };

    // The first start reads the package it has not listed yet without
    // calling it missing.
    EXPECT_FALSE(log->Contains(QStringLiteral("not found"))) << log->Texts().join(u'\n').toStdString();
    EXPECT_TRUE(log->Contains(QStringLiteral("DEMO-1.m3\" ещё нет в списке прошивок")));
    // The connection's message: one line each, the controller's clock as
    // the program writes dates.
    const TMsgHistoryItem* connected = said(QStringLiteral("Новое подключение"));
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->Description.count(u'\n'), 3) << connected->Description.toStdString();
    EXPECT_TRUE(connected->Description.contains(QRegularExpression(QStringLiteral("tm: \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d "))))
        << connected->Description.toStdString();
    // The charts' legends and every parameter of the package are Russian.
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    for (const IParameterPtr& parameter : work.Parameters()->ToArray())
        EXPECT_FALSE(parameter->Name().contains(latin)) << parameter->Name().toStdString();
    auto* chart = FindIndicator<TMultiChartIndcr>(work);
    ASSERT_TRUE(chart);
    QStringList legends;
    for (int c = 0; c < chart->Chart()->CageList().Count(); ++c)
        for (int s = 0; s < chart->Chart()->CageList().Items(c)->SeriesCount(); ++s)
            legends << chart->Chart()->CageList().Items(c)->Series(s)->Title();
    EXPECT_EQ(legends, (QStringList{"Обороты", "Впрыск газа", "Впрыск бензина", "Лямбда"}));

    // Polling stopped: a value box only shows data, and typing into it says why.
    auto* edit = FindIndicator<TEditIndcr>(work, QStringLiteral("sw_temp"));
    ASSERT_TRUE(edit);
    ASSERT_TRUE(PumpUntil([&] { return edit->Edit()->text() == QStringLiteral("35") && Value(work, QStringLiteral("Обороты")) > 0; }, kRoadWait));
    work.WorkActions().aWorkProcessStop->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !work.WorkProcesses()->IsStarted(); }, kRoadWait));
    ASSERT_TRUE(edit->Edit()->isReadOnly());
    const QString before = edit->Edit()->text();
    edit->Edit()->setFocus();
    TypeText(edit->Edit(), QStringLiteral("5"));
    EXPECT_EQ(edit->Edit()->text(), before);
    const TMsgHistoryItem* readOnly = said(QStringLiteral("Изменение недоступно"));
    EXPECT_TRUE(readOnly && readOnly->Description.contains(QStringLiteral("Получать данные")));
    TMsgHintWindow* balloon = form.Messages()->NearBalloon();
    EXPECT_TRUE(balloon && balloon->isVisible() && balloon->Message().Caption == "Изменение недоступно");
    Screenshot(form, QStringLiteral("demo-read-only.png"));
    // Said once while the box keeps the focus.
    const int count = messages.Count();
    TypeText(edit->Edit(), QStringLiteral("6"));
    EXPECT_EQ(messages.Count(), count);
    if (balloon) balloon->Done();

    // A recording of many records: the counter takes its room, the
    // recording's actions stay on the bar.
    work.DataIndex()->NewCount(123457);
    work.DataIndex()->SetCurrent(123456);
    ASSERT_TRUE(PumpUntil([&] { return work.DataIndexInfoLabel()->text() == QStringLiteral("123456 / 123456"); }, kRoadWait));
    QCoreApplication::processEvents();
    const TWorkMainFrameActions& a = work.WorkActions();
    for (QAction* action : {a.aWorkProcessStart, a.aWorkProcessStop, a.aWorkProcessRecord, a.aWorkProcessRecordNewFile}) {
        QWidget* button = work.ToolBar()->widgetForAction(action);
        ASSERT_TRUE(button) << action->text().toStdString();
        EXPECT_TRUE(button->isVisible()) << action->text().toStdString() << " is behind the tool bar's extension button";
        EXPECT_TRUE(work.ToolBar()->rect().contains(button->geometry())) << action->text().toStdString();
        EXPECT_TRUE(form.rect().contains(QRect(button->mapTo(&form, QPoint(0, 0)), button->size())));
    }
    EXPECT_TRUE(ShownWhole(work.DataIndexInfoLabel()));
    Screenshot(form, QStringLiteral("demo-long-counter.png"));

    // The menu: every command does something or says why not.
    EXPECT_FALSE(form.CommandsMenu()->actions().contains(form.Actions().aOptions));
    form.CommandsMenu()->popup(form.mapToGlobal(QPoint(2, 40)));
    QCoreApplication::processEvents();
    SavePng(form.CommandsMenu()->grab().toImage(), PicturePath(QStringLiteral("demo-menu.png")));
    form.CommandsMenu()->hide();
    const int beforeLoad = messages.Count();
    form.Actions().aLoad->trigger();
    EXPECT_EQ(messages.Count(), beforeLoad + 1);
    EXPECT_EQ(messages[0].Caption, "Загрузить...");
    EXPECT_TRUE(messages[0].Description.contains(QStringLiteral("недоступна")));
    // The package's themes to choose from.
    form.Actions().aMediaLibSelectTheme->trigger();
    EXPECT_TRUE(program.Dialogs.contains(QStringLiteral("Сменить тему")));
    Screenshot(form, QStringLiteral("demo-load-unavailable.png"));
    // Connected, the connection's steps can run again.
    EXPECT_TRUE(work.WorkActions().aBlockReconnect->isEnabled());

    // The package's variables: a window as large as its one line.
    QStringList windows;
    const TModalHandler previous = SetModalHandler([&](QDialog& aDialog) {
        windows << aDialog.windowTitle();
        aDialog.show();
        QCoreApplication::processEvents();
        auto* box = aDialog.findChild<QScrollArea*>();
        EXPECT_TRUE(box);
        QLabel* line = box ? box->widget()->findChild<QLabel*>() : nullptr;
        EXPECT_TRUE(line && line->isVisible());
        if (line) {
            EXPECT_TRUE(ShownWhole(line));
            EXPECT_LE(box->viewport()->height(), line->height() + 4);
        }
        Screenshot(aDialog, QStringLiteral("demo-variables.png"));
        aDialog.reject();
        return aDialog.result();
    });
    work.Actions().aCallOrnVarEditDialog->trigger();
    // The user's dialog reads in Russian too.
    SetModalHandler([&](QDialog& aDialog) {
        windows << aDialog.windowTitle();
        aDialog.show();
        QCoreApplication::processEvents();
        for (QLabel* label : aDialog.findChildren<QLabel*>()) EXPECT_FALSE(label->text().contains(latin)) << label->text().toStdString();
        for (QPushButton* button : aDialog.findChildren<QPushButton*>())
            EXPECT_FALSE(button->text().contains(latin)) << button->text().toStdString();
        Screenshot(aDialog, QStringLiteral("demo-user-config.png"));
        aDialog.reject();
        return aDialog.result();
    });
    form.Actions().aChangeUserConfig->trigger();
    SetModalHandler(previous);
    EXPECT_EQ(windows, (QStringList{"Параметры прошивки", "Пользователь и конфигурация"}));

    // Closing the package says so, and the window's title no longer names it.
    ASSERT_TRUE(form.windowTitle().contains(QStringLiteral("DEMO-1")));
    work.Actions().actFirmwareClear->trigger();
    ASSERT_FALSE(work.Firmware());
    EXPECT_TRUE(work.PanelDialog()->isVisible());
    EXPECT_EQ(work.InfoFrame()->LabelHeader()->text(), "Прошивка закрыта");
    EXPECT_TRUE(ShownWhole(work.InfoFrame()->LabelInfo()));
    EXPECT_TRUE(work.InfoFrame()->LabelInfo()->text().contains(QStringLiteral("\"DEMO-1\"")));
    EXPECT_FALSE(form.windowTitle().contains(QStringLiteral("DEMO-1"))) << form.windowTitle().toStdString();
    EXPECT_FALSE(work.Actions().actFirmwareClear->isEnabled());
    // The balloon of "Загрузить..." still open keeps off the new banner.
    EXPECT_TRUE(form.Messages()->NearBalloon() && form.Messages()->NearBalloon()->isVisible());
    EXPECT_TRUE(KeepsOff(form.Messages()->NearBalloon(), work.InfoFrame()->LabelInfo()));
    Screenshot(form, QStringLiteral("demo-closed.png"));
    program.Close();
}
