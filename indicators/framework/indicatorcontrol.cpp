/*
 * Gives indicators their shared behaviour: properties, styles, rules, loading and saving, user
 * customisation and geometry within a parent grid. The constructor sets up events and the access
 * level subscription; SetIndicatorsList then joins a tab, creates the rule styles and properties,
 * and ends with DoCreate. It has to come before Load and Save, which use those objects with the
 * XML node. Customisation lays the user's values over the loaded ones from a separate node.
 * Service notifications such as a change of work mode are passed through InMainThread, and
 * teardown goes through BeforeDestroy.
 */
#include "indicators/framework/indicatorcontrol.h"

#include "customprops/properties.h"
#include "customprops/propertyeditor.h"
#include "customprops/propxml.h"
#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/lockers.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/eventswithdata.h"
#include "indicators/framework/indicatorparts.h"
#include "indicators/framework/indicatorpopup.h"
#include "indicators/framework/indicatorstyles.h"
#include "indicators/framework/indicatorxml.h"
#include "indicators/framework/rulestyles.h"
#include "indicators/framework/sizetext.h"
#include "controls/gfxgraphutils.h"
#include "controls/gridpanelintf.h"
#include "customprops/interfaces.h"
#include "orn/model/parameterslist.h"
#include "orn/model/sensorslist.h"
#include "orn/model/tabstate.h"
#include "orn/rules/defaultconditions.h"
#include "orn/rules/rules.h"

#include <cmath>

namespace dunel {

using namespace propxml;

namespace {

const QString kCommonGroup = QStringLiteral("c");
const QString kRuleVisibled = QStringLiteral("RuleVisibled");
const QString kRuleEnabled = QStringLiteral("RuleEnabled");

// One handler serves the whole process. As a function-local static it is built on first use, so
// setting it does not depend on the initialisation order of other files.
TIndicatorCustomizeHandler& CustomizeHandler() {
    static TIndicatorCustomizeHandler handler;
    return handler;
}

// The class reference of indicators whose class gives none.
const TIndicatorClass& UnregisteredClass() {
    // The null constructor makes this reference good for naming only: Create on it throws
    // std::bad_function_call.
    static const TIndicatorClass c{QStringLiteral("TIndicatorCustomControl"), QString(), nullptr};
    return c;
}

} // namespace

const std::vector<int32_t>& IndicatorEventCodes() {
    static const std::vector<int32_t> codes{EVENT_CODE_INDICATOR_NAME, EVENT_CODE_INDICATOR_POPUP,
                                            EVENT_CODE_INDICATOR_POPUP_ALT, EVENT_CODE_INDICATOR_STYLE};
    return codes;
}

void SetIndicatorCustomizeHandler(TIndicatorCustomizeHandler aHandler) { CustomizeHandler() = std::move(aHandler); }

TIndicatorCustomControl::TIndicatorCustomControl(QWidget* aOwner)
    : QWidget(aOwner),
      fIndicatorStylesClass(&TIndicatorStyles::Class()),
      fLife(static_cast<IIndicator*>(this)) {
    SetIndicatorOwner(this, aOwner);
    fIndicatorPopupFormClass = [](TIndicatorCustomControl* aIndicator) { return new TIndicatorPopupForm(aIndicator); };
    fEvents = fLife.MakeEvents(IndicatorEventCodes());
    fSubscriberActions = fLife.SelectActions([this] { SetSelected(true); });
    // The access level comes from the global container, so it can be watched before the indicator
    // has a tab. The tab's own services are subscribed in SetIndicatorsList.
    if (const auto level = Find<IAccessLevel>(GlobalInterfaceContainer()))
        level->OnChange()->SubscribeFunc(Subscriber(), [this](const auto&) { InMainThread([this] { AccessLevelChanged(); }); });
}

// For indicators made by TIndicatorClass::Make this is a second call, since the destructor of
// TIndicatorOf has already made one while the derived part was whole. Virtual calls made from here
// no longer reach derived classes.
TIndicatorCustomControl::~TIndicatorCustomControl() { BeforeDestroy(); }

const TIndicatorClass& TIndicatorCustomControl::IndicatorClass() const { return UnregisteredClass(); }

std::shared_ptr<ISubscriberInfo> TIndicatorCustomControl::Subscriber() const {
    return fLife.Hold<ISubscriberInfo>(const_cast<TIndicatorCustomControl*>(this));
}

// When BeginDestroy returns false the rest is skipped. DoDestroy runs before Finish, so derived
// clean-up happens before the event source is handed over for closing.
void TIndicatorCustomControl::BeforeDestroy() {
    if (!fLife.BeginDestroy()) return;
    RunLogged([this] { DoDestroy(); });
    fLife.Finish(*fEvents);
}

void TIndicatorCustomControl::InMainThread(std::function<void()> aStep) { fLife.InMainThread(std::move(aStep)); }

// ---- the list and the tab -------------------------------------------------

IIndicatorsListPtr TIndicatorCustomControl::IndicatorsList() { return fLife.List(GetClassName()); }

// The order matters: joining the list yields the registry that the later steps need, the rule
// styles and properties are built on it, and DoCreate comes last so that it finds them ready.
void TIndicatorCustomControl::SetIndicatorsList(const IIndicatorsListPtr& aValue) {
    TInterfaceContainer& registry = fLife.Join(aValue, GetClassName());
    const std::shared_ptr<ISubscriberInfo> subscriber = Subscriber();
    // Work mode, history and development mode are optional: a registry without one of them just
    // gets no subscription for it.
    if (const auto mode = Find<IWorkMode>(registry))
        mode->OnChange()->SubscribeFunc(subscriber, [this](const auto&) { InMainThread([this] { WorkModeChanged(); }); });
    const std::shared_ptr<TRuleStylesList> ruleStyles = TRuleStylesList::Make(fLife.Alive(), &registry);
    fRuleStylesList = ruleStyles;
    ruleStyles->Events()->SubscribeDataFunc(
        subscriber, [this](const auto& aEvent) { RuleStylesListEvent(aEvent); }, {}, TCallType::Async);
    fProps = TCustomXMLProperties::Make(&registry, subscriber);
    // Only value changes are passed on. An event without data still calls PropValueChanged, with a
    // null property, so overrides have to accept null.
    fProps->Events()->SubscribeDataFunc(subscriber, [this](const auto& aEvent) {
        if (aEvent->Code() != EVENT_CODE_CHANGE) return;
        const auto data = aEvent->Data();
        PropValueChanged(data ? data->Value() : nullptr);
    });
    {
        // The change handler is already subscribed when DoInitProps sets its defaults, and the
        // update scope spans all of those definitions.
        const TUpdateScope update(*fProps);
        DoInitProps();
    }
    if (const auto history = Find<IHistoryEnabled>(registry))
        history->OnChange()->SubscribeFunc(subscriber, [this](const auto&) { InMainThread([this] { HistoryEnabledChanged(); }); });
    if (const auto devMode = Find<IDevMode>(registry))
        devMode->OnChange()->SubscribeFunc(subscriber, [this](const auto&) { InMainThread([this] { DevModeChanged(); }); });
    DoCreate();
}

// The service accessors from here to MediaLib look their service up through the list's registry on
// each call and keep nothing, so they depend on the indicator having been given a list.
TInterfaceContainer& TIndicatorCustomControl::InterfaceContainer() { return IndicatorsList()->InterfaceContainer(); }

IRulesPtr TIndicatorCustomControl::Rules() { return Get<IRules>(InterfaceContainer()); }

std::shared_ptr<IParametersList> TIndicatorCustomControl::Parameters() { return Get<IParametersList>(InterfaceContainer()); }

std::shared_ptr<ISensorsList> TIndicatorCustomControl::Sensors() { return Get<ISensorsList>(InterfaceContainer()); }

std::shared_ptr<IWorkMode> TIndicatorCustomControl::WorkMode() { return Get<IWorkMode>(InterfaceContainer()); }

std::shared_ptr<IDataIndexProvider> TIndicatorCustomControl::DataIndex() { return Get<IDataIndexProvider>(InterfaceContainer()); }

IIndicatorStylesHolderPtr TIndicatorCustomControl::ModStyles() { return Get<IIndicatorStylesHolder>(InterfaceContainer()); }

std::shared_ptr<IMediaLib> TIndicatorCustomControl::MediaLib() { return Get<IMediaLib>(InterfaceContainer()); }

bool TIndicatorCustomControl::DevMode() { return fLife.DevMode(); }

bool TIndicatorCustomControl::Customize() {
    // Works on a copy, so a handler that calls SetIndicatorCustomizeHandler does not destroy the
    // function being run. Without a handler the result is false.
    const TIndicatorCustomizeHandler handler = CustomizeHandler();
    return handler && handler(InterfaceContainer(), *this);
}

// Sets the field directly, so the initial state raises no ReadOnlyChanged; later changes go
// through SetReadOnly. Without a work mode service the indicator is editable.
void TIndicatorCustomControl::DoCreate() {
    const auto mode = Find<IWorkMode>(InterfaceContainer());
    fReadOnly = mode && mode->Current() == wmView;
}

void TIndicatorCustomControl::WorkModeChanged() {
    const auto mode = Find<IWorkMode>(InterfaceContainer());
    SetReadOnly(mode && mode->Current() == wmView);
}

void TIndicatorCustomControl::SetReadOnly(bool aValue) {
    // Repeating the current state must not raise ReadOnlyChanged again.
    if (fReadOnly == aValue) return;
    fReadOnly = aValue;
    ReadOnlyChanged();
}

void TIndicatorCustomControl::EndUpdate() {
    // The count stops at 0, so a surplus EndUpdate cannot cancel out a later BeginUpdate.
    if (fUpdateCount > 0) --fUpdateCount;
}

// ---- the common group -------------------------------------------------------

ICustomXMLPropertyPtr TIndicatorCustomControl::CommonProp(const QString& aName) {
    // Turns "Hint" into the full name "c\Hint". The result is null until SetIndicatorsList has
    // created the properties.
    return fProps ? fProps->FindPropertyByFullName(kCommonGroup + u'\\' + aName) : nullptr;
}

// The first name of each property is the one CommonProp looks up. TabOrder in particular has to
// stay defined under that name, because DoLoad and Save use it without a null check.
void TIndicatorCustomControl::DoInitProps() {
    const ICustomXMLPropertiesPtr c = fProps->NewProperty(kCommonGroup, kCommonGroup, cpetPage, QStringLiteral("Общие"))->Properties();
    c->NewProperty(QStringLiteral("Hint"), QStringLiteral("h"), cpetMemo, QStringLiteral("Комментарий"))
        ->SetStoreType(TValueStoreType::CDataText);
    c->NewProperty(QStringLiteral("TabOrder"), QStringLiteral("to"), cpetEditNumber, QStringLiteral("Порядок"));
    c->NewProperty(QStringLiteral("ShortCut"), QStringLiteral("sc"), cpetEditNumber, QStringLiteral("Сочетание клавиш"));
    c->NewProperty(QStringLiteral("CanStartSaving"), QStringLiteral("css"), cpetCheckBox, QStringLiteral("Разрешить запись"))
        ->SetAsBool(false);
    c->NewProperty(QStringLiteral("VisLevel"), QStringLiteral("vl"), cpetEditNumber, QStringLiteral("Уровень видимости"));
    c->NewProperty(QStringLiteral("AccessLevel"), QStringLiteral("acl"), cpetEditNumber, QStringLiteral("Уровень доступности"));
    // The outer lambda captures by reference because it is called only within this method. The two
    // callbacks handed to NewRuleProperty may be called later, so they capture this and the flag
    // by value.
    const auto ruleProperty = [&](const QString& aName, const QString& aXMLName, const QString& aCaption, bool aVisibility) {
        NewRuleProperty(
            c, aName, aXMLName, aCaption, InterfaceContainer(), fLife.Alive(),
            [this, aVisibility] { return aVisibility ? CondVisibleRule() : CondEnabledRule(); },
            [this, aVisibility](const IRuleItemPtr& aRule) {
                // A rule picked in the property is first bound, then written to the property, and
                // only then evaluated, so the check sees the new rule. Visibility and availability
                // follow the same three steps.
                if (aVisibility) {
                    SetCondVisibleRule(aRule);
                    SetCondVisibleRuleProperty(aRule);
                    CheckCondVisible();
                } else {
                    SetCondEnabledRule(aRule);
                    SetCondEnabledRuleProperty(aRule);
                    CheckCondEnabled();
                }
            });
    };
    ruleProperty(kRuleVisibled, QStringLiteral("rv"), QStringLiteral("Правило видимости"), true);
    c->NewProperty(QStringLiteral("NotRuleVisibled"), QStringLiteral("nrv"), cpetCheckBox,
                   QStringLiteral("Отрицание правила видимости"));
    ruleProperty(kRuleEnabled, QStringLiteral("re"), QStringLiteral("Правило доступности"), false);
    c->NewProperty(QStringLiteral("NotRuleEnabled"), QStringLiteral("nre"), cpetCheckBox,
                   QStringLiteral("Отрицание правила доступности"));
    c->NewProperty(QStringLiteral("Popup"), QStringLiteral("pu"), cpetCheckBox, QStringLiteral("Разрешить всплывающее окно"));
}

QString TIndicatorCustomControl::GetIndicatorHint() {
    const ICustomXMLPropertyPtr hint = CommonProp(QStringLiteral("Hint"));
    return hint ? hint->Value() : QString();
}

// The hint lives in the property alone, so a value set before the properties exist is dropped.
void TIndicatorCustomControl::SetHint(const QString& aValue) {
    if (const ICustomXMLPropertyPtr hint = CommonProp(QStringLiteral("Hint"))) hint->SetValue(aValue);
}

QString TIndicatorCustomControl::GetDisplayText() {
    if (!fIndicatorName.isEmpty()) return fIndicatorName;
    // Without a name the text is built from the class name and the low 32 bits of the widget's
    // address, padded to eight hex digits: a TEditIndcr at 0x1A2B shows as "#TEditIndcr00001A2B".
    return u'#' + GetClassName() +
           Format(QStringLiteral("%.8X"), {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(static_cast<QWidget*>(this)))});
}

QString TIndicatorCustomControl::SubscriberCaption() { return QStringLiteral("Индикатор: ") + DisplayText(); }

// ---- load and save ----------------------------------------------------------

void TIndicatorCustomControl::Load() {
    // A standard exception is logged and goes no further. The indicator then counts as loaded,
    // with whatever DoLoad had set before the failure.
    try {
        DoLoad();
    } catch (const std::exception& e) {
        GetLogger()->Error(ExceptionMessage(e));
    }
    fIsLoaded = true;
}

void TIndicatorCustomControl::DoLoad() {
    CheckAssigned(fXMLNode, GetClassName() + QStringLiteral(".DoLoad"), QStringLiteral("XML"));
    const QString what = QStringLiteral("Индикатор ") + GetClassName();
    const IIndicatorStylesHolderPtr holder = ModStyles();
    int32_t id = 0;
    if (TryReadIntAttr(fXMLNode, QStringLiteral("s_d"), id, what)) SetDisabledStyle(holder->Styles()->FindByID(id));
    // This attribute is not read here; it is dropped from the node, so it does not come back when
    // the node is saved.
    RemoveAttr(fXMLNode, QStringLiteral("s_e"));
    IIndicatorStylesPtr def;
    if (TryReadIntAttr(fXMLNode, QStringLiteral("s"), id, what)) def = holder->Styles()->FindByID(id);
    // Covers both a missing style number and one the holder does not know, so the holder's default
    // style is used in either case.
    if (!def) def = holder->DefStyle();
    SetDefStyle(def);
    SetStyle(DefStyle());
    // Without the element the rule styles are cleared, so a repeated load keeps none from before.
    // The properties differ: without "prs" they stay as they are.
    if (const ILyxXmlNodePtr ris = Child(fXMLNode, QStringLiteral("ris"))) fRuleStylesList->LoadFromXMLNode(ris);
    else fRuleStylesList->Clear();
    if (const ILyxXmlNodePtr prs = Child(fXMLNode, QStringLiteral("prs"))) fProps->LoadFromXMLNode(prs);
    // Has to follow the loading of the properties, since the tab order is read from one of them.
    SetTabOrder(CommonProp(QStringLiteral("TabOrder"))->AsInt());
    fIndicatorName = AttrText(fXMLNode, kN);
    // The property holds only the number of the rule, which is resolved to the rule itself here. A
    // null property leaves the current binding alone.
    if (const ICustomXMLPropertyPtr rule = CommonProp(kRuleVisibled); rule && rule->IsNotNull())
        SetCondVisibleRule(Rules()->FindRuleByID(rule->AsInt()));
    if (const ICustomXMLPropertyPtr rule = CommonProp(kRuleEnabled); rule && rule->IsNotNull())
        SetCondEnabledRule(Rules()->FindRuleByID(rule->AsInt()));
}

void TIndicatorCustomControl::Save() {
    CheckAssigned(fXMLNode, GetClassName() + QStringLiteral(".Save"), QStringLiteral("XML"));
    const TUpdateScope update(*fProps);
    DoSave();
    fXMLNode->SetAttrs(kN, fIndicatorName);
    const IRuleItemPtr visibleRule = CondVisibleRule();
    // The last argument says whether a rule is bound; the 0 only fills the place when there is
    // none. DoLoad takes its rules from the properties, not from "cvr" and "cer".
    WriteIntAttr(fXMLNode, QStringLiteral("cvr"), visibleRule ? visibleRule->ID() : 0, visibleRule != nullptr);
    const IRuleItemPtr enabledRule = CondEnabledRule();
    WriteIntAttr(fXMLNode, QStringLiteral("cer"), enabledRule ? enabledRule->ID() : 0, enabledRule != nullptr);
    CommonProp(QStringLiteral("TabOrder"))->SetAsInt(fTabOrder);
    SaveIndicatorStyles(fXMLNode, *this);
}

void TIndicatorCustomControl::Write() {
    bool redraw = true;
    try {
        // DoWrite may clear the flag to suppress the redraw. If it throws, the message gets a
        // prefix and goes on to the caller, and nothing is redrawn.
        DoWrite(redraw);
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("Ошибочные данные для записи: ") + ExceptionMessage(e));
    }
    if (redraw) Redraw();
}

// ---- customisation ----------------------------------------------------------

ILyxXmlNodePtr TIndicatorCustomControl::CustomizeXMLNode() {
    return CustomizeVariantNode(fCustomizeNode, fCustomizeNodeAddName);
}

void TIndicatorCustomControl::LoadCustomize() {
    // Without a customisation node the values and rules stay as they are, but DoLoadCustomize and
    // StyleApplied still run.
    if (fCustomizeNode) {
        if (const ILyxXmlNodePtr ps = Child(CustomizeXMLNode(), kPS)) fProps->LoadCustomizeFromXMLNode(ps);
        // A rule the user chose comes back with his values, since loading
        // them binds nothing by itself; without his values, the package's.
        BindRulesFromSettings();
    }
    DoLoadCustomize();
    StyleApplied();
}

void TIndicatorCustomControl::BindRulesFromSettings() {
    const IRulesPtr rules = Rules();
    const auto ruleOf = [&](const QString& aName) -> IRuleItemPtr {
        const ICustomXMLPropertyPtr prop = CommonProp(aName);
        // A property without a value gives null, which unbinds the rule. DoLoad, in contrast,
        // leaves the binding alone in that case.
        return rules && prop && prop->HasAnyValue() ? rules->FindRuleByID(prop->AsInt()) : nullptr;
    };
    SetCondVisibleRule(ruleOf(kRuleVisibled));
    SetCondEnabledRule(ruleOf(kRuleEnabled));
}

void TIndicatorCustomControl::SaveCustomize() {
    // Saving creates the values element when it is absent, while LoadCustomize only looks for it.
    if (fCustomizeNode) fProps->SaveCustomizeToXMLNode(ForceChild(CustomizeXMLNode(), kPS));
    DoSaveCustomize();
}

// The current values are saved while fCustomizeNode still points to the old node, then the new
// node is loaded. Passing null therefore saves and detaches, and setting the same node again does
// nothing.
void TIndicatorCustomControl::SetCustomizeNode(const ILyxXmlNodePtr& aValue) {
    if (aValue == fCustomizeNode) return;
    if (fCustomizeNode) SaveCustomize();
    fCustomizeNode = aValue;
    if (fCustomizeNode) LoadCustomize();
}

void TIndicatorCustomControl::SetCustomizeNodeAddName(const QString& aValue) {
    if (aValue != fCustomizeNodeAddName) {
        // Saved under the old name first, because CustomizeXMLNode chooses its node by
        // fCustomizeNodeAddName.
        SaveCustomize();
        fCustomizeNodeAddName = aValue;
        LoadCustomize();
    }
    // Passed on even when the name has not changed, so a style put on since the last call receives
    // it too. The style is fetched after LoadCustomize, which may have changed it.
    if (const IIndicatorStylesPtr style = Style()) style->SetCustomizeNodeAddName(aValue);
}

QStringList TIndicatorCustomControl::GetCustomizeAddNames() {
    QStringList names;
    for (const ILyxXmlNodePtr& child : ElementChildren(fCustomizeNode)) names << AttrText(child, kN);
    return names;
}

// ---- geometry and texts -----------------------------------------------------

int TIndicatorCustomControl::GetColWidth(int aX, int aSize) {
    const auto* grid = dynamic_cast<const IGridPanel*>(parentWidget());
    return grid ? grid->GetColWidthForX(aX, aSize) : 0;
}

int TIndicatorCustomControl::GetRowHeight(int aY, int aSize) {
    const auto* grid = dynamic_cast<const IGridPanel*>(parentWidget());
    return grid ? grid->GetRowHeightForY(aY, aSize) : 0;
}

// Gives the right edge instead of the width: from 40 with a width of 60 it returns 100. Outside a
// grid the result is 0, not aX.
int TIndicatorCustomControl::GetColWidthPos(int aX, int aSize) {
    return dynamic_cast<const IGridPanel*>(parentWidget()) ? aX + GetColWidth(aX, aSize) : 0;
}

int TIndicatorCustomControl::GetRowHeightPos(int aY, int aSize) {
    return dynamic_cast<const IGridPanel*>(parentWidget()) ? aY + GetRowHeight(aY, aSize) : 0;
}

QRect TIndicatorCustomControl::GetPropRect(const ICustomXMLPropertyPtr& aGroup) {
    const ICustomXMLPropertiesPtr group = aGroup->Properties();
    return GetPropRect(group->GetItemsByName(QStringLiteral("x"))->AsInt(), group->GetItemsByName(QStringLiteral("width"))->AsInt());
}

// Converts a start column and a column count into pixels inside the drawing area. Say the area
// starts at 5 and is 200 wide, and GetColWidth gives 50 for one column and 150 for three: aX = 1
// with aWidth = 2 runs from 55 to 155. Without a parent grid the whole area is returned.
QRect TIndicatorCustomControl::GetPropRect(int aX, int aWidth) {
    const int drawLeft = fDrawRect.x();
    // Computed by hand because QRect::right() is one less than x plus width.
    const int drawRight = fDrawRect.x() + fDrawRect.width();
    int left = drawLeft;
    int right = drawRight;
    if (dynamic_cast<const IGridPanel*>(parentWidget())) {
        // Columns of the parent grid, counted from the one the drawing area starts in.
        const int origin = x() + drawLeft;
        left = drawLeft + GetColWidth(origin, aX);
        // A width of 0 or less means up to the right edge of the drawing area.
        if (aWidth > 0) right = drawLeft + GetColWidth(origin, aX + aWidth);
    }
    left = std::max(left, drawLeft);
    // Columns reaching past the area are cut off: with a right edge of 205, an end at 255 becomes
    // 205.
    right = std::min(right, drawRight);
    return QRect(left, fDrawRect.y(), right - left, fDrawRect.height());
}

QString TIndicatorCustomControl::FloatAsTimeString(double aValue) {
    // Values above -2 up to and including -1 count as no time and show as 0:00:00. Others are
    // rounded to whole seconds, so 3725.4 becomes 3725 and shows as 1:02:05. Hours do not wrap at
    // a day: 90000 shows as 25:00:00.
    int64_t seconds = std::trunc(aValue) == -1 ? 0 : static_cast<int64_t>(std::nearbyint(aValue));
    return Format(QStringLiteral("%d:%.2d:%.2d"), {seconds / 3600, (seconds % 3600) / 60, seconds % 60});
}

bool TIndicatorCustomControl::IsParentControlVisible() {
    // Without a parent, or during destruction, the answer is false. Otherwise each ancestor has to
    // be visible; the indicator's own visibility is not looked at.
    if (Destroying() || !parentWidget()) return false;
    for (const QWidget* parent = parentWidget(); parent; parent = parent->parentWidget())
        if (!parent->isVisible()) return false;
    return true;
}

} // namespace dunel
