#pragma once
// TDunelGridPanel: the container of a dashboard. Its client area, inside
// the frame, header and footer of its style (TDunelGridPanelStyles), is a
// grid of columns and rows; each child indicator occupies a block of cells.
// Every tab has one as its root panel (built from the package's element
// "RootPanel"), a cell may hold another panel, and every page of a page
// control is one.
//
// The panel is an indicator in its own right: a name, settings (comment,
// levels, the visibility, availability and activation rules, the grid's
// size, header and footer texts), a style set with rule styles, and a place
// in the tab's indicator list and events. It stands on the grid layout
// panel, not on TIndicatorCustomControl, and follows the same contracts.
//
// XML: the element "c" with "n", "s", "s_d", "prs" and "ris"; the tab reads
// and writes its cell ("x", "xw", "y", "yh") and its children ("Controls").
// Files of older versions keep the grid size in "ColCount" and "RowCount",
// read once and removed.
//
// Lifetime: owned as a widget by its tab (pages: by their page control);
// the list and the events hold its handle, not the widget. Destruction
// takes it out of its list and publishes EVENT_CODE_DESTROY before any of
// its parts go, and waits until no handler of its own runs in another
// thread any more.
//
// Threads: the main thread, except the handlers of rules and rule styles,
// which arrive in pool tasks (the activation rule's in the thread that
// executes it) and queue their work to the main thread (a queued step does
// nothing once the panel is being destroyed); Visible and
// Enabled may be read from any thread. With AsyncResize on, the layout
// after a burst of resizes is settled by a pool task that queues it to the
// main thread; it does not run once the panel is being destroyed
// (customgridpanel.h).

#include "controls/lyxgridpanel.h"
#include "generics/collections/sync.h"
#include "generics/events/eventswithdata.h"
#include "indicators/framework/indicatorclasses.h"
#include "indicators/framework/indicatorparts.h"

#include <atomic>

namespace dunel {

class IMediaLib;

// The rectangles that divide a panel, in its client coordinates (right
// edge = x + width).
struct TGridPanelRects {
    QRect OrgClient; // the whole client rectangle
    QRect Frame;     // less the frame's margin
    QRect Header;    // empty without a header
    QRect Footer;    // empty without a footer
    QRect Draw;      // inside frame, header and footer, before the padding
    QRect Cells;     // where the grid lies: Draw less the frame's padding
};

class TDunelGridPanel : public TLyxGridPanel, public virtual IPanelIndicator, public ISubscriberInfo {
public:
    // "TDunelGridPanel", short name "TDunelGridPanel".
    static const TIndicatorClass& Class();

    explicit TDunelGridPanel(QWidget* aOwner);
    ~TDunelGridPanel() override;

    // The first step of destruction (TIndicatorOf runs it; the destructor
    // otherwise): the style sets are let go, the panel leaves its list,
    // publishes EVENT_CODE_DESTROY and waits for its handlers in other threads.
    void BeforeDestroy();
    bool Destroying() const { return fLife.Destroying(); }
    const IIndicatorPtr& Self() const { return fLife.Self(); }

    // ---- IIndicator
    std::shared_ptr<IEvents<IIndicator>> Events() override { return fEvents; }
    IIndicatorsListPtr IndicatorsList() override;
    void SetIndicatorsList(const IIndicatorsListPtr& aValue) override;
    QString IndicatorName() override { return fIndicatorName; }
    void SetIndicatorName(const QString& aValue) override;
    ICustomXMLPropertiesPtr Props() override { return fProps; }
    IIndicatorStylesPtr Style() override { return fStyle.lock(); }
    void SetStyle(const IIndicatorStylesPtr& aValue) override;
    IIndicatorStylesPtr DefStyle() override { return fDefStyle.lock(); }
    void SetDefStyle(const IIndicatorStylesPtr& aValue) override;
    IIndicatorStylesPtr DisabledStyle() override { return fDisabledStyle.lock(); }
    void SetDisabledStyle(const IIndicatorStylesPtr& aValue) override;
    IRuleStylesListPtr RuleStylesList() override { return fRuleStylesList; }
    // The cell area.
    QRect GetClientRect() override { return Rects().Cells; }
    ILyxXmlNodePtr XML() override { return fXMLNode; }
    void SetXML(const ILyxXmlNodePtr& aValue) override { fXMLNode = aValue; }
    ILyxXmlNodePtr CustomizeNode() override { return fCustomizeNode; }
    void SetCustomizeNode(const ILyxXmlNodePtr& aValue) override { fCustomizeNode = aValue; }
    void SetCustomizeNodeAddName(const QString&) override {}
    QString CustomizeNodeAddName() override { return {}; }
    QKeySequence ShortCut() override { return {}; }
    void SetShortCut(const QKeySequence&) override {}
    // c\Hint.
    QString Hint() override;
    void SetHint(const QString& aValue) override;
    bool Visible() override { return fInternalVisible.load(); }
    void SetVisible(bool aValue) override;
    bool Enabled() override { return fInternalEnabled.load(); }
    void SetEnabled(bool aValue) override;
    QPoint ClientToScreen(const QPoint& aPoint) override { return mapToGlobal(aPoint); }
    QPoint PopupPoint() override { return fPopupPoint; }
    QString ClsName() override { return Class().ShortName; }
    QString GetClassName() override { return Class().ClassName; }
    void SaveCustomize() override {}
    QStringList GetCustomizeAddNames() override { return {}; }
    void ShortCutExecute() override {}
    void CallKeyDown(QObject*, int&, Qt::KeyboardModifiers) override {}
    bool IsVisibleForUser() override;
    void CheckCondVisible() override;
    // Redraws when visible for the user.
    void CheckVisibleForUser() override;
    // The level reaches c\VisLevel and the visibility rule (not negated) holds.
    bool CanVisible() override;
    void Init() override {}
    void Save() override;
    void Load() override;
    void LoadComplete() override {}
    void Write() override {}
    void IndicatorUpdate() override { update(); }
    // Renders the panel (with the developer grid while it is shown) and repaints.
    void Redraw() override;
    // The name; unnamed, the header's text, else the footer's.
    QString DisplayText() override;
    QWidget* GetControl() override { return this; }
    QWidget* ParentControl() override { return parentWidget(); }
    QWidget* ParentControl() const override { return parentWidget(); }
    const TIndicatorStylesClass& IndicatorStylesClass() override;
    bool Selected() override { return fSelected; }
    // True only in developer mode; false always.
    void SetSelected(bool aValue) override;
    void BeginUpdate() override { ++fUpdateCount; }
    void EndUpdate() override;
    bool IsUpdating() override { return fUpdateCount > 0; }

    // ---- ISubscriberInfo
    // "Панель: " and the display text.
    QString SubscriberCaption() override;
    std::shared_ptr<IList<ISubscriberAction>> SubscriberActions() override { return fSubscriberActions; }

    // ---- visibility, availability, activation, styles (main thread)
    void AccessLevelChanged();
    void CheckCondEnabled();
    // Brings the panel into view when its activation rule has just come
    // to hold (with NotRuleActivated: just stopped holding).
    void CheckCondActivated();
    bool IsRuleUsed(const IRuleItemPtr& aRule);
    IRuleItemPtr CondVisibleRule() { return fCondVisibleRule.Value(); }
    IRuleItemPtr CondEnabledRule() { return fCondEnabledRule.Value(); }
    IRuleItemPtr CondActivatedRule() { return fCondActivatedRule.Value(); }
    void SetCondVisibleRule(const IRuleItemPtr& aValue);
    void SetCondEnabledRule(const IRuleItemPtr& aValue);
    void SetCondActivatedRule(const IRuleItemPtr& aValue);
    // c\VisLevel and c\AccessLevel; empty counts as 0.
    int32_t VisLevel();
    int32_t AccessLevel();
    // The disabled style while disabled, else the style of the first
    // rule-style entry that holds, else the default style.
    void RecalcStyles();

    // ---- the tab's services (exception before joining the list)
    TInterfaceContainer& InterfaceContainer();
    IRulesPtr Rules();
    IIndicatorStylesHolderPtr ModStyles();
    std::shared_ptr<IMediaLib> MediaLib();
    bool DevMode();

    // ---- layout and look
    // Lays the grid out again and puts every child on its cell.
    void FullRedraw() { UpdateSizes(); }
    void UpdateFontSettings() { update(); }
    // The rectangles as the current size, style and parent give them.
    TGridPanelRects Rects() const;
    // The hint of the place the mouse was last moved over: the header's,
    // the footer's or the panel's.
    QString ControlHint() const { return fControlHint; }
    int TabOrder() const { return fTabOrder; }
    // Whether the panel is the content of a page of a page control.
    bool IsPageContent() const;
    // Paints background, frame, header and footer (aRect: the drawing
    // area), the developer grid with aDrawGrid while the grid is shown,
    // and the developer-mode state labels.
    void DrawPanel(QPainter& aCanvas, const QRect& aRect, bool aDrawGrid);

protected:
    void DoInitProps();
    // The style set was set or changed: repaint and EVENT_CODE_INDICATOR_STYLE.
    void StyleApplied();

    // ---- the grid panel
    QRect GetGridRect() const override { return Rects().Cells; }
    QRect GetDrawRect() const override { return Rects().Draw; }
    void DrawGrid(QPainter& aCanvas, const QRect& aRect) override;

    // ---- Qt
    void paintEvent(QPaintEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void changeEvent(QEvent* aEvent) override;
    void showEvent(QShowEvent* aEvent) override;

private:
    void PropValueChanged(const ICustomXMLPropertyPtr& aProp);
    void RuleNotification(const IEventPtr<IRuleItem>& aEvent);
    void RuleStylesListEvent(const std::shared_ptr<IEventWithData<IRuleStylesList, IRuleStyleItem>>& aEvent);
    void StyleEvent(const IEventPtr<IIndicatorStyles>& aEvent);
    void DevModeChanged();
    // Rebinds a style reference; with aSubscribe its changes reach the panel.
    void BindStyle(std::weak_ptr<IIndicatorStyles>& aRef, ISubscriptionPtr<IIndicatorStyles>& aSubscription,
                   const IIndicatorStylesPtr& aValue, bool aSubscribe = true);
    void BindRule(TSync<IRuleItemPtr>& aRef, ISubscriptionPtr<IRuleItem>& aSubscription, const IRuleItemPtr& aValue);
    // Brings the panel into view when the activation rule's change is the
    // one its negation asks for.
    void ActivateOnChange(bool aToTrue, bool aToFalse);
    // The matching check of a condition rule slot.
    void CheckRule(TSync<IRuleItemPtr>& aRef);
    // The rule property (c\RuleVisibled …) of a condition rule slot.
    ICustomXMLPropertyPtr RuleProperty(TSync<IRuleItemPtr>& aRef);
    void SetRule(TSync<IRuleItemPtr>& aRef, const IRuleItemPtr& aValue);
    ICustomXMLPropertyPtr Prop(const QString& aFullName);
    // The default style when the loaded one is no grid-panel style set.
    IIndicatorStylesPtr FallbackStyle(const IIndicatorStylesPtr& aStyle);
    void DrawBand(QPainter& aCanvas, const ICustomXMLPropertyPtr& aGroup, const QRect& aBand, const QString& aText);
    void DrawDeveloperGrid(QPainter& aCanvas, const QRect& aCells, bool aStyled);
    void DrawStateLabels(QPainter& aCanvas, const QRect& aClient);

    TIndicatorLife fLife;
    std::shared_ptr<IList<ISubscriberAction>> fSubscriberActions;
    int32_t fUpdateCount = 0;
    bool fSelected = false;
    std::atomic<bool> fInternalEnabled{true};
    std::atomic<bool> fInternalVisible{true};
    std::shared_ptr<IEvents<IIndicator>> fEvents;
    QString fIndicatorName;
    ILyxXmlNodePtr fXMLNode;
    ICustomXMLPropertiesPtr fProps;
    IRuleStylesListPtr fRuleStylesList;
    std::weak_ptr<IIndicatorStyles> fDefStyle, fDisabledStyle, fStyle;
    ISubscriptionPtr<IIndicatorStyles> fDefStyleSub, fDisabledStyleSub, fStyleSub;
    // The press time of the right button (the event's timestamp, ms).
    uint64_t fMouseRightButtonPressedTime = 0;
    bool fMouseRightButtonPressed = false;
    QPoint fPopupPoint;
    ILyxXmlNodePtr fCustomizeNode;
    TSync<IRuleItemPtr> fCondEnabledRule, fCondVisibleRule, fCondActivatedRule;
    ISubscriptionPtr<IRuleItem> fCondEnabledRuleSub, fCondVisibleRuleSub, fCondActivatedRuleSub;
    QString fControlHint;
    int fTabOrder = 0;
};

} // namespace dunel
