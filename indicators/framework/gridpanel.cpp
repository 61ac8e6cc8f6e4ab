// TDunelGridPanel: the indicator side: list, properties, load and save,
// visibility, availability, activation, rules, styles, name, selection and
// mouse. Layout and painting are in gridpanelpaint.cpp.

#include "indicators/framework/gridpanel.h"

#include "controls/hintwindowintf.h"
#include "customprops/properties.h"
#include "customprops/propxml.h"
#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/lockers.h"
#include "foundation/logger.h"
#include "foundation/ui/colors.h"
#include "foundation/ui/guard.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/eventswithdata.h"
#include "indicators/framework/gridpanelstyles.h"
#include "indicators/framework/indicatorcontrol.h"
#include "indicators/framework/indicatorxml.h"
#include "indicators/framework/rulestyles.h"
#include "indicators/framework/sizetext.h"
#include "orn/model/tabstate.h"
#include "orn/rules/rules.h"

#include <QCursor>
#include <QMouseEvent>

namespace dunel {

using namespace propxml;

namespace {

const QString kGridRuleVisibled = QStringLiteral("RuleVisibled");
const QString kColumnsWord = QStringLiteral("столбцов");
const QString kRowsWord = QStringLiteral("строк");
const QString kGridRuleEnabled = QStringLiteral("RuleEnabled");
const QString kGridRuleActivated = QStringLiteral("RuleActivated");

// A grid size that a package gives: more than a grid has (a screen could
// not show the columns) refuses the panel, named in aPanel; less than one
// is taken as one, and said.
int32_t PackageGridCount(int32_t aCount, const QString& aWhat, const QString& aPanel) {
    // A count equal to kMaxGridCount still passes; one more throws. The exception leaves Load at
    // that point, so the rules, styles and rule styles that Load reads afterwards are not set.
    if (aCount > kMaxGridCount)
        throw Exception(Format(QStringLiteral("%s: %s %d, больше допустимых %d"), {aPanel, aWhat, aCount, kMaxGridCount}));
    if (aCount < 1) {
        GetLogger()->Warn(QStringLiteral("%s: %s %d, меньше 1; взято 1"), {aPanel, aWhat, aCount}, {});
        return 1;
    }
    return aCount;
}

// Whether a rule holds for a condition with aNegated.
bool GridRuleHolds(const IRuleItemPtr& aRule, bool aNegated) {
    // Everything but crTrue counts as not holding, and the negation flips that two-way answer. So
    // crTrue gives false with aNegated, and each other result gives true.
    const bool holds = aRule->CheckResult() == crTrue;
    return aNegated ? !holds : holds;
}

int32_t GlobalAccessLevel() { return Get<IAccessLevel>(GlobalInterfaceContainer())->Value(); }

} // namespace

const TIndicatorClass& TDunelGridPanel::Class() {
    // Built on the first call and kept for the rest of the program, so the reference handed out
    // stays valid. ClsName and GetClassName read their texts from it.
    static const TIndicatorClass c =
        TIndicatorClass::Make<TDunelGridPanel>(QStringLiteral("TDunelGridPanel"), QStringLiteral("TDunelGridPanel"));
    return c;
}

// The events, the subscriptions and the steps queued to the main thread are made through fLife,
// which is what lets BeforeDestroy end them together. There are no properties yet: fProps stays
// null until SetIndicatorsList.
TDunelGridPanel::TDunelGridPanel(QWidget* aOwner) : TLyxGridPanel(aOwner), fLife(static_cast<IIndicator*>(this)) {
    SetIndicatorOwner(this, aOwner);
    fEvents = fLife.MakeEvents(IndicatorEventCodes());
    SetGridStyle(gsLines);
    // Width 0 is a cosmetic pen in Qt: one pixel wide whatever scale the painter has.
    SetGridPen(QPen(TColorToQColor(clBtnShadow), 0, Qt::SolidLine));
    // The hint follows the pointer over header, footer and cells.
    setMouseTracking(true);
    // Goes through SetSelected, so outside developer mode the action has no effect.
    fSubscriberActions = fLife.SelectActions([this] { SetSelected(true); });
    // The subscription starts here, before the panel has joined a list. An announcement that comes
    // that early finds no properties, and VisLevel and AccessLevel then count as 0. Without the
    // service in the global container there is nothing to subscribe to.
    if (const auto level = Find<IAccessLevel>(GlobalInterfaceContainer()))
        level->OnChange()->SubscribeFunc(fLife.Hold<ISubscriberInfo>(this), [this](const auto&) {
            fLife.InMainThread([this] {
                CheckCondEnabled();
                CheckCondVisible();
            });
        });
}

TDunelGridPanel::~TDunelGridPanel() { BeforeDestroy(); }

void TDunelGridPanel::BeforeDestroy() {
    // The destructor calls this even when it has already run as the first step of destruction; the
    // second call ends here. From this point Destroying() is true, so BindRule and BindStyle make
    // no new subscriptions and StyleApplied does nothing.
    if (!fLife.BeginDestroy()) return;
    // A layout queued by the resize task no longer runs.
    StopResizeTask();
    // Binding null unsubscribes from the style set and drops the reference. This comes before
    // Finish, while the panel's parts and its life object are still whole.
    RunLogged([this] {
        BindStyle(fDisabledStyle, fDisabledStyleSub, nullptr);
        BindStyle(fDefStyle, fDefStyleSub, nullptr);
        BindStyle(fStyle, fStyleSub, nullptr);
    });
    // Needs fEvents alive, since EVENT_CODE_DESTROY is published through it. It stays the last
    // step: after it the panel is out of its list and its handlers have ended.
    fLife.Finish(*fEvents);
}

// ---- the list and the tab -------------------------------------------------------

IIndicatorsListPtr TDunelGridPanel::IndicatorsList() { return fLife.List(GetClassName()); }

// Has to run before Load, which uses fProps and fRuleStylesList without testing them. Join comes
// first because it gives the registry that the rule styles and properties are built on, and
// because DoInitProps asks InterfaceContainer(), which goes through the list.
void TDunelGridPanel::SetIndicatorsList(const IIndicatorsListPtr& aValue) {
    TInterfaceContainer& registry = fLife.Join(aValue, GetClassName());
    const std::shared_ptr<ISubscriberInfo> subscriber = fLife.Hold<ISubscriberInfo>(this);
    // The concrete type is kept in a local because the data events are subscribed on it, while the
    // member holds only the interface.
    const std::shared_ptr<TRuleStylesList> ruleStyles = TRuleStylesList::Make(fLife.Alive(), &registry);
    fRuleStylesList = ruleStyles;
    ruleStyles->Events()->SubscribeDataFunc(subscriber, [this](const auto& aEvent) { RuleStylesListEvent(aEvent); });
    fProps = TCustomXMLProperties::Make(&registry, subscriber);
    fProps->Events()->SubscribeDataFunc(subscriber, [this](const auto& aEvent) {
        // Other event codes of the property tree are passed over. A change that carries no
        // property is dropped too, as PropValueChanged uses its argument without a test.
        if (aEvent->Code() != EVENT_CODE_CHANGE) return;
        const auto data = aEvent->Data();
        if (const ICustomXMLPropertyPtr prop = data ? data->Value() : nullptr) PropValueChanged(prop);
    });
    {
        const TUpdateScope update(*fProps);
        DoInitProps();
    }
    // Sets the starting state; later switches arrive through DevModeChanged, queued to the main
    // thread. A registry without the developer mode service leaves the panel in this starting
    // state.
    SetDesignMode(DevMode());
    if (const auto devMode = Find<IDevMode>(registry))
        devMode->OnChange()->SubscribeFunc(subscriber, [this](const auto&) { fLife.InMainThread([this] { DevModeChanged(); }); });
}

TInterfaceContainer& TDunelGridPanel::InterfaceContainer() { return IndicatorsList()->InterfaceContainer(); }

IRulesPtr TDunelGridPanel::Rules() { return Get<IRules>(InterfaceContainer()); }

IIndicatorStylesHolderPtr TDunelGridPanel::ModStyles() { return Get<IIndicatorStylesHolder>(InterfaceContainer()); }

std::shared_ptr<IMediaLib> TDunelGridPanel::MediaLib() { return Get<IMediaLib>(InterfaceContainer()); }

bool TDunelGridPanel::DevMode() { return fLife.DevMode(); }

void TDunelGridPanel::DevModeChanged() {
    SetDesignMode(DevMode());
    CheckCondVisible();
    CheckCondEnabled();
    // The state labels come and go with developer mode.
    Redraw();
}

void TDunelGridPanel::EndUpdate() {
    // Kept from falling below zero: at -1 the next BeginUpdate would only reach 0, and IsUpdating
    // would say false inside an update. Reaching zero replays nothing, so a style applied or a
    // selection made during the update has raised no event, and the style no new layout.
    if (fUpdateCount > 0) --fUpdateCount;
}

const TIndicatorStylesClass& TDunelGridPanel::IndicatorStylesClass() { return TDunelGridPanelStyles::Class(); }

// ---- properties -------------------------------------------------------------------

ICustomXMLPropertyPtr TDunelGridPanel::Prop(const QString& aFullName) {
    // Null before SetIndicatorsList has made the tree. Callers that can run that early, such as
    // Hint, VisLevel and DisplayText, test for it and fall back to an empty text or 0.
    return fProps ? fProps->FindPropertyByFullName(aFullName) : nullptr;
}

void TDunelGridPanel::DoInitProps() {
    TInterfaceContainer& registry = InterfaceContainer();
    const ICustomXMLPropertiesPtr c = fProps->NewProperty(QStringLiteral("c"), QStringLiteral("c"), cpetPage, QStringLiteral("Общие"))->Properties();
    // A CDATA section takes < and & as they are, without escaping.
    c->NewProperty(QStringLiteral("Hint"), QStringLiteral("h"), cpetMemo, QStringLiteral("Комментарий"))
        ->SetStoreType(TValueStoreType::CDataText);
    c->NewProperty(QStringLiteral("TabOrder"), QStringLiteral("to"), cpetEditNumber, QStringLiteral("Порядок"))->SetAsInt(fTabOrder);
    c->NewProperty(QStringLiteral("VisLevel"), QStringLiteral("vl"), cpetEditNumber, QStringLiteral("Уровень видимости"));
    c->NewProperty(QStringLiteral("AccessLevel"), QStringLiteral("acl"), cpetEditNumber, QStringLiteral("Уровень доступности"));
    // The three condition rules share this. aRef is captured by reference in callbacks that
    // outlive this method, which works because it is given member slots that live as long as the
    // panel; a local slot would dangle. The property stores only the rule's ID, and Load turns the
    // ID back into a rule.
    const auto ruleProperty = [&](const QString& aName, const QString& aXMLName, const QString& aCaption, TSync<IRuleItemPtr>& aRef) {
        NewRuleProperty(
            c, aName, aXMLName, aCaption, registry, fLife.Alive(), [&aRef] { return aRef.Value(); },
            [this, &aRef](const IRuleItemPtr& aRule) {
                // The slot is bound before the property is written. The change of the value leads
                // to PropValueChanged, whose check then finds the new rule; in the other order it
                // would ask the old one.
                SetRule(aRef, aRule);
                const ICustomXMLPropertyPtr prop = RuleProperty(aRef);
                // No rule is stored as a null value, not as some number, since Load tests
                // IsNotNull before it looks an ID up.
                if (aRule) prop->SetAsInt(aRule->ID());
                else prop->ClearValue();
            });
    };
    ruleProperty(kGridRuleVisibled, QStringLiteral("rv"), QStringLiteral("Правило видимости"), fCondVisibleRule);
    c->NewProperty(QStringLiteral("NotRuleVisibled"), QStringLiteral("nrv"), cpetCheckBox, QStringLiteral("Отрицание правила видимости"));
    ruleProperty(kGridRuleEnabled, QStringLiteral("re"), QStringLiteral("Правило доступности"), fCondEnabledRule);
    c->NewProperty(QStringLiteral("NotRuleEnabled"), QStringLiteral("nre"), cpetCheckBox, QStringLiteral("Отрицание правила доступности"));
    ruleProperty(kGridRuleActivated, QStringLiteral("ra"), QStringLiteral("Правило активирования"), fCondActivatedRule);
    c->NewProperty(QStringLiteral("NotRuleActivated"), QStringLiteral("nra"), cpetCheckBox,
                   QStringLiteral("Отрицание правила активирования"));

    const ICustomXMLPropertiesPtr grid =
        fProps->NewProperty(QStringLiteral("grid"), QStringLiteral("grid"), cpetPage, QStringLiteral("Параметры сетки"))->Properties();
    // Taken from the layout, so the property tree and the grid agree from the start, before
    // anything is loaded.
    grid->NewProperty(QStringLiteral("c"), QStringLiteral("c"), cpetEditNumber, QStringLiteral("Столбцов"))->SetAsInt(ColCount());
    grid->NewProperty(QStringLiteral("r"), QStringLiteral("r"), cpetEditNumber, QStringLiteral("Строк"))->SetAsInt(RowCount());
    // Not stored: it only holds edited counts back while the user types.
    grid->NewProperty(QStringLiteral("norecalc"), QString(), cpetCheckBox, QStringLiteral("Не пересчитывать"));

    // Both bands get the same properties. Other methods address them by path, such as Header\Text
    // in DisplayText and Footer\Hint in mouseMoveEvent, so a renamed group or property must be
    // renamed there as well.
    for (const auto& [name, xmlName, caption] : {std::tuple{"Header", "hdr", QStringLiteral("Заголовок")},
                                                 std::tuple{"Footer", "ftr", QStringLiteral("Подпись")}}) {
        const ICustomXMLPropertiesPtr band =
            fProps->NewProperty(QString::fromLatin1(name), QString::fromLatin1(xmlName), cpetPage, caption)->Properties();
        band->NewProperty(QStringLiteral("Text"), QStringLiteral("t"), cpetEdit, QStringLiteral("Текст"));
        band->NewProperty(QStringLiteral("Hint"), QStringLiteral("h"), cpetMemo, QStringLiteral("Комментарий"));
    }
}

// The one place where a changed setting takes effect, whether it was edited, loaded or set by
// code. Some properties are matched by full name because the short one is not unique: the page c
// and the column count are both named c, and Hint occurs in c, Header and Footer. What no branch
// claims, such as a band's text, just redraws the panel.
void TDunelGridPanel::PropValueChanged(const ICustomXMLPropertyPtr& aProp) {
    const QString name = aProp->Name();
    const QString fullName = aProp->FullName();
    if (name == QStringLiteral("AccessLevel") || name == QStringLiteral("VisLevel")) {
        AccessLevelChanged();
        return;
    }
    if (fullName == QStringLiteral("c\\TabOrder")) {
        fTabOrder = aProp->AsInt();
        return;
    }
    if (fullName == QStringLiteral("c\\Hint")) {
        // Replaces whatever hint was current; the next mouse move chooses by place again.
        fControlHint = aProp->Value();
        return;
    }
    const bool noRecalc = [&] {
        const ICustomXMLPropertyPtr hold = Prop(QStringLiteral("grid\\norecalc"));
        return hold && hold->AsBool();
    }();
    if (fullName == QStringLiteral("grid\\c") || fullName == QStringLiteral("grid\\r")) {
        // With a count of kMaxGridCount + 5, SetAsInt stores the maximum and the change enters
        // this method a second time. That pass finds a count equal to the maximum and sets the
        // grid, or returns if "norecalc" is on. The limit is thus kept in the property even while
        // recalculation is held back.
        const int32_t count = aProp->AsInt();
        // An edited count beyond the most a grid has becomes that, stored
        // too (the change comes back here), so the package still loads.
        if (count > kMaxGridCount) aProp->SetAsInt(kMaxGridCount);
        else if (noRecalc) return;
        else if (fullName == QStringLiteral("grid\\c")) SetColCount(count);
        else SetRowCount(count);
        return;
    }
    if (name == kGridRuleVisibled || name == QStringLiteral("NotRuleVisibled")) CheckCondVisible();
    else if (name == kGridRuleEnabled || name == QStringLiteral("NotRuleEnabled")) CheckCondEnabled();
    else if (name == kGridRuleActivated || name == QStringLiteral("NotRuleActivated")) CheckCondActivated();
    Redraw();
}

QString TDunelGridPanel::Hint() {
    const ICustomXMLPropertyPtr hint = Prop(QStringLiteral("c\\Hint"));
    return hint ? hint->Value() : QString();
}

void TDunelGridPanel::SetHint(const QString& aValue) {
    // Writes only the property; fControlHint follows through PropValueChanged. Before the panel
    // has joined a list there is no property and the text is dropped.
    if (const ICustomXMLPropertyPtr hint = Prop(QStringLiteral("c\\Hint"))) hint->SetValue(aValue);
}

int32_t TDunelGridPanel::VisLevel() {
    const ICustomXMLPropertyPtr prop = Prop(QStringLiteral("c\\VisLevel"));
    return prop ? prop->AsInt() : 0;
}

int32_t TDunelGridPanel::AccessLevel() {
    const ICustomXMLPropertyPtr prop = Prop(QStringLiteral("c\\AccessLevel"));
    return prop ? prop->AsInt() : 0;
}

// ---- load and save ----------------------------------------------------------------

void TDunelGridPanel::Load() {
    // Two calls must come before this: SetXML for the node, and SetIndicatorsList for the
    // properties, rules and styles used below.
    CheckAssigned(fXMLNode, GetClassName() + QStringLiteral(".Load"), QStringLiteral("XML"));
    fIndicatorName = AttrText(fXMLNode, kN);
    const QString what = Format(QStringLiteral("Панель \"%s\""), {fIndicatorName});
    if (const ILyxXmlNodePtr prs = Child(fXMLNode, QStringLiteral("prs"))) {
        // Loaded before anything else here, since the size, the rule IDs and the tab order are all
        // read back from the properties.
        fProps->LoadFromXMLNode(prs);
        // The stored size always holds, whatever "norecalc" says.
        SetColCount(PackageGridCount(Prop(QStringLiteral("grid\\c"))->AsInt(), kColumnsWord, what));
        SetRowCount(PackageGridCount(Prop(QStringLiteral("grid\\r"))->AsInt(), kRowsWord, what));
        // Only the slots are filled from the stored IDs; unlike the setter made in DoInitProps,
        // this leaves the properties as loaded. An ID for which no rule comes back leaves an empty
        // slot empty, because SetRule returns when nothing changes.
        const IRulesPtr rules = Rules();
        for (TSync<IRuleItemPtr>* ref : {&fCondVisibleRule, &fCondEnabledRule, &fCondActivatedRule})
            if (const ICustomXMLPropertyPtr prop = RuleProperty(*ref); prop && prop->IsNotNull())
                SetRule(*ref, rules->FindRuleByID(prop->AsInt()));
        fTabOrder = Prop(QStringLiteral("c\\TabOrder"))->AsInt();
    } else {
        // Files of older versions: the grid's size in attributes, read once.
        for (const auto& [attr, path, word] : {std::tuple{QStringLiteral("ColCount"), QStringLiteral("grid\\c"), kColumnsWord},
                                               std::tuple{QStringLiteral("RowCount"), QStringLiteral("grid\\r"), kRowsWord}}) {
            // Here the count reaches the grid by way of the property: SetAsInt leads to
            // PropValueChanged, which calls SetColCount or SetRowCount. If no number can be read,
            // the property keeps its starting value. The attribute is removed in either case, so
            // from then on the size lives in the properties alone.
            int32_t count = 0;
            if (TryReadIntAttr(fXMLNode, attr, count, what)) Prop(path)->SetAsInt(PackageGridCount(count, word, what));
            RemoveAttr(fXMLNode, attr);
        }
    }
    // Until the mouse moves over the panel, its own comment is the current hint.
    fControlHint = Hint();
    const IIndicatorStylesRepositoryPtr styles = ModStyles()->Styles();
    // Stored as they are, without the subscriptions of the setters.
    BindStyle(fDisabledStyle, fDisabledStyleSub, styles->FindByID(ReadIntAttr(fXMLNode, QStringLiteral("s_d"), -1, what)), false);
    // The default style is found in three steps: the set stored under "s" (a missing attribute
    // reads as -1), then the holder's default, then FallbackStyle, which replaces a set that is
    // null or of another class.
    IIndicatorStylesPtr def = styles->FindByID(ReadIntAttr(fXMLNode, QStringLiteral("s"), -1, what));
    if (!def) def = ModStyles()->DefStyle();
    BindStyle(fDefStyle, fDefStyleSub, FallbackStyle(def), false);
    // The setter subscribes, unlike the two calls above. As the applied set is the default one at
    // this point, its changes arrive once, through fStyle, and not a second time through
    // fDefStyle.
    SetStyle(DefStyle());
    if (const ILyxXmlNodePtr ris = Child(fXMLNode, QStringLiteral("ris"))) fRuleStylesList->LoadFromXMLNode(ris);
}

IIndicatorStylesPtr TDunelGridPanel::FallbackStyle(const IIndicatorStylesPtr& aStyle) {
    // The cast of a null pointer gives null, so a missing style takes the same way as one of
    // another class.
    if (std::dynamic_pointer_cast<TDunelGridPanelStyles>(aStyle)) return aStyle;
    const QString caption = IsPageContent() ? QStringLiteral("GridPanelStyle#TabSheet") : QStringLiteral("GridPanelStyle#Default");
    const IIndicatorStylesRepositoryPtr styles = ModStyles()->Styles();
    // The made set is shared: the first panel in need creates it in the repository under this
    // caption, and the next one with the same place (page or not) finds it here. A changed caption
    // would no longer find sets made under the old one.
    if (IIndicatorStylesPtr found = styles->FindByCaption(caption)) return found;
    const IIndicatorStylesPtr made = styles->NewStyles(TDunelGridPanelStyles::Class());
    made->SetCaption(caption);
    return made;
}

void TDunelGridPanel::Save() {
    CheckAssigned(fXMLNode, GetClassName() + QStringLiteral(".Save"), QStringLiteral("XML"));
    // An unnamed panel has no name attribute at all, rather than an empty one.
    if (fIndicatorName.isEmpty()) RemoveAttr(fXMLNode, kN);
    else fXMLNode->SetAttrs(kN, fIndicatorName);
    SaveIndicatorStyles(fXMLNode, *this);
}

// ---- visibility, availability, activation -----------------------------------------

bool TDunelGridPanel::IsPageContent() const {
    // The page control is looked for two levels up, as the parent of the panel's parent. A panel
    // without a parent, or whose parent has none, is not page content: the cast of a null pointer
    // gives null.
    const QWidget* parent = parentWidget();
    return parent && dynamic_cast<IPageControlIndicator*>(parent->parentWidget());
}

void TDunelGridPanel::CheckCondVisible() {
    try {
        // The level is checked first and the rule is asked only when the level is reached. With
        // VisLevel 3 and a global level of 2 the panel is hidden whatever the rule says. If a
        // check throws before SetVisible, the error is logged and the visibility stays as it was.
        bool visible = GlobalAccessLevel() >= VisLevel();
        if (visible)
            if (const IRuleItemPtr rule = CondVisibleRule())
                visible = GridRuleHolds(rule, Prop(QStringLiteral("c\\NotRuleVisibled"))->AsBool());
        SetVisible(visible);
        // A panel of its own window shows and hides that window (developer
        // mode keeps it).
        QWidget* parent = parentWidget();
        if (IsPageContent() || !parent || !parent->isWindow() || parent->isVisible() == visible) return;
        if (visible) parent->show();
        else if (!DevMode()) parent->hide();
    } catch (const std::exception& e) {
        GetLogger()->Error(QStringLiteral("%s - %s"), {DisplayText(), ExceptionMessage(e)}, {});
    }
}

bool TDunelGridPanel::CanVisible() {
    const IRuleItemPtr rule = CondVisibleRule();
    return GlobalAccessLevel() >= VisLevel() && (!rule || rule->CheckResult() == crTrue);
}

void TDunelGridPanel::CheckCondEnabled() {
    try {
        // A level below AccessLevel disables the panel without asking the rule: with AccessLevel 3
        // and a global level of 2, a rule that holds changes nothing. Without a rule the level
        // alone decides.
        if (GlobalAccessLevel() < AccessLevel()) SetEnabled(false);
        else if (const IRuleItemPtr rule = CondEnabledRule())
            SetEnabled(GridRuleHolds(rule, Prop(QStringLiteral("c\\NotRuleEnabled"))->AsBool()));
        else SetEnabled(true);
    } catch (const std::exception& e) {
        GetLogger()->Error(QStringLiteral("%s - %s"), {DisplayText(), ExceptionMessage(e)}, {});
    }
}

void TDunelGridPanel::CheckCondActivated() {
    // Serves calls on the main thread: a newly set rule, or an edited rule property. It reads the
    // rule's latest change at the time of the call, which is why RuleNotification passes on the
    // flags it has read itself instead of coming here.
    const IRuleItemPtr rule = CondActivatedRule();
    if (!rule) return;
    ActivateOnChange(rule->IsCheckResultChangedToTrue(), rule->IsCheckResultChangedToFalse());
}

void TDunelGridPanel::ActivateOnChange(bool aToTrue, bool aToFalse) {
    const ICustomXMLPropertyPtr negated = Prop(QStringLiteral("c\\NotRuleActivated"));
    // A rule going from false to true has aToTrue set and brings a panel without negation into
    // view; with the negation only aToFalse counts. When neither flag is set nothing happens, so
    // an outcome that merely stays true does not pull the panel forward.
    if (negated && negated->AsBool() ? aToFalse : aToTrue) BringIndicatorIntoView(this);
}

void TDunelGridPanel::AccessLevelChanged() {
    CheckCondEnabled();
    CheckCondVisible();
    Redraw();
}

void TDunelGridPanel::SetVisible(bool aValue) {
    // The wanted state, kept apart from the widget's own: in developer mode the widget can be on
    // screen while this is false. It is stored first because the checks at the end of the method
    // read it.
    fInternalVisible = aValue;
    const bool dev = DevMode();
    if (IsPageContent()) {
        // Its page control decides which page shows: a page is hidden here,
        // and shown again only when it is the active one.
        auto* pages = dynamic_cast<IPageControlIndicator*>(parentWidget()->parentWidget());
        const bool active = pages->ActivePage().get() == static_cast<IIndicator*>(this);
        if (!aValue && !dev && isVisible()) hide();
        else if ((aValue || dev) && active && isHidden()) show();
    } else if (dev) {
        // Hidden panels stay on screen in developer mode.
        if (isHidden()) show();
    } else if (isHidden() == aValue) {
        // Equal values mean a mismatch: hidden (true) though wanted (true), or not hidden (false)
        // though unwanted (false). isHidden tells the widget's own flag and not the state of its
        // ancestors, so a panel inside a hidden parent is not taken for hidden.
        setVisible(aValue);
    }
    CheckVisibleForUser();
    CheckIndicatorsVisibleForUser(this);
}

void TDunelGridPanel::SetEnabled(bool aValue) {
    // Stored before the widget is touched, because setEnabled can send a change event at once, and
    // changeEvent recalculates the style from this value.
    const bool old = fInternalEnabled.exchange(aValue);
    setEnabled(DevMode() || aValue);
    if (old == aValue) return;
    // Needed besides changeEvent: in developer mode the widget stays enabled, so Qt reports no
    // change, yet the style has to follow the new value.
    RecalcStyles();
    Redraw();
}

bool TDunelGridPanel::IsVisibleForUser() {
    // Goes by the wanted state, so a panel that only developer mode keeps on screen does not count
    // as visible for the user.
    if (Destroying() || !fInternalVisible) return false;
    for (const QWidget* parent = parentWidget(); parent; parent = parent->parentWidget())
        if (!parent->isVisible()) return false;
    return true;
}

void TDunelGridPanel::CheckVisibleForUser() {
    if (IsVisibleForUser()) Redraw();
}

void TDunelGridPanel::changeEvent(QEvent* aEvent) {
    TLyxGridPanel::changeEvent(aEvent);
    // Qt sends EnabledChange also when a parent is enabled or disabled, so this covers changes
    // that did not come through SetEnabled.
    if (aEvent->type() != QEvent::EnabledChange || Destroying()) return;
    RunGuarded(
        [this] {
            RecalcStyles();
            Redraw();
        },
        {}, TGuardShow::LogOnly);
}

void TDunelGridPanel::showEvent(QShowEvent* aEvent) {
    TLyxGridPanel::showEvent(aEvent);
    if (!Destroying()) RunGuarded([this] { CheckIndicatorsVisibleForUser(this); }, {}, TGuardShow::LogOnly);
}

// ---- rules ----------------------------------------------------------------------------

ICustomXMLPropertyPtr TDunelGridPanel::RuleProperty(TSync<IRuleItemPtr>& aRef) {
    // A slot is known by its address, and one that is neither of the first two counts as the
    // activation rule. CheckRule and SetRule choose in the same way, so a further slot would need
    // a case in all three.
    const QString name = &aRef == &fCondVisibleRule ? kGridRuleVisibled : &aRef == &fCondEnabledRule ? kGridRuleEnabled : kGridRuleActivated;
    return Prop(QStringLiteral("c\\") + name);
}

void TDunelGridPanel::CheckRule(TSync<IRuleItemPtr>& aRef) {
    if (&aRef == &fCondVisibleRule) CheckCondVisible();
    else if (&aRef == &fCondEnabledRule) CheckCondEnabled();
    else CheckCondActivated();
}

void TDunelGridPanel::BindRule(TSync<IRuleItemPtr>& aRef, ISubscriptionPtr<IRuleItem>& aSubscription, const IRuleItemPtr& aValue) {
    // The old rule is read from the slot before the slot is overwritten; afterwards there would be
    // nothing left to unsubscribe from.
    if (const IRuleItemPtr old = aRef.Value(); old && aSubscription) old->Events()->Unsubscribe(aSubscription);
    aSubscription.reset();
    aRef.SetValue(aValue);
    // An activation answers the moment of a change, so it hears of it as the
    // rule announces it; the other rules' outcomes are read whenever.
    const TCallType callType = &aRef == &fCondActivatedRule ? TCallType::Sync : TCallType::Async;
    if (aValue && !Destroying())
        aSubscription = aValue->Events()->SubscribeFunc(
            fLife.Hold<ISubscriberInfo>(this), [this](const IEventPtr<IRuleItem>& aEvent) { RuleNotification(aEvent); }, {},
            callType);
}

void TDunelGridPanel::SetRule(TSync<IRuleItemPtr>& aRef, const IRuleItemPtr& aValue) {
    if (aRef.Value() == aValue) return;
    ISubscriptionPtr<IRuleItem>& subscription = &aRef == &fCondVisibleRule ? fCondVisibleRuleSub
                                                : &aRef == &fCondEnabledRule ? fCondEnabledRuleSub
                                                                             : fCondActivatedRuleSub;
    // Bound before the check, which reads the rule from the slot.
    BindRule(aRef, subscription, aValue);
    CheckRule(aRef);
    Redraw();
}

void TDunelGridPanel::SetCondVisibleRule(const IRuleItemPtr& aValue) { SetRule(fCondVisibleRule, aValue); }

void TDunelGridPanel::SetCondEnabledRule(const IRuleItemPtr& aValue) { SetRule(fCondEnabledRule, aValue); }

void TDunelGridPanel::SetCondActivatedRule(const IRuleItemPtr& aValue) { SetRule(fCondActivatedRule, aValue); }

bool TDunelGridPanel::IsRuleUsed(const IRuleItemPtr& aRule) {
    // The first test keeps a null argument from matching an empty slot.
    return aRule && (aRule == CondVisibleRule() || aRule == CondEnabledRule() || aRule == CondActivatedRule());
}

void TDunelGridPanel::RuleNotification(const IEventPtr<IRuleItem>& aEvent) {
    // In a pool task, or for the activation rule in the thread that executed
    // it: every step that follows is queued to the main thread.
    IRuleItem* publisher = aEvent->PublisherRaw();
    TSync<IRuleItemPtr>* ref = nullptr;
    for (TSync<IRuleItemPtr>* slot : {&fCondActivatedRule, &fCondEnabledRule, &fCondVisibleRule}) {
        if (slot->Value().get() == publisher) {
            ref = slot;
            break;
        }
    }
    // A rule that was replaced while its event was on the way matches no slot, and the event is
    // dropped.
    if (!ref || !publisher) return;
    // For visibility and availability the event is only a prompt: the queued check reads the
    // outcome when it runs, so a burst of changes ends with the latest one. Only the activation
    // needs the values of the moment, and they travel with the queued step as copies.
    if (aEvent->Code() == EVENT_CODE_CHANGE) {
        if (ref == &fCondActivatedRule) {
            // Read while the rule announces it: a later execution that kept the
            // outcome overwrites its previous one.
            const bool toTrue = publisher->IsCheckResultChangedToTrue();
            const bool toFalse = publisher->IsCheckResultChangedToFalse();
            fLife.InMainThread([this, toTrue, toFalse] { ActivateOnChange(toTrue, toFalse); });
            return;
        }
        // A rule announces only a changed outcome. Its previous outcome is not
        // asked here: by now a later execution that kept the outcome may have
        // overwritten it, and the change would be lost.
        fLife.InMainThread([this, ref] { CheckRule(*ref); });
    } else if (aEvent->Code() == EVENT_CODE_DELETE) {
        // The slot is a member, so the captured pointer is good for as long as queued steps still
        // run. The stored ID is cleared along with the slot, so that the properties do not keep
        // pointing to a deleted rule.
        fLife.InMainThread([this, ref] {
            SetRule(*ref, nullptr);
            if (const ICustomXMLPropertyPtr prop = RuleProperty(*ref)) prop->ClearValue();
        });
    }
}

// ---- styles -------------------------------------------------------------------------------

void TDunelGridPanel::BindStyle(std::weak_ptr<IIndicatorStyles>& aRef, ISubscriptionPtr<IIndicatorStyles>& aSubscription,
                                const IIndicatorStylesPtr& aValue, bool aSubscribe) {
    // The reference is weak, so the panel does not keep a style set alive. If the set is already
    // gone there is nothing to unsubscribe from, and only the subscription is let go.
    if (const IIndicatorStylesPtr old = aRef.lock(); old && aSubscription) old->Events()->Unsubscribe(aSubscription);
    aSubscription.reset();
    aRef = aValue;
    if (aValue && aSubscribe && !Destroying())
        aSubscription = aValue->Events()->SubscribeFunc(fLife.Hold<ISubscriberInfo>(this),
                                                        [this](const IEventPtr<IIndicatorStyles>& aEvent) { StyleEvent(aEvent); });
}

void TDunelGridPanel::SetStyle(const IIndicatorStylesPtr& aValue) {
    // RecalcStyles comes here after many kinds of change; when it chooses the set already applied,
    // no layout is done and no event is sent.
    if (Style() == aValue) return;
    BindStyle(fStyle, fStyleSub, aValue);
    StyleApplied();
}

void TDunelGridPanel::SetDefStyle(const IIndicatorStylesPtr& aValue) {
    const IIndicatorStylesPtr old = DefStyle();
    if (old == aValue) return;
    // Asked before the reference is rebound. The applied style follows only if it was the old
    // default; a disabled style or a rule's style stays. With neither style set yet, both are null
    // and compare equal, so the first default is applied at once.
    const bool applied = Style() == old;
    BindStyle(fDefStyle, fDefStyleSub, aValue);
    if (aValue && applied) SetStyle(aValue);
}

void TDunelGridPanel::SetDisabledStyle(const IIndicatorStylesPtr& aValue) {
    const IIndicatorStylesPtr old = DisabledStyle();
    if (old == aValue) return;
    const bool applied = Style() == old;
    BindStyle(fDisabledStyle, fDisabledStyleSub, aValue);
    if (!aValue) return;
    if (applied) {
        SetStyle(aValue);
    } else {
        // The new set was not the one on screen, but it may be now, for instance on a disabled
        // panel, so the choice is made afresh.
        RecalcStyles();
        Redraw();
    }
}

void TDunelGridPanel::StyleEvent(const IEventPtr<IIndicatorStyles>& aEvent) {
    if (aEvent->Code() == EVENT_CODE_CHANGE) StyleApplied();
}

void TDunelGridPanel::StyleApplied() {
    if (Destroying() || IsUpdating()) return;
    // Frame, header and footer decide where the cells lie.
    UpdateSizes();
    Redraw();
    // Sent last, so that subscribers find the layout already in step with the new style.
    fEvents->Call(EVENT_CODE_INDICATOR_STYLE);
}

void TDunelGridPanel::RecalcStyles() {
    if (Visible()) SetStyle(ChooseStyle(Enabled(), DisabledStyle(), DefStyle(), fRuleStylesList));
}

void TDunelGridPanel::RuleStylesListEvent(const std::shared_ptr<IEventWithData<IRuleStylesList, IRuleStyleItem>>& aEvent) {
    // Runs in a pool task, where it may read Visible and Enabled because both are atomic. A
    // disabled panel shows its disabled style, so the rule styles do not matter to it.
    if (aEvent->Code() != EVENT_CODE_CHANGE || !Visible() || !Enabled()) return;
    const auto data = aEvent->Data();
    RuleStyleEntryChanged(
        fLife, data ? data->Value() : nullptr, [this] { RecalcStyles(); }, [this](const IIndicatorStylesPtr& aStyle) { SetStyle(aStyle); });
}

// ---- name, texts, selection ------------------------------------------------------------------

void TDunelGridPanel::SetIndicatorName(const QString& aValue) {
    if (aValue == fIndicatorName) return;
    // Checked before anything is changed, so an exception from here leaves the old name in place
    // and sends no event.
    CheckIndicatorName(fLife.ListOrNull(), aValue);
    fIndicatorName = aValue;
    // The customize node gets the new name at once; the panel's own XML node gets it in Save.
    if (fCustomizeNode) fCustomizeNode->SetAttrs(kN, aValue);
    fEvents->Call(EVENT_CODE_INDICATOR_NAME);
}

QString TDunelGridPanel::DisplayText() {
    if (!fIndicatorName.isEmpty()) return fIndicatorName;
    for (const QString& path : {QStringLiteral("Header\\Text"), QStringLiteral("Footer\\Text")})
        if (const ICustomXMLPropertyPtr text = Prop(path); text && !text->Value().isEmpty()) return text->Value();
    return {};
}

QString TDunelGridPanel::SubscriberCaption() { return QStringLiteral("Панель: ") + DisplayText(); }

void TDunelGridPanel::SetSelected(bool aValue) {
    if (aValue == fSelected || (aValue && !DevMode())) return;
    fSelected = aValue;
    if (!IsUpdating()) fEvents->Call(EVENT_CODE_SELECT);
}

// ---- mouse ----------------------------------------------------------------------------------------

void TDunelGridPanel::mousePressEvent(QMouseEvent* aEvent) {
    TLyxGridPanel::mousePressEvent(aEvent);
    if (aEvent->button() != Qt::RightButton) return;
    RunGuarded([&] {
        // Set before the hint is looked at, so that a panel without a comment still gets its
        // context menu on release.
        fMouseRightButtonPressed = true;
        fMouseRightButtonPressedTime = aEvent->timestamp();
        const QString hint = Hint();
        if (hint.isEmpty()) return;
        if (const IHintWindowPtr window = Find<IHintWindow>(GlobalInterfaceContainer()))
            window->ActivateHint(hint, QCursor::pos(), true);
    });
}

void TDunelGridPanel::mouseReleaseEvent(QMouseEvent* aEvent) {
    TLyxGridPanel::mouseReleaseEvent(aEvent);
    RunGuarded([&] {
        if (aEvent->button() == Qt::RightButton) {
            // A short right click asks for the context menu; a long one only showed the hint.
            if (fMouseRightButtonPressed && aEvent->timestamp() - fMouseRightButtonPressedTime < 300) {
                // The limit is exclusive: pressed at 1000 ms, a release at 1299 opens the menu and
                // one at 1300 does not. The point is stored before the event, since its handlers
                // read it through PopupPoint.
                fPopupPoint = mapToGlobal(aEvent->position().toPoint());
                fEvents->Call(EVENT_CODE_INDICATOR_POPUP);
            }
            // Cleared after a long press as well, so that a later release without a press of its
            // own on this panel opens no menu.
            fMouseRightButtonPressed = false;
        } else if (aEvent->button() == Qt::LeftButton && rect().contains(aEvent->position().toPoint())) {
            // Selection comes with the release, and only inside the panel: dragging out before
            // letting go selects nothing.
            SetSelected(true);
        }
    });
}

void TDunelGridPanel::mouseMoveEvent(QMouseEvent* aEvent) {
    TLyxGridPanel::mouseMoveEvent(aEvent);
    RunGuarded([&] {
        // Computed anew on each move, as size, style and parent may have changed since the last
        // one.
        const TGridPanelRects rects = Rects();
        const QPoint at = aEvent->position().toPoint();
        QString path = QStringLiteral("c\\Hint");
        if (rects.Header.contains(at)) path = QStringLiteral("Header\\Hint");
        else if (rects.Footer.contains(at)) path = QStringLiteral("Footer\\Hint");
        const ICustomXMLPropertyPtr hint = Prop(path);
        // The place alone decides: over a header whose hint is empty the result is empty, not the
        // panel's comment.
        fControlHint = hint ? hint->Value() : QString();
    });
}

} // namespace dunel
