// The user's side of a main tab: its actions and menus, the customisation
// of the dashboard, the indicators' events, page navigation, the factory
// defaults, the warning bar and the panel.

#include "shell/custommainframe.h"

#include "controls/align.h"
#include "controls/formmsg.h"
#include "controls/gfxpanelex.h"
#include "controls/infoframe.h"
#include "controls/msghintwindow.h"
#include "controls/ownerdraw.h"
#include "customprops/interfaces.h"
#include "customprops/propxml.h"
#include "customprops/ui/medialibeditor.h"
#include "customprops/ui/modconstseditor.h"
#include "foundation/apppaths.h"
#include "foundation/datetime.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/ui/formutils.h"
#include "foundation/ui/guard.h"
#include "foundation/ui/waitingform.h"
#include "formula/imodconsts.h"
#include "generics/collections/registrylookup.h"
#include "indicators/framework/indicatorcontrol.h"
#include "orn/firmware/collection.h"
#include "orn/firmware/convert/convert.h"
#include "orn/firmware/ui/firmwareselectdialog.h"
#include "orn/firmware/ui/ornvarseditdialog.h"
#include "shell/customizenodes.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <unordered_set>

namespace dunel {

using namespace propxml;

namespace {

const QString kDefaultsModule = QStringLiteral("defaults");
const QString kCommandsModule = QStringLiteral("MainFrame");

// The warning bar's kinds and gradients (colours as blue-green-red).
constexpr int kWarnKindWarning = 0;
constexpr int kWarnKindInfo = 1;
// Read as blue-green-red, 0x996600 is blue 0x99, green 0x66 and red 0, so the waiting bar ends in
// blue. In the same way 0x0000FF is pure red, not blue.
constexpr TColor kWarnWaitingEnd = 0x996600;
constexpr TColor kWarnInfoEnd = 0x008000;
constexpr TColor kWarnWarningStart = 0x000080;
constexpr TColor kWarnWarningEnd = 0x0000FF;

// Among the children of aControl the last page control, or the one shown
// on its active page (innermost first).
IPageControlIndicator* FindPageControl(QWidget* aControl) {
    // Each further page control among the children overwrites the result, so the last one wins.
    // The recursion goes only into the active page; when that page holds no page control, the
    // outer one stays the result.
    IPageControlIndicator* result = nullptr;
    if (!aControl) return result;
    for (QObject* child : aControl->children()) {
        auto* pages = dynamic_cast<IPageControlIndicator*>(child);
        if (!pages) continue;
        result = pages;
        if (const IIndicatorPtr page = pages->ActivePage())
            if (IPageControlIndicator* inner = FindPageControl(page->GetControl())) result = inner;
    }
    return result;
}

// The nearest page control around aControl for which aMoves holds.
template <typename F>
IPageControlIndicator* OuterPageControl(QWidget* aControl, F&& aMoves) {
    // The walk starts at the parent, so aControl itself is not tested. A null aControl ends the
    // loop at once and gives null.
    for (QWidget* w = aControl ? aControl->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* pages = dynamic_cast<IPageControlIndicator*>(w); pages && aMoves(*pages)) return pages;
    return nullptr;
}

// With three pages, index 1 gives 1 < 2 and there is a next page; index 2 gives 2 < 2 and there is
// none.
bool HasNextPage(IPageControlIndicator& aPages) { return aPages.ActivePageIndex() < aPages.PageCount() - 1; }
bool HasPrevPage(IPageControlIndicator& aPages) { return aPages.ActivePageIndex() > 0; }

} // namespace

// ---- actions and menus --------------------------------------------------------------

void TCustomMainFrame::CreateActions() {
    // Creates the action with the tab as its parent, stores it in the given field and names it. An
    // action made without a handler is not connected at all, so triggering it does nothing here. A
    // handler runs through Guarded, which matters because several of them throw to tell the user
    // that something is missing.
    const auto make = [this](QAction*& aField, const char* aName, const QString& aCaption, std::function<void()> aHandler = {}) {
        aField = new QAction(aCaption, this);
        aField->setObjectName(QString::fromLatin1(aName));
        if (aHandler) connect(aField, &QAction::triggered, this, Guarded([handler = std::move(aHandler)](bool) { handler(); }, kCommandsModule));
    };
    TMainFrameActions& a = fActions;
    make(a.aSelectFirmware, "aSelectFirmware", QStringLiteral("Выбрать прошивку"), [this] { SelectFirmware(); });
    make(a.aCallOrnVarEditDialog, "aCallOrnVarEditDialog", QStringLiteral("Переменные..."), [this] { CallOrnVarEditDialog(); });
    make(a.actFirmwareSave, "actFirmwareSave", QStringLiteral("Сохранить прошивку"), [this] { FirmwareSave(); });
    make(a.actFirmwareClear, "actFirmwareClear", QStringLiteral("Закрыть прошивку"), [this] { CloseFirmwareByUser(); });
    make(a.actMediaLibEdit, "actMediaLibEdit", QStringLiteral("Библиотека ресурсов"), [this] { MediaLibEdit(); });
    make(a.actModConstsEdit, "actModConstsEdit", QStringLiteral("Редактор констант"), [this] { ModConstsEdit(); });
    make(a.actConvert, "actConvert", QStringLiteral("Конвертировать"), [this] { Convert(); });
    make(a.aSetDefaultsForVisibled, "aSetDefaultsForVisibled", QStringLiteral("Установить заводские значения для текущей страницы"),
         [this] { SetParametersDefaults(true); });
    make(a.aSetDefaultForAll, "aSetDefaultForAll", QStringLiteral("Установить заводские значения для всего блока"),
         [this] { SetParametersDefaults(false); });
    // Nothing switches the developer mode on: the user is told why rather
    // than left with a command that does nothing.
    make(a.actDevMode, "actDevMode", QStringLiteral("Режим разработчика"), [this] {
        AddInfoMsg(QStringLiteral("Режим разработчика"),
                   QStringLiteral("Режим разработчика в этой версии программы недоступен: панели индикаторов, стили и "
                                  "правила входят в пакет прошивки и правятся в его исходных файлах."),
                   msmBalloon, nullptr, fToolBar);
    });
    make(a.actDevShowGrid, "actDevShowGrid", QStringLiteral("Показывать сетку"), [] {});
    make(a.actSensorsListEdit, "actSensorsListEdit", QStringLiteral("Список датчиков"), [] {});
    make(a.actParametersListEdit, "actParametersListEdit", QStringLiteral("Список параметров"), [] {});
    make(a.actRulesEdit, "actRulesEdit", QStringLiteral("Список правил"), [] {});
    make(a.actIndicatorsListEdit, "actIndicatorsListEdit", QStringLiteral("Индикаторы"), [] {});
    make(a.actIndicatorEdit, "actIndicatorEdit", QStringLiteral("Параметры индикатора"), [] {});
    make(a.actIndicatorStylesEdit, "actIndicatorStylesEdit", QStringLiteral("Стили (внешний вид)"), [] {});
    make(a.aFormTimelineShow, "aFormTimelineShow", QStringLiteral("Показать шкалу"));
    make(a.aIndicatorStylesChangeTheme, "aIndicatorStylesChangeTheme", QStringLiteral("Сменить тему"));

    // The bar's own button of the action: when the bar is short of room,
    // only such buttons can go behind its "››" (a widget put on the bar
    // would just vanish).
    fToolBar->addAction(a.aSelectFirmware);
    // The tool bar makes this button itself when the action is added, so the lookup has to come
    // after addAction.
    fFirmwareButton = qobject_cast<QToolButton*>(fToolBar->widgetForAction(a.aSelectFirmware));
    fFirmwareButton->setObjectName(QStringLiteral("tbaSelectFirmware"));
    fFirmwareButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    fFirmwareButton->setAutoRaise(true);
    fToolBar->addSeparator();
    fToolBar->addAction(a.aSetDefaultsForVisibled);
    fToolBar->addAction(a.aSetDefaultForAll);

    fActionsMenu->addAction(a.aCallOrnVarEditDialog);
    fActionsMenu->addSeparator();
    fActionsMenu->addAction(a.actFirmwareSave);
    fActionsMenu->addAction(a.actFirmwareClear);
    fActionsMenu->addSeparator();
    fActionsMenu->addAction(a.actDevMode);
    fActionsMenu->addMenu(fDevGroupMenu);
    for (QAction* action : {a.actSensorsListEdit, a.actParametersListEdit, a.actRulesEdit}) fDevGroupMenu->addAction(action);
    fDevGroupMenu->addSeparator();
    for (QAction* action : {a.actIndicatorsListEdit, a.actIndicatorEdit, a.actIndicatorStylesEdit, a.actMediaLibEdit})
        fDevGroupMenu->addAction(action);
    fDevGroupMenu->addSeparator();
    fDevGroupMenu->addAction(a.actConvert);
    fDevGroupMenu->addSeparator();
    fDevGroupMenu->addAction(a.actDevShowGrid);
}

void TCustomMainFrame::EnDis() {
    // Closing is offered only while a package is open. Methods that change the firmware or the
    // panel call this again to bring the action up to date.
    fActions.actFirmwareClear->setEnabled(fFirmware != nullptr);
}

void TCustomMainFrame::CloseFirmwareByUser() {
    if (!fFirmware) return;
    // The ID is read before the close because fFirmware no longer leads to the closed package
    // afterwards, and the message below needs it. If SetFirmware refuses, the method leaves
    // without showing the panel.
    const QString id = fFirmware->Props()->ID();
    if (!SetFirmware(nullptr)) return;
    // The empty dashboard is explained, not left grey.
    ShowPanelDialogInfo(Format(QStringLiteral("Прошивка \"%s\" закрыта, приборов на вкладке нет.\rЧтобы открыть прошивку, "
                                              "нажмите кнопку \"Прошивка\" на панели инструментов."),
                               {id}),
                        QStringLiteral("Прошивка закрыта"));
    EnDis();
}

// Lets the user pick a package and opens it. True means that a package was chosen, not that it is
// open already: one that still has to be read opens later, after this method has returned. False
// means the selection was cancelled or the tab is closing.
bool TCustomMainFrame::ModSelect(const QString& aInfoText, const QString& aInfoHeader, int aInfoCode) {
    // A closing tab opens nothing: the selection counts as cancelled.
    if (fClosing) return false;
    TFirmwareSelectDialog dialog(this);
    if (!aInfoText.isEmpty()) {
        dialog.InfoFrame1()->ShowInfo(aInfoText, aInfoHeader, aInfoCode);
        dialog.InfoFrame1()->show();
    }
    dialog.SetFolder(FirmwarePath());
    dialog.SetFirmwareCollection(Find<IFirmwareCollection>(GlobalInterfaceContainer()));
    dialog.SetCurrentFirmware(fFirmware);
    bool executed = false;
    {
        // A selection opened over another (a step's over the user's) is the open one until it ends.
        const QPointer<QDialog> outer = std::exchange(fOpenSelection, &dialog);
        struct TBack {
            QPointer<QDialog>& Open;
            QPointer<QDialog> Outer;
            // Restoring in a destructor also covers an exception from Execute; otherwise
            // fOpenSelection would lose track of the outer dialog.
            ~TBack() { Open = Outer; }
        } back{fOpenSelection, outer};
        executed = dialog.Execute();
    }
    const IFirmwarePtr chosen = executed ? dialog.SelectedFirmware() : nullptr;
    if (!chosen) {
        EnDis();
        return false;
    }
    // A package that is in memory already needs no reading, so it opens at once, within this call.
    if (chosen->IsLoaded()) return OpenSelectedFirmware(chosen);
    // The file is read away from the main thread; the package opens then,
    // once the loading window has ended (opening may program a controller).
    ReadPackage(chosen->Props()->ID(), [this, chosen] {
        // The queued call runs outside any handler of this class, so it needs its own RunGuarded
        // for exceptions. The lambda holds a bare this, which is why a weak reference to
        // fAliveGuard goes along with it.
        MainThread().Queue([this, chosen] { RunGuarded([&] { OpenSelectedFirmware(chosen); }, kCommandsModule); },
                           std::weak_ptr<const void>(fAliveGuard));
    }, {}, {});
    return true;
}

bool TCustomMainFrame::OpenSelectedFirmware(const IFirmwarePtr& aFirmware) {
    // The package is opened by its ID, not through the object passed in. The result is true
    // whenever the load returns without throwing.
    FirmwareLoadEx(aFirmware->Props()->ID());
    return true;
}

void TCustomMainFrame::CallOrnVarEditDialog() {
    if (!fFirmware) throw Exception(QStringLiteral("Необходимо выбрать прошивку!"));
    TOrnVarsEditDialog dialog(this);
    if (!dialog.Execute(fFirmware->Variables())) return;
    const auto& rows = dialog.Rows();
    // One changed row is enough to mark the firmware as modified. The rows belong to the dialog,
    // so they are examined while it still exists; a cancelled dialog has left the method before
    // this point.
    if (std::any_of(rows.begin(), rows.end(), [](const TOrnVarControl* aRow) { return aRow->Modified(); }))
        FirmwareModified()->SetValue(true);
}

void TCustomMainFrame::MediaLibEdit() {
    if (!fFirmware) throw Exception(QStringLiteral("Необходимо выбрать прошивку!"));
    // Unlike the other editors here, this one is made on the heap with the tab as its owner,
    // because it must outlive this method.
    auto* editor = new TMediaLibEditor(this);
    editor->SetMediaLib(fFirmware->MediaLib());
    editor->Show();
}

void TCustomMainFrame::ModConstsEdit() {
    TModConstsEditor editor(this);
    editor.SetModConsts(Get<IModConsts>(InterfaceContainer()));
    // Modified is asked only after the dialog was accepted, so cancelled edits do not mark the
    // firmware.
    if (editor.Execute() && editor.Modified()) FirmwareModified()->SetValue(true);
}

void TCustomMainFrame::Convert() {
    // An exception from ConvertAll skips the success message below and goes to the caller.
    TConvert(InterfaceContainer()).ConvertAll();
    AddInfoMsg(QStringLiteral("Информация"), QStringLiteral("Конвертирование успешно завершено"), msmBalloon, nullptr, fToolBar);
}

// ---- customisation ----------------------------------------------------------------

ILyxXmlNodePtr TCustomMainFrame::CustomizeNode() {
    // Finds the settings node for the open package, the user and the user's configuration
    // together, so a change of any of the three leads to another node. It throws without a package
    // or a desktop; callers for which that is a normal state check first, as SaveCustomize and
    // ApplyCustomize do.
    if (!fFirmware) throw Exception(QStringLiteral("Firmware not assigned!"));
    const ILyxXmlNodePtr root = RootCustomizeNode();
    if (!root) throw Exception(QStringLiteral("Desktop not assigned!"));
    return CustomizeConfigNode(root, fFirmware->Props()->ID(), fUserName, fUserConfigName);
}

ILyxXmlNodePtr TCustomMainFrame::IndicatorCustomizeNode(const QString& aName) {
    // The dunel:: prefix picks the free function; without it the name would mean this member. An
    // empty name gives null before CustomizeNode is called, so that case does not throw.
    return aName.isEmpty() ? nullptr : dunel::IndicatorCustomizeNode(CustomizeNode(), aName);
}

void TCustomMainFrame::SaveCustomize() {
    const ILyxXmlNodePtr root = RootCustomizeNode();
    // Quietly does nothing while the package is not initialised or there is no desktop, so it can
    // be called at any stage, as UpdateUserConfig does.
    if (!ModInitialized() || !root) return;
    const ILyxXmlNodePtr config = CustomizeNode();
    // The theme is kept as the id attribute of the "th" child, and only for a package with a media
    // library. Indicators and styles save through the nodes they were given in ApplyCustomize,
    // while the variables are handed their "vars" node here.
    if (const auto media = fFirmware->MediaLib()) ForceChild(config, QStringLiteral("th"))->SetAttrInt(QStringLiteral("id"), media->CurThemeID());
    for (const IIndicatorPtr& indicator : IndicatorsList()->ToArray()) indicator->SaveCustomize();
    ModStyles()->Styles()->SaveCustomize();
    if (const IOrnVarsPtr vars = fFirmware->Variables()) vars->SaveCustomizeToXMLNode(ForceChild(config, QStringLiteral("vars")));
    SaveDefaultCustomize(root, fFirmware->Props()->ID());
}

void TCustomMainFrame::ApplyCustomize() {
    // Checked here because CustomizeNode would throw in both cases. The child names used below
    // must stay the same as in SaveCustomize, or stored variables would not be found again.
    if (!fFirmware || !RootCustomizeNode()) return;
    const ILyxXmlNodePtr config = CustomizeNode();
    if (const IOrnVarsPtr vars = fFirmware->Variables()) vars->LoadCustomizeFromXMLNode(ForceChild(config, QStringLiteral("vars")));
    ModStyles()->Styles()->SetCustomizeNode(ForceChild(config, QStringLiteral("styles")));
    // One lookup object serves the whole loop, where IndicatorCustomizeNode would resolve the
    // configuration node anew for every indicator.
    TIndicatorCustomizeNodes nodes(config);
    for (const IIndicatorPtr& indicator : IndicatorsList()->ToArray()) indicator->SetCustomizeNode(nodes.Node(indicator->IndicatorName()));
}

void TCustomMainFrame::ClearCustomize() {
    // Drops the customised values held in memory by indicators and style sets. UpdateUserConfig
    // detaches the nodes before calling this, so the stored settings are not touched by it.
    for (const IIndicatorPtr& indicator : IndicatorsList()->ToArray()) indicator->Props()->CustomizedValueClear();
    for (const IIndicatorStylesPtr& styles : ModStyles()->Styles()->ToArray()) styles->Props()->CustomizedValueClear();
}

void TCustomMainFrame::UpdateUserConfig(const QString& aUserName, const QString& aUserConfigName) {
    if (aUserName == fUserName && aUserConfigName == fUserConfigName) return;
    // The save must come before the names change, because CustomizeNode builds its path from
    // fUserName and fUserConfigName. Going from user A to user B in the other order would write
    // A's settings into B's node.
    SaveCustomize();
    fUserName = aUserName;
    fUserConfigName = aUserConfigName;
    // Without an initialised package only the names are switched; there is nothing on the
    // dashboard to reload.
    if (!ModInitialized()) return;
    // The other user's settings go first (the indicators and style sets let
    // go of that user's nodes, which keep what was saved): a user who has
    // none sees the package's own.
    for (const IIndicatorPtr& indicator : IndicatorsList()->ToArray()) indicator->SetCustomizeNode(nullptr);
    ModStyles()->Styles()->SetCustomizeNode(nullptr);
    ClearCustomize();
    ApplyCustomize();
}

// ---- indicator events ----------------------------------------------------------------

void TCustomMainFrame::IndicatorEvent(const IEventPtr<IIndicator>& aEvent) {
    switch (aEvent->Code()) {
    case EVENT_CODE_INDICATOR_NAME: {
        const IIndicatorPtr indicator = aEvent->Publisher();
        // An indicator gets its node when its name becomes known, since the node is found by name.
        // One that has a node keeps it, and without a package or a desktop there is nowhere to
        // look.
        if (!indicator || indicator->CustomizeNode() || !fFirmware || !RootCustomizeNode()) return;
        // The failure is shown here and goes no further, so one bad node does not break the
        // publisher that sent the event.
        try {
            indicator->SetCustomizeNode(IndicatorCustomizeNode(indicator->IndicatorName()));
        } catch (const std::exception& e) {
            AddErrorMsg(QStringLiteral("Ошибка"), ExceptionMessage(e), msmBalloon);
        }
        return;
    }
    case EVENT_CODE_INDICATOR_POPUP:
    case EVENT_CODE_INDICATOR_POPUP_ALT:
        // The control is stored beside the raw pointer as the sign that the indicator still
        // exists. The raw pointer must be read through PopupIndicator, which gives null once the
        // control is gone.
        fPopupIndicatorRaw = aEvent->PublisherRaw();
        fPopupIndicator = fPopupIndicatorRaw ? fPopupIndicatorRaw->GetControl() : nullptr;
        ShowIndicatorMenu();
        return;
    default:
        return;
    }
}

IIndicator* TCustomMainFrame::PopupIndicator() const { return fPopupIndicator ? fPopupIndicatorRaw : nullptr; }

void TCustomMainFrame::ShowIndicatorMenu() {
    IIndicator* indicator = PopupIndicator();
    if (!indicator) return;
    // The menu is refilled before each showing, because its content depends on the indicator
    // clicked last. A menu left without actions is not opened.
    FillIndicatorMenu();
    if (!fIndicatorMenu->actions().isEmpty()) fIndicatorMenu->popup(indicator->PopupPoint());
}

void TCustomMainFrame::FillIndicatorMenu() { fIndicatorMenu->clear(); }

// ---- pages ---------------------------------------------------------------------------

IPageControlIndicator* TCustomMainFrame::CurrentPageControl() const {
    // Gives the innermost page control on the active pages, or null when there is no root panel or
    // no page control in it.
    const IIndicatorPtr root = RootPanel();
    return root ? FindPageControl(root->GetControl()) : nullptr;
}

void TCustomMainFrame::NextPage() {
    IPageControlIndicator* pages = CurrentPageControl();
    if (!pages) return;
    // When the inner control is on its last page, the move passes to the nearest one around it
    // that can still go forward. With the inner on page 3 of 3 and the outer on page 1 of 2, the
    // outer turns to page 2. If none can move, nothing happens: the pages do not wrap round.
    if (!HasNextPage(*pages)) pages = OuterPageControl(pages->GetControl(), HasNextPage);
    if (pages) pages->NextPage();
}

void TCustomMainFrame::PrevPage() {
    IPageControlIndicator* pages = CurrentPageControl();
    if (!pages) return;
    // The mirror of NextPage: an inner control on its first page hands the step back to an outer
    // one that is not on its first.
    if (!HasPrevPage(*pages)) pages = OuterPageControl(pages->GetControl(), HasPrevPage);
    if (pages) pages->PrevPage();
}

void TCustomMainFrame::RedrawAllControls() {
    for (const IIndicatorPtr& indicator : IndicatorsList()->ToArray())
        if (indicator->IsVisibleForUser()) indicator->Redraw();
}

bool TCustomMainFrame::CheckControlForStyle(const IIndicatorPtr& aIndicator, const IIndicatorStylesPtr& aStyle) {
    if (!aIndicator || !aStyle) return false;
    // Styles are matched by ID, so two objects for the same style count as equal. The indicator's
    // own two styles are tried before the styles its rules can set.
    for (const IIndicatorStylesPtr& own : {aIndicator->DefStyle(), aIndicator->DisabledStyle()})
        if (own && own->ID() == aStyle->ID()) return true;
    const IRuleStylesListPtr rules = aIndicator->RuleStylesList();
    return rules && rules->FindByStyle(aStyle) != nullptr;
}

void TCustomMainFrame::CallKeyDown(QObject* aSender, int& aKey, Qt::KeyboardModifiers aShift) {
    (void)aSender;
    (void)aKey;
    (void)aShift;
}

// ---- factory defaults ------------------------------------------------------------------

std::vector<IParameterPtr> TCustomMainFrame::DefaultsToWrite(bool aOnlyForVisible) {
    // The subscribers that stand for indicators the user sees now.
    std::unordered_set<const void*> shown;
    if (aOnlyForVisible)
        for (const IIndicatorPtr& indicator : IndicatorsList()->ToArray()) {
            auto* control = dynamic_cast<TIndicatorCustomControl*>(indicator->GetControl());
            // Subscribers are kept as bare addresses and used only for comparison, never
            // dereferenced. Controls of another type, or ones with a hidden parent, add nothing.
            if (control && ParentsVisible(control)) shown.insert(control->Subscriber().get());
        }
    std::vector<IParameterPtr> result;
    for (const IParameterPtr& parameter : Parameters()->ToArray()) {
        // The comparison is between texts: a value "5" with the default "5" is skipped, while "5"
        // against "5.0" is taken. Parameters without a default are left out.
        if (!parameter->DefaultValueSet() || parameter->Data()->AsString() == parameter->DefaultValue()) continue;
        if (aOnlyForVisible) {
            std::vector<ISubscriptionPtr<IParameter>> subscriptions;
            {
                // The list is copied inside its own block so that it is no longer held locked
                // while the subscribers are examined.
                auto locked = LockedList(parameter->Events()->Subscriptions());
                subscriptions = locked->ToArray();
            }
            // A parameter with no subscriptions also ends here, because none_of is true for an
            // empty range. A subscription whose subscriber is gone counts as not shown.
            if (std::none_of(subscriptions.begin(), subscriptions.end(), [&shown](const auto& aSubscription) {
                    const TSubscriberRef subscriber = aSubscription->Subscriber();
                    return subscriber && shown.count(subscriber.get()) > 0;
                }))
                continue;
        }
        result.push_back(parameter);
    }
    return result;
}

// Runs the whole operation and reports its result: collects the parameters, writes them under a
// waiting window and shows one closing message. Standard exceptions end here as an error balloon.
// With nothing to write, no window opens and the run counts as a success.
void TCustomMainFrame::SetParametersDefaults(bool aOnlyForVisible) {
    const QString title = QStringLiteral("Установка значений по-умолчанию");
    GetLogger()->Info(title + QStringLiteral("%s"), {aOnlyForVisible ? QStringLiteral(" (только видимые)") : QString()},
                      {kDefaultsModule});
    try {
        const std::vector<IParameterPtr> params = DefaultsToWrite(aOnlyForVisible);
        int errors = 0;
        if (!params.empty()) {
            const std::shared_ptr<ILyxWaiting> waiting = CreateWaiting();
            waiting->SetStopInterval(0);
            waiting->Start(title, QStringLiteral("Пожалуйста, подождите ..."), nullptr, false);
            QApplication::setOverrideCursor(Qt::WaitCursor);
            // The current work mode is remembered because the writing runs in wmWork. From here on
            // each way out has to go through restore, or the mode, the wait cursor and the waiting
            // window would stay.
            const TWorkModeKind mode = WorkMode()->Current();
            WorkMode()->SetCurrent(wmWork);
            const auto restore = [&] {
                WorkMode()->SetCurrent(mode);
                QApplication::restoreOverrideCursor();
                waiting->Stop();
            };
            try {
                WriteParameterValues(
                    params,
                    [&waiting](const QString& aText, int aPosition, int aCount) {
                        waiting->Progress(aPosition, aCount);
                        waiting->SetDescription(aText);
                        // Events are handled on every twentieth parameter, so for 45 parameters at
                        // 20 and 40. User input is held back, so that a click cannot start another
                        // command in the middle of the writing.
                        if (aPosition % 20 == 0) QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                    },
                    errors);
            } catch (...) {
                restore();
                throw;
            }
            restore();
        }
        if (errors == 0) {
            const QString done = title + QStringLiteral(" успешно завершена");
            GetLogger()->Info(done, {}, {kDefaultsModule});
            AddInfoMsg(QStringLiteral("Успешно"), done, msmBalloon, nullptr, fToolBar);
        } else {
            // A run with failed parameters is not reported as a success.
            const QString text = Format(title + QStringLiteral(" завершена с ошибками: %d"), {errors});
            GetLogger()->Warn(text, {}, {kDefaultsModule});
            AddWarningMsg(QStringLiteral("Внимание"), text, msmBalloon, nullptr, fToolBar);
        }
    } catch (const std::exception& e) {
        AddErrorMsg(QStringLiteral("Ошибка"), ExceptionMessage(e), msmBalloon, nullptr, fToolBar);
    }
}

void TCustomMainFrame::WriteParameterValues(const std::vector<IParameterPtr>& aParams, const TDefaultsProgress& aProgress,
                                            int& aErrorCount) {
    QStringList written;
    const int count = static_cast<int>(aParams.size());
    int position = 0;
    // Each parameter has its own try block, so a failure is shown and counted while the rest are
    // still written. aErrorCount is added to, not reset, so the caller has to start it at zero.
    for (const IParameterPtr& parameter : aParams) {
        ++position;
        try {
            const QString value = parameter->DefaultValue();
            parameter->Data()->SetAsString(value);
            // Progress is reported before the write, so the window names the parameter being
            // worked on. Positions start at 1 and reach aCount with the last one.
            if (aProgress)
                aProgress(Format(QStringLiteral("Запись параметра \"%s\" ..."), {parameter->Name()}), position, count);
            written << parameter->Name() + u'=' + value;
            parameter->WriteData(true);
        } catch (const std::exception& e) {
            AddErrorMsg(parameter->Name(), ExceptionMessage(e), msmBalloon, nullptr, fToolBar);
            ++aErrorCount;
        }
    }
    GetLogger()->Trace(written.join(QStringLiteral(", ")), {}, {kDefaultsModule});
}

// ---- the warning bar and the panel ------------------------------------------------------

void TCustomMainFrame::ShowInfo(const QString& aInfoText, bool aShowWaiting) { ShowWarnBar(aInfoText, kWarnKindInfo, aShowWaiting); }

void TCustomMainFrame::ShowWarn(const QString& aWarnText, bool aShowWaiting) {
    (void)aShowWaiting;
    // A warning has no waiting variant, so the flag is dropped and the red gradient is used either
    // way.
    ShowWarnBar(aWarnText, kWarnKindWarning, false);
}

void TCustomMainFrame::ShowWarnBar(const QString& aText, int aKind, bool aShowWaiting) {
    const QString text = ShownLines(aText);
    // A repeat of what is already on show changes nothing, and fLastWarnTime keeps the time of its
    // first showing. A hidden bar with the same text does pass and is shown again.
    if (text == fLabelWarn->text() && aKind == fWarnKind && fWarnBar->isVisible()) return;
    fLastWarnTime = Now();
    fWarnKind = aKind;
    fLabelWarn->setText(text);
    if (aKind == kWarnKindInfo) {
        fWarnBar->SetGradientStart(0);
        fWarnBar->SetGradientEnd(aShowWaiting ? kWarnWaitingEnd : kWarnInfoEnd);
    } else {
        fWarnBar->SetGradientStart(kWarnWarningStart);
        fWarnBar->SetGradientEnd(kWarnWarningEnd);
    }
    // The bar is placed after the text is set, because its height is worked out from the label.
    PlaceWarnBar();
    fWarnBar->show();
    fWarnBar->raise();
    KeepBalloonsOffBanners();
}

void TCustomMainFrame::HideWarn(bool aClearText) {
    fWarnBar->hide();
    if (aClearText) fLabelWarn->clear();
}

void TCustomMainFrame::PlaceWarnBar() {
    // 20 pixels a line and 26 more, or what the words need where they wrap.
    const QString text = fLabelWarn->text();
    const int lines = static_cast<int>(text.count(u'\n')) + 1;
    const int room = fBody->width() - fLabelHideWarn->width() - 10;
    // For two lines the first figure is 20 * 2 + 26 = 66. If wrapping makes the label 80 high, 80
    // + 12 = 92 wins. The width is kept at 1 or more for a body narrower than the close label and
    // its margin.
    const int height = std::max(20 * lines + 26, fLabelWarn->heightForWidth(std::max(room, 1)) + 12);
    // With no text the bar keeps its present height and only follows the body's width.
    fWarnBar->setGeometry(0, 0, fBody->width(), text.isEmpty() ? fWarnBar->height() : height);
}

void TCustomMainFrame::PlacePanelDialog() { fPanelDialog->setGeometry(fBody->rect()); }

void TCustomMainFrame::ShowPanelDialog() {
    PlacePanelDialog();
    fPanelDialog->show();
    fPanelDialog->raise();
    // The panel covers the whole body, so a visible warning bar has to be raised again to stay
    // above it.
    if (fWarnBar->isVisible()) fWarnBar->raise();
    EnDis();
}

void TCustomMainFrame::HidePanelDialog() {
    // Hiding a hidden panel is a no-op, so callers need not check its state.
    if (!fPanelDialog->isVisible()) return;
    fPanelDialog->lower();
    fPanelDialog->hide();
    EnDis();
}

void TCustomMainFrame::ShowPanelDialogError(const QString& aText, const QString& aHeader) {
    // The text is added as a message with msmNone instead of a balloon, since the panel itself
    // shows it to the user.
    AddErrorMsg(aHeader, aText, msmNone);
    fInfoFrame->ShowInfo(aText, aHeader, 2);
    ShowPanelDialog();
}

void TCustomMainFrame::ShowPanelDialogInfo(const QString& aText, const QString& aHeader) {
    AddInfoMsg(aHeader, aText, msmNone);
    fInfoFrame->ShowInfo(aText, aHeader, 0);
    ShowPanelDialog();
}

} // namespace dunel
