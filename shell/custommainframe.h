#pragma once
// TCustomMainFrame: the base of the main window's tabs (the work tab, the
// archive tab and the plain editing tab). A tab turns one firmware package
// into a live dashboard:
//
//   - it owns a service registry of its own (the tab's composition root,
//     orn/tab/tabservices.h), where everything of the loaded package lives:
//     indicator container and list, data index, history switch, developer
//     mode, firmware-modified flag, work mode, system variables, style
//     holder, sensors, parameters, notification window, rules, and the
//     factories of the package and its parts; a descendant adds its own
//     entries through the options it hands the constructor (the work tab
//     its connection);
//   - it loads a package of the firmware collection in a pool task under
//     the waiting window; the result comes back queued (dropped once the tab
//     has gone, or when a later load was asked for), and the tab then loads
//     the package's sections and builds the dashboard from "RootPanel";
//   - it keeps its node of the desktop ("firmware"/"id") and the user's
//     customisation of the dashboard (customizenodes.h);
//   - it shows a top bar (menu button, tool bar, data-index label) that the
//     main window may move into its own menu band, a warning bar, a panel
//     with a notice banner, and the common actions of a tab.
//
// A package that fails to load, or whose dashboard fails to build, leaves
// the tab without a package and is reported in the tab's panel and in the
// message window; the program goes on. Replacing or closing a package with
// unsaved changes asks whether to save them first.
//
// For a descendant (shell/README.md tells more): hand the base its
// options, then override the virtual steps below; the protected Services()
// reaches the composition root. The main window reaches the tabs through
// IAppChilds (appchilds.h).
//
// Lifetime: the main window owns the tab. BeginClose() starts its close:
// from then on nothing of the tab opens (no dialog, no package loads) and
// no step of it runs, and its work stops (StopWork). Close() does that too,
// announces the tab and frees it later (deleteLater), so it may run from
// the tab's own menu.
// The destructor closes the package, destroys the indicators, then the
// services (in the reverse order of their making: the connection is
// disconnected before the registry goes).
//
// Threads: main thread, except where a step says otherwise (the data-index
// handler runs in the publishing thread; the package file is read in a pool
// task).

#include "foundation/interfacecontainer.h"
#include "foundation/xml/xmltypes.h"
#include "indicators/framework/indicatorintf.h"
#include "orn/tab/tabservices.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;

namespace dunel {

class IClient;
class IClients;
class IConfig;
class IDesktop;
class IFirmwareCollection;
class ILyxTimer;
class IShowEvents;
class TGfxPanelEx;
class TIndicatorsContainer;
class TInfoFrame;
template <typename T>
class IEvent;

using TMainFrameNotify = std::function<void()>;
// The outcome of a package load: done, or failed with a code (404: the
// collection holds no such package; 500 otherwise) and a text.
using TFirmwareLoadDone = std::function<void()>;
using TFirmwareLoadError = std::function<void(int32_t aCode, const QString& aText)>;

// The actions of every tab (captions as the menus show them).
struct TMainFrameActions {
    QAction* aSelectFirmware = nullptr;       // "Выбрать прошивку"
    QAction* aCallOrnVarEditDialog = nullptr; // "Переменные..."
    QAction* actFirmwareSave = nullptr;       // "Сохранить прошивку"
    QAction* actFirmwareClear = nullptr;      // "Закрыть прошивку"
    QAction* actMediaLibEdit = nullptr;       // "Библиотека ресурсов"
    QAction* actModConstsEdit = nullptr;      // "Редактор констант"
    QAction* actConvert = nullptr;            // "Конвертировать"
    QAction* aSetDefaultsForVisibled = nullptr;
    QAction* aSetDefaultForAll = nullptr;
    QAction* actDevMode = nullptr;
    QAction* actDevShowGrid = nullptr;
    QAction* actSensorsListEdit = nullptr;
    QAction* actParametersListEdit = nullptr;
    QAction* actRulesEdit = nullptr;
    QAction* actIndicatorsListEdit = nullptr;
    QAction* actIndicatorEdit = nullptr;
    QAction* actIndicatorStylesEdit = nullptr;
    QAction* aFormTimelineShow = nullptr;
    QAction* aIndicatorStylesChangeTheme = nullptr;
};

// The waiting window's figures of a package load: it appears after the
// start interval and stays for the stop interval after the load (ms).
inline constexpr int32_t kFirmwareLoadWaitingStart = 50;
inline constexpr int32_t kFirmwareLoadWaitingStop = 500;

class TCustomMainFrame : public QWidget {
public:
    // aOptions: the tab's services (Places are the tab's own and are filled
    // here; a descendant gives its connection, work mode, clock …).
    explicit TCustomMainFrame(QWidget* aOwner = nullptr, TTabOptions aOptions = {});
    ~TCustomMainFrame() override;
    TCustomMainFrame(const TCustomMainFrame&) = delete;
    TCustomMainFrame& operator=(const TCustomMainFrame&) = delete;

    // The name the desktop stores for tabs of this kind.
    virtual QString FrameClassName() const { return QStringLiteral("TCustomMainFrame"); }

    // ---- the package ----------------------------------------------------------
    const IFirmwarePtr& Firmware() const { return fFirmware; }
    // Saves the customisation and closes the current package (asking first
    // whether to save unsaved changes: Cancel keeps it and gives false),
    // then loads and initialises aValue (null: none). A package whose
    // dashboard fails leaves the tab without one and raises.
    bool SetFirmware(const IFirmwarePtr& aValue);
    // Looks aFirmwareID up in the collection and sets it; ECodeError 404
    // "Прошивка "<id>" не найдена!" when the collection has none.
    virtual void SelectFirmware(const QString& aFirmwareID);
    // Loads a package of the collection in a pool task under the waiting
    // window (after a running folder scan has ended), then selects it on
    // the main thread. Failures are shown in the tab and the message window
    // and handed to aError; aDone follows a success.
    void FirmwareLoadEx(const QString& aFirmwareID, TFirmwareLoadDone aDone = {}, TFirmwareLoadError aError = {});
    void FirmwareLoad(const QString& aFirmwareID) { FirmwareLoadEx(aFirmwareID); }
    // A package load is under way (asked and not yet applied).
    bool FirmwareLoading() const { return fLoadSerial != fAppliedSerial; }
    // The firmware selection dialog; true when a package was opened.
    bool ModSelect(const QString& aInfoText = {}, const QString& aInfoHeader = {}, int aInfoCode = 0);
    // The selection dialog of ModSelect while it is open (null otherwise).
    QDialog* OpenSelection() const { return fOpenSelection; }
    // The package chosen in the dialog: loads it (base: FirmwareLoadEx).
    virtual bool OpenSelectedFirmware(const IFirmwarePtr& aFirmware);
    // "Выбрать прошивку" (the tool bar's package button): the selection
    // (base: ModSelect). The work tab asks it about its controller.
    virtual bool SelectFirmware() { return ModSelect(); }
    // Writes the tab's lists and dashboard back into the package and saves
    // its file and the collection's cache; true when saved.
    bool FirmwareSave();
    bool ModInitialized() const { return fModInitialized && fFirmware; }
    bool ModelLoading() const { return fModelLoading; }

    // ---- services ----------------------------------------------------------------
    TInterfaceContainer& InterfaceContainer();
    IIndicatorsContainerPtr Container() const;
    IIndicatorsListPtr IndicatorsList() const;
    IIndicatorPtr RootPanel() const;
    std::shared_ptr<IEventsWithData<IIndicatorsContainer, IIndicator>> Events() const;
    std::shared_ptr<TSensorsList> Sensors() const;
    std::shared_ptr<TParametersList> Parameters() const;
    std::shared_ptr<TRules> OrnRules() const;
    std::shared_ptr<IIndicatorStylesHolder> ModStyles() const;
    std::shared_ptr<TDataIndexProvider> DataIndex() const;
    std::shared_ptr<TWorkMode> WorkMode() const;
    std::shared_ptr<TSysVars> SysVars() const;
    std::shared_ptr<IDevMode> DevMode() const;
    std::shared_ptr<TFirmwareModified> FirmwareModified() const;
    bool HistoryEnabled() const;
    void SetHistoryEnabled(bool aValue);
    // The program-wide services (null when the program has none).
    static std::shared_ptr<IDesktop> Desktop();
    static std::shared_ptr<IConfig> Config();
    static std::shared_ptr<IClients> Clients();
    ILyxXmlNodePtr RootCustomizeNode() const;

    // ---- the client ----------------------------------------------------------------
    const std::shared_ptr<IClient>& CurrentClient() const { return fCurrentClient; }
    // Stores the client, EnDis, and "ClientID" := its ID (empty for none).
    virtual void SetCurrentClient(const std::shared_ptr<IClient>& aValue);

    // ---- desktop, user, caption ------------------------------------------------
    // A copy of aNode (an element "n") becomes the tab's node, then
    // DesktopLoad runs; null clears it.
    void SetLoadDesktopNode(const ILyxXmlNodePtr& aNode);
    const ILyxXmlNodePtr& LoadDesktopNode() const { return fLoadDesktopNode; }
    // DoDesktopLoad; a failure is logged, not passed on; EnDis.
    void DesktopLoad();
    void DesktopSave(const ILyxXmlNodePtr& aNode) { DoDesktopSave(aNode); }
    const QString& UserName() const { return fUserName; }
    const QString& UserConfigName() const { return fUserConfigName; }
    void SetUserName(const QString& aValue) { fUserName = aValue; }
    void SetUserConfigName(const QString& aValue) { fUserConfigName = aValue; }
    // Saves the customisation under the old names and applies it under the
    // new ones when either differs.
    void UpdateUserConfig(const QString& aUserName, const QString& aUserConfigName);
    const QString& Caption() const { return fCaption; }
    const QString& FrameCaption() const { return fFrameCaption; }
    void SetFrameCaption(const QString& aValue);
    void UpdateCaption();
    void SetOnUpdateCaption(TMainFrameNotify aValue) { fOnUpdateCaption = std::move(aValue); }
    void SetOnModInitialized(TMainFrameNotify aValue) { fOnModInitialized = std::move(aValue); }
    void SetOnClose(TMainFrameNotify aValue) { fOnClose = std::move(aValue); }

    // ---- customisation -------------------------------------------------------------
    // The current user's configuration node of the package; Exception
    // "Firmware not assigned!" without one.
    ILyxXmlNodePtr CustomizeNode();
    // The node of one indicator by name (none for an empty name).
    ILyxXmlNodePtr IndicatorCustomizeNode(const QString& aName);
    void SaveCustomize();
    void ApplyCustomize();
    void ClearCustomize();

    // ---- life ------------------------------------------------------------------------
    // The first call loads the package of the desktop node; each call lets
    // the indicators re-check whether the user sees them.
    virtual void Activate();
    // The desktop is brought up to date in memory.
    virtual void Deactivate();
    bool Initialized() const { return fInitialized; }
    // True unless the package has unsaved changes and the user cancels
    // ("Есть несохраненные изменения, сохранить?": Yes saves, No drops).
    bool CanClose();
    // The close begins (the program's close begins with every tab's): from
    // now on nothing of the tab opens and no step of it runs; what it runs
    // stops (StopWork). Once only.
    void BeginClose();
    // Saves the customisation, begins the close, announces it (OnClose) and
    // frees the tab later.
    void Close();
    // CanClose, then Close; true when the tab closes.
    bool QueryClose();
    // The close has begun.
    bool Closing() const { return fClosing; }
    static void CloseAllModals();

    // ---- commands --------------------------------------------------------------------
    // The actions' state; the base: those that need a package.
    virtual void EnDis();
    // Writes the factory defaults of every parameter that differs from its
    // default (or only of those shown on the current page).
    virtual void SetParametersDefaults(bool aOnlyForVisible);
    void NextPage();
    void PrevPage();
    // The page control whose page is shown, innermost first; null for none.
    IPageControlIndicator* CurrentPageControl() const;
    void RedrawAllControls();
    bool CheckControlForStyle(const IIndicatorPtr& aIndicator, const IIndicatorStylesPtr& aStyle);
    void CallKeyDown(QObject* aSender, int& aKey, Qt::KeyboardModifiers aShift);
    IIndicator* PopupIndicator() const;

    // ---- the warning bar and the panel -----------------------------------------------
    void ShowInfo(const QString& aInfoText, bool aShowWaiting = false);
    void ShowWarn(const QString& aWarnText, bool aShowWaiting = false);
    void HideWarn(bool aClearText = false);
    TDateTime LastWarnTime() const { return fLastWarnTime; }
    virtual void ShowPanelDialog();
    virtual void HidePanelDialog();
    void ShowPanelDialogError(const QString& aText, const QString& aHeader);
    void ShowPanelDialogInfo(const QString& aText, const QString& aHeader);

    // ---- parts of the tab, for the main window and tests ------------------------------
    QWidget* TopBar() const { return fTopBar; }
    QToolButton* MenuButton() const { return fMenuButton; }
    QToolBar* ToolBar() const { return fToolBar; }
    QToolButton* FirmwareButton() const { return fFirmwareButton; }
    QLabel* DataIndexInfoLabel() const { return fDataIndexInfoLabel; }
    TGfxPanelEx* WarnBar() const { return fWarnBar; }
    QLabel* LabelWarn() const { return fLabelWarn; }
    QLabel* LabelHideWarn() const { return fLabelHideWarn; }
    QWidget* PanelDialog() const { return fPanelDialog; }
    TInfoFrame* InfoFrame() const { return fInfoFrame; }
    QWidget* Body() const { return fBody; }
    QMenu* ActionsMenu() const { return fActionsMenu; }
    QMenu* IndicatorMenu() const { return fIndicatorMenu; }
    QMenu* DevGroupMenu() const { return fDevGroupMenu; }
    const TMainFrameActions& Actions() const { return fActions; }

protected:
    TMainTabServices& Services() { return *fServices; }
    const std::shared_ptr<ILyxTimer>& Timer() const { return fTimer; }

    // ---- steps a descendant overrides (main thread) -------------------------------
    // Writes the defaults of aParams; aProgress(text, position, count);
    // each parameter that fails is shown and counted in aErrorCount.
    using TDefaultsProgress = std::function<void(const QString& aText, int aPosition, int aCount)>;
    virtual void WriteParameterValues(const std::vector<IParameterPtr>& aParams, const TDefaultsProgress& aProgress,
                                      int& aErrorCount);
    virtual void UpdateTopFont();
    virtual void ClientIDChanged() {}
    // The close has begun: what the tab runs stops now (nothing here).
    // Close() calls it again when the close began before it: a second call
    // sees to its end what the first began and may have left in a wait.
    virtual void StopWork() {}
    // The caption: FrameCaption, else the package's ID, else
    // "(прошивка не выбрана)"; "*" after it while unsaved changes exist.
    virtual QString GetCaptionText();
    virtual void ShowIndicatorMenu();
    virtual void FillIndicatorMenu();
    virtual void LoadFirmwareFromDesktop();
    virtual void IndicatorLoadComplete(const IIndicatorPtr& aIndicator);
    // Waits for the sensors' requests, then clears rules, dashboard, styles,
    // parameters and sensors.
    virtual void ClearModLists();
    // Loads the package's sections and dashboard and applies the customisation.
    virtual void DoModInit();
    virtual void SaveModSections();
    virtual void BuildRootPanel();
    virtual void DoDesktopLoad();
    virtual void DoDesktopSave(const ILyxXmlNodePtr& aNode);
    virtual void InitAll(bool aInitIndicators, bool aClearData);
    // Any thread: the data index changed (the label and, in view mode, the
    // recorded values of that index).
    virtual void DataIndexChanged(int32_t aEventCode);
    // The record counter: at once, and soon (no more often than its interval).
    void ShowDataIndex();
    void ShowDataIndexSoon();
    // Every indicator event of the tab.
    virtual void IndicatorEvent(const std::shared_ptr<IEvent<IIndicator>>& aEvent);

    // Reads a package of the collection in a pool task under the waiting
    // window, then runs aThen on the main thread (not when a later read was
    // asked for, or the tab is closing); a failure of the read or of aThen
    // is shown in the tab and handed to aError, success to aDone.
    void ReadPackage(const QString& aFirmwareID, std::function<void()> aThen, TFirmwareLoadDone aDone,
                     TFirmwareLoadError aError);
    // Runs aStart on the main thread once the collection's running folder
    // scan has ended (its end event; a scan begun meanwhile is waited for
    // too). Until then the tab's destruction drops it and runs aDrop.
    void AfterScan(const std::shared_ptr<IFirmwareCollection>& aCollection, std::function<void()> aStart,
                   std::function<void()> aDrop);
    // The package named in the desktop node ("firmware"/"id"), or empty.
    QString DesktopFirmwareID() const;
    // Any thread: runs aStep (guarded) now when called on the main thread,
    // else queues it there; dropped once the tab is being destroyed.
    void InMainThread(std::function<void()> aStep);
    // Gone once the tab is being destroyed: a step queued from a task that
    // may outlive the tab holds it (MainThread().Queue(step, AliveGuard())).
    const std::weak_ptr<int>& AliveGuard() const { return fAliveGuard; }
    // As InMainThread, but always queued (also on the main thread).
    void QueueInMainThread(std::function<void()> aStep);
    // The data index reset and every history emptied (nothing recorded
    // shown yet).
    void InitHistory();

    void resizeEvent(QResizeEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    class TContainer;
    struct TLoadResult;

    void CreateParts();
    void CreateActions();
    void TopBarResized();
    void FitToolBar();
    void InitSysVars();
    void RefreshFirmwareButton();
    void SetModInitialized(bool aValue);
    void ModInit();
    void CloseFirmware();
    void FirstActivate();
    void ApplyPackage(uint64_t aSerial, const QString& aFirmwareID, const std::shared_ptr<TLoadResult>& aResult,
                      const std::function<void()>& aThen, const TFirmwareLoadDone& aDone, const TFirmwareLoadError& aError);
    void RaiseOverlays();
    void PlaceWarnBar();
    void PlacePanelDialog();
    void ShowWarnBar(const QString& aText, int aKind, bool aShowWaiting);
    void CallOrnVarEditDialog();
    // "Закрыть прошивку": the package goes and the tab says so.
    void CloseFirmwareByUser();
    void MediaLibEdit();
    void ModConstsEdit();
    void Convert();
    std::vector<IParameterPtr> DefaultsToWrite(bool aOnlyForVisible);

    // Queued steps hold this token weakly and do nothing once it is gone
    // (reset first in the destructor); other threads read only the guard,
    // which is never assigned.
    std::shared_ptr<int> fAlive = std::make_shared<int>(0);
    const std::weak_ptr<int> fAliveGuard{fAlive};
    std::shared_ptr<ILyxTimer> fTimer;
    std::shared_ptr<TContainer> fContainer;
    std::unique_ptr<TMainTabServices> fServices;
    std::shared_ptr<void> fSubscriber = std::make_shared<int>(0);
    // Takes the tab's handlers out of the sources it subscribed to.
    std::vector<std::function<void()>> fUnsubscribe;
    // Set when the tab goes: a read task not yet begun gives up.
    const std::shared_ptr<std::atomic<bool>> fLoadCancel = std::make_shared<std::atomic<bool>>(false);
    // A step that shows the data index is queued or waits for its time
    // (any thread); when it was shown last (main thread).
    std::atomic<bool> fIndexLabelQueued{false};
    QElapsedTimer fIndexLabelShown;
    // Reads waiting for a folder scan's end: what drops each of them.
    std::map<uint64_t, std::function<void()>> fScanWaits;
    uint64_t fScanWaitSerial = 0;
    IFirmwarePtr fFirmware;
    std::shared_ptr<IClient> fCurrentClient;
    ILyxXmlNodePtr fLoadDesktopNode;
    QString fUserName;
    QString fUserConfigName;
    QString fFrameCaption;
    QString fCaption;
    // The package the caption was last told for (the main window names it).
    QString fCaptionPackage;
    TMainFrameNotify fOnUpdateCaption;
    TMainFrameNotify fOnModInitialized;
    TMainFrameNotify fOnClose;
    bool fInitialized = false;
    bool fModInitialized = false;
    bool fModelLoading = false;
    bool fClosing = false;
    bool fClosed = false;
    TDateTime fLastWarnTime = 0;
    int fWarnKind = -1;
    uint64_t fLoadSerial = 0;
    uint64_t fAppliedSerial = 0;
    QPointer<QWidget> fPopupIndicator;
    QPointer<QDialog> fOpenSelection;
    IIndicator* fPopupIndicatorRaw = nullptr;

    QPointer<QWidget> fTopBar;
    QToolButton* fMenuButton = nullptr;
    QToolBar* fToolBar = nullptr;
    QToolButton* fFirmwareButton = nullptr;
    QWidget* fTopCont = nullptr;
    // The room the record counter took at the last fitting of the tool bar,
    // and the width the bar asked for then.
    int fCounterWidth = 0;
    int fFittedHint = -1;
    QLabel* fDataIndexInfoLabel = nullptr;
    QWidget* fBody = nullptr;
    TGfxPanelEx* fWarnBar = nullptr;
    QLabel* fLabelWarn = nullptr;
    QLabel* fLabelHideWarn = nullptr;
    QWidget* fPanelDialog = nullptr;
    TInfoFrame* fInfoFrame = nullptr;
    QMenu* fActionsMenu = nullptr;
    QMenu* fIndicatorMenu = nullptr;
    QMenu* fDevGroupMenu = nullptr;
    TMainFrameActions fActions;
};

} // namespace dunel
