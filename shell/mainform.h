#pragma once
// TFormMain: the program's main window. It owns the program-wide services
// of the global registry, makes sure one instance runs, hosts the main tabs
// behind a tab strip, carries the command menu and the information tool
// bar, routes keys to the indicators of the shown tab and shuts the program
// down in order.
//
// Life:
//   - construction registers the window (IAppChilds) and the access level
//     (0), then checks for a running instance: when one runs, the command
//     line is handed over, "Программа была запущена ранее, управление
//     передано предыдущей версии" is logged and Closing() is set (the
//     program ends without showing the window); when that instance's
//     window does not answer, the user is told why nothing opens and
//     HandOverFailed() is set too. Otherwise it registers the
//     firmware collection, hint window, configuration, desktop and update
//     checker, and answers later starts;
//   - the first show loads the desktop and the window placement, and starts
//     the delayed initialisation (DelayedInitMs later): configuration,
//     version identifier ("DunelVersion"), client database, message window,
//     access level 2, firmware folder scan, the old "Storage" folder, the
//     change log, then the tabs: always a work and an archive tab (with
//     their desktop nodes when it holds them) and the further ones it names;
//   - closing asks every tab CanClose (the first refusal keeps the program
//     running); then the close begins: nothing opens any more and every
//     tab stops its work (a recording is saved, the connection closes);
//     the desktop is saved, the tabs are closed from the last, the
//     configuration is saved, the desktop's write is waited for and
//     "Главное окно закрыто" is logged. A signal begins the close without
//     asking; the display's loss runs it at once. While the close waits for
//     the disk the window is served and says what it waits for, offering
//     to close without waiting (closewait.h); a second signal bounds that
//     wait; a later start hands nothing over to a window that closes (it
//     waits for this process to end). The destructor takes the services
//     out of the registry.
//
// Tabs are made by class name through the tab kinds' registry
// (mainframeclasses.h); a name not registered makes no tab (logged).
//
// Main thread only.

#include "controls/oneinstance.h"
#include "shell/appchilds.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QFrame;
class QHBoxLayout;
class QMenu;
class QToolBar;
class QToolButton;

namespace dunel {

class IConfig;
class IDesktop;
class ILyxTimer;
class IUpdateChecker;
class TAccessLevel;
class TCloseWait;
class TCustomMainFrame;
class TFormMsg;
class TLyxTabControl;
class TManualDialog;
class TPowerNotices;

struct TFormMainOptions {
    // The single-instance guard's; the defaults are the real ones.
    TOneInstanceOptions Instance;
    // After the first show.
    int32_t DelayedInitMs = 100;
    // Tests leave the client database out.
    bool OpenClients = true;
    // What start-up found about the packet code table that the user should
    // know (its problem is read from PacketCodeTableProblem()).
    QStringList StartupWarnings;
};

// The actions of the main window (captions as the menus show them).
struct TFormMainActions {
    QAction* aFileExit = nullptr;          // "Выйти"
    QAction* aOptions = nullptr;           // "Параметры..."
    QAction* aShowPanelInfo = nullptr;     // "Показать сообщения системы"
    QAction* aViewFullScreen = nullptr;    // "Во весь экран"
    QAction* aNextPage = nullptr;          // "Следующая страница"
    QAction* aPrevPage = nullptr;          // "Предыдущая страница"
    QAction* aMainFrame_Work = nullptr;    // "Блок"
    QAction* aMainFrame_Archive = nullptr; // "Архив"
    QAction* aMainFrame_Edit = nullptr;    // "Редактор прошивки"
    QAction* aLoad = nullptr;              // "Загрузить..."
    QAction* aLogReport = nullptr;         // "Формирование отчёта о работе программы"
    QAction* aHelpShowChangelog = nullptr; // "Список изменений"
    QAction* aHelpUpdateRun = nullptr;     // "Установка обновлений"
    QAction* aChangeUserConfig = nullptr;  // "Сменить пользователя или конфигурацию..."
    QAction* aMediaLibSelectTheme = nullptr; // "Сменить тему..."
    QAction* aClosePage = nullptr;         // "Закрыть текущую вкладку"
    QAction* aCloseAllPages = nullptr;     // "Закрыть все вкладки"
    QAction* aShowMenu = nullptr;          // "Меню"
    QAction* aHelp = nullptr;              // "Помощь"
    QAction* aSyncExport = nullptr;        // "Синхронизация..."
    QAction* aClearCustomize = nullptr;    // "Сбросить пользовательские настройки"
    QAction* aLogLevelHigh = nullptr;      // "Включить подробную запись в отчёт"
    QAction* aRemoteHostAdd = nullptr;     // "Добавить точку подключения"
    QAction* aRemoteHostDelete = nullptr;  // "Удалить текущую точку установки из списка"
};

class TFormMain : public QWidget {
public:
    explicit TFormMain(TFormMainOptions aOptions = {});
    ~TFormMain() override;
    TFormMain(const TFormMain&) = delete;
    TFormMain& operator=(const TFormMain&) = delete;

    // Set when this start is not to run (another instance runs) and while
    // the program shuts down.
    bool Closing() const { return fClosing; }
    // Another instance runs but its window did not answer (the user was told).
    bool HandOverFailed() const { return fHandOverFailed; }
    // The delayed initialisation has ended (also when a step of it failed).
    bool Initialized() const { return fInitialized; }
    // Runs the delayed initialisation now when it has not run yet.
    void DelayedInit();
    // The end of the session, a shutdown, kill or Ctrl+C (a signal): the
    // close begins at once and asks nothing (a package's unsaved changes
    // stay unsaved, logged); open menus and modal windows close as
    // cancelled, then the window closes and the program ends. A signal
    // during the close is the same close.
    void CloseOnSignal(int aSignal);
    // The display has gone and no event loop may run any more: every step
    // of the close runs now; the program is to end right after.
    void CloseOnDisplayLost();

    // ---- tabs ------------------------------------------------------------------------
    // A tab of the registered kind (null when none is registered by that
    // name); with aLoadDefaultDesktop it loads "DefaultFrames"/<name>.
    TCustomMainFrame* NewMainFrame(const QString& aClassName, bool aLoadDefaultDesktop);
    // The first tab of that class name in strip order, or null.
    TCustomMainFrame* FindMainFrame(const QString& aClassName) const;
    // Closes the tab unless it is one of the first two.
    void CloseMainFrame(TCustomMainFrame* aFrame);
    TCustomMainFrame* ActiveMainFrame() const;
    void SetActiveMainFrame(TCustomMainFrame* aValue);
    TCustomMainFrame* MainFrames(int aIndex) const;
    int MainFramesCount() const;
    TCustomMainFrame* LastWorkMainFrame();
    TCustomMainFrame* LastArchiveMainFrame();
    void EnDis();
    void RestoreMainFrames();
    void SaveMainFrames();

    // ---- user and access level ----------------------------------------------------------
    const QString& UserName() const { return fUserName; }
    const QString& UserConfigName() const { return fUserConfigName; }
    // Stores the names, hands them to every tab and sets the access level.
    // A level above the start level needs aPassword when the configuration
    // holds a service password: otherwise the level stays, the user is told
    // and false comes back.
    bool UpdateUserConfig(const QString& aUserName, const QString& aUserConfigName, int32_t aAccessLevel,
                          const QString& aPassword = {});

    // ---- commands ----------------------------------------------------------------------
    void ShowChangelog();
    // The manual window on the page of that name ("manual", "changelog").
    void ShowManualPage(const QString& aPage);
    void RunUpdater();
    void ShowCommandMenu();
    // Saves the desktop in memory, then closes the tabs from the last down
    // to the third.
    void CloseAllPages();
    void SetFullScreen(bool aValue);

    // ---- parts, for tests ----------------------------------------------------------------
    const TFormMainActions& Actions() const { return fActions; }
    QMenu* CommandsMenu() const { return fCommandsMenu; }
    QMenu* HelpMenu() const { return fHelpMenu; }
    TLyxTabControl* TabCtrl() const { return fTabCtrl; }
    QWidget* TopMenu() const { return fTopMenu; }
    QWidget* Tools() const { return fTools; }
    QToolButton* MenuButton() const { return fMenuButton; }
    QToolBar* InfoBar() const { return fInfoBar; }
    QWidget* Childs() const { return fChilds; }
    TFormMsg* Messages() const { return fMessages; }
    const QString& DefCaption() const { return fDefCaption; }
    // A tab's key handling as the application's key hook does it; true
    // when the key was consumed.
    bool RouteKeyDown(int aKey, Qt::KeyboardModifiers aShift);
    // Alt released: opens the command menu when Alt was the last key pressed.
    bool RouteKeyUp(int aKey);
    // The hand-over of a later start (its arguments); true: accepted.
    bool AcceptHandOver(uint32_t aIdentifier, const QStringList& aArguments);

protected:
    void showEvent(QShowEvent* aEvent) override;
    void closeEvent(QCloseEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    class TAppChildsRef;

    bool CheckOneInst(const TOneInstanceOptions& aOptions);
    void RegisterServices();
    void UnregisterServices();
    void CreateParts();
    void CreateActions();
    void FormShow();
    void DoDelayedInit();
    void CheckSettingsWritable();
    void ConfigLoad();
    void RegisterDunelVersion();
    void OpenClients();
    void CreateMessageWindow();
    void StartFirmwareScan();
    void MigrateOldStorage();
    void CheckChangelog();
    bool CanCloseAll();
    // The close begins: from now on nothing opens and no step of a tab
    // runs; every tab stops its work.
    void BeginClose();
    // Closes menus and modal windows, then the window once none is left
    // (at most kModalCloseWaitMs later), and ends the event loop.
    void CloseWhenModalsGone(int aWaitedMs);
    void Shutdown();
    void DesktopBeforeSave();
    // Runs one step of saving; an error is logged (at shutdown as a
    // shutdown error) and false comes back.
    bool SaveStep(const std::function<void()>& aStep);
    void UpdateCaption();
    void UpdateTabCaption(TCustomMainFrame* aFrame);
    void FitTabStrip();
    void MainFrameClosed(TCustomMainFrame* aFrame);
    void DeactivateActiveFrame();
    void ActivateActiveFrame();
    void TabChanged();
    void TabClicked();
    void ActivateKind(const QString& aClassName);
    void NewEditFrame();
    void ChangeUserConfig();
    void SelectMediaTheme();
    void ShowLogReport();
    void TopMenuResized();
    int StripIndexOf(const TCustomMainFrame* aFrame) const;
    std::vector<TCustomMainFrame*> Frames() const;
    std::shared_ptr<IDesktop> Desktop() const { return fDesktop; }

    // What the close waits for is being written (files, or work said as it is).
    QStringList WritingNow() const;

    TFormMainOptions fOptions;
    std::shared_ptr<TAppChildsRef> fAppChilds;
    // The close's waits for the disk, with the window served (from the
    // close's begin to its end; not once the display is gone).
    std::unique_ptr<TCloseWait> fCloseWait;
    bool fDisplayLost = false;
    std::shared_ptr<TAccessLevel> fAccessLevel;
    std::unique_ptr<TLyxOneInstance> fOneInst;
    std::shared_ptr<IConfig> fConfig;
    std::shared_ptr<IDesktop> fDesktop;
    std::shared_ptr<IUpdateChecker> fUpdateChecker;
    std::shared_ptr<ILyxTimer> fTimer;
    // What this window put into the global registry, in order.
    std::vector<QString> fRegistered;
    QPointer<TCustomMainFrame> fLastWorkMainFrame;
    QPointer<TCustomMainFrame> fLastArchiveMainFrame;
    QPointer<TCustomMainFrame> fActiveMainFrame;
    QRect fStoreBounds;
    Qt::WindowStates fStoreWindowState;
    bool fClosing = false;
    bool fHandOverFailed = false;
    bool fShutDown = false;
    // The close has begun (fClosing is also set for a start not to run).
    bool fCloseBegun = false;
    bool fConfigLoaded = false;
    bool fTabsRestored = false;
    bool fShown = false;
    bool fInitStarted = false;
    bool fInitialized = false;
    bool fDestroying = false;
    int fKeyDown = 0;
    // What was found damaged before the message window existed.
    QStringList fSettingsDamage;
    QString fDefCaption;
    QString fUserName;
    QString fUserConfigName;

    QWidget* fTopMenu = nullptr;
    QFrame* fShape1 = nullptr;
    QToolButton* fMenuButton = nullptr;
    QWidget* fTools = nullptr;
    QHBoxLayout* fToolsLayout = nullptr;
    QWidget* fChildsTabs = nullptr;
    TLyxTabControl* fTabCtrl = nullptr;
    QToolBar* fInfoBar = nullptr;
    QToolButton* fShowInfoButton = nullptr;
    QWidget* fChilds = nullptr;
    QMenu* fCommandsMenu = nullptr;
    QMenu* fHelpMenu = nullptr;
    TFormMainActions fActions;
    TFormMsg* fMessages = nullptr;
    QPointer<TManualDialog> fManual;
    TPowerNotices* fPowerNotices = nullptr;
};

} // namespace dunel
