/*
 * Shows a strip of tabs, possibly nested, each of which can switch a page of a page control found
 * by name, and keeps strip and page control in step. A tab hears its rules and its page control
 * and reports through handlers to the indicator, which rebuilds the list of shown tabs, picks the
 * active one and redraws. Setting a tab active clears the rest of the tree, switches the page and
 * reports back the same way, so guards hold off the echo meanwhile. Drawing stores the bounds of
 * each shown tab, and the mouse handlers test against these.
 */
#include "indicators/library/tabswitch.h"

#include "customprops/propertyeditor.h"
#include "controls/gridgeometry.h"
#include "customprops/ui/mediaview.h"
#include "foundation/helpers.h"
#include "foundation/logger.h"
#include "foundation/ui/colors.h"
#include "generics/collections/registrylookup.h"
#include "indicators/framework/gridpanel.h"
#include "indicators/framework/indicatorparts.h"
#include "indicators/framework/pagecontrol.h"
#include "indicators/framework/sizetext.h"
#include "indicators/library/bandparts.h"
#include "indicators/library/paramprops.h"
#include "indicators/library/styleprops.h"
#include "orn/model/tabstate.h"

#include <QMouseEvent>
#include <QPainter>

namespace dunel {

namespace {

// The indicator and each tab use this same name for their list, which lets AllTabs start from the
// root without knowing what kind of object it is.
const QString kTabRecords = QStringLiteral("tabs");

// The marker bits of colors\align.
constexpr int kMarkLeft = 1, kMarkTop = 2, kMarkRight = 4, kMarkBottom = 8;

// Null for an empty item and for a record whose properties are of another class, so callers test
// the result instead of the item.
TTabCtrlPropsPtr TabOf(const ICustomXMLPropertyRecordItemPtr& aItem) {
    return aItem ? std::dynamic_pointer_cast<TTabCtrlProps>(aItem->Props()) : nullptr;
}

// Every record of aList and, depth first, of its tabs' sub-tab lists.
void CollectTabItems(const ICustomXMLPropertyRecordsPtr& aList, std::vector<ICustomXMLPropertyRecordItemPtr>& aOut) {
    if (!aList) return;
    for (const ICustomXMLPropertyRecordItemPtr& item : aList->ToArray()) {
        // The item goes in before its sub-tabs: A with the sub-tab A1, followed by B, gives A, A1,
        // B.
        aOut.push_back(item);
        if (const TTabCtrlPropsPtr tab = TabOf(item)) CollectTabItems(tab->SubTabs(), aOut);
    }
}

int TabAccessLevel() {
    const auto level = Find<IAccessLevel>(GlobalInterfaceContainer());
    // Without the access service the level is 0, which still passes tabs that ask for level 0.
    return level ? level->Value() : 0;
}

} // namespace

// ---- the style set -------------------------------------------------------------------

void TTabCtrlIndcrStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    const ICustomXMLPropertiesPtr props = Props();
    const ICustomXMLPropertyPtr view = props->NewProperty(QStringLiteral("view"), QStringLiteral("v"), cpetPage, QStringLiteral("Вид"));
    const ICustomXMLPropertiesPtr viewProps = view->Properties();
    viewProps->NewProperty(QStringLiteral("vert"), QStringLiteral("v"), cpetCheckBox, QStringLiteral("Вертикально"));
    viewProps->NewProperty(QStringLiteral("interval"), QStringLiteral("il"), cpetEditNumber, QStringLiteral("Интервал"));
    NewSidesGroup(viewProps, QStringLiteral("Padding"), QStringLiteral("p"), QStringLiteral("Отступы"));

    const ICustomXMLPropertyPtr images =
        props->NewProperty(QStringLiteral("images"), QStringLiteral("im"), cpetPage, QStringLiteral("Картинки"));
    images->Properties()->NewProperty(QStringLiteral("visible"), QStringLiteral("v"), cpetCheckBox, QStringLiteral("Показывать"));
    InitPropAlignH(images, QStringLiteral("ha"), QStringLiteral("ha"), QStringLiteral("Выравнивание по горизонтали"));
    InitPropAlignV(images, QStringLiteral("va"), QStringLiteral("va"), QStringLiteral("Выравнивание по вертикали"));
    images->Properties()->NewProperty(QStringLiteral("scale"), QStringLiteral("s"), cpetCheckBox, QStringLiteral("Масштабировать"));

    const ICustomXMLPropertyPtr label = InitPropsFont(nullptr, QStringLiteral("label"), QStringLiteral("l"), QStringLiteral("Подпись"), cpetPage);
    // Inserted at position 0 to stand ahead of the font settings that InitPropsFont has already
    // put into the page.
    label->Properties()->InsertProperty(0, QStringLiteral("visible"), QStringLiteral("v"), cpetCheckBox, QStringLiteral("Показывать"));
    InitPropAlignH(label, QStringLiteral("ha"), QStringLiteral("ha"), QStringLiteral("Выравнивание по горизонтали"));
    InitPropAlignV(label, QStringLiteral("va"), QStringLiteral("va"), QStringLiteral("Выравнивание по вертикали"));
    label->Properties()->NewProperty(QStringLiteral("ww"), QStringLiteral("ww"), cpetCheckBox, QStringLiteral("Переносить по словам"));

    const ICustomXMLPropertyPtr colors = props->NewProperty(QStringLiteral("colors"), QStringLiteral("c"), cpetPage, QStringLiteral("Цвета"));
    InitPropColor(colors, QStringLiteral("inactive"), QStringLiteral("n"), QStringLiteral("Неактивная вкладка"));
    InitPropColor(colors, QStringLiteral("inactive_text"), QStringLiteral("nt"), QStringLiteral("Подпись неактивной вкладки"));
    InitPropColor(colors, QStringLiteral("active"), QStringLiteral("a"), QStringLiteral("Активная вкладка"));
    InitPropColor(colors, QStringLiteral("active_text"), QStringLiteral("at"), QStringLiteral("Подпись активной вкладки"));
    InitPropColor(colors, QStringLiteral("disabled"), QStringLiteral("d"), QStringLiteral("Недоступная вкладка"));
    InitPropColor(colors, QStringLiteral("disabled_text"), QStringLiteral("dt"), QStringLiteral("Подпись Недоступной вкладки"));
    InitPropColor(colors, QStringLiteral("flag"), QStringLiteral("f"), QStringLiteral("Флажок"));
    // The entries stand in the order of the marker bits, left, top, right, bottom. DrawBackground
    // tests those bits in the integer value, so the order of the list and the constants have to
    // change together.
    InitPropItems(colors, QStringLiteral("align"), QStringLiteral("al"), QStringLiteral("Положение флажка"),
                  QStringLiteral("Слева,Сверху,Справа,Снизу"));
}

// ---- one tab -------------------------------------------------------------------------

TTabCtrlProps::~TTabCtrlProps() {
    // Raised before anything is unfollowed, so a rule event or a main-thread step that still comes
    // in finds the flag and does nothing.
    fDestroying = true;
    UnfollowObject(fRuleVisibled, fRuleVisibledSub);
    UnfollowObject(fRuleEnabled, fRuleEnabledSub);
    UnfollowObject(fRuleActivate, fRuleActivateSub);
    UnfollowObject(fPageControl, fPageControlSub);
}

// Looks below the params page made in DoCreate. Most callers use the result without a null test,
// so the name must be one created there.
ICustomXMLPropertyPtr TTabCtrlProps::Param(const QString& aName) {
    return FindPropertyByFullName(QStringLiteral("params\\") + aName);
}

void TTabCtrlProps::InMainThread(std::function<void(TTabCtrlProps&)> aStep) {
    // The queued step holds the tab weakly: waiting for the main thread neither keeps the tab
    // alive nor runs the step on one that has gone or is being destroyed.
    const std::weak_ptr<ICustomXMLProperties> weak = SelfAs<ICustomXMLProperties>();
    RunInMainThread(weak, [weak, step = std::move(aStep)] {
        const auto self = std::dynamic_pointer_cast<TTabCtrlProps>(weak.lock());
        if (self && !self->fDestroying) step(*self);
    });
}

void TTabCtrlProps::DoCreate() {
    TCustomXMLProperties::DoCreate();
    const ICustomXMLPropertiesPtr params =
        NewProperty(QStringLiteral("params"), QStringLiteral("p"), cpetPage, QStringLiteral("Параметры"))->Properties();
    params->NewProperty(QStringLiteral("label"), QStringLiteral("l"), cpetEdit, QStringLiteral("Подпись"));
    params->NewProperty(QStringLiteral("note"), QStringLiteral("n"), cpetMemo, QStringLiteral("Комментарий"));
    params->NewMediaLibProperty(QStringLiteral("img"), QStringLiteral("i"), QStringLiteral("tabs"), QStringLiteral("Картинка"));
    const ICustomXMLPropertyPtr pages = params->NewProperty(QStringLiteral("pages"), QStringLiteral("pc"), cpetEdit, QStringLiteral("Вкладки"));
    const ICustomXMLPropertyPtr index =
        params->NewProperty(QStringLiteral("page_index"), QStringLiteral("pi"), cpetEdit, QStringLiteral("Индекс вкладки"));
    NewIndexComboPropertyFromText(params, QStringLiteral("VisibleType"), QStringLiteral("vt"), QStringLiteral("обычная,всегда,никогда"),
                                  QStringLiteral("Видимость"));
    params->NewProperty(QStringLiteral("VisLevel"), QStringLiteral("vl"), cpetEditNumber, QStringLiteral("Уровень видимости"));
    params->NewProperty(QStringLiteral("AccessLevel"), QStringLiteral("acl"), cpetEditNumber, QStringLiteral("Уровень доступности"));

    // The rule accessors below are stored in properties that this tab owns. A strong pointer in
    // them would form a cycle and the tab would never be freed.
    const std::weak_ptr<ICustomXMLProperties> weak = SelfAs<ICustomXMLProperties>();
    const auto self = [weak] { return std::dynamic_pointer_cast<TTabCtrlProps>(weak.lock()); };
    using TGetter = IRuleItemPtr (TTabCtrlProps::*)();
    using TSetter = void (TTabCtrlProps::*)(const IRuleItemPtr&);
    // One row for each rule setting, with the member functions that read and bind the rule, so the
    // three properties are made by the same loop.
    const struct {
        const char* Name;
        const char* XMLName;
        QString Caption;
        TGetter Get;
        TSetter Set;
    } rules[] = {{"RuleVisibled", "rv", QStringLiteral("Правило видимости"), &TTabCtrlProps::RuleVisibled, &TTabCtrlProps::SetRuleVisibled},
                 {"RuleEnabled", "re", QStringLiteral("Правило доступности"), &TTabCtrlProps::RuleEnabled, &TTabCtrlProps::SetRuleEnabled},
                 {"RuleActivate", "ra", QStringLiteral("Активация"), &TTabCtrlProps::RuleActivate, &TTabCtrlProps::SetRuleActivate}};
    for (const auto& rule : rules) {
        const QString name = QString::fromLatin1(rule.Name);
        NewRuleProperty(
            params, name, QString::fromLatin1(rule.XMLName), rule.Caption, InterfaceContainer(), weak,
            [self, get = rule.Get] {
                const auto tab = self();
                return tab ? ((*tab).*get)() : nullptr;
            },
            [self, set = rule.Set, name](const IRuleItemPtr& aRule) {
                // The setting is written before the rule is bound, so a handler called by the
                // setter already sees the new ID. A null rule clears the setting and then lets go
                // of the rule held.
                const auto tab = self();
                if (!tab) return;
                const ICustomXMLPropertyPtr prop = tab->Param(name);
                if (aRule) prop->SetAsInt(aRule->ID());
                else prop->ClearValue();
                ((*tab).*set)(aRule);
            });
    }

    const ICustomXMLPropertyPtr tabs = NewProperty(kTabRecords, QStringLiteral("t"), cpetPage, QStringLiteral("Вкладки"));
    tabs->SetNeedRecords(true);
    // Sub-tabs are of this same class, so each of them builds a list of its own and tabs nest to
    // any depth.
    tabs->Records()->SetPropertiesClass(PropertiesClassOf<TTabCtrlProps>());
    tabs->Records()->Events()->SubscribeDataFunc(weak.lock(), [this](const auto& aEvent) {
        // A sub-tab added later receives the handlers of its parent here; those already present
        // get them from SetHandlers.
        if (aEvent->Code() != EVENT_CODE_ADD) return;
        const auto data = aEvent->Data();
        if (const TTabCtrlPropsPtr sub = TabOf(data ? data->Value() : nullptr)) sub->SetHandlers(fHandlers);
    });
    for (const ICustomXMLPropertyPtr& prop : {pages, index})
        prop->Events()->SubscribeFunc(weak.lock(), [this](const IEventPtr<ICustomXMLProperty>& aEvent) {
            // Both settings lead to the same step, which looks the page control up again by name.
            if (aEvent->Code() == EVENT_CODE_CHANGE) UpdatePageControl();
        });
}

void TTabCtrlProps::DoAfterLoad() {
    TCustomXMLProperties::DoAfterLoad();
    // The settings now hold their loaded values, so what is derived from them is renewed: the
    // rules from their IDs, the page control from its name, the picture from its key.
    BindRulesFromSettings();
    fGraphic = QImage();
    UpdatePageControl();
    UpdateGraphic();
}

void TTabCtrlProps::BindRulesFromSettings() {
    const IRulesPtr rules = dunel::Find<IRules>(InterfaceContainer());
    const auto ruleOf = [&](const QString& aName) -> IRuleItemPtr {
        const ICustomXMLPropertyPtr prop = Param(aName);
        // An ID with no matching rule, or no rule list at all, gives null, and the setter then
        // lets go of the rule held before.
        return rules && prop->HasAnyValue() ? rules->FindRuleByID(prop->AsInt()) : nullptr;
    };
    // A setting without a value is skipped, which leaves the rule currently held as it is.
    if (Param(QStringLiteral("RuleActivate"))->HasAnyValue()) SetRuleActivate(ruleOf(QStringLiteral("RuleActivate")));
    if (Param(QStringLiteral("RuleEnabled"))->HasAnyValue()) SetRuleEnabled(ruleOf(QStringLiteral("RuleEnabled")));
    if (Param(QStringLiteral("RuleVisibled"))->HasAnyValue()) SetRuleVisibled(ruleOf(QStringLiteral("RuleVisibled")));
}

QString TTabCtrlProps::DisplayText() { return TabCaption(); }

void TTabCtrlProps::SetHandlers(const THandlers& aHandlers) {
    // The tab keeps its own copy, since the subscription made in DoCreate hands it on to sub-tabs
    // that are added later.
    fHandlers = aHandlers;
    for (const ICustomXMLPropertyRecordItemPtr& item : SubTabs()->ToArray())
        if (const TTabCtrlPropsPtr sub = TabOf(item)) sub->SetHandlers(aHandlers);
}

// The list property is made in DoCreate, so this may not be called on a tab that has not been
// through it.
ICustomXMLPropertyRecordsPtr TTabCtrlProps::SubTabs() { return FindPropertyByName(kTabRecords)->Records(); }

std::vector<TTabCtrlPropsPtr> TTabCtrlProps::AllTabs() {
    std::vector<ICustomXMLPropertyRecordItemPtr> items;
    // The walk starts at the root and not at this tab, so any tab of a tree gives the same full
    // list, with hidden tabs included.
    const ICustomXMLPropertiesPtr root = Root();
    if (const ICustomXMLPropertyPtr top = root ? root->FindPropertyByName(kTabRecords) : nullptr; top && top->NeedRecords())
        CollectTabItems(top->Records(), items);
    std::vector<TTabCtrlPropsPtr> tabs;
    for (const ICustomXMLPropertyRecordItemPtr& item : items)
        if (TTabCtrlPropsPtr tab = TabOf(item)) tabs.push_back(std::move(tab));
    return tabs;
}

int TTabCtrlProps::PageIndex() { return Param(QStringLiteral("page_index"))->AsInt(); }
QString TTabCtrlProps::TabCaption() { return Param(QStringLiteral("label"))->Value(); }
QString TTabCtrlProps::TabNote() { return Param(QStringLiteral("note"))->Value(); }
int TTabCtrlProps::VisibleType() { return Param(QStringLiteral("VisibleType"))->AsInt(); }

IIndicator* TTabCtrlProps::PagePanel() {
    IPageControlIndicator* pages = PageControl();
    const int index = PageIndex();
    // An index outside the pages counts as no page. With three pages, 0 to 2 are accepted, while
    // -1 and 3 give null.
    if (!pages || index < 0 || index >= pages->PageCount()) return nullptr;
    const IIndicatorPtr page = pages->GetPages(index);
    // Pages whose control is not a grid panel are turned away here, which is why VisLevel and
    // AccessLevel can use the cast result without testing it. The pointer is raw and keeps nothing
    // alive, so use it at once and do not store it.
    return page && dynamic_cast<TDunelGridPanel*>(page->GetControl()) ? page.get() : nullptr;
}

int TTabCtrlProps::VisLevel() {
    // The tab's own setting wins, even when it is 0. Only a setting without a value lets the level
    // of the page's panel through, and without a panel the level is 0.
    if (const ICustomXMLPropertyPtr own = Param(QStringLiteral("VisLevel")); own->HasAnyValue()) return own->AsInt();
    if (IIndicator* panel = PagePanel()) return dynamic_cast<TDunelGridPanel*>(panel->GetControl())->VisLevel();
    return 0;
}

int TTabCtrlProps::AccessLevel() {
    if (const ICustomXMLPropertyPtr own = Param(QStringLiteral("AccessLevel")); own->HasAnyValue()) return own->AsInt();
    if (IIndicator* panel = PagePanel()) return dynamic_cast<TDunelGridPanel*>(panel->GetControl())->AccessLevel();
    return 0;
}

bool TTabCtrlProps::LevelAllows(int aLevel, const IRuleItemPtr& aRule) {
    // The level is a minimum: with a level of 3, a user at 3 passes and a user at 2 is refused,
    // whatever the rule says.
    if (TabAccessLevel() < aLevel) return false;
    // No rule means no objection. With a rule, only crTrue passes; any other result refuses.
    return !aRule || aRule->CheckResult() == crTrue;
}

bool TTabCtrlProps::Visibled() { return LevelAllows(VisLevel(), RuleVisibled()); }
bool TTabCtrlProps::Enabled() { return LevelAllows(AccessLevel(), RuleEnabled()); }

void TTabCtrlProps::SetHover(bool aValue) {
    // An unchanged state leaves the redraw flag alone, so moving the mouse within one tab does not
    // mark it again.
    if (fHover == aValue) return;
    fHover = aValue;
    fNeedRedraw = true;
}

void TTabCtrlProps::InactiveAll() {
    // The field is written directly. Going through SetActive would announce each tab and rebuild
    // the strip in the middle of the change.
    for (const TTabCtrlPropsPtr& tab : AllTabs()) tab->fActive = false;
    // A tab outside an indicator's tree has itself only.
    fActive = false;
}

void TTabCtrlProps::InactiveAllChilds() {
    // Clears this tab as well as everything below it, again without an announcement.
    fActive = false;
    for (const ICustomXMLPropertyRecordItemPtr& item : SubTabs()->ToArray())
        if (const TTabCtrlPropsPtr sub = TabOf(item)) sub->InactiveAllChilds();
}

// Makes the tab the single active one of its tree, or just clears it, and announces the outcome
// once at the end. A tab already in the asked state returns silently. A refused activation leaves
// the tab inactive but is still announced.
void TTabCtrlProps::SetActive(bool aValue) {
    if (aValue == fActive) return;
    if (aValue && !CanActivate()) {
        fActive = false;
    } else {
        // Keeps PageControlChanged quiet, since the page switch below makes the page control send
        // a change event back to this tab.
        fSetActive = true;
        // The whole tree waits, so the page control's answer reaches no tab
        // while it changes.
        const std::vector<TTabCtrlPropsPtr> tree = AllTabs();
        // The list is taken once and used again for EndUpdate, so each tab gets exactly as many
        // ends as begins even if the tree changes in between.
        for (const TTabCtrlPropsPtr& tab : tree) tab->BeginUpdate();
        try {
            // The others are cleared before this tab is set, because InactiveAll also resets this
            // one.
            if (aValue) InactiveAll();
            fActive = aValue;
            // Deactivation leaves the page control alone. A tab without a page control can still
            // be active; it just switches nothing.
            if (IPageControlIndicator* pages = PageControl(); aValue && !fSetPageControlActive && pages) {
                const int index = PageIndex();
                if (index < 0 || index >= pages->PageCount()) {
                    // The tab's page does not exist, so the activation is withdrawn. The other
                    // tabs have been cleared by now, which leaves the tree without an active tab.
                    fActive = false;
                } else {
                    pages->SetActivePageIndex(index);
                    BringIndicatorIntoView(pages->GetControl());
                }
            }
        } catch (...) {
            // The flag and the update counts have to be undone before the exception goes on;
            // otherwise these tabs would stay silent for good.
            fSetActive = false;
            for (const TTabCtrlPropsPtr& tab : tree) tab->EndUpdate();
            throw;
        }
        fSetActive = false;
        for (const TTabCtrlPropsPtr& tab : tree) tab->EndUpdate();
    }
    // Comes after EndUpdate on purpose: NotifyTabChange says nothing while the tab is updating.
    NotifyTabChange();
}

void TTabCtrlProps::NotifyTabChange() {
    if (!IsUpdating() && fHandlers.OnTabChange) fHandlers.OnTabChange(this);
}

// ---- the page control ------------------------------------------------------------------

IPageControlIndicator* TTabCtrlProps::PageControl() {
    // The lock ends with this function, so the raw pointer returned is good only as long as
    // something else owns the control. Callers fetch it anew each time.
    const IIndicatorPtr held = fPageControl.Value().lock();
    return held ? dynamic_cast<IPageControlIndicator*>(held.get()) : nullptr;
}

void TTabCtrlProps::SetPageControl(const IIndicatorPtr& aValue) {
    // Finding the same control again neither renews the subscription nor announces a change.
    if (fPageControl.Value().lock() == aValue) return;
    FollowObject<IIndicator>(
        fPageControl, fPageControlSub, aValue, SelfAs<ICustomXMLProperties>(),
        [this](const IEventPtr<IIndicator>& aEvent) { PageControlNotification(aEvent); }, TCallType::Sync);
    PageControlChanged();
}

void TTabCtrlProps::UpdatePageControl() {
    const auto list = dunel::Find<IIndicatorsList>(InterfaceContainer());
    const QString name = Param(QStringLiteral("pages"))->Value();
    // An empty name, an unknown name and a name that belongs to some other kind of indicator all
    // end in null, which lets go of the control held before.
    const IIndicatorPtr found = list && !name.isEmpty() ? list->FindByName(name) : nullptr;
    SetPageControl(dynamic_cast<IPageControlIndicator*>(found.get()) ? found : nullptr);
    for (const ICustomXMLPropertyRecordItemPtr& item : SubTabs()->ToArray())
        if (const TTabCtrlPropsPtr sub = TabOf(item)) sub->UpdatePageControl();
}

void TTabCtrlProps::PageControlNotification(const IEventPtr<IIndicator>& aEvent) {
    const IIndicatorPtr held = fPageControl.Value().lock();
    // An event from a control that has since been replaced is ignored.
    if (!held || aEvent->PublisherRaw() != held.get()) return;
    switch (aEvent->Code()) {
    case EVENT_CODE_CHANGE: PageControlChanged(); return;
    case EVENT_CODE_PAGE_ACCESS_LEVEL:
        if (fHandlers.OnAccessLevelChange) fHandlers.OnAccessLevelChange(this);
        return;
    case EVENT_CODE_DESTROY:
        // The handle outlives the widget: it is let go with it.
        fPageControl.SetValue({});
        fPageControlSub.SetValue(nullptr);
        return;
    default: return;
    }
}

void TTabCtrlProps::PageControlChanged() {
    // Two guards for one purpose: fSetActive silences the tab that is switching the page, and the
    // update count silences the other tabs of its tree, which may follow the same page control.
    if (!IsUpdating() && !fSetActive && fHandlers.OnPageControlChange) fHandlers.OnPageControlChange(this);
}

bool TTabCtrlProps::IsPageControlVisible() {
    IPageControlIndicator* pages = PageControl();
    QWidget* control = pages ? pages->GetControl() : nullptr;
    // No page control counts as not visible, so ShowsItsPage is false for such a tab.
    if (!control) return false;
    // Up to the tab's own widget: a tab in the background still counts.
    const QWidget* stop = IndicatorOwner(control);
    // isHidden tells whether a widget itself was hidden, while isVisible would also fail because
    // of a parent further up. The walk stops before the owner, whose own state is not asked.
    for (const QWidget* w = control; w && w != stop; w = w->parentWidget())
        if (w->isHidden()) return false;
    return true;
}

void TTabCtrlProps::FollowVisibility() {
    IPageControlIndicator* pages = PageControl();
    // Only a tab that may not be seen moves the page on, and only when its page is the one on
    // display.
    if (!pages || Visibled()) return;
    const int active = pages->ActivePageIndex();
    if (PageIndex() != active) return;
    int next = active + 1;
    // Steps forward and wraps round: with three pages, page 0 goes to 1 and page 2 goes to 0.
    if (next >= pages->PageCount()) next = 0;
    // Still out of range after the wrap means there are no pages at all, and -1 selects none.
    if (next >= pages->PageCount()) next = -1;
    pages->SetActivePageIndex(next);
}

void TTabCtrlProps::UpdateGraphic() {
    // Emptied first, so every early end below leaves a null picture, and DrawBackground then puts
    // the label's first letter in its place.
    fGraphic = QImage();
    const ICustomXMLPropertyPtr img = Param(QStringLiteral("img"));
    const auto library = dunel::Find<IMediaLib>(InterfaceContainer());
    if (!library || !img->HasAnyValue()) return;
    // The name of the media collection is an attribute of the setting's editor; the setting's
    // value picks the item within it.
    const QString collection = img->Editor()->XML()->GetAttrs(QStringLiteral("use_ml"));
    if (const QImage* picture = MediaItemPicture(library->GetItem(collection, img->Value()))) fGraphic = *picture;
}

// ---- rules -----------------------------------------------------------------------------

void TTabCtrlProps::BindRule(TSync<std::weak_ptr<IRuleItem>>& aHeld, TSync<ISubscriptionPtr<IRuleItem>>& aSubscription,
                             const QString& aPropName, const IRuleItemPtr& aValue, std::function<void(TTabCtrlProps&, bool)> aStep) {
    // Shared by the three rule setters, which pass their own members and the step to run on a
    // changed outcome. The lambda refers to those members and to this tab directly, so the
    // subscription must end with the tab, as the destructor sees to. The call is synchronous, on
    // whatever thread the rule announces from.
    FollowObject<IRuleItem>(
        aHeld, aSubscription, aValue, SelfAs<ICustomXMLProperties>(),
        [this, &aHeld, &aSubscription, aPropName, step = std::move(aStep)](const IEventPtr<IRuleItem>& aEvent) {
            // Events from a rule that is no longer the one held are dropped, as are those that
            // arrive during destruction.
            if (fDestroying || aEvent->PublisherRaw() != aHeld.Value().lock().get()) return;
            if (aEvent->Code() == EVENT_CODE_CHANGE) {
                const IRuleItemPtr rule = aEvent->Publisher();
                if (!rule) return;
                // A rule announces only a changed outcome. Whether it changed
                // is not asked: a watcher heard before the tab may have run
                // the rule again, keeping the outcome, and overwritten its
                // previous one. The turn to true is read now, before a later
                // execution on another thread can overwrite it.
                const bool toTrue = rule->IsCheckResultChangedToTrue();
                InMainThread([step, toTrue](TTabCtrlProps& aSelf) { step(aSelf, toTrue); });
            } else if (aEvent->Code() == EVENT_CODE_DELETE) {
                // The rule is let go on the spot, so nothing uses it after its deletion, while the
                // stored ID is cleared in the main thread, because that write sets off change
                // events for the settings.
                aHeld.SetValue({});
                aSubscription.SetValue(nullptr);
                InMainThread([aPropName](TTabCtrlProps& aSelf) { aSelf.Param(aPropName)->ClearValue(); });
            }
        },
        TCallType::Sync);
}

void TTabCtrlProps::SetRuleVisibled(const IRuleItemPtr& aValue) {
    // Binding the rule already held would only repeat the announcement. This also makes the
    // repeated calls from BindRulesFromSettings harmless.
    if (RuleVisibled() == aValue) return;
    BindRule(fRuleVisibled, fRuleVisibledSub, QStringLiteral("RuleVisibled"), aValue, [](TTabCtrlProps& aSelf, bool) {
        // The page is moved first, so the strip rebuilt by the notification already sees the new
        // active page.
        aSelf.FollowVisibility();
        aSelf.NotifyTabChange();
    });
    // The rule's present outcome counts at once, without waiting for its next change.
    FollowVisibility();
    NotifyTabChange();
}

void TTabCtrlProps::SetRuleEnabled(const IRuleItemPtr& aValue) {
    if (RuleEnabled() == aValue) return;
    // A changed outcome only asks for a rebuild. Unlike the visibility rule it does not move the
    // page, as FollowVisibility looks at Visibled() alone.
    BindRule(fRuleEnabled, fRuleEnabledSub, QStringLiteral("RuleEnabled"), aValue,
             [](TTabCtrlProps& aSelf, bool) { aSelf.NotifyTabChange(); });
}

void TTabCtrlProps::SetRuleActivate(const IRuleItemPtr& aValue) {
    if (RuleActivate() == aValue) return;
    BindRule(fRuleActivate, fRuleActivateSub, QStringLiteral("RuleActivate"), aValue, [](TTabCtrlProps& aSelf, bool aToTrue) {
        // The flag is up only during the notification, which runs synchronously into
        // RebuildVisibleTabs, where it is read. It carries the turn to true that was caught on the
        // rule's own thread, and lowering it afterwards stops a later rebuild from activating the
        // tab again.
        aSelf.fActivationHeard = aToTrue;
        aSelf.NotifyTabChange();
        aSelf.fActivationHeard = false;
    });
}

bool TTabCtrlProps::IsRuleUsed(const IRuleItemPtr& aRule) {
    // Needed because a tab without rules holds null, and a null argument would match it.
    if (!aRule) return false;
    if (RuleVisibled() == aRule || RuleEnabled() == aRule || RuleActivate() == aRule) return true;
    // A sub-tab's rule is the tree's too.
    for (const ICustomXMLPropertyRecordItemPtr& item : SubTabs()->ToArray())
        if (const TTabCtrlPropsPtr sub = TabOf(item); sub && sub->IsRuleUsed(aRule)) return true;
    return false;
}

// ---- the indicator: the strip ----------------------------------------------------------

TTabCtrlIndcr::TTabCtrlIndcr(QWidget* aOwner) : TIndicatorCustomControl(aOwner) {
    fIndicatorStylesClass = &TTabCtrlIndcrStyles::Class();
    CreateDrawBitmap();
    // Hover follows the mouse without a button held.
    setMouseTracking(true);
}

void TTabCtrlIndcr::DoInitProps() {
    TIndicatorCustomControl::DoInitProps();
    // The top level of the tree, built like the list of sub-tabs inside a tab: same name, same
    // record class, and handlers given to a tab when it is added.
    fTabs = Props()->NewProperty(kTabRecords, QStringLiteral("t"), cpetPage, QStringLiteral("Вкладки"));
    fTabs->SetNeedRecords(true);
    fTabs->Records()->SetPropertiesClass(PropertiesClassOf<TTabCtrlProps>());
    fTabs->Records()->Events()->SubscribeDataFunc(Subscriber(), [this](const auto& aEvent) {
        if (aEvent->Code() != EVENT_CODE_ADD) return;
        const auto data = aEvent->Data();
        if (const TTabCtrlPropsPtr tab = TabOf(data ? data->Value() : nullptr)) tab->SetHandlers(Handlers());
    });
}

TTabCtrlProps::THandlers TTabCtrlIndcr::Handlers() {
    // The tabs keep copies of these handlers, so each handler checks this token and the
    // destruction flag before it touches the indicator.
    const std::weak_ptr<ISubscriberInfo> alive = Subscriber();
    // The tabs outlive nothing of the indicator's: a step after its end is dropped.
    const auto guarded = [this, alive](void (TTabCtrlIndcr::*aStep)()) {
        return [this, alive, aStep](TTabCtrlProps*) {
            const auto hold = alive.lock();
            if (hold && !Destroying()) (this->*aStep)();
        };
    };
    // A changed tab and a changed access level alter which tabs are shown, so both rebuild the
    // strip. A changed page only moves the active mark.
    return {.OnTabChange = guarded(&TTabCtrlIndcr::RebuildAndRedraw),
            .OnPageControlChange = guarded(&TTabCtrlIndcr::SyncWithPageControl),
            .OnAccessLevelChange = guarded(&TTabCtrlIndcr::RebuildAndRedraw)};
}

std::vector<TTabCtrlPropsPtr> TTabCtrlIndcr::TopTabs() {
    std::vector<TTabCtrlPropsPtr> tabs;
    // The list does not exist before DoInitProps; until then there are no tabs.
    if (!fTabs) return tabs;
    for (const ICustomXMLPropertyRecordItemPtr& item : fTabs->Records()->ToArray())
        if (TTabCtrlPropsPtr tab = TabOf(item)) tabs.push_back(std::move(tab));
    return tabs;
}

std::vector<TTabCtrlPropsPtr> TTabCtrlIndcr::ShownTabs() const {
    std::vector<TTabCtrlPropsPtr> tabs;
    // Returns a fresh vector, so callers can go on walking it while an activation refills
    // fVisibledTabs.
    for (const ICustomXMLPropertyRecordItemPtr& item : fVisibledTabs)
        if (TTabCtrlPropsPtr tab = TabOf(item)) tabs.push_back(std::move(tab));
    return tabs;
}

// Appends the shown tabs of one list in strip order. Take A, active, with A1 normal and A2 always,
// then B, inactive, with B1 normal and B2 always: the result is A, A1, A2, B, B2. B1 is left out
// because its parent is not active.
void TTabCtrlIndcr::AppendShown(const ICustomXMLPropertyRecordsPtr& aList) {
    const auto shown = [this](const ICustomXMLPropertyRecordItemPtr& aItem) {
        return std::find(fVisibledTabs.begin(), fVisibledTabs.end(), aItem) != fVisibledTabs.end();
    };
    for (const ICustomXMLPropertyRecordItemPtr& item : aList->ToArray()) {
        const TTabCtrlPropsPtr tab = TabOf(item);
        // A tab that may not be seen takes its whole branch with it, including sub-tabs marked as
        // shown always.
        if (!tab || !tab->Visibled()) continue;
        const int kind = tab->VisibleType();
        // A tab of any other kind gets no cell, but the walk still goes on to its sub-tabs.
        if (kind == kTabVisibleNormal || kind == kTabVisibleAlways) fVisibledTabs.push_back(item);
        if (tab->Active()) AppendShown(tab->SubTabs());
        // Sub-tabs shown always follow their ancestor, whatever their own state.
        std::vector<ICustomXMLPropertyRecordItemPtr> descendants;
        // Looks through all depths below the tab. The test against the list so far keeps out those
        // already added by the recursion above, so no tab appears twice.
        CollectTabItems(tab->SubTabs(), descendants);
        for (const ICustomXMLPropertyRecordItemPtr& d : descendants)
            if (const TTabCtrlPropsPtr sub = TabOf(d); sub && sub->VisibleType() == kTabVisibleAlways && !shown(d))
                fVisibledTabs.push_back(d);
    }
}

void TTabCtrlIndcr::FillVisibleTabs() {
    // AppendShown only adds and also searches the list for duplicates, so it has to start empty.
    fVisibledTabs.clear();
    if (fTabs) AppendShown(fTabs->Records());
}

QString TTabCtrlIndcr::VisibleTabsText() const {
    QStringList parts;
    // For the log: an active tab Main followed by an inactive tab Info reads "Main:1, Info:0".
    for (const TTabCtrlPropsPtr& tab : ShownTabs()) parts << tab->TabCaption() + (tab->Active() ? QStringLiteral(":1") : QStringLiteral(":0"));
    return parts.join(QStringLiteral(", "));
}

// Refills the strip and settles which tab is active. A tab whose activation rule has just turned
// true comes first; without one the strip follows the page on display. The log holds the strip
// before and after.
void TTabCtrlIndcr::RebuildVisibleTabs() {
    FillVisibleTabs();
    GetLogger()->Info(QStringLiteral("1. ") + VisibleTabsText());
    bool activated = false;
    for (const TTabCtrlPropsPtr& tab : ShownTabs()) {
        const IRuleItemPtr rule = tab->RuleActivate();
        // Either sign is enough: the flag holds a turn seen when the event came in, and the rule
        // itself is asked for rebuilds that have another cause. An active tab is passed over,
        // which keeps the rebuild started by its own activation from choosing it again.
        if (tab->CanActivate() && rule && !tab->Active() && (tab->ActivationHeard() || rule->IsCheckResultChangedToTrue())) {
            tab->SetActive(true);
            activated = true;
            // The first such tab in strip order wins. Its activation has already rebuilt the strip
            // through the handlers, so going on would work on an outdated list.
            break;
        }
    }
    if (!activated) SyncWithPageControl();
    GetLogger()->Info(QStringLiteral("2. ") + VisibleTabsText());
}

void TTabCtrlIndcr::RebuildAndRedraw() {
    RebuildVisibleTabs();
    Redraw();
}

bool TTabCtrlIndcr::ShowsItsPage(TTabCtrlProps& aTab) {
    IPageControlIndicator* pages = aTab.PageControl();
    // The index alone is not enough: two tabs may use page 0 of different page controls, and the
    // one whose control is hidden must not count.
    return pages && aTab.IsPageControlVisible() && aTab.Visibled() && aTab.PageIndex() == pages->ActivePageIndex();
}

void TTabCtrlIndcr::SyncWithPageControl() {
    // Activation rebuilds the strip: the walk keeps its own copy.
    const std::vector<TTabCtrlPropsPtr> shown = ShownTabs();
    for (const TTabCtrlPropsPtr& tab : shown)
        if (ShowsItsPage(*tab)) {
            // The first match in strip order is taken. SetActive clears the others, so the loop
            // can end here.
            tab->SetActive(true);
            return;
        }
    // No shown tab stands for a page on display, so none may stay marked as active.
    for (const TTabCtrlPropsPtr& tab : shown) tab->SetActive(false);
}

void TTabCtrlIndcr::SyncActiveFromPageControl() {
    // Used at the start of drawing, so the list is refilled first. Unlike SyncWithPageControl this
    // takes the last match in strip order, and it leaves the active marks alone when there is
    // none.
    FillVisibleTabs();
    const std::vector<TTabCtrlPropsPtr> shown = ShownTabs();
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
        if (ShowsItsPage(**it)) {
            (*it)->SetActive(true);
            return;
        }
}

int TTabCtrlIndcr::ActiveVisibleIndex() const {
    const std::vector<TTabCtrlPropsPtr> shown = ShownTabs();
    // The index counts positions in ShownTabs, the same order in which the cells are drawn; -1
    // means no shown tab is active.
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i]->Active()) return static_cast<int>(i);
    return -1;
}

TTabCtrlPropsPtr TTabCtrlIndcr::ActiveVisibleItem() const {
    const int index = ActiveVisibleIndex();
    return index < 0 ? nullptr : ShownTabs()[index];
}

TTabCtrlPropsPtr TTabCtrlIndcr::FindTabCtrlPropsByPageControl(IPageControlIndicator* aPageControl) const {
    if (!aPageControl) return nullptr;
    for (const TTabCtrlPropsPtr& tab : ShownTabs())
        if (tab->PageControl() == aPageControl) return tab;
    return nullptr;
}

void TTabCtrlIndcr::DoAccessLevelChanged() {
    TIndicatorCustomControl::DoAccessLevelChanged();
    // Index and tab are noted before the rebuild, which replaces the list they refer to and may
    // change the active tab.
    const int index = ActiveVisibleIndex();
    const TTabCtrlPropsPtr active = ActiveVisibleItem();
    RebuildVisibleTabs();
    const std::vector<TTabCtrlPropsPtr> shown = ShownTabs();
    const bool stillShown = active && std::find(shown.begin(), shown.end(), active) != shown.end();
    // Nothing was active before, or the tab is still shown and may still be used: in both cases
    // the result of the rebuild stands.
    if (active && !(stillShown && active->CanActivate())) {
        // The nearest tab before it that may be used, else after it.
        std::vector<int> order;
        // Goes from the old position down to 0. With four tabs still shown and the old one at
        // index 2, the order is 1, 0, 3. The minimum keeps the start inside a shorter strip: index
        // 5 with three tabs left starts at 2.
        for (int i = std::min(index, static_cast<int>(shown.size())) - 1; i >= 0; --i) order.push_back(i);
        for (int i = index + 1; i < static_cast<int>(shown.size()); ++i) order.push_back(i);
        for (const int i : order)
            if (shown[i]->CanActivate()) {
                shown[i]->SetActive(true);
                break;
            }
    }
    Redraw();
}

void TTabCtrlIndcr::Init() {
    TIndicatorCustomControl::Init();
    // Page controls are found by name, so the tabs look for theirs before the strip is built from
    // them. The top tabs are enough, as each passes the call on to its sub-tabs.
    for (const TTabCtrlPropsPtr& tab : TopTabs()) tab->UpdatePageControl();
    RebuildVisibleTabs();
    Redraw();
}

void TTabCtrlIndcr::DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) {
    TIndicatorCustomControl::DoPropValueChanged(aProp, aRedraw);
    // Compares with the list property itself; a change inside a single tab comes in through that
    // tab's handlers.
    if (aProp == fTabs) RebuildVisibleTabs();
}

void TTabCtrlIndcr::DoLoadCustomize() {
    TIndicatorCustomControl::DoLoadCustomize();
    fCanCustomize = true;
    // The rules a user chose for his tabs come back with his values, since
    // loading the customisation binds nothing by itself.
    if (const std::vector<TTabCtrlPropsPtr> top = TopTabs(); !top.empty())
        for (const TTabCtrlPropsPtr& tab : top.front()->AllTabs()) tab->BindRulesFromSettings();
}

bool TTabCtrlIndcr::IsRuleUsed(const IRuleItemPtr& aRule) {
    if (TIndicatorCustomControl::IsRuleUsed(aRule)) return true;
    for (const TTabCtrlPropsPtr& tab : TopTabs())
        if (tab->IsRuleUsed(aRule)) return true;
    return false;
}

QString TTabCtrlIndcr::GetIndicatorHint() {
    // The hint of the tab under the mouse comes before the indicator's own; IndicatorMouseMove
    // fills it and leaving the strip empties it.
    return fTabHint.isEmpty() ? TIndicatorCustomControl::GetIndicatorHint() : fTabHint;
}

// ---- the indicator: drawing and input ---------------------------------------------------

void TTabCtrlIndcr::DrawBackground(QPainter& aCanvas) {
    // Comes first because it refills fVisibledTabs, which the loop below draws, and may change the
    // active tab.
    SyncActiveFromPageControl();
    TIndicatorCustomControl::DrawBackground(aCanvas);
    const IIndicatorStylesPtr style = Style();
    if (!std::dynamic_pointer_cast<TTabCtrlIndcrStyles>(style)) return;
    const QRect r = DrawRect();
    const ICustomXMLPropertyPtr vertProp = StyleProp(style, QStringLiteral("view\\vert"));
    const bool vert = vertProp && vertProp->AsBool();
    // The markers' size follows the side across the strip.
    const int across = vert ? width() : height();
    const ICustomXMLPropertyPtr interval = StyleProp(style, QStringLiteral("view\\interval"));
    const int gap = interval ? SizeTextToPixels(interval->Value(), this) : 0;
    // The side of a cell's basic square is the extent across the strip, so in a horizontal strip
    // 30 pixels high each cell starts out 30 wide.
    const int side = vert ? r.width() : r.height();
    const ICustomXMLPropertyPtr padding = StyleProp(style, QStringLiteral("view\\Padding"));
    const ICustomXMLPropertyPtr labelVisible = StyleProp(style, QStringLiteral("label\\visible"));
    const bool showLabel = labelVisible && labelVisible->AsBool();
    const ICustomXMLPropertyPtr imagesVisible = StyleProp(style, QStringLiteral("images\\visible"));
    const ICustomXMLPropertyPtr scaleProp = StyleProp(style, QStringLiteral("images\\scale"));
    const int imageFlags = StylePlaceFlags(style, QStringLiteral("images\\ha"), QStringLiteral("images\\va"));
    const int labelFlags = StyleTextFlags(style, QStringLiteral("label\\ha"), QStringLiteral("label\\va"), QStringLiteral("label\\ww"));
    QFont labelFont = aCanvas.font();
    // Without a label group the painter's own font stays. The same font serves for measuring and
    // for drawing, so a widened cell fits its text.
    ApplyStyleFont(style, QStringLiteral("label"), labelFont, this);
    const ICustomXMLPropertyPtr alignProp = StyleProp(style, QStringLiteral("colors\\align"));
    const int marks = alignProp ? alignProp->AsInt() : 0;

    int pos = 0;
    // Starts as the top-level list, so no dividing line is drawn in front of a first tab that
    // belongs to it.
    ICustomXMLPropertyRecordsPtr prev = fTabs->Records();
    const TPainterState state(aCanvas);
    // Walks a copy, so a refill of the member during the drawing cannot invalidate the loop.
    for (const ICustomXMLPropertyRecordItemPtr& item : std::vector<ICustomXMLPropertyRecordItemPtr>(fVisibledTabs)) {
        const TTabCtrlPropsPtr tab = TabOf(item);
        if (!tab) continue;
        tab->SetNeedRedraw(false);
        // Cells lie one after another from pos. With a side of 30, a gap of 4 and no widened label
        // they start at 0, 34 and 68.
        QRect cell = vert ? QRect(r.x(), r.y() + pos, side, side) : QRect(r.x() + pos, r.y(), side, side);
        const QString caption = tab->TabCaption();
        if (showLabel && !vert) {
            // A long label widens its cell.
            aCanvas.setFont(labelFont);
            const int w = aCanvas.fontMetrics().boundingRect(QRect(cell.topLeft(), QSize(0, 0)), labelFlags, caption).width();
            const QRect padded = GetDeflatedRect(QRect(0, 0, w, 0), padding, this);
            // The padding is found by deflating a rectangle of the label's width and taking the
            // loss. A label 80 wide that deflates to 70 loses 10 and so needs 90, and a cell of 30
            // grows to 90.
            const int needed = w + (w - padded.width());
            if (cell.width() < needed) cell.setWidth(needed);
        }
        // The mouse handlers and the hover frame use these bounds, so they always refer to the
        // layout last drawn.
        tab->SetBounds(cell);

        const bool enabled = tab->Enabled();
        // Disabled outranks active. The word is also the name of the colour setting, and with
        // _text added that of the label colour, so it must match the names made in DoInitProps.
        const QString state = !enabled ? QStringLiteral("disabled") : tab->Active() ? QStringLiteral("active") : QStringLiteral("inactive");
        if (const TColor fill = StyleColor(style, QStringLiteral("colors\\") + state); IsPaintColor(fill))
            aCanvas.fillRect(cell, TColorToQColor(fill));
        const QColor textColor = PaintColor(StyleColor(style, QStringLiteral("colors\\") + state + QStringLiteral("_text")), clWindowText);
        const QRect inner = GetDeflatedRect(cell, padding, this);

        if (imagesVisible && imagesVisible->AsBool()) {
            const QImage& picture = tab->Graphic();
            if (!picture.isNull()) {
                // Scaling fits the picture into a square, which stretches one that is not square
                // itself. Without it the picture keeps its own size and is only aligned.
                const QRect target = scaleProp && scaleProp->AsBool()
                                         ? SquareInRect(inner, imageFlags)
                                         : AlignRectInRect(inner, picture.width(), picture.height(), imageFlags, false);
                aCanvas.drawImage(target, picture);
            } else if (!caption.isEmpty()) {
                // No picture: the label's first letter, a third of the square high.
                const QRect square = SquareInRect(inner, imageFlags);
                QFont letter = aCanvas.font();
                // Qt accepts only point sizes above 0, so a very small cell still asks for 1. A
                // square of 48 gives 16.
                letter.setPointSize(std::max(1, square.height() / 3));
                aCanvas.setFont(letter);
                aCanvas.setPen(textColor);
                aCanvas.drawText(square, Qt::AlignBottom | Qt::AlignHCenter | Qt::TextSingleLine, caption.left(1));
            }
        }
        if (showLabel) {
            // Set again because the letter drawn in place of a picture leaves its own font in the
            // painter.
            aCanvas.setFont(labelFont);
            aCanvas.setPen(textColor);
            QString text = caption;
            // A single line in a vertical strip ends in an ellipsis where it is cut.
            if (vert && (labelFlags & Qt::TextSingleLine)) text = aCanvas.fontMetrics().elidedText(caption, Qt::ElideRight, inner.width());
            aCanvas.drawText(inner, labelFlags, text);
        }
        if (tab->Active() && marks != 0) {
            const QColor flag = PaintColor(StyleColor(style, QStringLiteral("colors\\flag")), clWindowText);
            aCanvas.setPen(Qt::NoPen);
            aCanvas.setBrush(flag);
            // The marker is a triangle with its base on the cell's edge and its tip pointing
            // inwards, a tenth of the indicator's extent deep and twice that wide: an extent of 40
            // gives a depth of 4 and a base of 8. Below 10 pixels the size is 0.
            const int m = across * 10 / 100;
            const int left = cell.x(), top = cell.y(), right = RightOf(cell), bottom = BottomOf(cell);
            const int xm = (left + right) / 2, ym = (top + bottom) / 2;
            if (marks & kMarkLeft) aCanvas.drawPolygon(QPolygon({QPoint(left, ym - m), QPoint(left + m, ym), QPoint(left, ym + m)}));
            if (marks & kMarkTop) aCanvas.drawPolygon(QPolygon({QPoint(xm - m, top), QPoint(xm + m, top), QPoint(xm, top + m)}));
            if (marks & kMarkRight) aCanvas.drawPolygon(QPolygon({QPoint(right - m, ym), QPoint(right, ym - m), QPoint(right, ym + m)}));
            if (marks & kMarkBottom)
                aCanvas.drawPolygon(QPolygon({QPoint(xm - m, bottom), QPoint(xm + m, bottom), QPoint(xm, bottom - m)}));
            aCanvas.setBrush(Qt::NoBrush);
        }
        // Where the strip passes from one list of tabs to another.
        if (const ICustomXMLPropertyRecordsPtr list = item->Owner(); list != prev) {
            // For A, A1, A2, B, where A1 and A2 are sub-tabs of A, the line falls before A1 and
            // before B. It is drawn last in the cell, so neither the filling nor a picture covers
            // it.
            prev = list;
            aCanvas.fillRect(vert ? QRect(cell.x(), cell.y(), cell.width(), 1) : QRect(cell.x(), cell.y(), 1, cell.height()), Qt::black);
        }
        // Uses the cell's final size, so a widened label pushes the following tabs along.
        pos += (vert ? cell.height() : cell.width()) + gap;
    }
}

void TTabCtrlIndcr::PaintBuffer(QPainter& aPainter) {
    TIndicatorCustomControl::PaintBuffer(aPainter);
    // The hover frame is drawn here and not in DrawBackground, so the mouse handlers get by with
    // update() and need no Redraw().
    for (const TTabCtrlPropsPtr& tab : ShownTabs()) {
        if (!tab->Hover()) continue;
        aPainter.setBrush(Qt::NoBrush);
        aPainter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        // With a 1-pixel pen drawRect covers one pixel more than the rectangle in each direction;
        // taking one off keeps the frame inside the cell.
        aPainter.drawRect(tab->Bounds().adjusted(0, 0, -1, -1));
    }
}

void TTabCtrlIndcr::IndicatorMouseMove(QMouseEvent* aEvent) {
    TIndicatorCustomControl::IndicatorMouseMove(aEvent);
    // While the right button is held, hover and hint stay as they are.
    if (aEvent->buttons() & Qt::RightButton) return;
    fTabHint.clear();
    bool changed = false;
    const QPoint at = aEvent->position().toPoint();
    // Runs through all shown tabs without stopping at a hit, so the tab the mouse has left loses
    // its hover in the same pass. If two bounds hold the point, the later tab sets the hint.
    for (const TTabCtrlPropsPtr& tab : ShownTabs()) {
        const bool over = PtInRectInclusive(at, tab->Bounds());
        changed = changed || over != tab->Hover();
        tab->SetHover(over);
        if (!over) continue;
        fTabHint = u'*' + tab->TabCaption();
        // The note follows the caption after a separator line: caption Main with note Info gives
        // "*Main", a dash and "Info", divided by carriage returns.
        if (const QString note = tab->TabNote(); !note.isEmpty()) fTabHint += QStringLiteral("\r-\r") + note;
    }
    if (changed) update();
}

void TTabCtrlIndcr::IndicatorMouseLeave() {
    TIndicatorCustomControl::IndicatorMouseLeave();
    bool changed = false;
    for (const TTabCtrlPropsPtr& tab : ShownTabs()) {
        // The old state is read before it is cleared, so a repaint is asked for only when a frame
        // has to go.
        changed = changed || tab->Hover();
        tab->SetHover(false);
    }
    if (changed) update();
    fTabHint.clear();
}

void TTabCtrlIndcr::IndicatorMouseUp(QMouseEvent* aEvent) {
    TIndicatorCustomControl::IndicatorMouseUp(aEvent);
    if (aEvent->button() != Qt::LeftButton) return;
    const QPoint at = aEvent->position().toPoint();
    for (const TTabCtrlPropsPtr& tab : ShownTabs())
        if (PtInRectInclusive(at, tab->Bounds())) {
            // Whether the tab may be used is decided in SetActive, so a click on a disabled cell
            // is passed on like any other. The first hit ends the search, since the activation may
            // rebuild the strip.
            tab->SetActive(true);
            return;
        }
}

} // namespace dunel
