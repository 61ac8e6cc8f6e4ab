/*
 * A tab control that is itself an indicator, with grid panels as pages, each fed from one child
 * element of "Tabs" in the control's XML node. SetIndicatorsList has to come before Load and Save,
 * because it makes the property tree both of them use. Load rebuilds the pages through
 * NewPageFrom, the step AddNewPage also takes for a fresh element. Save writes the control's own
 * name and properties. Page handles are built on demand from the widgets the base control holds.
 */
#include "indicators/framework/pagecontrol.h"

#include "customprops/properties.h"
#include "customprops/propxml.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/guard.h"
#include "foundation/logger.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/eventswithdata.h"
#include "indicators/framework/gridpanel.h"
#include "indicators/framework/indicatorstyles.h"
#include "indicators/framework/rulestyles.h"
#include "indicators/framework/sizetext.h"
#include "orn/model/tabstate.h"

#include <QScopeGuard>

namespace dunel {

using namespace propxml;

namespace {

const QString kTabs = QStringLiteral("Tabs");

std::vector<int32_t> PageControlEventCodes() {
    std::vector<int32_t> codes = IndicatorEventCodes();
    codes.push_back(EVENT_CODE_PAGE_ACCESS_LEVEL);
    return codes;
}

} // namespace

const TIndicatorClass& TDunelPageControl::Class() {
    static const TIndicatorClass c =
        TIndicatorClass::Make<TDunelPageControl>(QStringLiteral("TDunelPageControl"), QStringLiteral("TDunelPageControl"));
    return c;
}

TDunelPageControl::TDunelPageControl(QWidget* aOwner) : TBasePageControl(aOwner), fLife(static_cast<IIndicator*>(this)) {
    SetIndicatorOwner(this, aOwner);
    fEvents = fLife.MakeEvents(PageControlEventCodes());
    // Pages are grid panels of the same tab.
    SetPageClass([this] { return TDunelGridPanel::Class().Create(IndicatorOwner(this))->GetControl(); });
    setFocusPolicy(Qt::NoFocus);
}

TDunelPageControl::~TDunelPageControl() { BeforeDestroy(); }

// Both an explicit call and the destructor can arrive here; when BeginDestroy returns false,
// fEvents is not finished again.
void TDunelPageControl::BeforeDestroy() {
    if (!fLife.BeginDestroy()) return;
    fLife.Finish(*fEvents);
}

IIndicatorsListPtr TDunelPageControl::IndicatorsList() { return fLife.List(GetClassName()); }

// Joining a list builds the rule styles and the property tree anew in that list's registry, so
// property pointers taken from an earlier tree no longer belong to this control.
void TDunelPageControl::SetIndicatorsList(const IIndicatorsListPtr& aValue) {
    TInterfaceContainer& registry = fLife.Join(aValue, GetClassName());
    fRuleStylesList = TRuleStylesList::Make(fLife.Alive(), &registry);
    const std::shared_ptr<IIndicator> subscriber = fLife.Hold<IIndicator>(this);
    fProps = TCustomXMLProperties::Make(&registry, subscriber);
    fProps->SetCaption(QStringLiteral("Вкладки"));
    const ICustomXMLPropertyPtr add = fProps->NewProperty(QStringLiteral("Add"), QString(), cpetAction, QStringLiteral("Добавить вкладку"));
    // The handler captures a bare this, and the subscription is tied to the subscriber handle. The
    // call is synchronous, so the page exists once the action has been raised.
    add->Events()->SubscribeFunc(
        subscriber, [this](const auto&) { AddNewPage(); }, {TSubscribeEvent(EVENT_CODE_PROPERTY_ACTION, TCallType::Sync)});
    // Kept as text; Load parses it and checks its range against the pages actually made.
    fProps->NewProperty(QStringLiteral("Active"), QStringLiteral("active"), cpetEdit, QStringLiteral("Активная вкладка"));
}

const TIndicatorStylesClass& TDunelPageControl::IndicatorStylesClass() { return TIndicatorStyles::Class(); }

// An unmatched call leaves the count at zero instead of making it negative. No event is sent here,
// so a selection changed during an update is not announced afterwards.
void TDunelPageControl::EndUpdate() {
    if (fUpdateCount > 0) --fUpdateCount;
}

void TDunelPageControl::SetIndicatorName(const QString& aValue) {
    if (aValue == fIndicatorName) return;
    // The check precedes every change: if it throws, the name, the customisation node and the
    // subscribers are untouched.
    CheckIndicatorName(fLife.ListOrNull(), aValue);
    fIndicatorName = aValue;
    if (fCustomizeNode) fCustomizeNode->SetAttrs(kN, aValue);
    fEvents->Call(EVENT_CODE_INDICATOR_NAME);
}

void TDunelPageControl::SetSelected(bool aValue) {
    if (aValue == fSelected) return;
    fSelected = aValue;
    if (!IsUpdating()) fEvents->Call(EVENT_CODE_SELECT);
}

// The requested value is kept apart from the widget's state. With false in development mode the
// widget is still shown, while IsVisibleForUser answers false.
void TDunelPageControl::SetVisible(bool aValue) {
    fInternalVisible = aValue;
    setVisible(fLife.DevMode() || aValue);
}

void TDunelPageControl::SetEnabled(bool aValue) {
    fInternalEnabled = aValue;
    setEnabled(fLife.DevMode() || aValue);
}

bool TDunelPageControl::IsVisibleForUser() {
    if (fLife.Destroying() || !fInternalVisible) return false;
    // Only the ancestors are asked for their widget state; the control's own answer comes from
    // fInternalVisible, since development mode can show a hidden control.
    for (const QWidget* parent = parentWidget(); parent; parent = parent->parentWidget())
        if (!parent->isVisible()) return false;
    return true;
}

// A control named "Main" whose pages give "A" and "B" yields "Main: A, B"; without pages it yields
// just "Main".
QString TDunelPageControl::DisplayText() {
    QStringList texts;
    for (int32_t i = 0; i < PageCount(); ++i)
        if (auto* page = dynamic_cast<TDunelGridPanel*>(TBasePageControl::GetPages(i))) texts << page->DisplayText();
    const QString joined = texts.join(QStringLiteral(", "));
    return joined.isEmpty() ? fIndicatorName : fIndicatorName + QStringLiteral(": ") + joined;
}

// ---- pages --------------------------------------------------------------------------

IIndicatorPtr TDunelPageControl::PageHandle(QWidget* aPage) {
    // The cast of a null widget is null, so an absent page gives an empty handle, as does a widget
    // that is no indicator.
    auto* indicator = dynamic_cast<IIndicator*>(aPage);
    if (!indicator) return nullptr;
    if (auto* panel = dynamic_cast<TDunelGridPanel*>(aPage)) return panel->Self();
    // The deleter does nothing because the handle does not own the page; it must not be used after
    // the widget is gone.
    return IIndicatorPtr(indicator, [](IIndicator*) {});
}

// Pages are compared by widget, so different handles to one page give the same index; an empty
// handle gives -1.
int32_t TDunelPageControl::IndexOfPage(const IIndicatorPtr& aPage) {
    return aPage ? TBasePageControl::IndexOfPage(aPage->GetControl()) : -1;
}

IIndicatorPtr TDunelPageControl::GetPages(int32_t aIndex) { return PageHandle(TBasePageControl::GetPages(aIndex)); }

IIndicatorPtr TDunelPageControl::ActivePage() { return PageHandle(TBasePageControl::ActivePage()); }

void TDunelPageControl::DoPageNew(QWidget* aPage) {
    TBasePageControl::DoPageNew(aPage);
    if (auto* page = dynamic_cast<IIndicator*>(aPage)) page->SetIndicatorsList(IndicatorsList());
}

// A refusal by the base class stands: the visibility test can only withdraw permission, never
// grant it.
void TDunelPageControl::DoPageChanging(int32_t aNewPageIndex, bool& aAllow) {
    TBasePageControl::DoPageChanging(aNewPageIndex, aAllow);
    // A page the user may not see does not become the active one.
    if (aAllow) aAllow = GetPages(aNewPageIndex)->CanVisible();
}

void TDunelPageControl::DoPageChange() {
    TBasePageControl::DoPageChange();
    fEvents->Call(EVENT_CODE_CHANGE);
}

// The page receives its XML before the add event goes out, so subscribers see it with its node
// set.
IIndicatorPtr TDunelPageControl::NewPageFrom(const ILyxXmlNodePtr& aNode) {
    const IIndicatorPtr page = PageHandle(NewPage());
    if (!page) return nullptr;
    page->SetXML(aNode);
    // The publisher is the page and not this control, which tells subscribers which page was
    // added.
    TUncounted<IIndicator> publisher;
    publisher.Raw = page.get();
    publisher.Weak = page;
    fEvents->Call(std::make_shared<TEvent<IIndicator>>(publisher, EVENT_CODE_ADD));
    return page;
}

// The element is created first and the page is made from it. Subscribers get the add event and
// then the modify event; Load calls NewPageFrom directly, so its pages raise no modify event from
// here.
IIndicatorPtr TDunelPageControl::AddNewPage() {
    CheckAssigned(fXMLNode, GetClassName() + QStringLiteral(".AddNewPage"), QStringLiteral("XML"));
    const IIndicatorPtr page = NewPageFrom(ForceChild(fXMLNode, kTabs)->AddElement(QStringLiteral("t")));
    fEvents->Call(EVENT_CODE_MODIFY);
    return page;
}

// ---- load and save -----------------------------------------------------------------------

void TDunelPageControl::Load() {
    CheckAssigned(fXMLNode, GetClassName() + QStringLiteral(".Load"), QStringLiteral("XML"));
    // "Name" wins over "n" when both are present. The field is set directly, without the check and
    // the event of SetIndicatorName.
    fIndicatorName = Has(fXMLNode, QStringLiteral("Name")) ? fXMLNode->GetAttrs(QStringLiteral("Name")) : AttrText(fXMLNode, kN);
    if (const ILyxXmlNodePtr ps = Child(fXMLNode, kPS)) fProps->LoadFromXMLNode(ps);
    // Loading makes and shows pages: whoever follows page changes hears
    // of none of it (the page control's own events still go out).
    const TPageNotifyEvent onPageChange = OnPageChange;
    OnPageChange = nullptr;
    // The guard puts the handler back on every way out, including the early returns below and an
    // exception while a page loads.
    const auto restore = qScopeGuard([&] { OnPageChange = onPageChange; });
    // Dropping the present pages first makes a repeated Load replace them instead of adding to
    // them.
    Clear();
    for (const ILyxXmlNodePtr& node : ElementChildren(ForceChild(fXMLNode, kTabs))) NewPageFrom(node);
    // Pages made again after others show from the first on.
    if (!TBasePageControl::ActivePage() && PageCount() > 0) TBasePageControl::SetActivePageIndex(0);
    const ICustomXMLPropertyPtr active = fProps->GetItemsByName(QStringLiteral("Active"));
    if (active->IsNull()) return;
    // Outside input: a page that is not there leaves the first page shown.
    int32_t index = -1;
    // With three pages, "2" selects the last one, while "3", "-1" and "abc" are refused with a
    // warning. An unset property has already returned above without one.
    if (!TryStrToInt(active->Value(), index) || index < 0 || index >= PageCount()) {
        GetLogger()->Warn(QStringLiteral("Набор вкладок \"%s\": активная вкладка \"%s\" не существует, показана первая"),
                          {fIndicatorName, active->Value()}, {});
        return;
    }
    SetActivePageIndex(index);
}

void TDunelPageControl::Save() {
    CheckAssigned(fXMLNode, GetClassName() + QStringLiteral(".Save"), QStringLiteral("XML"));
    fXMLNode->SetAttrs(kN, fIndicatorName);
    // The name of older files would be read in place of "n" next time.
    RemoveAttr(fXMLNode, QStringLiteral("Name"));
    // The properties element is made here when absent, whereas Load accepts a node that has none.
    fProps->SaveToXMLNode(ForceChild(fXMLNode, kPS));
}

} // namespace dunel
