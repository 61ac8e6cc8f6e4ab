/*
 * Runs one tab of the main window around one firmware package: it builds the tab's widgets, owns
 * its services and indicator container, and loads, saves and closes the package. A load goes from
 * FirmwareLoadEx through ReadPackage to a pool task, then back to the main thread, where
 * ApplyPackage calls SetFirmware and ModInit builds the sensors, parameters, rules, styles and
 * dashboard. Widgets belong to the main thread, so handlers that other threads may call pass their
 * steps through InMainThread or QueueInMainThread. The load serial, the cancel flag, fClosing and
 * the alive guard decide whether a late step still counts. Closing sets fClosing first, and the
 * destructor then removes handlers, the package, the indicators and the services in that order.
 */
#include "shell/custommainframe.h"

#include "clients/clientsintf.h"
#include "controls/align.h"
#include "controls/formevents.h"
#include "controls/formmsg.h"
#include "controls/gfxpanelex.h"
#include "controls/infoframe.h"
#include "controls/msghintwindow.h"
#include "customprops/interfaces.h"
#include "customprops/propxml.h"
#include "foundation/apppaths.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/threadpool.h"
#include "foundation/timer.h"
#include "foundation/ui/formutils.h"
#include "foundation/ui/guard.h"
#include "foundation/waiting.h"
#include "foundation/xml/xmlnodes.h"
#include "generics/collections/registrylookup.h"
#include "indicators/framework/indicatorcontrol.h"
#include "indicators/framework/indicatorscontainer.h"
#include "orn/firmware/collection.h"
#include "orn/firmware/storage.h"
#include "orn/model/logtext.h"
#include "orn/model/showevents.h"
#include "shell/config.h"
#include "shell/desktop.h"
#include "shell/historyreplay.h"
#include "shell/mainframeimages.h"
#include "shell/updater/updatedialog.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <mutex>

namespace dunel {

namespace {

const QString kMainFrameModule = QStringLiteral("MainFrame");
const QString kFirmware = QStringLiteral("firmware");
const QString kFirmwareIDAttr = QStringLiteral("id");
constexpr int kTopBarHeight = 36;
constexpr QMargins kDataIndexInfoMargins(4, 0, 8, 0);
// The record counter follows records made on another thread this often.
constexpr qint64 kDataIndexInfoIntervalMs = 200;
const QString kDataIndexInfoTimer = QStringLiteral("data_index_info");

// One package object may be asked for by two tabs at once: its file is read
// by one task at a time.
std::mutex& PackageReadLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<ILyxWaiting> FindWaiting() { return Find<ILyxWaiting>(GlobalInterfaceContainer()); }

// In a pool task: reads the package of the collection when it is there
// and not read yet (false when the tab went before the task began).
bool ReadCollectionPackage(const IFirmwareCollectionPtr& aCollection, const QString& aFirmwareID,
                           const std::shared_ptr<std::atomic<bool>>& aCancel, const std::shared_ptr<ILyxWaiting>& aWaiting) {
    // The flag is looked at once, before any work. A cancel that comes later lets the read run to
    // its end, and ApplyPackage then drops the result because fClosing is set.
    if (aCancel->load()) return false;
    if (!aCollection) return true;
    const IFirmwarePtr firmware = aCollection->FindByID(aFirmwareID);
    // An unknown ID is no failure here. The main-thread step looks the package up again, and
    // SelectFirmware throws the 404 that the user sees.
    if (!firmware) return true;
    if (aWaiting) aWaiting->QueueProgress(1, 3);
    std::lock_guard lock(PackageReadLock());
    // Asked again under the lock: when two tasks want the same package, the second waits, finds it
    // loaded and does not read the file twice.
    if (!firmware->IsLoaded()) firmware->Load();
    if (aWaiting) aWaiting->QueueProgress(2, 3);
    return true;
}

} // namespace

// ---- the tab's indicator container ------------------------------------------------

class TCustomMainFrame::TContainer final : public TIndicatorsContainer {
public:
    TContainer(QWidget* aOwner, TCustomMainFrame* aFrame) : TIndicatorsContainer(aOwner), fFrame(aFrame) {}

protected:
    void IndicatorEvent(const IEventPtr<IIndicator>& aEvent) override {
        // The pointer clears itself only when the frame's base class is destroyed, so fClosing
        // covers the time before that, while the tab is being taken apart and its indicators may
        // still raise events.
        if (fFrame && !fFrame->fClosing) fFrame->IndicatorEvent(aEvent);
    }

private:
    QPointer<TCustomMainFrame> fFrame;
};

// Carries the outcome of the pool task to the main thread. The task fills it before it queues the
// step that reads it, so the two sides do not use it at the same time.
struct TCustomMainFrame::TLoadResult {
    std::exception_ptr Error; // of the lookup or the read
    bool Cancelled = false;
};

// ---- life --------------------------------------------------------------------------

TCustomMainFrame::TCustomMainFrame(QWidget* aOwner, TTabOptions aOptions) : QWidget(aOwner) {
    // The order matters: actions and services come after the widgets, and the subscriptions after
    // the services whose events they use. Until SetFirmware brings a package, the tab has an empty
    // root panel and an empty firmware ID.
    fTimer = CreateLyxTimer();
    CreateParts();
    CreateActions();
    fContainer = TIndicatorsContainer::Make<TContainer>(this, this);
    // The places are read from aOptions before the next line moves the options into the services.
    fContainer->FillPlaces(aOptions.Places, std::make_shared<TShowEvents>());
    fServices = std::make_unique<TMainTabServices>(std::move(aOptions));

    // The tab's handlers; every one is taken out again before the tab goes.
    const auto dataIndex = DataIndex();
    const auto indexSubscription = dataIndex->Events()->SubscribeFunc(
        fSubscriber, [this](const IEventPtr<IDataIndexProvider>& aEvent) { DataIndexChanged(aEvent->Code()); });
    // The undo step holds the service itself, so unsubscribing works whatever else has been
    // released by then. The other subscriptions follow the same pattern: a new one needs its own
    // entry in fUnsubscribe, or its handler could run on a destroyed tab.
    fUnsubscribe.push_back([dataIndex, indexSubscription] { dataIndex->Events()->Unsubscribe(indexSubscription); });
    const auto modified = FirmwareModified();
    const auto modifiedSubscription = modified->OnChange()->SubscribeFunc(fSubscriber, [this](const auto&) {
        // Set from any thread (editors, rules); the caption is the main thread's.
        InMainThread([this] { UpdateCaption(); });
    });
    fUnsubscribe.push_back([modified, modifiedSubscription] { modified->OnChange()->Unsubscribe(modifiedSubscription); });
    const auto rules = OrnRules();
    // The handler is kept by the rules' own events, so it holds the rules weakly; a strong pointer
    // would make the rules keep themselves alive.
    const auto rulesSubscription = rules->Events()->SubscribeFunc(fSubscriber, [this, weak = std::weak_ptr<TRules>(rules)](const auto& aEvent) {
        // A changed rule set is a changed package.
        const auto held = weak.lock();
        if (aEvent->Code() == EVENT_CODE_MODIFY && held && held->Modified()) FirmwareModified()->SetValue(true);
    });
    fUnsubscribe.push_back([rules, rulesSubscription] { rules->Events()->Unsubscribe(rulesSubscription); });

    fLoadDesktopNode = std::make_shared<TLyxXmlNode>(QStringLiteral("n"));
    fContainer->NewRootPanel(fBody);
    fModInitialized = false;
    fDevGroupMenu->menuAction()->setVisible(false);
    DevMode()->SetValue(false);
    InitSysVars();
    TopBarResized();
    UpdateCaption();
    // The class is named because a constructor cannot reach an override in a derived class: that
    // part of the object does not exist yet.
    TCustomMainFrame::EnDis();
}

// Takes the tab apart in a fixed order. Each guarded step logs its failure and lets the next one
// run, so that one exception does not leave handlers behind that point at a dead tab.
TCustomMainFrame::~TCustomMainFrame() {
    fClosing = true;
    fLoadCancel->store(true);
    // The map is emptied before its entries run, so nothing an entry does can disturb the loop.
    // Each entry unsubscribes from the collection and stops the waiting window its load had
    // opened.
    for (const auto& [serial, drop] : std::exchange(fScanWaits, {})) RunGuarded(drop, kMainFrameModule, TGuardShow::LogOnly);
    // No handler of the tab runs any more (a running one is waited for),
    // and nothing queued for it.
    for (const auto& unsubscribe : fUnsubscribe) RunGuarded(unsubscribe, kMainFrameModule, TGuardShow::LogOnly);
    fUnsubscribe.clear();
    fSubscriber.reset();
    // Expires fAliveGuard. From here on InMainThread returns without running its step, and the
    // queued main-thread steps that check the guard do nothing.
    fAlive.reset();
    RunGuarded([this] { CloseFirmware(); }, kMainFrameModule, TGuardShow::LogOnly);
    // The indicators go before the services they use, the services in the
    // reverse order of their making.
    if (fContainer) {
        // CloseFirmware has just put an empty root panel in place of the dashboard. The container
        // lets go of it before its widget is deleted, so that it is not left pointing at a
        // destroyed control.
        if (const IIndicatorPtr root = fContainer->RootPanel()) {
            QWidget* control = root->GetControl();
            fContainer->SetRootPanel(nullptr);
            delete control;
        }
        fContainer->IndicatorsList()->Clear();
    }
    // Deleted by hand: as a child widget the top bar would otherwise last until the base class
    // destructor, after the services are gone.
    delete fTopBar.data();
    fServices.reset();
    fContainer.reset();
}

// ---- parts ---------------------------------------------------------------------------

void TCustomMainFrame::CreateParts() {
    // Builds two aligned areas, the top bar and the body. The message panel and the warning bar
    // are children of the body without an alignment of their own: resizeEvent has them placed,
    // they start hidden, and RaiseOverlays keeps them above the dashboard.
    setObjectName(QStringLiteral("TCustomMainFrame"));
    fTopBar = new QWidget(this);
    fTopBar->setObjectName(QStringLiteral("mpTop"));
    fTopBar->setAutoFillBackground(true);
    fTopBar->resize(width(), kTopBarHeight);
    SetAlign(fTopBar, alTop);
    fMenuButton = new QToolButton(fTopBar);
    fMenuButton->setObjectName(QStringLiteral("sbMenu"));
    fMenuButton->setAutoRaise(true);
    fMenuButton->setToolTip(QStringLiteral("Меню"));
    SetAlign(fMenuButton, alLeft);
    fToolBar = new QToolBar(fTopBar);
    fToolBar->setObjectName(QStringLiteral("tbMain"));
    SetAlign(fToolBar, alLeft);
    fTopCont = new QWidget(fTopBar);
    fTopCont->setObjectName(QStringLiteral("mpTopCont"));
    SetAlign(fTopCont, alClient);
    fDataIndexInfoLabel = new QLabel(QStringLiteral("..."), fTopCont);
    fDataIndexInfoLabel->setObjectName(QStringLiteral("DataIndexInfoLabel"));
    fDataIndexInfoLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetAlign(fDataIndexInfoLabel, alClient);
    SetAlignMargins(fDataIndexInfoLabel, kDataIndexInfoMargins);
    // The filter lets the tab see the top bar's resizes and the tool bar's layout requests, from
    // which eventFilter refits icons, font and widths.
    fTopBar->installEventFilter(this);
    fToolBar->installEventFilter(this);

    fBody = new QWidget(this);
    fBody->setObjectName(QStringLiteral("Body"));
    SetAlign(fBody, alClient);

    fPanelDialog = new QWidget(fBody);
    fPanelDialog->setObjectName(QStringLiteral("PanelDialog"));
    fPanelDialog->setAutoFillBackground(true);
    fInfoFrame = new TInfoFrame(fPanelDialog);
    fInfoFrame->setObjectName(QStringLiteral("InfoFrame"));
    SetAlign(fInfoFrame, alTop);
    fPanelDialog->hide();

    fWarnBar = new TGfxPanelEx(fBody);
    fWarnBar->setObjectName(QStringLiteral("mpWarn"));
    fWarnBar->SetStyle(vpsGradient);
    fWarnBar->SetGradientDirection(TGradientDirection::gdHorizontal);
    fLabelHideWarn = new QLabel(QStringLiteral("X"), fWarnBar);
    fLabelHideWarn->setObjectName(QStringLiteral("LabelHideWarn"));
    fLabelHideWarn->setAlignment(Qt::AlignCenter);
    fLabelHideWarn->resize(24, fLabelHideWarn->height());
    SetAlign(fLabelHideWarn, alRight);
    fLabelWarn = new QLabel(fWarnBar);
    fLabelWarn->setObjectName(QStringLiteral("LabelWarn"));
    fLabelWarn->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    fLabelWarn->setWordWrap(true);
    SetAlign(fLabelWarn, alClient);
    SetAlignMargins(fLabelWarn, QMargins(10, 0, 0, 0));
    for (QLabel* label : {fLabelWarn, fLabelHideWarn}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(palette);
    }
    QFont bold = fLabelWarn->font();
    bold.setBold(true);
    fLabelWarn->setFont(bold);
    // No balloon covers the warning.
    MarkBanner(fWarnBar);
    fLabelHideWarn->setFont(bold);
    // The labels cover the bar and receive the mouse themselves, so all three are watched and a
    // click on any of them hides the warning.
    for (QWidget* part : std::initializer_list<QWidget*>{fWarnBar, fLabelWarn, fLabelHideWarn}) part->installEventFilter(this);
    fWarnBar->hide();

    fActionsMenu = new QMenu(this);
    fActionsMenu->setObjectName(QStringLiteral("pmActions"));
    fIndicatorMenu = new QMenu(this);
    fIndicatorMenu->setObjectName(QStringLiteral("pmIndicator"));
    fDevGroupMenu = new QMenu(QStringLiteral("Разработка"), this);
    fDevGroupMenu->setObjectName(QStringLiteral("miDevGroup"));
    // exec returns when the menu has closed, so the button looks pressed for as long as the menu
    // is open. The menu opens at the button's lower left corner.
    connect(fMenuButton, &QToolButton::clicked, this, Guarded([this](bool) {
                fMenuButton->setDown(true);
                fActionsMenu->exec(fMenuButton->mapToGlobal(QPoint(0, fMenuButton->height())));
                fMenuButton->setDown(false);
            }, kMainFrameModule));
}

// Reacts to resizes and layout requests and still passes them on; only the mouse release that
// hides the warning is consumed. Comparing with fFittedHint keeps the layout requests caused by
// FitToolBar itself from starting another fit.
bool TCustomMainFrame::eventFilter(QObject* aWatched, QEvent* aEvent) {
    if (aWatched == fTopBar && aEvent->type() == QEvent::Resize) {
        RunGuarded([this] { TopBarResized(); }, kMainFrameModule, TGuardShow::LogOnly);
    } else if (aWatched == fToolBar && aEvent->type() == QEvent::LayoutRequest) {
        // A button's caption changed (the port, the recording's file): the
        // bar is fitted again, once per change of what it would need.
        if (fToolBar->sizeHint().width() != fFittedHint)
            RunGuarded([this] { FitToolBar(); }, kMainFrameModule, TGuardShow::LogOnly);
    } else if ((aWatched == fWarnBar || aWatched == fLabelWarn || aWatched == fLabelHideWarn) &&
               aEvent->type() == QEvent::MouseButtonRelease) {
        HideWarn(false);
        return true;
    }
    return QWidget::eventFilter(aWatched, aEvent);
}

// Derives the icon size from the bar's inner height: 36 gives 26, 18 gives 8, and anything lower
// stays at 8, so the size never reaches zero or below. The menu button is made as wide as the bar
// is high. The tool bar is fitted afterwards because new icon sizes change the width it asks for.
void TCustomMainFrame::TopBarResized() {
    if (!fTopBar) return;
    const int height = fTopBar->contentsRect().height();
    const int size = height >= 18 ? height - 10 : 8;
    fMenuButton->setIconSize(QSize(size, size));
    fMenuButton->setIcon(MainFrameIcon(TMainFrameImage::Menu, size));
    fMenuButton->setFixedWidth(height);
    fToolBar->setIconSize(QSize(size, size));
    fActions.aSetDefaultsForVisibled->setIcon(MainFrameIcon(TMainFrameImage::DefaultsForPage, size));
    fActions.aSetDefaultForAll->setIcon(MainFrameIcon(TMainFrameImage::DefaultsForAll, size));
    FitToolBar();
    UpdateTopFont();
}

void TCustomMainFrame::FitToolBar() {
    // Docked at the left, the tool bar keeps the width it is given: room
    // for all of its buttons, but never the record counter's. The two
    // share what the top bar has right of the tool bar's left edge (not the
    // two widths: a bar wider than its room leaves the counter none, and
    // would keep that width); the counter is read whole, and the buttons
    // that do not fit go behind the tool bar's extension button. Only the
    // bar's first button and that extension button come before the counter
    // when the room is that short: a widget of its own (the work tab's
    // connection) cannot go behind the extension.
    const int shared = std::max(fTopBar->contentsRect().right() + 1 - fToolBar->x(), 0);
    const QMargins margins = kDataIndexInfoMargins;
    fCounterWidth = fDataIndexInfoLabel->sizeHint().width() + margins.left() + margins.right();
    fToolBar->adjustSize();
    fFittedHint = fToolBar->sizeHint().width();
    const int least = std::min(fToolBar->minimumSizeHint().width(), shared);
    // With 600 to share, a counter of 100 and buttons that want 700, the bar gets 500; buttons
    // that want 300 get just 300. With only 120 to share and a least width of 60, the bar gets 60
    // although 20 would be left beside the counter. The inner max keeps the upper bound from
    // falling below the lower one, which std::clamp does not allow.
    fToolBar->resize(std::clamp(shared - fCounterWidth, least, std::max(least, fFittedHint)), fToolBar->height());
}

// Makes the text about 30 percent of the bar's height, corrected for the screen's density. A
// height of 36 gives 10.8, so 11 points, at 96 dpi, and 8.64, so 9 points, at 120 dpi. The lower
// limit of 1 is there because Qt does not accept a point size of zero.
void TCustomMainFrame::UpdateTopFont() {
    const double ppi = screen() ? screen()->logicalDotsPerInch() : 96.0;
    const int points = static_cast<int>(std::lround(96.0 / ppi * fTopCont->contentsRect().height() * 30 / 100));
    QFont font = fTopCont->font();
    font.setPointSize(std::max(points, 1));
    fTopCont->setFont(font);
}

void TCustomMainFrame::resizeEvent(QResizeEvent* aEvent) {
    QWidget::resizeEvent(aEvent);
    PlaceWarnBar();
    PlacePanelDialog();
}

// On the main thread the step has run when this returns; from another thread it runs later. Code
// after a call must not count on the step being done, and the step must not refer to the caller's
// local variables.
void TCustomMainFrame::InMainThread(std::function<void()> aStep) {
    if (MainThread().IsMainThread()) {
        if (fAliveGuard.expired()) return; // being destroyed
        RunGuarded(aStep, kMainFrameModule);
        return;
    }
    QueueInMainThread(std::move(aStep));
}

// The alive guard goes along with the step, which may therefore capture the tab: a step still
// queued when the destructor resets fAlive is not run. An exception in the step ends in RunGuarded
// and does not reach the main thread's queue.
void TCustomMainFrame::QueueInMainThread(std::function<void()> aStep) {
    MainThread().Queue([step = std::move(aStep)] { RunGuarded(step, kMainFrameModule); }, fAliveGuard);
}

// ---- services -----------------------------------------------------------------------

TInterfaceContainer& TCustomMainFrame::InterfaceContainer() { return fServices->Registry(); }
// These getters use fContainer and fServices unchecked, so they are for the time between the
// constructor and the end of the destructor. UpdateCaption and ClearModLists test fServices first
// for that reason.
IIndicatorsContainerPtr TCustomMainFrame::Container() const { return fContainer; }
IIndicatorsListPtr TCustomMainFrame::IndicatorsList() const { return fContainer->IndicatorsList(); }
IIndicatorPtr TCustomMainFrame::RootPanel() const { return fContainer->RootPanel(); }
std::shared_ptr<IEventsWithData<IIndicatorsContainer, IIndicator>> TCustomMainFrame::Events() const {
    return fContainer->Events();
}
std::shared_ptr<TSensorsList> TCustomMainFrame::Sensors() const { return fServices->Sensors(); }
std::shared_ptr<TParametersList> TCustomMainFrame::Parameters() const { return fServices->Parameters(); }
std::shared_ptr<TRules> TCustomMainFrame::OrnRules() const { return fServices->Rules(); }
std::shared_ptr<IIndicatorStylesHolder> TCustomMainFrame::ModStyles() const { return fContainer->StylesHolder(); }
std::shared_ptr<TDataIndexProvider> TCustomMainFrame::DataIndex() const { return fServices->DataIndex(); }
std::shared_ptr<TWorkMode> TCustomMainFrame::WorkMode() const { return fServices->WorkMode(); }
std::shared_ptr<TSysVars> TCustomMainFrame::SysVars() const { return fServices->SysVars(); }
std::shared_ptr<IDevMode> TCustomMainFrame::DevMode() const { return fServices->DevMode(); }
std::shared_ptr<TFirmwareModified> TCustomMainFrame::FirmwareModified() const { return fServices->FirmwareModified(); }
bool TCustomMainFrame::HistoryEnabled() const { return fServices->HistoryEnabled()->Value(); }
void TCustomMainFrame::SetHistoryEnabled(bool aValue) { fServices->HistoryEnabled()->SetValue(aValue); }
std::shared_ptr<IDesktop> TCustomMainFrame::Desktop() { return Find<IDesktop>(GlobalInterfaceContainer()); }
std::shared_ptr<IConfig> TCustomMainFrame::Config() { return Find<IConfig>(GlobalInterfaceContainer()); }
std::shared_ptr<IClients> TCustomMainFrame::Clients() { return Find<IClients>(GlobalInterfaceContainer()); }

// Null without a desktop; DoModInit then builds the package without looking for a customised
// theme.
ILyxXmlNodePtr TCustomMainFrame::RootCustomizeNode() const {
    const auto desktop = Desktop();
    return desktop ? desktop->GetCustomizeRootXMLNode() : nullptr;
}

// ---- system variables ------------------------------------------------------------------

void TCustomMainFrame::InitSysVars() {
    // Creates the variables that rules and indicators can read, and ties some of them to the tab.
    // The client and firmware variables are made before their handlers are subscribed, so their
    // creation calls no handler; that is why the firmware button is refreshed by hand at the end.
    const auto vars = SysVars();
    const auto level = Find<IAccessLevel>(GlobalInterfaceContainer());
    const ISysVarPtr access = vars->NewOrUpdate(kSysVarAccessLevel, level ? QString::number(level->Value()) : QStringLiteral("0"));
    if (level) {
        // Both sides are held weakly: the handler sits in the level's own events, and the level is
        // global and may outlive this tab's variable.
        const auto subscription = level->OnChange()->SubscribeFunc(fSubscriber, [weak = std::weak_ptr(access), level = std::weak_ptr(level)](const auto&) {
            const auto var = weak.lock();
            const auto held = level.lock();
            if (var && held) var->SetValue(QString::number(held->Value()));
        });
        fUnsubscribe.push_back([level, subscription] { level->OnChange()->Unsubscribe(subscription); });
    }
    const ISysVarPtr client = vars->NewOrUpdate(kSysVarClientID, QString());
    const auto clientSubscription = client->OnChange()->SubscribeFunc(
        fSubscriber, [this](const auto&) { InMainThread([this] { ClientIDChanged(); }); });
    fUnsubscribe.push_back([client, clientSubscription] { client->OnChange()->Unsubscribe(clientSubscription); });
    const ISysVarPtr firmware = vars->NewOrUpdate(kSysVarFirmwareID, QString());
    const auto firmwareSubscription = firmware->OnChange()->SubscribeFunc(
        fSubscriber, [this](const auto&) { InMainThread([this] { RefreshFirmwareButton(); }); });
    fUnsubscribe.push_back([firmware, firmwareSubscription] { firmware->OnChange()->Unsubscribe(firmwareSubscription); });
    vars->NewOrUpdate(kSysVarDataIndex, QString::number(DataIndex()->GetCurrent()));
    vars->NewOrUpdate(kSysVarSN, QString());
    RefreshFirmwareButton();
}

// Shows the selected package's ID on the button, or the general caption when the ID is empty. The
// new text can need more or less room, so the tool bar is fitted again.
void TCustomMainFrame::RefreshFirmwareButton() {
    const ISysVarPtr var = SysVars()->FindByName(kSysVarFirmwareID);
    const QString id = var ? var->Value() : QString();
    if (id.isEmpty()) {
        fActions.aSelectFirmware->setIconText(QStringLiteral("Прошивка"));
        fFirmwareButton->setToolTip(QStringLiteral("Выбор прошивки"));
    } else {
        fActions.aSelectFirmware->setIconText(id);
        fFirmwareButton->setToolTip(QStringLiteral("Выбрана прошивка \"") + id + QStringLiteral("\"\rНажмите кнопку для смены прошивки"));
    }
    FitToolBar();
}

// The client is stored before the variable is set, because the variable's handler can run at once
// on the main thread and must already find the new client. Null means no client and gives an empty
// ID.
void TCustomMainFrame::SetCurrentClient(const std::shared_ptr<IClient>& aValue) {
    fCurrentClient = aValue;
    EnDis();
    SysVars()->NewOrUpdate(kSysVarClientID, aValue ? aValue->ClientID() : QString());
}

// ---- the data index ----------------------------------------------------------------------

void TCustomMainFrame::DataIndexChanged(int32_t aEventCode) {
    // Runs on the thread that changed the index. The system variable and the replay are handled
    // right there; only the label is left to the main thread.
    const auto dataIndex = DataIndex();
    if (!dataIndex) return;
    const int32_t current = dataIndex->GetCurrent();
    if (const ISysVarPtr var = SysVars()->FindByName(kSysVarDataIndex)) var->SetValue(QString::number(current));
    // Replay is for view mode alone: there the sensors and parameters are set to the record the
    // index now points at. In other modes a change of the index leaves their values as they are.
    if ((aEventCode == EVENT_CODE_CHANGE || aEventCode == kEventCodeDataIndexComplete) && WorkMode()->Current() == wmView)
        ReplayHistory(*Sensors(), *Parameters(), current);
    if (MainThread().IsMainThread()) {
        ShowDataIndex();
        return;
    }
    // Records made on another thread (two changes each): one step at a
    // time shows the newest, at most five times a second.
    if (fIndexLabelQueued.exchange(true)) return;
    // The flag stays set from here until ShowDataIndexSoon clears it, also while that waits on the
    // timer, so a burst of records leads to one queued step and not to one per record.
    QueueInMainThread([this] { ShowDataIndexSoon(); });
}

// Keeps 200 ms between two updates. If the label was shown 150 ms ago, the step comes back in 50
// ms; after 200 ms or more, or when it was never shown, it runs at once. The wait is worked out
// again when the timer fires, as the main thread may have shown the label in between.
void TCustomMainFrame::ShowDataIndexSoon() {
    const qint64 wait = fIndexLabelShown.isValid() ? kDataIndexInfoIntervalMs - fIndexLabelShown.elapsed() : 0;
    if (wait > 0) {
        fTimer->Run(kDataIndexInfoTimer, [this] { RunGuarded([this] { ShowDataIndexSoon(); }, kMainFrameModule); },
                    static_cast<int32_t>(wait), false);
        return;
    }
    // Cleared before the index is read: a change from now on asks again.
    fIndexLabelQueued = false;
    ShowDataIndex();
}

void TCustomMainFrame::ShowDataIndex() {
    const auto index = DataIndex();
    if (!index || fClosing || fAliveGuard.expired()) return;
    fIndexLabelShown.start();
    const int32_t count = index->Count();
    // The second number is the last index, not the count: with 5 records and the last one current
    // the label reads "4 / 4". No records give "- / -".
    fDataIndexInfoLabel->setText(count < 1 ? QStringLiteral("- / -")
                                           : Format(QStringLiteral("%d / %d"), {index->GetCurrent(), count - 1}));
    // A longer text takes its room from the tool bar, a shorter one gives it back.
    if (fDataIndexInfoLabel->sizeHint().width() + kDataIndexInfoMargins.left() + kDataIndexInfoMargins.right() != fCounterWidth)
        FitToolBar();
}

// ---- loading a package -----------------------------------------------------------------

void TCustomMainFrame::SelectFirmware(const QString& aFirmwareID) {
    // Looks the package up again on the main thread, because the pool task passes over an ID it
    // does not find. Inside a load, the exception thrown here is caught by ApplyPackage and
    // becomes the error panel and the caller's error callback.
    const auto collection = Find<IFirmwareCollection>(GlobalInterfaceContainer());
    const IFirmwarePtr firmware = collection ? collection->FindByID(aFirmwareID) : nullptr;
    if (!firmware) throw ECodeError(404, Format(QStringLiteral("Прошивка \"%s\" не найдена!"), {aFirmwareID}));
    SetFirmware(firmware);
}

// Exactly one of the callbacks is not promised: neither runs when the user keeps the open package,
// when a later load replaces this one or when the tab closes. A caller must not wait for one of
// them without end.
void TCustomMainFrame::FirmwareLoadEx(const QString& aFirmwareID, TFirmwareLoadDone aDone, TFirmwareLoadError aError) {
    // Selecting may end in the user keeping the open package: then the
    // caller's load did not happen.
    ReadPackage(
        aFirmwareID, [this, aFirmwareID] { SelectFirmware(aFirmwareID); },
        [this, aFirmwareID, done = std::move(aDone)] {
            if (done && fFirmware && fFirmware->Props()->ID().compare(aFirmwareID, Qt::CaseInsensitive) == 0) done();
        },
        std::move(aError));
}

void TCustomMainFrame::ReadPackage(const QString& aFirmwareID, std::function<void()> aThen, TFirmwareLoadDone aDone,
                                   TFirmwareLoadError aError) {
    // A closing tab loads nothing more.
    if (fClosing) return;
    // Numbers the loads so that the newest wins. If load 4 is still reading when load 5 starts,
    // ApplyPackage later sees 4 against 5 and drops the older result.
    const uint64_t serial = ++fLoadSerial;
    const auto waiting = FindWaiting();
    if (waiting) {
        waiting->SetStartInterval(kFirmwareLoadWaitingStart);
        waiting->SetStopInterval(kFirmwareLoadWaitingStop);
        waiting->Start(QStringLiteral("Загрузка прошивки"), aFirmwareID, nullptr, false);
        waiting->Progress(0, 3);
    }
    const auto collection = Find<IFirmwareCollection>(GlobalInterfaceContainer());
    const auto result = std::make_shared<TLoadResult>();
    const std::weak_ptr<int> alive = fAliveGuard;
    // All the pool task needs is copied into the closure, the cancel flag as a shared pointer,
    // because the tab may be gone while the file is still being read. The task itself touches no
    // member of the tab; the pointer to it is used only after the alive check.
    auto read = [this, serial, aFirmwareID, waiting, collection, result, alive, cancel = fLoadCancel,
                 then = std::move(aThen), done = std::move(aDone), error = std::move(aError)] {
        TThreadPool::Default().Run([this, serial, aFirmwareID, waiting, collection, result, alive, cancel, then, done, error] {
            try {
                result->Cancelled = !ReadCollectionPackage(collection, aFirmwareID, cancel, waiting);
            } catch (...) {
                result->Error = std::current_exception();
            }
            // The waiting window is ended also when the tab has gone meanwhile.
            MainThread().Queue([this, serial, aFirmwareID, waiting, result, alive, then, done, error] {
                // Checked on the main thread, where the tab is also destroyed, so it cannot go
                // between this check and the call. The waiting window is stopped after
                // ApplyPackage and thus stays open while the dashboard is being built.
                if (alive.lock()) RunGuarded([&] { ApplyPackage(serial, aFirmwareID, result, then, done, error); }, kMainFrameModule);
                if (waiting) waiting->Stop();
            });
        });
    };
    // A scan may still add the package or swap its props in.
    if (collection && collection->ScanInProgress())
        AfterScan(collection, std::move(read), [waiting] {
            if (waiting) waiting->Stop();
        });
    else read();
}

// Puts a start off until the running scan has ended. Of the two steps at most one runs: the
// handler erases the entry before it starts the load, and the destructor runs the drop step of the
// entries that are still there.
void TCustomMainFrame::AfterScan(const std::shared_ptr<IFirmwareCollection>& aCollection, std::function<void()> aStart,
                                 std::function<void()> aDrop) {
    using TSubscription = IEvents<IFirmwareCollection>::Subscription;
    const uint64_t key = ++fScanWaitSerial;
    // Held by the wait's entry; the handler holds it weakly, or the
    // subscription would keep itself.
    const auto subscription = std::make_shared<TSubscription>();
    const std::weak_ptr<IFirmwareCollection> weak = aCollection;
    auto unsubscribe = [weak](const TSubscription& aSubscription) {
        if (const IFirmwareCollectionPtr collection = weak.lock()) collection->Events()->Unsubscribe(aSubscription);
    };
    // The end event comes on the main thread, after the scan has stopped running.
    *subscription = aCollection->Events()->SubscribeFunc(
        fSubscriber, [this, key, weak, held = std::weak_ptr<TSubscription>(subscription), unsubscribe,
                      start = std::move(aStart)](const IEventPtr<IFirmwareCollection>& aEvent) {
            const IFirmwareCollectionPtr collection = weak.lock();
            const std::shared_ptr<TSubscription> own = held.lock();
            // Other events of the collection are passed over. If a new scan is already running
            // when the end of the old one is reported, the wait goes on until that one ends too.
            if (aEvent->Code() != FirmwareCollectionScanned || !collection || !own || collection->ScanInProgress()) return;
            // Erasing the entry releases its hold on the subscription; the local pointer keeps it
            // alive for the unsubscribe that follows.
            fScanWaits.erase(key);
            unsubscribe(*own);
            start();
        });
    fScanWaits[key] = [subscription, unsubscribe, drop = std::move(aDrop)] {
        unsubscribe(*subscription);
        drop();
    };
}

// The last step of a load, on the main thread. A failed read is rethrown here so that it takes the
// same way as a failure in aThen: log, error panel, then aError with the exception's own code, or
// 500 when it carries none.
void TCustomMainFrame::ApplyPackage(uint64_t aSerial, const QString& aFirmwareID, const std::shared_ptr<TLoadResult>& aResult,
                                    const std::function<void()>& aThen, const TFirmwareLoadDone& aDone,
                                    const TFirmwareLoadError& aError) {
    // A later load replaces this one; a closing tab loads nothing more.
    if (aSerial != fLoadSerial || fClosing || aResult->Cancelled) return;
    fAppliedSerial = aSerial;
    try {
        if (aResult->Error) std::rethrow_exception(aResult->Error);
        aThen();
    } catch (const std::exception& e) {
        const auto* coded = dynamic_cast<const ECodeError*>(&e);
        const int32_t code = coded ? static_cast<int32_t>(coded->ErrorCode) : 500;
        const QString text = ExceptionMessage(e);
        GetLogger()->Error(QStringLiteral("Прошивка \"%s\": %s"), {aFirmwareID, text}, {kMainFrameModule});
        ShowPanelDialogError(text, QStringLiteral("Ошибка загрузки прошивки"));
        if (aError) aError(code, text);
        return;
    }
    // Outside the try block, so that an exception from the caller's own callback is not reported
    // as a failed load.
    if (aDone) aDone();
}

// Replaces the tab's package; null leaves the tab without one. Returns false only when the user
// keeps the open package, and then nothing has changed. The customisation is saved before
// CloseFirmware, while the dashboard it belongs to still exists.
bool TCustomMainFrame::SetFirmware(const IFirmwarePtr& aValue) {
    if (fFirmware) {
        // Unsaved changes of the package that goes are saved or dropped
        // only when the user says so.
        if (!CanClose()) return false;
        SaveCustomize();
        CloseFirmware();
    }
    fFirmware = aValue;
    fServices->SetFirmware(aValue);
    SysVars()->NewOrUpdate(kSysVarFirmwareID, aValue ? aValue->Props()->ID() : QString());
    if (aValue) {
        try {
            if (!aValue->IsLoaded()) {
                std::lock_guard lock(PackageReadLock());
                // The first test spares a loaded package the wait for the lock; the second is
                // needed because a pool task may have read it while this thread was waiting.
                if (!aValue->IsLoaded()) aValue->Load();
            }
            ModInit();
        } catch (...) {
            // What was built of it goes; the tab is left without a package.
            RunGuarded([this] { CloseFirmware(); }, kMainFrameModule, TGuardShow::LogOnly);
            // The exception goes on to the caller after the service, the firmware variable and the
            // caption have been set back, so no part of the tab still names a package that did not
            // load.
            fFirmware.reset();
            fServices->SetFirmware(nullptr);
            SysVars()->NewOrUpdate(kSysVarFirmwareID, QString());
            UpdateCaption();
            throw;
        }
        // Building the package can itself mark it as modified, for instance through the rules'
        // handler. The flag is cleared after ModInit so that a freshly opened package does not ask
        // to be saved.
        FirmwareModified()->SetValue(false);
        HidePanelDialog();
    }
    UpdateCaption();
    return true;
}

// Builds the tab's model from the loaded package. Override cursors are stacked in Qt, so both the
// normal and the failing path must restore exactly one. The tab counts as initialised only after
// all steps have succeeded; after an exception it stays uninitialised and SetFirmware cleans up.
void TCustomMainFrame::ModInit() {
    SetModInitialized(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    fModelLoading = true;
    const auto restore = [this] {
        fModelLoading = false;
        QApplication::restoreOverrideCursor();
    };
    try {
        DoModInit();
        InitAll(true, true);
        InitHistory();
    } catch (...) {
        restore();
        throw;
    }
    restore();
    SetModInitialized(true);
    EnDis();
}

// Fills the tab from the package's XML. The theme is chosen before anything visible is built, and
// the sensors and parameters are loaded before the rules and the dashboard. LoadComplete comes
// when all indicators exist and the user's customisation is applied; the rules run after that, and
// the change events go out last, when the model is complete.
void TCustomMainFrame::DoModInit() {
    const ILyxXmlNodePtr config = RootCustomizeNode() ? CustomizeNode() : nullptr;
    if (config) {
        if (const ILyxXmlNodePtr theme = propxml::Child(config, QStringLiteral("th")); theme && theme->HasAttribute(kFirmwareIDAttr))
            if (const auto media = fFirmware->MediaLib()) media->SetCurThemeID(theme->GetAttrInt(kFirmwareIDAttr));
    }
    const ILyxXmlNodePtr work = fFirmware->WorkXML();
    Sensors()->LoadFromXML(work->ChildNodes()->GetItems(QStringLiteral("Sensors")));
    Parameters()->LoadFromXML(work->ChildNodes()->GetItems(QStringLiteral("Parameters")));
    OrnRules()->LoadData(work->ChildNodes()->GetItems(QStringLiteral("Rules")));
    ModStyles()->LoadFromXMLNode(fFirmware->StylesXML()->ChildNodes()->GetItems(QStringLiteral("Styles")));
    BuildRootPanel();
    ApplyCustomize();
    for (const IIndicatorPtr& indicator : IndicatorsList()->ToArray()) IndicatorLoadComplete(indicator);
    OrnRules()->Init();
    OrnRules()->Execute();
    Parameters()->Events()->Call(EVENT_CODE_CHANGE);
    Events()->Call(EVENT_CODE_CHANGE);
}

void TCustomMainFrame::BuildRootPanel() {
    fContainer->BuildRootPanel(fBody, fFirmware->VisualXML()->ChildNodes()->GetItems(QStringLiteral("RootPanel")));
    // The new root panel is created later than the overlays and would cover them.
    RaiseOverlays();
}

void TCustomMainFrame::IndicatorLoadComplete(const IIndicatorPtr& aIndicator) { aIndicator->LoadComplete(); }

// Sensors come first, then parameters, then indicators. aClearData reaches the sensors alone;
// aInitIndicators set to false leaves the dashboard as it is.
void TCustomMainFrame::InitAll(bool aInitIndicators, bool aClearData) {
    for (const ISensorPtr& sensor : Sensors()->ToArray()) sensor->Init(aClearData);
    for (const IParameterPtr& parameter : Parameters()->ToArray()) parameter->Init();
    if (aInitIndicators)
        for (const IIndicatorPtr& indicator : IndicatorsList()->ToArray()) indicator->Init();
}

void TCustomMainFrame::InitHistory() { fServices->InitHistory(); }

// Calls back on a real change only. Switching packages therefore reports false once, from
// CloseFirmware, and true once at the end of ModInit; the false that ModInit sets at its start
// changes nothing by then.
void TCustomMainFrame::SetModInitialized(bool aValue) {
    if (fModInitialized == aValue) return;
    fModInitialized = aValue;
    if (fOnModInitialized) fOnModInitialized();
}

// Empties the tab but leaves fFirmware and the services' package as they are; SetFirmware sets
// those itself.
void TCustomMainFrame::CloseFirmware() {
    SetModInitialized(false);
    ClearModLists();
    if (const auto events = Events()) events->Call(EVENT_CODE_CHANGE);
}

void TCustomMainFrame::ClearModLists() {
    if (!fServices) return;
    // Comes before anything is cleared, so that no request is still under way for a sensor that is
    // about to go. The sensors are cleared last, after the rules, the dashboard and the
    // parameters.
    Sensors()->WaitingForAllRequestsToComplete();
    OrnRules()->Clear();
    fContainer->NewRootPanel(fBody);
    RaiseOverlays();
    ModStyles()->Clear();
    Parameters()->Clear();
    Sensors()->Clear();
}

void TCustomMainFrame::RaiseOverlays() {
    // The warning bar and the panel stay above the dashboard.
    if (fPanelDialog->isVisible()) fPanelDialog->raise();
    // Raised second, so the warning bar lies above the message panel when both are shown.
    if (fWarnBar->isVisible()) fWarnBar->raise();
}

// ---- saving the package --------------------------------------------------------------------

bool TCustomMainFrame::FirmwareSave() {
    // Returns true or throws, so CanClose cannot take a failed save for a finished one. The
    // modified flag is cleared only after the package and the collection have been written; after
    // a failure the caption keeps its star and the user is asked again.
    if (!fFirmware) throw Exception(QStringLiteral("Необходимо выбрать прошивку!"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        SaveModSections();
        fFirmware->Props()->SetVersion(3);
        if (!fFirmware->Saver()) fFirmware->SetSaver(NewFirmwareSaver(FirmwarePath(), fFirmware));
        fFirmware->Save();
        if (const auto collection = Find<IFirmwareCollection>(GlobalInterfaceContainer()); collection && collection->Saver())
            collection->Save();
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
    FirmwareModified()->SetValue(false);
    return true;
}

// The counterpart of DoModInit: the node names must be the same in both, or a section is written
// where the next load does not look for it.
void TCustomMainFrame::SaveModSections() {
    const ILyxXmlNodePtr work = fFirmware->WorkXML();
    Sensors()->SaveToXML(work->ChildNodes()->GetItems(QStringLiteral("Sensors")));
    Parameters()->SaveToXML(work->ChildNodes()->GetItems(QStringLiteral("Parameters")));
    OrnRules()->SaveData();
    ModStyles()->SaveToXMLNode(fFirmware->StylesXML()->ChildNodes()->GetItems(QStringLiteral("Styles")));
    fContainer->SaveDashboard();
}

// ---- the desktop node ---------------------------------------------------------------------

void TCustomMainFrame::SetLoadDesktopNode(const ILyxXmlNodePtr& aNode) {
    if (aNode) {
        // The tab gets a node of its own, and the name is set again after Assign so that it is "n"
        // whatever the given node is called. Null forgets the saved state, and DesktopFirmwareID
        // is then empty.
        fLoadDesktopNode = std::make_shared<TLyxXmlNode>(QStringLiteral("n"));
        fLoadDesktopNode->Assign(aNode);
        fLoadDesktopNode->SetNodeName(QStringLiteral("n"));
    } else {
        fLoadDesktopNode.reset();
    }
    DesktopLoad();
}

// A desktop state that cannot be read is logged and the tab opens without it; EnDis runs either
// way.
void TCustomMainFrame::DesktopLoad() {
    try {
        DoDesktopLoad();
    } catch (const std::exception& e) {
        GetLogger()->Error(QStringLiteral("Error on DesktopLoad: %s"), {ExceptionMessage(e)}, {FrameClassName()});
    }
    EnDis();
}

QString TCustomMainFrame::DesktopFirmwareID() const {
    if (!fLoadDesktopNode) return QString();
    const ILyxXmlNodePtr firmware = propxml::Child(fLoadDesktopNode, kFirmware);
    return firmware ? propxml::AttrText(firmware, kFirmwareIDAttr) : QString();
}

// Only names the tab after its saved package. The package itself is loaded in FirstActivate, so a
// tab that is never opened does not read its file.
void TCustomMainFrame::DoDesktopLoad() {
    const QString id = DesktopFirmwareID();
    if (!id.isEmpty()) SetFrameCaption(id);
}

void TCustomMainFrame::DoDesktopSave(const ILyxXmlNodePtr& aNode) {
    // A package that did not load stays named for the next start.
    aNode->ChildNodes()->GetItems(kFirmware)->SetAttrs(kFirmwareIDAttr, fFirmware ? fFirmware->Props()->ID() : DesktopFirmwareID());
}

void TCustomMainFrame::LoadFirmwareFromDesktop() {
    const QString id = DesktopFirmwareID();
    if (!id.isEmpty()) FirmwareLoadEx(id);
}

// ---- caption -------------------------------------------------------------------------------

QString TCustomMainFrame::GetCaptionText() {
    // The first text that is not empty wins: the frame's caption, the package's ID, then the note
    // that no package is selected. A modified package adds a star, so "ABC" becomes "ABC*".
    QString text = fFrameCaption;
    if (text.isEmpty()) text = fFirmware ? fFirmware->Props()->ID() : QString();
    if (text.isEmpty()) text = QStringLiteral("(прошивка не выбрана)");
    if (const auto modified = FirmwareModified(); modified && modified->Value()) text += u'*';
    return text;
}

void TCustomMainFrame::UpdateCaption() {
    if (!fServices) return;
    const QString text = GetCaptionText();
    const QString package = fFirmware ? fFirmware->Props()->ID() : QString();
    // The package is compared as well, because a fixed frame caption can stay the same while the
    // package changes, and listeners must hear of that too.
    if (text == fCaption && package == fCaptionPackage) return;
    fCaption = text;
    fCaptionPackage = package;
    setWindowTitle(text);
    if (fOnUpdateCaption) fOnUpdateCaption();
}

void TCustomMainFrame::SetFrameCaption(const QString& aValue) {
    fFrameCaption = aValue;
    UpdateCaption();
}

// ---- activation and closing ------------------------------------------------------------------

void TCustomMainFrame::Activate() {
    if (!fInitialized) FirstActivate();
    if (const IIndicatorPtr root = RootPanel()) CheckIndicatorsVisibleForUser(root->GetControl());
}

void TCustomMainFrame::FirstActivate() {
    // Set before the load, so that an Activate that comes while the package is being loaded does
    // not start it a second time.
    fInitialized = true;
    TopBarResized();
    fInfoFrame->SetFontSize(14, 11);
    LoadFirmwareFromDesktop();
    UpdateCaption();
}

void TCustomMainFrame::Deactivate() {
    if (const auto desktop = Desktop()) desktop->Save(false);
}

// Asks only when a package is open and modified. A box closed without an answer counts as Cancel.
// Yes saves first, and an exception from the save goes to the caller, which then does not go on
// closing; No lets the close go on and the changes are lost.
bool TCustomMainFrame::CanClose() {
    const auto modified = FirmwareModified();
    if (!fFirmware || !modified || !modified->Value()) return true;
    const QMessageBox::StandardButton answer =
        ShowMessageBox({QMessageBox::Question, QStringLiteral("Есть несохраненные изменения, сохранить?"), windowTitle(),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel});
    if (answer == QMessageBox::Cancel || answer == QMessageBox::NoButton) return false;
    if (answer == QMessageBox::Yes) return FirmwareSave();
    return true;
}

// Has effect once. From here on fClosing stops new loads, late load results, label updates and
// indicator events, and the cancel flag keeps pool tasks that have not begun from reading. The
// object itself lives on until Close or the destructor.
void TCustomMainFrame::BeginClose() {
    if (fClosing) return;
    fClosing = true;
    fLoadCancel->store(true);
    RunGuarded([this] { StopWork(); }, kMainFrameModule, TGuardShow::LogOnly);
}

void TCustomMainFrame::Close() {
    if (fClosed) return;
    fClosed = true;
    // The user's customisation is kept, as at the end of the program.
    RunGuarded([this] { SaveCustomize(); }, kMainFrameModule);
    // A close begun before may be cut short in one of its waits (the
    // display lost while a wait served the window ends the process there,
    // after this close): stopping the work again sees it to its end.
    if (fClosing) RunGuarded([this] { StopWork(); }, kMainFrameModule, TGuardShow::LogOnly);
    // Returns at once when the close had begun before. Either this call or the line above stops
    // the work, so a Close does it once.
    BeginClose();
    if (fOnClose) fOnClose();
    // Deletion waits for the event loop, because Close may have been called from one of the tab's
    // own widgets or handlers, which must be able to return first.
    deleteLater();
}

// True means that the tab is closed and will be deleted; the caller must not keep using it. False
// means that the user cancelled and the tab stays as it was.
bool TCustomMainFrame::QueryClose() {
    // A close under way asks nothing more.
    if (!fClosing && !CanClose()) return false;
    Close();
    return true;
}

void TCustomMainFrame::CloseAllModals() {
    // The updates dialog keeps running; every other modal window closes.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (dynamic_cast<TDialogUpdateRun*>(modal)) break;
        // A window that refuses to close would be found again on the next turn, and the loop would
        // not end.
        if (!modal->close()) break;
    }
}

} // namespace dunel
