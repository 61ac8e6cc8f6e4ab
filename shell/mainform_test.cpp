#include "shell/mainform.h"

#include "clients/clients.h"
#include "clients/clientsintf.h"
#include "clients/recordingfolds.h"
#include "clients/recordingjournal.h"
#include "controls/formmsg.h"
#include "controls/modal.h"
#include "controls/msghistory.h"
#include "controls/tabcontrol.h"
#include "foundation/apppaths.h"
#include "foundation/exceptions.h"
#include "foundation/ui/formutils.h"
#include "foundation/xml/xmldocument.h"
#include "generics/collections/dictionaries.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/react.h"
#include "indicators/framework/frameworkregistration.h"
#include "indicators/framework/indicatorcontrol.h"
#include "indicators/library/libraryregistration.h"
#include "orn/model/historystream.h"
#include "orn/model/tabstate.h"
#include "orn/tab/libraries.h"
#include "shell/accesspassword.h"
#include "shell/config.h"
#include "shell/custommainframe.h"
#include "shell/desktop.h"
#include "shell/mainframeclasses.h"
#include "shell/manualdialog.h"
#include "shell/mdhtmlviewer.h"
#include "shell/storagemigration.h"
#include "shell/workmainframe.h"
#include "testing/firmwarefixture.h"
#include "testing/memorylogger.h"
#include "testing/modeltab.h"
#include "testing/pictures.h"
#include "testing/heldfolds.h"
#include "testing/leftnotes.h"
#include "testing/readonlytree.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/screentexts.h"
#include "testing/testfont.h"

#include <QAction>
#include <QApplication>
#include <algorithm>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QToolBar>
#include <QToolButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

using namespace dunel;

namespace {

// A tab of a stored class name over the base, as the work and archive tabs
// are: it records the package its desktop node names instead of loading
// it, and writes a mark of its node back, so a round trip shows which node
// each tab got.
class TStandInFrame final : public TCustomMainFrame {
public:
    TStandInFrame(QWidget* aOwner, QString aClassName) : TCustomMainFrame(aOwner), fClassName(std::move(aClassName)) {}
    QString FrameClassName() const override { return fClassName; }
    QString Loaded;
    // Its desktop node cannot be written.
    bool FailDesktopSave = false;
    // When its work was stopped: whether the desktop file existed then.
    std::optional<bool> StoppedBeforeDesktopWrite;

protected:
    void LoadFirmwareFromDesktop() override { Loaded = DesktopFirmwareID(); }
    void StopWork() override { StoppedBeforeDesktopWrite = !QFile::exists(DesktopFileName()); }
    void DoDesktopSave(const ILyxXmlNodePtr& aNode) override {
        if (FailDesktopSave) throw Exception(DictErrKeyNotFound());
        TCustomMainFrame::DoDesktopSave(aNode);
        aNode->SetAttrs(QStringLiteral("mark"), DesktopFirmwareID());
    }

private:
    QString fClassName;
};

// An indicator that records the keys the main window routes to it and
// consumes one key of its own.
class TKeyRecordingIndicator : public TIndicatorCustomControl {
public:
    DUNEL_INDICATOR_CLASS(TKeyRecordingIndicator, "tkr")
    explicit TKeyRecordingIndicator(QWidget* aOwner) : TIndicatorCustomControl(aOwner) {}
    void ShortCutExecute() override { ++Executed; }
    void CallKeyDown(QObject*, int& aKey, Qt::KeyboardModifiers) override {
        Keys << aKey;
        if (aKey == Consumes) aKey = 0;
    }
    int Executed = 0;
    QList<int> Keys;
    int Consumes = -1;
};

QString MarkOf(TCustomMainFrame* aFrame) { return static_cast<TStandInFrame*>(aFrame)->FrameCaption(); }

// The program's surroundings for a main window: a program folder with the
// data folder beside it, a runtime folder of its own for the single-instance
// guard, the libraries' registrations, stand-in tab kinds, answered message
// boxes and a memory log.
class TMainFormHost {
public:
    TMainFormHost() {
        InitAppPaths(fFolder.filePath(QStringLiteral("dunel")), {QStringLiteral("-P")});
        QDir().mkpath(FirmwarePath());
        // The window registers its own version identifier; a suite that ran
        // before in this process may have left one behind.
        GlobalInterfaceContainer().Unreg(QStringLiteral("DunelVersion"));
        for (const QString& name : {kWorkMainFrameClass, kArchiveMainFrameClass, kCustomMainFrameClass})
            MainFrameClasses().Register(name, [name](QWidget* aOwner) -> TCustomMainFrame* {
                return new TStandInFrame(aOwner, name);
            });
        fPreviousBoxes = SetMessageBoxHandler([this](const TMessageBoxRequest& aRequest) {
            Questions << aRequest.Text;
            return QMessageBox::Yes;
        });
    }
    ~TMainFormHost() {
        fForm.reset();
        MainFrameClasses().Unregister(kWorkMainFrameClass);
        MainFrameClasses().Unregister(kArchiveMainFrameClass);
        MainFrameClasses().Unregister(kCustomMainFrameClass);
        SetMessageBoxHandler(fPreviousBoxes);
        ClearAppPaths();
    }

    TFormMainOptions Options() const {
        TFormMainOptions options;
        options.Instance = {.ProgramPath = fFolder.filePath(QStringLiteral("dunel")), .RuntimeDir = fRuntime.path(),
                            .Arguments = QStringList()};
        options.DelayedInitMs = 0;
        options.OpenClients = false;
        return options;
    }
    // The window made, shown and initialised.
    TFormMain& Start(TFormMainOptions aOptions) {
        fForm = std::make_unique<TFormMain>(std::move(aOptions));
        fForm->show();
        EXPECT_TRUE(PumpUntil([&] { return fForm->Initialized(); }));
        return *fForm;
    }
    TFormMain& Start() { return Start(Options()); }
    std::unique_ptr<TFormMain>& Form() { return fForm; }
    QString Folder() const { return fFolder.path(); }
    QString RuntimeDir() const { return fRuntime.path(); }

    // Writes a desktop file with the program's saver.
    static void WriteDesktop(const std::function<void(IDesktop&)>& aFill) {
        auto desktop = std::make_shared<TDunelDesktop>();
        aFill(*desktop);
        TDesktopFileSaver(DesktopFileName(), 1).Save(desktop);
    }
    static std::shared_ptr<TDunelDesktop> ReadDesktop() {
        auto desktop = std::make_shared<TDunelDesktop>();
        desktop->Load(std::make_shared<TDesktopFileLoader>(DesktopFileName()));
        return desktop;
    }
    static void WriteConfig(const QString& aXml) {
        QFile file(ConfigFileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(aXml.toUtf8());
    }

    QStringList Questions;
    // Installed first and removed last, so the teardown still logs.
    TScopedMemoryLogger Log;

private:
    QTemporaryDir fFolder;
    QTemporaryDir fRuntime;
    TRegisteredLibraries fLibraries{[] {
        TLibraryChain chain = NonVisualLibraries();
        chain.push_back(IndicatorFrameworkLibrary());
        chain.push_back(IndicatorLibraryLibrary());
        return chain;
    }()};
    TMessageBoxHandler fPreviousBoxes;
    std::unique_ptr<TFormMain> fForm;
};

ILyxXmlNodePtr FrameNode(const ILyxXmlNodePtr& aParent, const QString& aName, const QString& aFirmwareID) {
    const ILyxXmlNodePtr node = aParent->AddElement(aName);
    node->AddElement(QStringLiteral("firmware"))->SetAttrs(QStringLiteral("id"), aFirmwareID);
    return node;
}

// The nodes of the two default tabs, naming their packages.
void DefaultFrameNodes(IDesktop& aDesktop, const QString& aWorkID, const QString& aArchiveID) {
    const ILyxXmlNodePtr defaults = aDesktop.GetXMLNode(QStringLiteral("DefaultFrames"));
    FrameNode(defaults, kWorkMainFrameClass, aWorkID);
    FrameNode(defaults, kArchiveMainFrameClass, aArchiveID);
}

QStringList TabCaptions(TFormMain& aForm) {
    QStringList captions;
    for (int i = 0; i < aForm.TabCtrl()->Tabs()->Count(); ++i) captions << aForm.TabCtrl()->Tabs()->Items(i)->Caption();
    return captions;
}

} // namespace

// The tabs come back from the desktop: the two default ones from
// "DefaultFrames", then at most one further tab per kind from
// "AdditionalFrames" (the first node of its kind), kinds in the order
// plain, work, archive; the work tab is active and loads its package on
// activation. Closing writes the same structure back.
TEST(MainForm, RestoresTabsFromTheDesktopAndSavesThemBack) {
    TMainFormHost host;
    TMainFormHost::WriteDesktop([](IDesktop& aDesktop) {
        DefaultFrameNodes(aDesktop, QStringLiteral("W-DEF"), QStringLiteral("A-DEF"));
        const ILyxXmlNodePtr more = aDesktop.GetXMLNode(QStringLiteral("AdditionalFrames"));
        FrameNode(more, QStringLiteral("frame"), QStringLiteral("W-1"))->SetAttrs(QStringLiteral("ClassName"), kWorkMainFrameClass);
        FrameNode(more, QStringLiteral("frame"), QStringLiteral("W-2"))->SetAttrs(QStringLiteral("ClassName"), kWorkMainFrameClass);
        FrameNode(more, QStringLiteral("frame"), QStringLiteral("E-1"))
            ->a(QStringLiteral("ClassName"), kCustomMainFrameClass)
            ->a(QStringLiteral("Active"), "1");
    });
    TFormMain& form = host.Start();

    ASSERT_EQ(form.MainFramesCount(), 4);
    const struct {
        const QString& ClassName;
        const char* Mark;
    } expected[] = {{kWorkMainFrameClass, "W-DEF"},
                    {kArchiveMainFrameClass, "A-DEF"},
                    {kCustomMainFrameClass, "E-1"},
                    {kWorkMainFrameClass, "W-1"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(form.MainFrames(i)->FrameClassName(), expected[i].ClassName) << i;
        EXPECT_EQ(MarkOf(form.MainFrames(i)), QString::fromLatin1(expected[i].Mark)) << i;
    }
    EXPECT_EQ(TabCaptions(form), QStringList({"W-DEF", "A-DEF", "E-1", "W-1"}));
    // "Active" is not read: the default work tab is shown and has loaded.
    EXPECT_EQ(form.ActiveMainFrame(), form.MainFrames(0));
    EXPECT_EQ(static_cast<TStandInFrame*>(form.MainFrames(0))->Loaded, QStringLiteral("W-DEF"));
    EXPECT_EQ(static_cast<TStandInFrame*>(form.MainFrames(1))->Loaded, QString());
    EXPECT_EQ(form.MainFrames(0)->TopBar()->parentWidget(), form.Tools());
    EXPECT_TRUE(form.MainFrames(0)->TopBar()->isVisible());
    EXPECT_EQ(form.windowTitle(), form.DefCaption() + QStringLiteral(" - W-DEF - [...]"));
    EXPECT_TRUE(form.Actions().aClosePage->isVisible());

    // The strip shows another tab: the first one's bar goes, the new one's comes.
    form.TabCtrl()->SetTabIndex(2);
    EXPECT_EQ(form.ActiveMainFrame(), form.MainFrames(2));
    EXPECT_FALSE(form.MainFrames(0)->TopBar()->isVisible());
    EXPECT_EQ(static_cast<TStandInFrame*>(form.MainFrames(2))->Loaded, QStringLiteral("E-1"));
    EXPECT_EQ(form.LastWorkMainFrame(), form.MainFrames(0));

    form.close();
    const QStringList lines = host.Log->Texts();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), QStringLiteral("Главное окно закрыто"));
    const auto saved = TMainFormHost::ReadDesktop();
    const ILyxXmlNodePtr defaults = saved->GetXMLNode(QStringLiteral("DefaultFrames"));
    EXPECT_EQ(defaults->ChildNodes()->FindByNodeName(kWorkMainFrameClass)->GetAttrs(QStringLiteral("mark")), QStringLiteral("W-DEF"));
    EXPECT_EQ(defaults->ChildNodes()->FindByNodeName(kArchiveMainFrameClass)->GetAttrs(QStringLiteral("mark")), QStringLiteral("A-DEF"));
    QStringList frames;
    for (const ILyxXmlNodePtr& node : Enumerate(saved->GetXMLNode(QStringLiteral("AdditionalFrames"))->Elements()))
        frames << node->GetAttrs(QStringLiteral("ClassName")) + u'/' + node->GetAttrs(QStringLiteral("mark")) + u'/' +
                      node->GetAttrs(QStringLiteral("Active"));
    EXPECT_EQ(frames, QStringList({"TCustomMainFrame/E-1/1", "TWorkMainFrame/W-1/"}));
    EXPECT_TRUE(saved->GetXMLNode(QStringLiteral("main"))->HasAttribute(QStringLiteral("ws")));
}

// Shutdown: the desktop's write has started before the tabs close, the
// tabs are closed before the configuration is written, and the last line
// is written after the desktop file is on disk.
TEST(MainForm, ShutdownOrder) {
    TMainFormHost host;
    TMainFormHost::WriteConfig(QStringLiteral("<xcfg><keep value=\"1\"/></xcfg>"));
    TFormMain& form = host.Start();
    ASSERT_EQ(form.MainFramesCount(), 2);
    const auto config = Get<IConfig>(GlobalInterfaceContainer());
    const auto desktop = Get<IDesktop>(GlobalInterfaceContainer());
    std::vector<QPointer<TCustomMainFrame>> tabs{form.MainFrames(0), form.MainFrames(1)};
    bool tabsClosedAtConfigSave = false;
    bool desktopWrittenAtConfigSave = false;
    const auto subscriber = std::make_shared<int>(0);
    config->Events()->SubscribeFunc(subscriber, [&](const IEventPtr<IConfig>& aEvent) {
        if (aEvent->Code() != kConfigSaving) return;
        tabsClosedAtConfigSave = std::all_of(tabs.begin(), tabs.end(), [](auto& t) { return t && t->Closing(); });
        desktopWrittenAtConfigSave = desktop->Saving() || QFile::exists(DesktopFileName());
    });
    host.Log->Clear();
    form.close();
    config->Events()->Unsubscribe(subscriber);

    EXPECT_TRUE(tabsClosedAtConfigSave);
    EXPECT_TRUE(desktopWrittenAtConfigSave);
    EXPECT_FALSE(desktop->Saving());
    EXPECT_TRUE(QFile::exists(DesktopFileName()));
    EXPECT_EQ(host.Log->Texts().last(), QStringLiteral("Главное окно закрыто"));
    EXPECT_TRUE(host.Log->Texts(TLogEventType::etError).isEmpty()) << host.Log->Texts().join(u'\n').toStdString();
    // The configuration goes back as it was read.
    QFile file(ConfigFileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("<keep value=\"1\""));
}

// A signal (a logout, a shutdown) begins the close at once: every tab's
// work stops before the signal's handling returns, before anything is
// written, and from then on nothing of a tab opens (its package selection
// counts as cancelled without a window). Nobody is asked about a package's
// unsaved changes: they stay unsaved, and the log says so. The window then
// closes as a close does; a second signal is the same close.
TEST(MainForm, ASignalBeginsTheCloseAtOnceAndNothingOpensAfter) {
    TMainFormHost host;
    SaveFixtureFirmware(MakeDashboardFirmware(QStringLiteral("FW-EDIT"), {}, QString::fromLatin1(kTestFontFamily)),
                        FirmwarePath());
    TFormMain& form = host.Start();
    ASSERT_EQ(form.MainFramesCount(), 2);
    std::vector<QPointer<TCustomMainFrame>> tabs{form.MainFrames(0), form.MainFrames(1)};
    tabs[0]->FirmwareLoadEx(QStringLiteral("FW-EDIT"));
    ASSERT_TRUE(PumpUntil([&] { return tabs[0]->Firmware() && !tabs[0]->FirmwareLoading(); }));
    tabs[0]->FirmwareModified()->SetValue(true);
    QStringList opened;
    const TModalHandler previous = SetModalHandler([&](QDialog& aDialog) {
        opened << aDialog.windowTitle();
        return static_cast<int>(QDialog::Rejected);
    });
    host.Log->Clear();

    form.CloseOnSignal(SIGTERM);
    for (const auto& tab : tabs) {
        ASSERT_TRUE(tab);
        EXPECT_TRUE(tab->Closing());
        EXPECT_EQ(static_cast<TStandInFrame*>(tab.data())->StoppedBeforeDesktopWrite, std::optional<bool>(true));
    }
    EXPECT_FALSE(tabs[0]->ModSelect(QStringLiteral("text"), QStringLiteral("header"), 2));
    form.CloseOnSignal(SIGTERM);
    EXPECT_TRUE(PumpUntil([&] { return host.Log->Texts().contains(QStringLiteral("Главное окно закрыто")); }));
    SetModalHandler(previous);

    EXPECT_TRUE(opened.isEmpty()) << opened.join(u' ').toStdString();
    EXPECT_TRUE(host.Questions.isEmpty()) << host.Questions.join(u' ').toStdString();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(host.Log->Texts().count(QStringLiteral("[Main] Получен сигнал 15: программа закрывается")), 1)
        << host.Log->Texts().join(u'\n').toStdString();
    EXPECT_EQ(host.Log->Texts().count(QStringLiteral("[Main] Получен сигнал 15: программа уже закрывается")), 1);
    EXPECT_TRUE(host.Log->Texts().contains(
        QStringLiteral("[Main] Изменения прошивки \"FW-EDIT\" не сохранены: программа закрыта сигналом 15")))
        << host.Log->Texts().join(u'\n').toStdString();
    EXPECT_TRUE(host.Log->Texts(TLogEventType::etError).isEmpty()) << host.Log->Texts().join(u'\n').toStdString();
}

// The program's own tabs closed without ever having had a port (a first
// start, a day without a controller): the work tab has nothing to write,
// and the desktop and the configuration are written as always.
TEST(MainForm, ClosingWithoutAPortKeepsTheDesktopAndTheConfiguration) {
    TMainFormHost host;
    RegisterShellMainFrames();
    TMainFormHost::WriteConfig(QStringLiteral("<xcfg><keep value=\"1\"/></xcfg>"));
    TFormMain& form = host.Start();
    ASSERT_EQ(form.MainFramesCount(), 2);
    host.Log->Clear();
    form.close();

    EXPECT_TRUE(host.Log->Texts(TLogEventType::etError).isEmpty()) << host.Log->Texts().join(u'\n').toStdString();
    EXPECT_EQ(host.Log->Texts().last(), QStringLiteral("Главное окно закрыто"));
    const ILyxXmlNodePtr work =
        TMainFormHost::ReadDesktop()->GetXMLNode(QStringLiteral("DefaultFrames"))->ChildNodes()->FindByNodeName(kWorkMainFrameClass);
    ASSERT_TRUE(work);
    EXPECT_FALSE(work->GetNodeByPath(QStringLiteral("block/PortName")));
    QFile file(ConfigFileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("<keep value=\"1\""));
}

// A tab whose node cannot be written costs only that node: the other tabs'
// nodes, the closing of every tab and the configuration go on, and the
// error is logged once.
TEST(MainForm, OneTabsErrorAtCloseStopsNeitherTheOthersNorTheConfiguration) {
    TMainFormHost host;
    TMainFormHost::WriteDesktop([](IDesktop& aDesktop) {
        DefaultFrameNodes(aDesktop, QStringLiteral("W-DEF"), QStringLiteral("A-DEF"));
        FrameNode(aDesktop.GetXMLNode(QStringLiteral("AdditionalFrames")), QStringLiteral("frame"), QStringLiteral("E-1"))
            ->SetAttrs(QStringLiteral("ClassName"), kCustomMainFrameClass);
    });
    TMainFormHost::WriteConfig(QStringLiteral("<xcfg><keep value=\"1\"/></xcfg>"));
    TFormMain& form = host.Start();
    ASSERT_EQ(form.MainFramesCount(), 3);
    static_cast<TStandInFrame*>(form.MainFrames(1))->FailDesktopSave = true;
    std::vector<QPointer<TCustomMainFrame>> tabs{form.MainFrames(0), form.MainFrames(1), form.MainFrames(2)};
    QFile::remove(ConfigFileName());
    host.Log->Clear();
    form.close();

    for (size_t i = 0; i < tabs.size(); ++i) EXPECT_TRUE(!tabs[i] || tabs[i]->Closing()) << i;
    const QStringList errors = host.Log->Texts(TLogEventType::etError);
    EXPECT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(host.Log->Contains(QStringLiteral("Ошибка при завершении работы: Key not found!")));
    EXPECT_EQ(host.Log->Texts().last(), QStringLiteral("Главное окно закрыто"));
    const auto saved = TMainFormHost::ReadDesktop();
    EXPECT_EQ(saved->GetXMLNode(QStringLiteral("DefaultFrames"))->ChildNodes()->FindByNodeName(kWorkMainFrameClass)->GetAttrs(QStringLiteral("mark")),
              QStringLiteral("W-DEF"));
    const ILyxXmlNodePtr further = saved->GetXMLNode(QStringLiteral("AdditionalFrames"))->ChildNodes()->FindByNodeName(QStringLiteral("frame"));
    ASSERT_TRUE(further);
    EXPECT_EQ(further->GetAttrs(QStringLiteral("mark")), QStringLiteral("E-1"));
    EXPECT_TRUE(QFile::exists(ConfigFileName()));
}

// Closed before its tabs were restored, the window keeps the stored tabs
// and the configuration file as they were.
TEST(MainForm, ClosedBeforeTheDelayedStepKeepsWhatIsStored) {
    TMainFormHost host;
    TMainFormHost::WriteDesktop([](IDesktop& aDesktop) {
        FrameNode(aDesktop.GetXMLNode(QStringLiteral("AdditionalFrames")), QStringLiteral("frame"), QStringLiteral("E-1"))
            ->SetAttrs(QStringLiteral("ClassName"), kCustomMainFrameClass);
    });
    TMainFormHost::WriteConfig(QStringLiteral("<xcfg><DunelVersion value=\"4\"/></xcfg>"));
    TFormMainOptions options = host.Options();
    options.DelayedInitMs = 60000;
    TFormMain form(options);
    form.show();
    QCoreApplication::processEvents();
    form.close();
    EXPECT_FALSE(form.Initialized());
    EXPECT_EQ(TMainFormHost::ReadDesktop()->GetXMLNode(QStringLiteral("AdditionalFrames"))->ChildNodes()->Count(), 1);
    QFile file(ConfigFileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("<xcfg><DunelVersion value=\"4\"/></xcfg>"));
}

// Damaged settings files are said in the message window at start-up and
// kept aside; the window starts from empty ones and writes them afresh at
// close, never over the damaged files.
TEST(MainForm, DamagedSettingsFilesAreSaidAndKeptAside) {
    TMainFormHost host;
    const QByteArray config = "<xcfg><DunelVersion value=\"5\"/><updates><host>Мусор-42";
    const QByteArray desktop = "<xcfg><main ws=\"0\"/></xcfg>";
    TMainFormHost::WriteConfig(QString::fromUtf8(config));
    QFile file(DesktopFileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(desktop);
    file.close();
    TFormMain& form = host.Start();

    EXPECT_EQ(Get<IReactValue<uint8_t>>(GlobalInterfaceContainer(), QStringLiteral("DunelVersion"))->Value(), 3);
    QStringList said;
    for (int i = 0; i < form.Messages()->History().Count(); ++i) said << form.Messages()->History()[i].Description;
    ASSERT_EQ(said.size(), 2) << said.join(u'\n').toStdString();
    EXPECT_TRUE(said.join(u'\n').contains(QStringLiteral("\"%1\" повреждён").arg(ConfigFileName()))) << said.join(u'\n').toStdString();
    EXPECT_TRUE(said.join(u'\n').contains(QStringLiteral("\"%1\" повреждён").arg(DesktopFileName())));
    EXPECT_FALSE(said.join(u'\n').contains(QStringLiteral("Мусор")));
    form.close();

    auto read = [](const QString& aName) {
        QFile f(aName);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    EXPECT_EQ(read(ConfigFileName() + QStringLiteral(".damaged")), config);
    EXPECT_EQ(read(DesktopFileName() + QStringLiteral(".damaged")), desktop);
    EXPECT_TRUE(read(ConfigFileName()).contains("<xcfg"));
    EXPECT_TRUE(TMainFormHost::ReadDesktop()->GetXMLNode(QStringLiteral("main"))->HasAttribute(QStringLiteral("ws")));
    for (const QString& line : host.Log->Texts()) EXPECT_FALSE(line.contains(QStringLiteral("Мусор"))) << line.toStdString();
}

// Settings that cannot be saved, because the data folder takes no files,
// are said once in the message window at start-up, and the failed writes
// at close are logged once.
TEST(MainForm, UnwritableSettingsAreSaidOnce) {
    TMainFormHost host;
    // Not even root can make a file there.
    const QString data = QDir::cleanPath(DataPath());
    ASSERT_TRUE(QDir(data).removeRecursively());
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc"), data));
    TFormMain& form = host.Start();
    QStringList said;
    for (int i = 0; i < form.Messages()->History().Count(); ++i) said << form.Messages()->History()[i].Description;
    ASSERT_EQ(said.size(), 1) << said.join(u'\n').toStdString();
    EXPECT_TRUE(said[0].contains(QStringLiteral("не будут сохранены")) && said[0].contains(data)) << said[0].toStdString();
    // The system's reason in Russian.
    EXPECT_FALSE(QString(said[0]).remove(data).contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << said[0].toStdString();
    form.close();
    EXPECT_EQ(form.Messages()->History().Count(), 1);
    QStringList failures;
    for (const QString& line : host.Log->Texts(TLogEventType::etError))
        if (line.contains(DesktopFileName())) failures << line;
    EXPECT_EQ(failures.size(), 1) << failures.join(u'\n').toStdString();
}

// Without stored tabs the window has one work tab (shown) and one archive
// tab; the first two tabs are never closed and their closing actions are
// hidden; the access level and the version identifier are set up; the
// actions carry their captions.
TEST(MainForm, DefaultTabsActionsAndStartValues) {
    TMainFormHost host;
    TFormMain& form = host.Start();
    ASSERT_EQ(form.MainFramesCount(), 2);
    EXPECT_EQ(form.MainFrames(0)->FrameClassName(), kWorkMainFrameClass);
    EXPECT_EQ(form.MainFrames(1)->FrameClassName(), kArchiveMainFrameClass);
    EXPECT_EQ(form.ActiveMainFrame(), form.MainFrames(0));
    EXPECT_FALSE(form.Actions().aClosePage->isVisible());
    EXPECT_FALSE(form.Actions().aCloseAllPages->isVisible());
    EXPECT_FALSE(form.Actions().aMainFrame_Edit->isVisible());
    form.CloseMainFrame(form.MainFrames(0));
    form.CloseMainFrame(form.MainFrames(1));
    EXPECT_FALSE(form.MainFrames(0)->Closing());
    EXPECT_FALSE(form.MainFrames(1)->Closing());
    EXPECT_EQ(Get<IAccessLevel>(GlobalInterfaceContainer())->Value(), kStartAccessLevel);
    EXPECT_EQ(Get<IReactValue<uint8_t>>(GlobalInterfaceContainer(), QStringLiteral("DunelVersion"))->Value(), 3);
    EXPECT_TRUE(host.Log->Contains(QStringLiteral("Идентификатор версии: 3")));
    EXPECT_TRUE(host.Log->Contains(QStringLiteral("Инициализировано")));

    const struct {
        QAction* Action;
        const char* Caption;
    } actions[] = {
        {form.Actions().aFileExit, "Выйти"},
        {form.Actions().aOptions, "Параметры..."},
        {form.Actions().aShowPanelInfo, "Показать сообщения системы"},
        {form.Actions().aViewFullScreen, "Во весь экран"},
        {form.Actions().aNextPage, "Следующая страница"},
        {form.Actions().aPrevPage, "Предыдущая страница"},
        {form.Actions().aMainFrame_Work, "Блок"},
        {form.Actions().aMainFrame_Archive, "Архив"},
        {form.Actions().aMainFrame_Edit, "Редактор прошивки"},
        {form.Actions().aLogReport, "Формирование отчёта о работе программы"},
        {form.Actions().aHelpShowChangelog, "Список изменений"},
        {form.Actions().aHelpUpdateRun, "Установка обновлений"},
        {form.Actions().aChangeUserConfig, "Сменить пользователя или конфигурацию..."},
        {form.Actions().aMediaLibSelectTheme, "Сменить тему..."},
        {form.Actions().aClosePage, "Закрыть текущую вкладку"},
        {form.Actions().aCloseAllPages, "Закрыть все вкладки"},
        {form.Actions().aShowMenu, "Меню"},
        {form.Actions().aHelp, "Помощь"},
        {form.Actions().aSyncExport, "Синхронизация..."},
        {form.Actions().aClearCustomize, "Сбросить пользовательские настройки"},
    };
    for (const auto& a : actions) EXPECT_EQ(a.Action->text(), QString::fromUtf8(a.Caption)) << a.Caption;
    QStringList menu;
    for (QAction* action : form.CommandsMenu()->actions()) menu << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(menu.mid(0, 12), QStringList({"Блок", "Архив", "Загрузить...", "-", "Редактор прошивки", "-",
                                            "Показать сообщения системы", "Список изменений", "-", "Во весь экран",
                                            "Закрыть текущую вкладку", "Закрыть все вкладки"}));
    EXPECT_EQ(menu.last(), QStringLiteral("Выйти"));
    // Without a package there is no theme to choose: the command says so.
    const int said = form.Messages()->History().Count();
    form.Actions().aMediaLibSelectTheme->trigger();
    ASSERT_EQ(form.Messages()->History().Count(), said + 1);
    EXPECT_TRUE(form.Messages()->History()[0].Description.contains(QStringLiteral("нет тем оформления")));

    // "Редактор прошивки" makes a further tab; then the closing actions show,
    // and closing all keeps the first two.
    form.Actions().aMainFrame_Archive->trigger();
    EXPECT_EQ(form.ActiveMainFrame(), form.MainFrames(1));
    const TCustomMainFrame* extra = form.NewMainFrame(kCustomMainFrameClass, true);
    ASSERT_NE(extra, nullptr);
    form.EnDis();
    EXPECT_TRUE(form.Actions().aClosePage->isVisible());
    form.CloseAllPages();
    EXPECT_EQ(form.MainFramesCount(), 2);
    EXPECT_FALSE(form.Actions().aClosePage->isVisible());
    form.close();
}

// The window at 1280 x 800: the top band with the menu button, the shown
// tab's bar, the strip (the shown tab in the active colours) and the
// information bar, the dark line under it, the tab below.
TEST(MainForm, Picture) {
    TMainFormHost host;
    TMainFormHost::WriteDesktop([](IDesktop& aDesktop) {
        DefaultFrameNodes(aDesktop, QStringLiteral("Блок"), QStringLiteral("Архив"));
    });
    TFormMain& form = host.Start();
    form.resize(1280, 800);
    PumpFor(50);
    const QImage picture = form.grab().toImage();
    SavePng(picture, PicturePath(QStringLiteral("mainform.png")));
    ASSERT_EQ(picture.size(), QSize(1280, 800));

    // Geometry: the band on top, the line under it, the tabs' area below.
    const QRect band = form.TopMenu()->geometry();
    EXPECT_EQ(band.top(), 0);
    EXPECT_EQ(band.width(), 1280);
    EXPECT_EQ(form.Childs()->geometry().bottom(), 799);
    EXPECT_EQ(form.MainFrames(0)->geometry(), form.Childs()->rect());
    EXPECT_LE(form.InfoBar()->geometry().right(), band.right());
    EXPECT_GT(form.Tools()->width(), 0);
    EXPECT_EQ(PixelAt(picture, 640, band.bottom() + 1), TColor(0x333333));
    // The shown tab's face starts in the active colour; the other is grey.
    auto tabPoint = [&](int aIndex) {
        const QRect r = form.TabCtrl()->Tabs()->Items(aIndex)->BoundsRect();
        return form.TabCtrl()->mapTo(&form, QPoint(r.left() + 3, r.top() + 3));
    };
    const QColor active = picture.pixelColor(tabPoint(0));
    const QColor inactive = picture.pixelColor(tabPoint(1));
    EXPECT_GT(active.blue(), active.red() + 60) << active.name().toStdString();
    EXPECT_LT(std::abs(inactive.red() - inactive.blue()), 20) << inactive.name().toStdString();
    // Every caption of the band fits its button.
    for (QToolButton* button : form.TopMenu()->findChildren<QToolButton*>()) {
        if (!button->isVisible() || button->toolButtonStyle() == Qt::ToolButtonIconOnly) continue;
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()))
            << button->text().toStdString();
    }
    form.close();
}

// The version identifier comes from the configuration when it is a byte
// there; a value that is not one is replaced by the default, said once in
// the log.
TEST(MainForm, VersionIdentifierFromTheConfiguration) {
    const struct {
        const char* Element;
        int Value;
        bool Warned;
    } cases[] = {
        {"<DunelVersion value=\"5\"/>", 5, false},
        {"<DunelVersion value=\" 255 \"/>", 255, false},
        {"<DunelVersion value=\"0\"/>", 0, false},
        {"", 3, false},
        {"<DunelVersion/>", 3, false},
        {"<DunelVersion value=\"abc\"/>", 3, true},
        {"<DunelVersion value=\"-300\"/>", 3, true},
        {"<DunelVersion value=\"256\"/>", 3, true},
        {"<DunelVersion value=\"4.5\"/>", 3, true},
        {"<DunelVersion value=\"\"/>", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Element);
        TMainFormHost host;
        TMainFormHost::WriteConfig(QStringLiteral("<xcfg>%1</xcfg>").arg(QString::fromUtf8(c.Element)));
        host.Start();
        EXPECT_EQ(Get<IReactValue<uint8_t>>(GlobalInterfaceContainer(), QStringLiteral("DunelVersion"))->Value(), c.Value);
        const QStringList warnings = host.Log->Texts(TLogEventType::etWarning);
        EXPECT_EQ(warnings.size(), c.Warned ? 1 : 0) << warnings.join(u'\n').toStdString();
        if (c.Warned) {
            EXPECT_TRUE(warnings.value(0).contains(QStringLiteral("DunelVersion"))) << warnings.value(0).toStdString();
        }
    }
}

// Alt pressed and released alone opens the command menu; Alt in a
// combination does not.
TEST(MainForm, AltAloneOpensTheCommandMenu) {
    TMainFormHost host;
    TFormMain& form = host.Start();
    form.RouteKeyDown(Qt::Key_Alt, Qt::AltModifier);
    form.RouteKeyDown(Qt::Key_X, Qt::AltModifier);
    EXPECT_FALSE(form.RouteKeyUp(Qt::Key_Alt));
    EXPECT_FALSE(form.CommandsMenu()->isVisible());
    form.RouteKeyDown(Qt::Key_Alt, Qt::AltModifier);
    EXPECT_TRUE(form.RouteKeyUp(Qt::Key_Alt));
    EXPECT_TRUE(form.CommandsMenu()->isVisible());
    form.CommandsMenu()->close();
}

// A key pressed in the window goes to the shown tab's indicators in list
// order: the first whose shortcut it is runs it; otherwise each gets the
// key until one consumes it.
TEST(MainForm, KeysGoToTheShownTabsIndicators) {
    TMainFormHost host;
    TFormMain& form = host.Start();
    TCustomMainFrame* tab = form.ActiveMainFrame();
    ASSERT_NE(tab, nullptr);
    auto add = [&] {
        const IIndicatorPtr indicator = tab->Container()->AddControl(tab->Body(), TKeyRecordingIndicator::Class(),
                                                                     ParseXmlNode(QStringLiteral("<c/>")));
        return dynamic_cast<TKeyRecordingIndicator*>(indicator->GetControl());
    };
    TKeyRecordingIndicator* first = add();
    TKeyRecordingIndicator* second = add();
    ASSERT_TRUE(first && second);
    first->SetShortCut(QKeySequence(Qt::CTRL | Qt::Key_K));
    second->Consumes = Qt::Key_F5;

    EXPECT_TRUE(form.RouteKeyDown(Qt::Key_K, Qt::ControlModifier));
    EXPECT_EQ(first->Executed, 1);
    EXPECT_TRUE(first->Keys.isEmpty());
    EXPECT_TRUE(second->Keys.isEmpty());

    EXPECT_TRUE(form.RouteKeyDown(Qt::Key_F5, Qt::NoModifier));
    EXPECT_FALSE(form.RouteKeyDown(Qt::Key_F6, Qt::NoModifier));
    EXPECT_EQ(first->Keys, QList<int>({Qt::Key_F5, Qt::Key_F6}));
    EXPECT_EQ(second->Keys, QList<int>({Qt::Key_F5, Qt::Key_F6}));
    EXPECT_EQ(first->Executed, 1);

    // Text without a key code (a composed character) is typing only: it
    // reaches the focused box, no indicator sees it.
    EXPECT_FALSE(form.RouteKeyDown(0, Qt::NoModifier));
    EXPECT_EQ(first->Keys.size(), 2);
}

// The change log beside the program is shown at the first start, not at
// the next one, and again once the file has changed.
TEST(MainForm, ChangelogShownOncePerChange) {
    TMainFormHost host;
    const QString changelog = ProgramPath() + QStringLiteral("CHANGELOG.md");
    auto write = [&](const QDateTime& aTime) {
        QFile file(changelog);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# Список изменений\n");
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(aTime, QFileDevice::FileModificationTime));
    };
    auto shown = [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (dynamic_cast<TManualDialog*>(window) && window->isVisible()) return true;
        return false;
    };
    const QDateTime first(QDate(2026, 3, 1), QTime(10, 0));
    write(first);
    const bool expected[] = {true, false, true};
    for (int start = 0; start < 3; ++start) {
        if (start == 2) write(first.addDays(1));
        host.Start().close();
        EXPECT_EQ(shown(), expected[start]) << start;
        host.Form().reset();
    }
}

// "Помощь" opens the manual on its own page, "Список изменений" on the
// change log.
TEST(MainForm, HelpOpensTheManualAndTheChangeLogItsPage) {
    TMainFormHost host;
    const auto write = [](const char* aName, const char* aText) {
        QFile file(ProgramPath() + QString::fromLatin1(aName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(aText);
    };
    write("MANUAL.md", "# Руководство пользователя\n\nНачало работы\n");
    write("CHANGELOG.md", "# Список изменений\n\nВерсия 3\n");
    TFormMain& form = host.Start();
    const auto shown = [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* manual = dynamic_cast<TManualDialog*>(window); manual && manual->isVisible())
                return manual->Viewer()->toPlainText();
        return QString();
    };
    form.Actions().aHelp->trigger();
    EXPECT_TRUE(shown().contains(QStringLiteral("Начало работы"))) << shown().toStdString();
    form.Actions().aHelpShowChangelog->trigger();
    EXPECT_TRUE(shown().contains(QStringLiteral("Версия 3"))) << shown().toStdString();
    form.close();
}

// The access level goes above the start level only with the service
// password when the configuration holds one; down always.
TEST(MainForm, AccessLevelNeedsTheServicePasswordWhenOneIsConfigured) {
    const QString stored = MakeServicePasswordHash(QStringLiteral("сервис-7"), QByteArray("0123456789abcdef"), 100);
    // The recipe the README gives, worked out with Python's hashlib.
    EXPECT_EQ(stored, QStringLiteral("sha256:100:30313233343536373839616263646566:"
                                     "f831f19d5b8ea644e0dfc31a1c270ca20f6da6160ceb99991227eb9e5e93a373"));
    EXPECT_TRUE(ServicePasswordMatches(stored, QStringLiteral("сервис-7")));
    for (const QString& bad : {QString(), QStringLiteral("сервис-8"), QStringLiteral("Сервис-7")})
        EXPECT_FALSE(ServicePasswordMatches(stored, bad)) << bad.toStdString();
    for (const QString& damaged : {QStringLiteral("сервис-7"), QStringLiteral("sha256:0:00:00"),
                                   QStringLiteral("md5:100:30:") + stored.section(u':', 3),
                                   stored.left(stored.size() - 2)})
        EXPECT_FALSE(ServicePasswordMatches(damaged, QStringLiteral("сервис-7"))) << damaged.toStdString();

    const struct {
        bool Configured;
        int32_t Level;
        const char* Password;
        bool Allowed;
    } cases[] = {
        {false, 5, "", true},   // no password: the level is a convenience
        {true, 5, "", false},
        {true, 5, "сервис-8", false},
        {true, 5, "сервис-7", true},
        {true, 1, "", true},    // lowering is free
        {true, 2, "", true},    // up to the start level too
    };
    for (const auto& c : cases) {
        TMainFormHost host;
        if (c.Configured) TMainFormHost::WriteConfig(QStringLiteral("<xcfg><service password=\"%1\"/></xcfg>").arg(stored));
        TFormMain& form = host.Start();
        const auto level = Get<IAccessLevel>(GlobalInterfaceContainer());
        EXPECT_EQ(form.UpdateUserConfig(QStringLiteral("мастер"), QStringLiteral("cfg"), c.Level,
                                        QString::fromUtf8(c.Password)),
                  c.Allowed)
            << c.Level << c.Password;
        EXPECT_EQ(level->Value(), c.Allowed ? c.Level : kStartAccessLevel);
        EXPECT_EQ(form.UserName() == QStringLiteral("мастер"), c.Allowed);
        if (c.Allowed) {
            EXPECT_EQ(form.MainFrames(0)->UserName(), QStringLiteral("мастер"));
        }
    }
}

// The old client folder: copied where the target lacks a file, deleted
// only where the copy (or the target's same file) is sure; a file that
// differs from the target's stays, the target's file untouched.
TEST(MainForm, OldStorageFolderMovesWithoutLoss) {
    QTemporaryDir folder;
    const QString old = folder.filePath(QStringLiteral("Storage"));
    const QString target = folder.filePath(QStringLiteral("data/storage"));
    auto write = [](const QString& aPath, const QByteArray& aBytes) {
        QDir().mkpath(QFileInfo(aPath).path());
        QFile file(aPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(aBytes);
    };
    auto read = [](const QString& aPath) {
        QFile file(aPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };
    write(old + QStringLiteral("/Иванов/client.ini"), "new client");
    write(old + QStringLiteral("/Петров/visit/data.d"), "same");
    write(target + QStringLiteral("/Петров/visit/data.d"), "same");
    write(old + QStringLiteral("/Сидоров/client.ini"), "old version");
    write(target + QStringLiteral("/Сидоров/client.ini"), "current version");

    TScopedMemoryLogger log;
    const TStorageMigration result = MigrateStorageFolder(old, target);
    EXPECT_EQ(result.Copied, 1);
    EXPECT_EQ(result.Identical, 1);
    EXPECT_EQ(result.Kept, QStringList({QStringLiteral("Сидоров/client.ini")}));
    EXPECT_FALSE(result.FolderRemoved);
    EXPECT_EQ(read(target + QStringLiteral("/Иванов/client.ini")), "new client");
    EXPECT_EQ(read(target + QStringLiteral("/Сидоров/client.ini")), "current version");
    EXPECT_EQ(read(old + QStringLiteral("/Сидоров/client.ini")), "old version");
    EXPECT_FALSE(QFileInfo::exists(old + QStringLiteral("/Иванов")));
    EXPECT_FALSE(QFileInfo::exists(old + QStringLiteral("/Петров")));
    EXPECT_TRUE(log->Contains(QStringLiteral("Сидоров/client.ini")));

    // Once the differing file is dealt with, the old folder goes.
    QFile::remove(old + QStringLiteral("/Сидоров/client.ini"));
    write(old + QStringLiteral("/Козлов/client.ini"), "one more");
    const TStorageMigration second = MigrateStorageFolder(old, target);
    EXPECT_EQ(second.Copied, 1);
    EXPECT_TRUE(second.FolderRemoved);
    EXPECT_FALSE(QFileInfo::exists(old));
}

// At start-up the window moves a "Storage" folder beside the program into
// the client folder.
TEST(MainForm, StartupMovesTheOldStorageFolder) {
    TMainFormHost host;
    const QString old = ProgramPath() + QStringLiteral("Storage/Иванов");
    QDir().mkpath(old);
    QFile file(old + QStringLiteral("/client.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[client]");
    file.close();
    host.Start();
    EXPECT_TRUE(QFileInfo::exists(StoragePath() + QStringLiteral("Иванов/client.ini")));
    EXPECT_FALSE(QFileInfo::exists(ProgramPath() + QStringLiteral("Storage")));
}

// A later start (a real process with the guard) hands its command line to
// the running window and ends; the window takes it.
TEST(MainForm, LaterStartHandsOverToTheRunningWindow) {
    TMainFormHost host;
    TFormMainOptions options = host.Options();
    options.Instance.ProgramPath = QStringLiteral(DUNEL_ONEINSTANCE_PROBE);
    TFormMain& form = host.Start(options);
    ASSERT_FALSE(form.Closing());

    QProcess later;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), host.RuntimeDir());
    later.setProcessEnvironment(env);
    later.start(QStringLiteral(DUNEL_ONEINSTANCE_PROBE), {QStringLiteral("файл.d"), QStringLiteral("-P")});
    ASSERT_TRUE(PumpUntil([&] { return later.state() == QProcess::NotRunning; }, 20000));
    const QString said = QString::fromUtf8(later.readAllStandardOutput());
    EXPECT_TRUE(said.contains(QStringLiteral("Параметры командной строки \"файл.d\" переданы запущенному ранее процессу")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Передача управления предыдущему процессу")));
    EXPECT_TRUE(host.Log->Contains(QStringLiteral("Параметры командной строки запущенной позже программы: файл.d -P")));
}

// Behind a first window that holds the program's lock and socket but does
// not answer (a stopped process here), a second start shows its box within
// a few seconds.
TEST(MainForm, SecondStartBehindAWindowThatDoesNotAnswerSaysSoSoon) {
    TMainFormHost host;
    TFormMainOptions options = host.Options();
    options.Instance.ProgramPath = QStringLiteral(DUNEL_ONEINSTANCE_PROBE);
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), host.RuntimeDir());
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(DUNEL_ONEINSTANCE_PROBE), {});
    ASSERT_TRUE(PumpUntil([&] { return first.readAllStandardOutput().contains("READY") || first.state() == QProcess::NotRunning; }, 20000));
    ASSERT_EQ(first.state(), QProcess::Running);
    const auto pid = static_cast<pid_t>(first.processId());
    ::kill(pid, SIGSTOP);
    QElapsedTimer elapsed;
    elapsed.start();
    {
        TFormMain form(options);
        EXPECT_TRUE(form.Closing());
        EXPECT_TRUE(form.HandOverFailed());
    }
    const qint64 ms = elapsed.elapsed();
    ::kill(pid, SIGCONT);
    first.kill();
    first.waitForFinished();
    ASSERT_EQ(host.Questions.size(), 1);
    EXPECT_TRUE(host.Questions[0].startsWith(QStringLiteral("Программа уже запущена (процесс %1)").arg(pid)))
        << host.Questions[0].toStdString();
    // A generous bound for a loaded machine; the wait itself is a few seconds.
    EXPECT_LT(ms, 8000);
}

// A start while another instance runs hands over, sets Closing and makes
// none of the program's services. An instance whose window does not answer
// (here: one that never serves) gets nothing handed over: the user is told
// why no window opens.
TEST(MainForm, SecondStartEndsAtOnce) {
    TMainFormHost host;
    const TFormMainOptions options = host.Options();
    TLyxOneInstance first([](const QString&, bool) {}, options.Instance);
    ASSERT_TRUE(first.IsOneInstance());
    TFormMain form(options);
    EXPECT_TRUE(form.Closing());
    EXPECT_TRUE(form.HandOverFailed());
    ASSERT_EQ(host.Questions.size(), 1);
    EXPECT_EQ(host.Questions[0], QStringLiteral("Программа уже запущена (процесс %1), но её окно не отвечает, поэтому новое "
                                                "окно не открыто.\nПерейдите к окну запущенной программы или закройте её "
                                                "и запустите программу снова.")
                                     .arg(first.CurrentProcessID()));
    EXPECT_TRUE(host.Log->Contains(QStringLiteral("Программа была запущена ранее, управление передано предыдущей версии")));
    EXPECT_FALSE(GlobalInterfaceContainer().Exists(QStringLiteral("IConfig")));
    EXPECT_FALSE(GlobalInterfaceContainer().Exists(QStringLiteral("IDesktop")));
}

// The work tab's tool bar in the window at 1280 px with the port a USB
// adapter's stable name gives (70 characters): nothing on the bar vanishes
// without the "››" that shows it, no text is cut, and the record counter is
// read whole. The port's caption keeps its end; the hint holds it whole.
TEST(MainForm, ALongPortNameLeavesTheWorkTabsToolBarWhole) {
    TMainFormHost host;
    RegisterShellMainFrames();
    const QString port = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI12345678-if00-port0");
    ASSERT_EQ(port.size(), 70);
    TMainFormHost::WriteDesktop([&](IDesktop& aDesktop) {
        const ILyxXmlNodePtr work =
            aDesktop.GetXMLNode(QStringLiteral("DefaultFrames"))->ChildNodes()->GetItems(kWorkMainFrameClass);
        work->ChildNodes()->GetItems(QStringLiteral("block"))->ChildNodes()->GetItems(QStringLiteral("PortName"))->SetText(port);
    });
    TFormMain& form = host.Start();
    auto* work = dynamic_cast<TWorkMainFrame*>(form.FindMainFrame(kWorkMainFrameClass));
    ASSERT_TRUE(work);
    ASSERT_EQ(form.ActiveMainFrame(), work);
    QToolBar* bar = work->ToolBar();
    auto* extension = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    ASSERT_TRUE(extension);
    QAction* connect = work->WorkActions().aBlockConnect;
    ASSERT_TRUE(PumpUntil([&] { return connect->toolTip().startsWith(port); }));
    QWidget* tools = form.findChild<QWidget*>(QStringLiteral("mpTools"));
    ASSERT_TRUE(tools);
    const auto inWindow = [&](QWidget* aWidget) { return QRect(aWidget->mapTo(&form, QPoint(0, 0)), aWidget->size()); };
    // 1280 px, the width the program is made for, and a narrower window.
    for (const int width : {1024, 1280}) {
        SCOPED_TRACE(width);
        form.resize(width, 800);
        QCoreApplication::processEvents();
        // What the window shows of the tool bar: the room its tab leaves
        // beside the tab strip.
        const QRect shown = inWindow(tools);
        const QList<QAction*> behind = extension->menu() ? extension->menu()->actions() : QList<QAction*>();
        bool anyBehind = false;
        for (QAction* action : bar->actions()) {
            if (action->isSeparator() || !action->isVisible()) continue;
            QWidget* button = bar->widgetForAction(action);
            ASSERT_TRUE(button);
            const std::string name = (button->objectName() + u' ' + action->text()).toStdString();
            if (button->isVisible()) {
                EXPECT_TRUE(shown.contains(inWindow(button))) << name << " is cut off by the window's other parts";
                EXPECT_GE(button->width(), button->sizeHint().width()) << name << " has its text cut";
            } else {
                anyBehind = true;
                EXPECT_TRUE(behind.contains(action)) << name << " is neither on the bar nor behind its \"››\"";
            }
        }
        if (anyBehind) {
            EXPECT_TRUE(extension->isVisible());
            // Qt makes the button a pixel taller than the bar; across, it is whole.
            const QRect ext = inWindow(extension);
            EXPECT_TRUE(ext.left() >= shown.left() && ext.right() <= shown.right()) << "the \"››\" is cut off";
        }
        // The connection's button is on the bar; its caption keeps the name's end.
        auto* connectButton = bar->findChild<QToolButton*>(QStringLiteral("tbBlockConnect"));
        ASSERT_TRUE(connectButton && connectButton->isVisible());
        EXPECT_TRUE(connect->text().startsWith(u'…') && connect->text().endsWith(QStringLiteral("-if00-port0")))
            << connect->text().toStdString();
        EXPECT_TRUE(ShownWhole(work->DataIndexInfoLabel()));
        EXPECT_TRUE(shown.contains(inWindow(work->DataIndexInfoLabel())));
    }
    SavePng(form.grab(QRect(QPoint(0, 0), QSize(form.width(), inWindow(tools).bottom() + 1))).toImage(),
            PicturePath(QStringLiteral("worktab-toolbar-long-port.png")));
}

// A recording a crash left behind is found and folded back at the next
// start, without anything listed, and the technician reads in the message
// window, shown at once, that it came back and how much of it; a journal
// that is refused is said as an error once, with the offer to set it
// aside, which a click on its line does.
TEST(MainForm, ARecordingACrashLeftIsSaidAtTheNextStart) {
    TMainFormHost host;
    QString folder;
    {
        const auto clients = TClients::Create(StoragePath());
        folder = clients->NewClient(QStringLiteral("VIN1"), QStringLiteral("SN1"), false)->CreateVisit(EncodeDate(2024, 3, 5))->Folder();
    }
    {
        auto history = std::make_shared<THistoryStream>();
        TRecordingJournalOptions journal;
        journal.DataFileName = folder + QStringLiteral("0001.d");
        journal.Items = {{QStringLiteral("Датчик"), false, history, 0}};
        journal.TimeMs = [] { return 750; };
        TRecordingJournal left(journal);
        for (int32_t i = 0; i < 3; ++i) history->Append(i, {1, 2, 3, 4});
        ASSERT_TRUE(left.StepNow());
        // Ended here as by a kill: nothing is saved whole.
    }
    const QString refused = folder + QStringLiteral("0002.d.journal");
    WriteFileAtomic(refused, TBytes{1, 2, 3});
    TFormMainOptions options = host.Options();
    options.OpenClients = true;
    TFormMain& form = host.Start(std::move(options));
    ASSERT_TRUE(WaitFoldsIdle());

    TDataFile folded(std::weak_ptr<IDataFiles>(), folder);
    folded.LoadFromFile(folder + QStringLiteral("0001.d"));
    EXPECT_EQ(folded.TotalCount(), 3);
    const TMsgHistoryList& history = form.Messages()->History();
    ASSERT_GE(history.Count(), 2);
    // Newest first: the journals in their listing order.
    EXPECT_EQ(history[1].Code, mhcInfo);
    EXPECT_EQ(history[1].Caption, QStringLiteral("Запись восстановлена"));
    EXPECT_EQ(history[1].Description,
              QStringLiteral("Запись «0001» (клиент VIN1, посещение 2024-03-05) не была сохранена до конца: программа была прервана. "
                             "Запись восстановлена по её журналу: записей: 3, время записи: 0,8 с."));
    EXPECT_EQ(history[0].Code, mhcError);
    EXPECT_EQ(history[0].Caption, QStringLiteral("Журнал записи не принят"));
    EXPECT_TRUE(history[0].Description.contains(QStringLiteral("«0002.d.journal» (клиент VIN1, посещение 2024-03-05) не принят: "
                                                               "это не журнал записи")))
        << history[0].Description.toStdString();
    EXPECT_TRUE(history[0].Description.contains(QStringLiteral("чтобы отложить журнал"))) << history[0].Description.toStdString();
    ASSERT_TRUE(history[0].Action);
    EXPECT_TRUE(form.Messages()->isVisible());
    form.resize(1280, 800);
    PumpFor(50);
    SavePng(form.Messages()->grab().toImage(), PicturePath(QStringLiteral("recovered-recording-messages.png")));

    // Listed later, the refused journal shows with the visit's damaged
    // files and is not said again.
    const int said = history.Count();
    const IVisitPtr visit = Get<IClients>(GlobalInterfaceContainer())->FindClientByClientID(QStringLiteral("VIN1"))->Visits()->GetItems(0);
    ASSERT_EQ(visit->DataFiles()->Count(), 1);
    ASSERT_TRUE(WaitFoldsIdle());
    EXPECT_EQ(form.Messages()->History().Count(), said);
    ASSERT_EQ(visit->DataFiles()->DamagedFiles().size(), 1u);

    // A click on its line sets it aside, and says where.
    form.Messages()->History()[0].Action->trigger();
    EXPECT_FALSE(QFile::exists(refused));
    EXPECT_TRUE(QFile::exists(refused + QStringLiteral(".damaged")));
    // Listed now as a journal kept aside, with how it comes back.
    ASSERT_EQ(visit->DataFiles()->DamagedFiles().size(), 1u);
    EXPECT_EQ(visit->DataFiles()->DamagedFiles()[0].FileName, refused + QStringLiteral(".damaged"));
    EXPECT_TRUE(visit->DataFiles()->DamagedFiles()[0].Error.contains(QStringLiteral("переименуйте его в «0002.d.journal»")));
    ASSERT_EQ(form.Messages()->History().Count(), said + 1);
    EXPECT_EQ(form.Messages()->History()[0].Caption, QStringLiteral("Журнал записи отложен"));
    EXPECT_TRUE(form.Messages()->History()[0].Description.contains(QStringLiteral("«0002.d.journal.damaged»")));
    form.close();
}

// An archive on a read-only share opens for reading at every start and
// says so with its folder; what an earlier fold there left unsaid is said
// at the first start and not again at the next, though its file cannot go.
TEST(MainForm, AReadOnlyArchiveOpensForReadingAndItsNotesAreSaidOnce) {
    TMainFormHost host;
    const QString folder = LeaveRecoveryNotes(StoragePath());
    TReadOnlyTree readOnly(StoragePath());
    if (!readOnly.Applied()) GTEST_SKIP() << "no way to make a folder read-only here";

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        TFormMainOptions options = host.Options();
        options.OpenClients = true;
        TFormMain& form = host.Start(std::move(options));
        ASSERT_TRUE(WaitFoldsIdle());
        PumpFor(50);
        QStringList said;
        const TMsgHistoryList& history = form.Messages()->History();
        for (int i = 0; i < history.Count(); ++i) said << history[i].Caption + QStringLiteral(": ") + history[i].Description;
        EXPECT_EQ(said.filter(QStringLiteral("Архив клиентов открыт только для просмотра: Новые клиенты, посещения, записи и точки "
                                             "восстановления не сохраняются: папка клиентов \"") +
                              QDir::cleanPath(StoragePath()) + QStringLiteral("\" доступна только для чтения"))
                      .size(),
                  1)
            << said.join(u'\n').toStdString();
        EXPECT_EQ(said.filter(QStringLiteral("Запись восстановлена")).size(), start == 1 ? 1 : 0) << said.join(u'\n').toStdString();
        EXPECT_TRUE(said.filter(QStringLiteral("База клиентов")).isEmpty()) << said.join(u'\n').toStdString();
        const IClientPtr client = Get<IClients>(GlobalInterfaceContainer())->FindClientByClientID(QStringLiteral("VIN1"));
        ASSERT_TRUE(client);
        EXPECT_EQ(client->Visits()->GetItems(0)->DataFiles()->Count(), 1);
        form.close();
        host.Form().reset();
    }
    EXPECT_TRUE(QFileInfo::exists(folder + QString::fromLatin1(kPendingNotesName)));
}
