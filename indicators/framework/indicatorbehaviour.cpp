// TIndicatorCustomControl: visibility, enabling, rules, style selection,
// properties, name, selection, hints, keys, mouse and the pop-up window.

#include "indicators/framework/indicatorcontrol.h"

#include "controls/hintwindowintf.h"
#include "controls/keystate.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/ui/guard.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/eventswithdata.h"
#include "indicators/framework/indicatorparts.h"
#include "indicators/framework/indicatorpopup.h"
#include "indicators/framework/indicatorxml.h"
#include "indicators/framework/sizetext.h"
#include "indicators/framework/taborderbatch.h"
#include "orn/model/tabstate.h"

#include <QCursor>
#include <QMouseEvent>
#include <algorithm>
#include <unordered_set>

namespace dunel {

namespace {

const QString kParamsAction = QStringLiteral("params");

QString TrueFalse(bool aValue) { return aValue ? QStringLiteral("True") : QStringLiteral("False"); }

// Whether a rule holds for a binding with aNegated.
bool RuleHolds(const IRuleItemPtr& aRule, bool aNegated) {
    const bool holds = aRule->CheckResult() == crTrue;
    return aNegated ? !holds : holds;
}

IHintWindowPtr HintWindow() { return Find<IHintWindow>(GlobalInterfaceContainer()); }

// An inner control's mouse event in the indicator's coordinates.
std::unique_ptr<QMouseEvent> MovedMouseEvent(QWidget* aChild, QMouseEvent* aEvent) {
    auto moved = std::make_unique<QMouseEvent>(aEvent->type(), aEvent->position() + aChild->pos(), aEvent->globalPosition(),
                                               aEvent->button(), aEvent->buttons(), aEvent->modifiers());
    moved->setTimestamp(aEvent->timestamp());
    return moved;
}

// The innermost batch of tab orders (taborderbatch.h).
TTabOrderBatch* gTabOrderBatches = nullptr;

// Where each of a sequence of insertions ends: item i went in at place
// aAt[i] (0 <= aAt[i] <= i) among the items before it. Walked from the
// last insertion back, each item takes the aAt[i]-th place that later
// items left free (a Fenwick tree counts the free places): n log n steps
// instead of moving the items after each insertion.
std::vector<size_t> InsertionPlaces(const std::vector<int>& aAt) {
    const size_t n = aAt.size();
    const auto low = [](size_t aIndex) { return aIndex & (~aIndex + 1); };
    std::vector<int> free(n + 1, 0);
    for (size_t i = 1; i <= n; ++i) {
        free[i] += 1;
        if (const size_t up = i + low(i); up <= n) free[up] += free[i];
    }
    size_t top = 1;
    while (top * 2 <= n) top *= 2;
    std::vector<size_t> places(n);
    for (size_t i = n; i-- > 0;) {
        // The last position with fewer than aAt[i] + 1 free places up to it.
        int rest = aAt[i] + 1;
        size_t pos = 0;
        for (size_t step = top; step > 0; step /= 2)
            if (pos + step <= n && free[pos + step] < rest) {
                pos += step;
                rest -= free[pos];
            }
        places[i] = pos;
        for (size_t j = pos + 1; j <= n; j += low(j)) free[j] -= 1;
    }
    return places;
}

// The indicators among the children of aParent, in the tab order.
std::vector<TIndicatorCustomControl*> IndicatorSiblings(QWidget* aParent) {
    std::vector<TIndicatorCustomControl*> result;
    for (QObject* child : aParent->children())
        if (auto* indicator = dynamic_cast<TIndicatorCustomControl*>(child); indicator && !indicator->Destroying())
            result.push_back(indicator);
    std::stable_sort(result.begin(), result.end(),
                     [](const TIndicatorCustomControl* aA, const TIndicatorCustomControl* aB) { return aA->TabOrder() < aB->TabOrder(); });
    return result;
}

} // namespace

// ---- visibility and enabling --------------------------------------------------

int32_t TIndicatorCustomControl::IndicatorVisLevel() {
    const ICustomXMLPropertyPtr prop = CommonProp(QStringLiteral("VisLevel"));
    return prop ? prop->AsInt() : 0;
}

int32_t TIndicatorCustomControl::IndicatorAccessLevel() {
    const ICustomXMLPropertyPtr prop = CommonProp(QStringLiteral("AccessLevel"));
    return prop ? prop->AsInt() : 0;
}

void TIndicatorCustomControl::CheckCondVisible() {
    try {
        const int32_t level = Get<IAccessLevel>(GlobalInterfaceContainer())->Value();
        bool visible = level >= IndicatorVisLevel();
        if (visible)
            if (const IRuleItemPtr rule = CondVisibleRule())
                visible = RuleHolds(rule, CommonProp(QStringLiteral("NotRuleVisibled"))->AsBool());
        SetVisible(visible);
    } catch (const std::exception& e) {
        GetLogger()->Error(QStringLiteral("%s - %s"), {DisplayText(), ExceptionMessage(e)}, {});
    }
}

bool TIndicatorCustomControl::CanVisible() {
    const int32_t level = Get<IAccessLevel>(GlobalInterfaceContainer())->Value();
    const IRuleItemPtr rule = CondVisibleRule();
    return level >= IndicatorVisLevel() && (!rule || rule->CheckResult() == crTrue);
}

void TIndicatorCustomControl::CheckCondEnabled() {
    try {
        const int32_t level = Get<IAccessLevel>(GlobalInterfaceContainer())->Value();
        if (level < IndicatorAccessLevel()) SetEnabled(false);
        else if (const IRuleItemPtr rule = CondEnabledRule())
            SetEnabled(RuleHolds(rule, CommonProp(QStringLiteral("NotRuleEnabled"))->AsBool()));
        else SetEnabled(true);
    } catch (const std::exception& e) {
        GetLogger()->Error(QStringLiteral("%s - %s"), {DisplayText(), ExceptionMessage(e)}, {});
    }
    RecalcStyles();
}

void TIndicatorCustomControl::Init() {
    CheckCondVisible();
    CheckCondEnabled();
}

void TIndicatorCustomControl::AccessLevelChanged() {
    CheckCondVisible();
    CheckCondEnabled();
    DoAccessLevelChanged();
    CheckVisibleForUser();
}

void TIndicatorCustomControl::SetPlatformVisible() { setVisible(DevMode() || fInternalVisible.load()); }

void TIndicatorCustomControl::SetVisible(bool aValue) {
    const bool old = fInternalVisible.exchange(aValue);
    SetPlatformVisible();
    if (old == aValue) return;
    VisibleChanged();
    Redraw();
}

void TIndicatorCustomControl::SetEnabled(bool aValue) {
    const bool old = fInternalEnabled.exchange(aValue);
    setEnabled(DevMode() || aValue);
    if (old != aValue) EnabledChanged();
}

void TIndicatorCustomControl::DevModeChanged() {
    SetPlatformVisible();
    // The hatch of a hidden indicator comes and goes with developer mode.
    update();
}

bool TIndicatorCustomControl::IsVisibleForUser() { return !Destroying() && isVisible() && IsParentControlVisible(); }

void TIndicatorCustomControl::CheckVisibleForUser() {
    if (IsVisibleForUser()) DoVisibledForUser();
}

// ---- rules --------------------------------------------------------------------

void TIndicatorCustomControl::BindRule(TSync<std::weak_ptr<IRuleItem>>& aRef, ISubscriptionPtr<IRuleItem>& aSubscription,
                                       const IRuleItemPtr& aValue) {
    const IRuleItemPtr old = aRef.Value().lock();
    if (old && aSubscription) old->Events()->Unsubscribe(aSubscription);
    aSubscription.reset();
    aRef.SetValue(aValue);
    if (!aValue) return;
    const bool visibility = &aRef == &fCondVisibleRule;
    // The rule announces itself in whichever thread changed it.
    aSubscription = aValue->Events()->SubscribeFunc(Subscriber(), [this, visibility](const IEventPtr<IRuleItem>& aEvent) {
        const int32_t code = aEvent->Code();
        if (code == EVENT_CODE_CHANGE) {
            const IRuleItemPtr rule = aEvent->Publisher();
            if (!rule) return;
            // A rule announces only a changed outcome. Whether it changed is
            // not asked before the check: a watcher heard before this one may
            // have run the rule again, keeping the outcome, and overwritten
            // its previous one; the change would be lost.
            const bool changed = rule->IsCheckResultChanged();
            InMainThread([this, visibility, changed, weakRule = std::weak_ptr<IRuleItem>(rule)] {
                const IRuleItemPtr held = weakRule.lock();
                GetLogger()->Debug(QStringLiteral("Индикатор \"%s\": изменение правила %s \"%s\" (изменено: %s)"),
                                   {DisplayText(), visibility ? QStringLiteral("видимости") : QStringLiteral("доступности"),
                                    held ? held->DisplayText() : QString(), TrueFalse(changed)},
                                   {});
                if (visibility) CheckCondVisible();
                else CheckCondEnabled();
            });
        } else if (code == EVENT_CODE_DELETE) {
            // The rule is going: forget it now, clear its setting on the main thread.
            TSync<std::weak_ptr<IRuleItem>>& ref = visibility ? fCondVisibleRule : fCondEnabledRule;
            ref.SetValue({});
            InMainThread([this, visibility] {
                if (visibility) {
                    fCondVisibleRuleSub.reset();
                    SetCondVisibleRuleProperty(nullptr);
                } else {
                    fCondEnabledRuleSub.reset();
                    SetCondEnabledRuleProperty(nullptr);
                }
            });
        }
    });
}

void TIndicatorCustomControl::SetCondVisibleRule(const IRuleItemPtr& aValue) {
    if (CondVisibleRule() == aValue) return;
    BindRule(fCondVisibleRule, fCondVisibleRuleSub, aValue);
    CheckCondVisible();
}

void TIndicatorCustomControl::SetCondEnabledRule(const IRuleItemPtr& aValue) {
    if (CondEnabledRule() == aValue) return;
    BindRule(fCondEnabledRule, fCondEnabledRuleSub, aValue);
    CheckCondEnabled();
}

void TIndicatorCustomControl::SetCondVisibleRuleProperty(const IRuleItemPtr& aRule) {
    const ICustomXMLPropertyPtr prop = CommonProp(QStringLiteral("RuleVisibled"));
    if (aRule) prop->SetAsInt(aRule->ID());
    else prop->ClearValue();
}

void TIndicatorCustomControl::SetCondEnabledRuleProperty(const IRuleItemPtr& aRule) {
    const ICustomXMLPropertyPtr prop = CommonProp(QStringLiteral("RuleEnabled"));
    if (aRule) prop->SetAsInt(aRule->ID());
    else prop->ClearValue();
}

bool TIndicatorCustomControl::IsRuleUsed(const IRuleItemPtr& aRule) {
    if (!aRule) return false;
    if (aRule == CondVisibleRule() || aRule == CondEnabledRule()) return true;
    return fRuleStylesList && fRuleStylesList->FindByRule(aRule) != nullptr;
}

// ---- styles -------------------------------------------------------------------

void TIndicatorCustomControl::BindStyle(std::weak_ptr<IIndicatorStyles>& aRef, ISubscriptionPtr<IIndicatorStyles>& aSubscription,
                                        const IIndicatorStylesPtr& aValue, bool aCurrent) {
    if (const IIndicatorStylesPtr old = aRef.lock(); old && aSubscription) old->Events()->Unsubscribe(aSubscription);
    aSubscription.reset();
    aRef = aValue;
    if (aValue && !Destroying())
        aSubscription = aValue->Events()->SubscribeFunc(
            Subscriber(), [this, aCurrent](const IEventPtr<IIndicatorStyles>& aEvent) { StyleChanged(aEvent, aCurrent); });
}

void TIndicatorCustomControl::SetStyle(const IIndicatorStylesPtr& aValue) {
    if (Style() == aValue) return;
    BindStyle(fCurStyle, fCurStyleSub, aValue, true);
    if (!Destroying()) StyleApplied();
}

void TIndicatorCustomControl::SetRoleStyle(std::weak_ptr<IIndicatorStyles>& aRef, ISubscriptionPtr<IIndicatorStyles>& aSubscription,
                                           const IIndicatorStylesPtr& aValue) {
    const IIndicatorStylesPtr old = aRef.lock();
    if (old == aValue) return;
    const bool oldWasCurrent = Style() == old;
    BindStyle(aRef, aSubscription, aValue, false);
    if (!aValue) return;
    if (oldWasCurrent) SetStyle(aValue);
    else RecalcStyles();
}

void TIndicatorCustomControl::SetDefStyle(const IIndicatorStylesPtr& aValue) { SetRoleStyle(fDefStyle, fDefStyleSub, aValue); }

void TIndicatorCustomControl::SetDisabledStyle(const IIndicatorStylesPtr& aValue) {
    SetRoleStyle(fDisabledStyle, fDisabledStyleSub, aValue);
}

void TIndicatorCustomControl::StyleChanged(const IEventPtr<IIndicatorStyles>& aEvent, bool aCurrent) {
    IIndicatorStyles* publisher = aEvent->PublisherRaw();
    if (aEvent->Code() == EVENT_CODE_CHANGE) {
        // The current style's own subscription answers for it.
        if (aCurrent || publisher != Style().get()) StyleApplied();
    } else if (aEvent->Code() == EVENT_CODE_DELETE) {
        if (DefStyle().get() == publisher) fDefStyle.reset();
        if (DisabledStyle().get() == publisher) fDisabledStyle.reset();
        if (Style().get() == publisher) fCurStyle.reset();
    }
}

void TIndicatorCustomControl::StyleApplied() {
    // A style set changed: its frame is read again at the next drawing.
    fClientRectCache.Valid = false;
    fFrameLayerCache.Valid = false;
    if (Destroying() || IsUpdating()) return;
    Redraw();
    fEvents->Call(EVENT_CODE_INDICATOR_STYLE);
}

void TIndicatorCustomControl::RecalcStyles() { SetStyle(ChooseStyle(Enabled(), DisabledStyle(), DefStyle(), fRuleStylesList)); }

void TIndicatorCustomControl::RuleStylesListEvent(const std::shared_ptr<IEventWithData<IRuleStylesList, IRuleStyleItem>>& aEvent) {
    if (aEvent->Code() != EVENT_CODE_CHANGE || !fInternalVisible.load() || !fInternalEnabled.load()) return;
    const auto data = aEvent->Data();
    RuleStyleEntryChanged(
        fLife, data ? data->Value() : nullptr, [this] { RecalcStyles(); }, [this](const IIndicatorStylesPtr& aStyle) { SetStyle(aStyle); });
}

// ---- properties, name, tab order, selection ------------------------------------

void TIndicatorCustomControl::PropValueChanged(const ICustomXMLPropertyPtr& aProp) {
    if (!aProp) return;
    bool redraw = true;
    DoPropValueChanged(aProp, redraw);
    if (redraw) Redraw();
}

void TIndicatorCustomControl::DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) {
    (void)aRedraw;
    const QString name = aProp->Name();
    if (name == QStringLiteral("AccessLevel") || name == QStringLiteral("VisLevel")) AccessLevelChanged();
    else if (name == QStringLiteral("TabOrder")) {
        if (aProp->HasAnyValue()) SetTabOrder(aProp->AsInt());
    } else if (name == QStringLiteral("NotRuleEnabled")) CheckCondEnabled();
    else if (name == QStringLiteral("NotRuleVisibled")) CheckCondVisible();
}

void TIndicatorCustomControl::SetIndicatorName(const QString& aValue) {
    if (aValue == fIndicatorName) return;
    CheckIndicatorName(fLife.ListOrNull(), aValue);
    fIndicatorName = aValue;
    if (fCustomizeNode) fCustomizeNode->SetAttrs(QStringLiteral("n"), aValue);
    fEvents->Call(EVENT_CODE_INDICATOR_NAME);
}

void TIndicatorCustomControl::SetTabOrder(int aValue) {
    QWidget* parent = parentWidget();
    if (!parent) {
        fTabOrder = std::max(0, aValue);
        return;
    }
    if (TTabOrderBatch* batch = TTabOrderBatch::For(parent)) {
        batch->Take(this, aValue);
        return;
    }
    std::vector<TIndicatorCustomControl*> order = IndicatorSiblings(parent);
    std::erase(order, this);
    const int at = std::clamp(aValue, 0, static_cast<int>(order.size()));
    order.insert(order.begin() + at, this);
    RenumberTabOrder(order, this);
}

void TIndicatorCustomControl::RenumberTabOrder(const std::vector<TIndicatorCustomControl*>& aOrder,
                                               const TIndicatorCustomControl* aAsking) {
    for (size_t i = 0; i < aOrder.size(); ++i) {
        aOrder[i]->fTabOrder = static_cast<int>(i);
        if (i > 0) QWidget::setTabOrder(aOrder[i - 1], aOrder[i]);
    }
    // Stored tab orders follow the renumbering.
    for (TIndicatorCustomControl* sibling : aOrder)
        if (sibling != aAsking) sibling->UpdateTabOrderPropValue();
}

// ---- tab order of many at once ----------------------------------------------------

TTabOrderBatch::TTabOrderBatch(QWidget* aParent) : fParent(aParent), fOuter(gTabOrderBatches) { gTabOrderBatches = this; }

TTabOrderBatch::~TTabOrderBatch() {
    gTabOrderBatches = fOuter;
    try {
        Apply();
    } catch (const std::exception& e) {
        GetLogger()->Error(ExceptionMessage(e));
    }
}

TTabOrderBatch* TTabOrderBatch::For(const QWidget* aParent) {
    for (TTabOrderBatch* batch = gTabOrderBatches; batch; batch = batch->fOuter)
        if (batch->fParent == aParent) return batch;
    return nullptr;
}

void TTabOrderBatch::Take(TIndicatorCustomControl* aIndicator, int aValue) {
    if (fAsked.contains(aIndicator)) Apply();
    fAsked.insert(aIndicator);
    fTaken.emplace_back(aIndicator, aValue);
}

void TTabOrderBatch::Apply() {
    if (fTaken.empty()) return;
    std::vector<std::pair<QPointer<QWidget>, int>> taken;
    taken.swap(fTaken);
    fAsked.clear();
    std::unordered_set<const QWidget*> asked;
    for (const auto& [indicator, value] : taken) asked.insert(indicator.data());
    // The siblings that asked nothing keep their order, as the first
    // items; then each that asked goes where it asked among those before it.
    std::vector<TIndicatorCustomControl*> items;
    std::vector<int> at;
    for (TIndicatorCustomControl* sibling : IndicatorSiblings(fParent))
        if (!asked.contains(sibling)) {
            at.push_back(static_cast<int>(items.size()));
            items.push_back(sibling);
        }
    const TIndicatorCustomControl* last = nullptr;
    for (const auto& [widget, value] : taken) {
        auto* indicator = static_cast<TIndicatorCustomControl*>(widget.data());
        if (!indicator || indicator->Destroying() || indicator->parentWidget() != fParent) continue;
        at.push_back(std::clamp(value, 0, static_cast<int>(items.size())));
        items.push_back(indicator);
        last = indicator;
    }
    const std::vector<size_t> places = InsertionPlaces(at);
    std::vector<TIndicatorCustomControl*> order(items.size());
    for (size_t i = 0; i < items.size(); ++i) order[places[i]] = items[i];
    TIndicatorCustomControl::RenumberTabOrder(order, last);
}

void TIndicatorCustomControl::UpdateTabOrderPropValue() {
    const ICustomXMLPropertyPtr prop = CommonProp(QStringLiteral("TabOrder"));
    if (!prop || !prop->HasAnyValue()) return;
    prop->BeginUpdate();
    prop->SetAsInt(fTabOrder);
    prop->EndUpdate();
}

void TIndicatorCustomControl::SetSelected(bool aValue) {
    if (aValue == fSelected || (aValue && !DevMode())) return;
    fSelected = aValue;
    if (!IsUpdating()) fEvents->Call(EVENT_CODE_SELECT);
}

// ---- hints, keys ----------------------------------------------------------------

void TIndicatorCustomControl::ShowIndicatorHint() {
    const QString text = Hint();
    const IHintWindowPtr hint = HintWindow();
    if (text.isEmpty() || !hint) return;
    UpdateHintWndActions();
    hint->ActivateHint(text, QCursor::pos(), true);
}

void TIndicatorCustomControl::HideIndicatorHint() {
    if (const IHintWindowPtr hint = HintWindow()) hint->HideHint();
}

void TIndicatorCustomControl::UpdateHintWndActions() {
    const IHintWindowPtr hint = HintWindow();
    if (!fCanCustomize || !fCustomizeNode || !hint) return;
    IHintActionPtr action = hint->Actions()->FindByName(kParamsAction);
    if (!action) action = hint->Actions()->NewAction(kParamsAction, QStringLiteral("Параметры..."), nullptr);
    action->SetOnClick([this, alive = fLife.Alive()](const IHintActionPtr&) {
        if (alive.lock() && !Destroying()) Customize();
    });
}

void TIndicatorCustomControl::CallKeyDown(QObject* aSender, int& aKey, Qt::KeyboardModifiers aShift) {
    (void)aSender;
    (void)aShift;
    if (aKey != Qt::Key_F1 || !IsVisibleForUser()) return;
    const QRect client = GetClientRect();
    if (!QRect(mapToGlobal(client.topLeft()), client.size()).contains(QCursor::pos())) return;
    ShowIndicatorHint();
    aKey = 0;
}

QKeySequence TIndicatorCustomControl::ShortCut() {
    const ICustomXMLPropertyPtr prop = CommonProp(QStringLiteral("ShortCut"));
    if (!prop || prop->IsNull()) return {};
    const QString text = prop->Value();
    if (text == QStringLiteral("0")) {
        prop->ClearValue();
        return {};
    }
    const QKeySequence keys = QKeySequence::fromString(text, QKeySequence::PortableText);
    if (keys.count() != 1 || keys[0].key() == Qt::Key_unknown) {
        GetLogger()->Error(QStringLiteral("%s - %s"), {text, QStringLiteral("неизвестное сочетание клавиш")}, {});
        return {};
    }
    return keys;
}

void TIndicatorCustomControl::SetShortCut(const QKeySequence& aValue) {
    if (const ICustomXMLPropertyPtr prop = CommonProp(QStringLiteral("ShortCut")))
        prop->SetValue(aValue.toString(QKeySequence::PortableText));
}

// ---- mouse ----------------------------------------------------------------------

void TIndicatorCustomControl::mousePressEvent(QMouseEvent* aEvent) {
    RunGuarded([&] {
        if (aEvent->button() == Qt::RightButton) {
            fMouseRightButtonPos = aEvent->position().toPoint();
            ShowIndicatorHint();
            fMouseRightButtonPressed = true;
            fMouseRightButtonPressedTime = aEvent->timestamp();
        } else {
            TransparentMouseDown(aEvent);
        }
        if (Visible()) IndicatorMouseDown(aEvent);
    });
}

void TIndicatorCustomControl::mouseReleaseEvent(QMouseEvent* aEvent) {
    RunGuarded([&] {
        const bool click = aEvent->button() == Qt::LeftButton && rect().contains(aEvent->position().toPoint());
        if (aEvent->button() == Qt::RightButton) {
            // A short right click asks for the context menu; a long one only showed the hint.
            if (fMouseRightButtonPressed && aEvent->timestamp() - fMouseRightButtonPressedTime < 300) {
                fPopupPoint = mapToGlobal(aEvent->position().toPoint());
                DoPopup();
            }
            fMouseRightButtonPressed = false;
        } else {
            TransparentMouseUp(aEvent);
        }
        if (Visible()) IndicatorMouseUp(aEvent);
        if (click) Click();
    });
}

void TIndicatorCustomControl::mouseMoveEvent(QMouseEvent* aEvent) {
    RunGuarded([&] {
        TransparentMouseMove(aEvent);
        if (Visible()) IndicatorMouseMove(aEvent);
    });
}

void TIndicatorCustomControl::leaveEvent(QEvent* aEvent) {
    QWidget::leaveEvent(aEvent);
    RunGuarded([&] { IndicatorMouseLeave(); });
}

void TIndicatorCustomControl::TransparentMouseDown(QMouseEvent* aEvent) {
    if (fOnTransparentMouseDown) fOnTransparentMouseDown(this, aEvent);
}

void TIndicatorCustomControl::TransparentMouseMove(QMouseEvent* aEvent) {
    if (fOnTransparentMouseMove) fOnTransparentMouseMove(this, aEvent);
}

void TIndicatorCustomControl::TransparentMouseUp(QMouseEvent* aEvent) {
    if (fOnTransparentMouseUp) fOnTransparentMouseUp(this, aEvent);
}

void TIndicatorCustomControl::DoPopup() { fEvents->Call(EVENT_CODE_INDICATOR_POPUP); }

void TIndicatorCustomControl::Click() {
    if ((focusPolicy() & Qt::TabFocus) && isEnabled()) setFocus();
    if (const ICustomXMLPropertyPtr popup = CommonProp(QStringLiteral("Popup")); popup && popup->AsBool()) ShowPopupForm();
    SetSelected(IsCtrlPressed() ? !fSelected : true);
}

void TIndicatorCustomControl::ChildMouseDown(QWidget* aChild, QMouseEvent* aEvent) {
    mousePressEvent(MovedMouseEvent(aChild, aEvent).get());
}

void TIndicatorCustomControl::ChildMouseUp(QWidget* aChild, QMouseEvent* aEvent) {
    mouseReleaseEvent(MovedMouseEvent(aChild, aEvent).get());
}

// ---- the pop-up window -------------------------------------------------------------

void TIndicatorCustomControl::ShowPopupForm() {
    if (!fIndicatorPopupForm) {
        fIndicatorPopupForm = fIndicatorPopupFormClass(this);
        fIndicatorPopupForm->SetOwnerControl(this);
        fIndicatorPopupForm->SetBorder(true);
        fIndicatorPopupForm->setFocusPolicy(Qt::NoFocus);
        fIndicatorPopupForm->hide();
        fIndicatorPopupForm->SetShowAfterInterval(5);
        fIndicatorPopupForm->SetDontCloseIfMouseOver(true);
    }
    int position = 0;
    if (const IIndicatorStylesPtr style = Style()) {
        const ICustomXMLPropertiesPtr props = style->Props();
        const auto text = [&](const QString& aPath) {
            const ICustomXMLPropertyPtr prop = props->FindPropertyByFullName(aPath);
            return prop ? prop->Value() : QString();
        };
        fIndicatorPopupForm->resize(SizeTextToPixels(text(QStringLiteral("Frame\\Popup\\size\\w")), this),
                                    SizeTextToPixels(text(QStringLiteral("Frame\\Popup\\size\\h")), this));
        if (const ICustomXMLPropertyPtr pos = props->FindPropertyByFullName(QStringLiteral("Frame\\Popup\\pos")))
            position = pos->AsInt();
    }
    PopupEx(IndicatorOwner(this), position);
}

void TIndicatorCustomControl::PopupEx(QWidget* aOwnerControl, int aPosition) {
    if (!fIndicatorPopupForm) return;
    const QRect client = GetClientRect();
    const QRect r(mapToGlobal(client.topLeft()), client.size());
    std::optional<QRect> owner;
    if (aOwnerControl) owner = QRect(aOwnerControl->mapToGlobal(QPoint(0, 0)), aOwnerControl->size());
    fIndicatorPopupForm->PopupAtPoint(IndicatorPopupPoint(aPosition, r, fIndicatorPopupForm->size(), owner,
                                                          mapToGlobal(QPoint(0, client.height()))));
}

// ---- free procedures -----------------------------------------------------------------

void BringIndicatorIntoView(QWidget* aControl) {
    if (!aControl) return;
    if (QWidget* form = aControl->window(); form && !form->isVisible()) form->show();
    QWidget* from = aControl;
    for (;;) {
        QWidget* hidden = from;
        while (hidden && !hidden->isHidden()) hidden = hidden->parentWidget();
        if (!hidden || !hidden->parentWidget()) return;
        auto* pages = dynamic_cast<IPageControlIndicator*>(hidden->parentWidget()->parentWidget());
        auto* page = dynamic_cast<IIndicator*>(hidden);
        if (!pages || !page) return;
        const int32_t index = pages->IndexOfPage(IIndicatorPtr(page, [](IIndicator*) {}));
        if (index < 0) return;
        pages->SetActivePageIndex(index);
        // A page the page control refuses to show ends the climb.
        if (hidden->isHidden()) return;
        from = pages->GetControl();
    }
}

void CheckIndicatorsVisibleForUser(QWidget* aControl) {
    if (!aControl) return;
    for (QObject* child : aControl->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget) continue;
        if (auto* indicator = dynamic_cast<IIndicator*>(widget)) indicator->CheckVisibleForUser();
        CheckIndicatorsVisibleForUser(widget);
    }
}

} // namespace dunel
