#pragma once
// TTabCtrlIndcr ("tc2"): a strip of tabs, drawn by the indicator itself,
// that switches the pages of page-control indicators elsewhere on the
// dashboard. Each tab (TTabCtrlProps, a record of "tabs") names a page
// control and a page index; activating it shows that page. Tabs form a
// tree: a tab's sub-tabs follow it in the strip while it is active (or
// always, by their setting). A tab has its own visibility and availability
// levels and three rules: one hides it, one disables it, one activates it.
// At most one tab of the tree is active.
//
// The strip (Visibled tabs in strip order) is rebuilt on every tab
// notification, on access-level changes, on changes of "tabs" and before
// every drawing, where the tab whose page its page control shows becomes
// the active one. Its look comes from TTabCtrlIndcrStyles ("tc2"):
// horizontal or vertical cells, a picture or a big initial letter, the
// label, colours by state, markers on the active tab and black lines
// where the strip passes from one list of tabs to another.
//
// Threads: main thread, except the rules' events, which arrive in the
// rule's thread and queue their step to the main thread (dropped once the
// tab is gone). Page-control and record-list events are synchronous on the
// main thread.

#include "customprops/properties.h"
#include "generics/collections/sync.h"
#include "indicators/framework/indicatorcontrol.h"
#include "indicators/framework/indicatorstyles.h"
#include "orn/rules/ruleinterfaces.h"

#include <QImage>
#include <functional>
#include <vector>

namespace dunel {

class TTabCtrlIndcrStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TTabCtrlIndcrStyles, "tc2", "* Переключатель вкладок 2")

protected:
    void DoInitProps() override;
};

// The visibility kinds of params\VisibleType.
constexpr int kTabVisibleNormal = 0;
constexpr int kTabVisibleAlways = 1;
constexpr int kTabVisibleNever = 2;

class TTabCtrlProps : public TCustomXMLProperties {
public:
    using TCustomXMLProperties::TCustomXMLProperties;
    ~TTabCtrlProps() override;

    using TNotify = std::function<void(TTabCtrlProps* aSender)>;
    struct THandlers {
        TNotify OnTabChange;           // the tab's state changed
        TNotify OnPageControlChange;   // its page control showed another page
        TNotify OnAccessLevelChange;   // its page control's levels changed
    };
    // Given to the tab and every sub-tab, also those added later.
    void SetHandlers(const THandlers& aHandlers);

    bool Active() const { return fActive; }
    // Activating takes the activity from every other tab of the tree and
    // shows the page; a tab that cannot be activated (unavailable, hidden,
    // a page index outside its page control) stays inactive. Announces the
    // change (NotifyTabChange).
    void SetActive(bool aValue);
    bool Hover() const { return fHover; }
    // A new value marks the tab's look changed.
    void SetHover(bool aValue);
    bool NeedRedraw() const { return fNeedRedraw; }
    void SetNeedRedraw(bool aValue) { fNeedRedraw = aValue; }
    // The tab's cell in the strip, in the indicator's coordinates, as last drawn.
    QRect Bounds() const { return fBounds; }
    void SetBounds(const QRect& aValue) { fBounds = aValue; }
    const QImage& Graphic() const { return fGraphic; }

    IPageControlIndicator* PageControl();
    // Follows aValue's page changes instead of the old one's.
    void SetPageControl(const IIndicatorPtr& aValue);
    // Binds the indicator params\pages names (none: no page control), then
    // the sub-tabs'.
    void UpdatePageControl();
    // The picture params\img names in the media library.
    void UpdateGraphic();
    // The page control and every parent up to the tab's own widget are not
    // hidden.
    bool IsPageControlVisible();

    IRuleItemPtr RuleVisibled() { return fRuleVisibled.Value().lock(); }
    IRuleItemPtr RuleEnabled() { return fRuleEnabled.Value().lock(); }
    IRuleItemPtr RuleActivate() { return fRuleActivate.Value().lock(); }
    // Each follows the rule's changes instead of the old rule's.
    void SetRuleVisibled(const IRuleItemPtr& aValue);
    void SetRuleEnabled(const IRuleItemPtr& aValue);
    void SetRuleActivate(const IRuleItemPtr& aValue);
    // Binds the rules whose settings have a value (the user's, when he
    // customised them), as loading does.
    void BindRulesFromSettings();
    // While the tab announces its activation rule's change to true, as the
    // rule's thread heard it: the rule may have run again, unchanged, since.
    bool ActivationHeard() const { return fActivationHeard; }

    int PageIndex();
    QString TabCaption();
    QString TabNote();
    int VisibleType();
    // params\VisLevel, else the level of the grid panel on the tab's page,
    // else 0; AccessLevel the same with params\AccessLevel.
    int VisLevel();
    int AccessLevel();
    // The application's access level reaches VisLevel and the visibility
    // rule (when set) holds; Enabled the same with AccessLevel and the
    // availability rule.
    bool Visibled();
    bool Enabled();
    bool CanActivate() { return Enabled() && Visibled(); }

    // The tab's own list of sub-tabs (records of its "tabs").
    ICustomXMLPropertyRecordsPtr SubTabs();
    // Every tab of the indicator's tree, top-level first, depth first.
    std::vector<std::shared_ptr<TTabCtrlProps>> AllTabs();
    // FActive := false for every tab of the tree, without notification.
    void InactiveAll();
    // FActive := false for the tab and all its sub-tabs.
    void InactiveAllChilds();
    bool IsRuleUsed(const IRuleItemPtr& aRule);
    // OnTabChange, unless the tab's tree is updating.
    void NotifyTabChange();
    // A hidden tab whose page is shown moves its page control on.
    void FollowVisibility();

    QString DisplayText() override;

protected:
    void DoCreate() override;
    void DoAfterLoad() override;

private:
    void PageControlNotification(const IEventPtr<IIndicator>& aEvent);
    void PageControlChanged();
    // Follows aValue in aHeld; its change runs aStep on the main thread,
    // told whether the outcome turned true.
    void BindRule(TSync<std::weak_ptr<IRuleItem>>& aHeld, TSync<ISubscriptionPtr<IRuleItem>>& aSubscription,
                  const QString& aPropName, const IRuleItemPtr& aValue, std::function<void(TTabCtrlProps&, bool)> aStep);
    ICustomXMLPropertyPtr Param(const QString& aName);
    // The grid panel on the tab's page, when there is one.
    IIndicator* PagePanel();
    bool LevelAllows(int aLevel, const IRuleItemPtr& aRule);
    void InMainThread(std::function<void(TTabCtrlProps&)> aStep);

    bool fSetActive = false;
    // Activation leaves the page control alone while set (nothing sets it).
    bool fSetPageControlActive = false;
    THandlers fHandlers;
    TSync<std::weak_ptr<IIndicator>> fPageControl;
    TSync<ISubscriptionPtr<IIndicator>> fPageControlSub;
    QImage fGraphic;
    QRect fBounds;
    bool fActive = false;
    bool fActivationHeard = false;
    std::atomic<bool> fDestroying{false};
    bool fHover = false;
    bool fNeedRedraw = false;
    TSync<std::weak_ptr<IRuleItem>> fRuleVisibled, fRuleActivate, fRuleEnabled;
    TSync<ISubscriptionPtr<IRuleItem>> fRuleVisibledSub, fRuleActivateSub, fRuleEnabledSub;
};

using TTabCtrlPropsPtr = std::shared_ptr<TTabCtrlProps>;

class TTabCtrlIndcr : public TIndicatorCustomControl {
public:
    DUNEL_INDICATOR_CLASS(TTabCtrlIndcr, "tc2")
    explicit TTabCtrlIndcr(QWidget* aOwner);

    // The tabs the strip shows, in strip order.
    const std::vector<ICustomXMLPropertyRecordItemPtr>& VisibledTabs() const { return fVisibledTabs; }
    // The shown tabs' tab trees.
    std::vector<TTabCtrlPropsPtr> ShownTabs() const;
    // The top-level tabs.
    std::vector<TTabCtrlPropsPtr> TopTabs();
    // Fills the strip, activates a tab whose activation rule just turned
    // true (or is being heard turning true), else follows the page controls.
    void RebuildVisibleTabs();
    // The first shown tab whose page is shown becomes active; none: no tab
    // is active.
    void SyncWithPageControl();
    // The strip again (no activation), then the last shown tab whose page
    // is shown becomes active.
    void SyncActiveFromPageControl();
    int ActiveVisibleIndex() const;
    TTabCtrlPropsPtr ActiveVisibleItem() const;
    // The first shown tab whose page control is aPageControl; none without one.
    TTabCtrlPropsPtr FindTabCtrlPropsByPageControl(IPageControlIndicator* aPageControl) const;
    // The strip as the log shows it: "label:1, label:0".
    QString VisibleTabsText() const;
    QString TabHint() const { return fTabHint; }

    void Init() override;
    bool IsRuleUsed(const IRuleItemPtr& aRule) override;

protected:
    QString GetIndicatorHint() override;
    void DoInitProps() override;
    void DrawBackground(QPainter& aCanvas) override;
    void PaintBuffer(QPainter& aPainter) override;
    void IndicatorMouseMove(QMouseEvent* aEvent) override;
    void IndicatorMouseUp(QMouseEvent* aEvent) override;
    void IndicatorMouseLeave() override;
    void DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) override;
    void DoLoadCustomize() override;
    void DoAccessLevelChanged() override;

private:
    // Step 1 of the rebuild: the strip from the tab tree.
    void FillVisibleTabs();
    void AppendShown(const ICustomXMLPropertyRecordsPtr& aList);
    // What the tabs call back; a call after the indicator's end is dropped.
    TTabCtrlProps::THandlers Handlers();
    void RebuildAndRedraw();
    // A shown tab that meets the page-control test: its page is shown.
    static bool ShowsItsPage(TTabCtrlProps& aTab);

    QString fTabHint;
    std::vector<ICustomXMLPropertyRecordItemPtr> fVisibledTabs;
    ICustomXMLPropertyPtr fTabs;
};

} // namespace dunel
