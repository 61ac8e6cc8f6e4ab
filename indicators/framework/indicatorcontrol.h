#pragma once
// TIndicatorCustomControl: the widget every dashboard indicator derives
// from. It owns the indicator's property tree, its style references, its
// visibility and enable rules, its drawing buffer and its event source, and
// reads and writes the indicator's element "c" of the dashboard.
//
// A concrete indicator is a short class (see README.md of this folder):
//
//   class TValueIndicator : public TIndicatorCustomControl {
//   public:
//       DUNEL_INDICATOR_CLASS(TValueIndicator, "val")
//       explicit TValueIndicator(QWidget* aOwner) : TIndicatorCustomControl(aOwner) { CreateDrawBitmap(); }
//   protected:
//       void DoInitProps() override;                 // base first, then its own groups
//       void DrawBackground(QPainter& aCanvas) override; // base first, then into DrawRect()
//   };
//
// Life: made by its class reference with the tab as owner → joins the tab's
// indicator list (SetIndicatorsList: properties, rule styles and the
// subscriptions to the tab's states) → gets its parent and element (SetXML)
// → Load → Init after the whole dashboard → destroyed with its owner or
// parent: it leaves its list, publishes EVENT_CODE_DESTROY and waits until
// no handler of its own runs in another thread any more, before any member
// of the concrete class goes (TIndicatorOf<T> runs BeforeDestroy).
//
// Threads: everything runs on the main thread, except:
//   - QueueRedraw, callable from any thread inside a handler of a
//     subscription made with Subscriber() (which keeps the indicator whole
//     while the handler runs): it queues at most one redraw, in the round
//     that redraws every indicator asked for meanwhile with one queued step;
//     the step clears its mark before it draws, so the last value is always
//     drawn;
//   - the handlers of the tab's states, rules and rule styles, which hand
//     their work to the main thread (InMainThread) and touch no widget;
//   - Visible and Enabled, readable from any thread.
// Every step queued to the main thread does nothing once the indicator is
// being destroyed.

#include "indicators/framework/indicatorclasses.h"
#include "indicators/framework/indicatorintf.h"
#include "indicators/framework/indicatorparts.h"

#include "generics/events/events.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>

class QMouseEvent;

namespace dunel {

class IAccessLevel;
class IDataIndexProvider;
class IMediaLib;
class IParametersList;
class ISensorsList;
class IWorkMode;
class TIndicatorPopupForm;

// The handlers an indicator hands on the mouse events it does not treat.
using TIndicatorMouseEvent = std::function<void(QWidget* aSender, QMouseEvent* aEvent)>;

class TIndicatorCustomControl : public QWidget, public virtual IIndicator, public ISubscriberInfo {
public:
    explicit TIndicatorCustomControl(QWidget* aOwner);
    ~TIndicatorCustomControl() override;

    // The class reference; every registered class gives its own
    // (DUNEL_INDICATOR_CLASS). The base answers an unregistered reference.
    virtual const TIndicatorClass& IndicatorClass() const;

    // The first step of destruction (TIndicatorOf<T> runs it before T's
    // members go; the base's destructor runs it otherwise): DoDestroy, out
    // of the list, EVENT_CODE_DESTROY, then it waits (serving the main
    // thread) until no handler of its subscriptions runs any more.
    void BeforeDestroy();
    bool Destroying() const { return fLife.Destroying(); }

    // The handle the list and the events hold; it does not own the widget.
    const IIndicatorPtr& Self() const { return fLife.Self(); }
    // The indicator as a subscriber: a subscription made with it keeps the
    // indicator whole while its handler runs and ends with the indicator.
    std::shared_ptr<ISubscriberInfo> Subscriber() const;

    // ---- IIndicator
    std::shared_ptr<IEvents<IIndicator>> Events() override { return fEvents; }
    IIndicatorsListPtr IndicatorsList() override;
    void SetIndicatorsList(const IIndicatorsListPtr& aValue) override;
    QString IndicatorName() override { return fIndicatorName; }
    void SetIndicatorName(const QString& aValue) override;
    ICustomXMLPropertiesPtr Props() override { return fProps; }
    IIndicatorStylesPtr Style() override { return fCurStyle.lock(); }
    void SetStyle(const IIndicatorStylesPtr& aValue) override;
    IIndicatorStylesPtr DefStyle() override { return fDefStyle.lock(); }
    void SetDefStyle(const IIndicatorStylesPtr& aValue) override;
    IIndicatorStylesPtr DisabledStyle() override { return fDisabledStyle.lock(); }
    void SetDisabledStyle(const IIndicatorStylesPtr& aValue) override;
    IRuleStylesListPtr RuleStylesList() override { return fRuleStylesList; }
    QRect GetClientRect() override;
    ILyxXmlNodePtr XML() override { return fXMLNode; }
    void SetXML(const ILyxXmlNodePtr& aValue) override { fXMLNode = aValue; }
    ILyxXmlNodePtr CustomizeNode() override { return fCustomizeNode; }
    void SetCustomizeNode(const ILyxXmlNodePtr& aValue) override;
    void SetCustomizeNodeAddName(const QString& aValue) override;
    QString CustomizeNodeAddName() override { return fCustomizeNodeAddName; }
    QKeySequence ShortCut() override;
    void SetShortCut(const QKeySequence& aValue) override;
    QString Hint() override { return GetIndicatorHint(); }
    void SetHint(const QString& aValue) override;
    bool Visible() override { return fInternalVisible.load(); }
    void SetVisible(bool aValue) override;
    bool Enabled() override { return fInternalEnabled.load(); }
    void SetEnabled(bool aValue) override;
    QPoint ClientToScreen(const QPoint& aPoint) override { return mapToGlobal(aPoint); }
    QPoint PopupPoint() override { return fPopupPoint; }
    QString ClsName() override { return IndicatorClass().ShortName; }
    QString GetClassName() override { return IndicatorClass().ClassName; }
    void SaveCustomize() override;
    QStringList GetCustomizeAddNames() override;
    void ShortCutExecute() override {}
    void CallKeyDown(QObject* aSender, int& aKey, Qt::KeyboardModifiers aShift) override;
    bool IsVisibleForUser() override;
    void CheckCondVisible() override;
    void CheckVisibleForUser() override;
    bool CanVisible() override;
    // CheckCondVisible, then CheckCondEnabled.
    void Init() override;
    void Save() override;
    // DoLoad; an exception is logged and goes no further; loaded afterwards.
    void Load() override;
    void LoadComplete() override { DoLoadComplete(); }
    // DoWrite, then Redraw; Exception "Ошибочные данные для записи: <message>"
    // when DoWrite raises.
    void Write() override;
    void IndicatorUpdate() override { DoIndicatorUpdate(); }
    // The synchronous redraw: nothing before Load, while not visible for the
    // user or while one runs already. Nothing either while its window cannot
    // be seen; then it is made up when the window is shown (redrawqueue.h).
    void Redraw() override;
    QString DisplayText() override { return GetDisplayText(); }
    QWidget* GetControl() override { return this; }
    QWidget* ParentControl() override { return parentWidget(); }
    const TIndicatorStylesClass& IndicatorStylesClass() override { return *fIndicatorStylesClass; }
    bool Selected() override { return fSelected; }
    void SetSelected(bool aValue) override;
    void BeginUpdate() override { ++fUpdateCount; }
    void EndUpdate() override;
    bool IsUpdating() override { return fUpdateCount > 0; }

    // ---- ISubscriberInfo
    QString SubscriberCaption() override;
    std::shared_ptr<IList<ISubscriberAction>> SubscriberActions() override { return fSubscriberActions; }

    // ---- the tab's services (exception before joining the list)
    TInterfaceContainer& InterfaceContainer();
    IRulesPtr Rules();
    std::shared_ptr<IParametersList> Parameters();
    std::shared_ptr<ISensorsList> Sensors();
    std::shared_ptr<IWorkMode> WorkMode();
    std::shared_ptr<IDataIndexProvider> DataIndex();
    IIndicatorStylesHolderPtr ModStyles();
    std::shared_ptr<IMediaLib> MediaLib();
    // Developer mode of the tab; false before joining.
    bool DevMode();

    // Opens the customisation form through the handler installed for it
    // (SetIndicatorCustomizeHandler); false without one.
    bool Customize();

    // ---- visibility, enabling, styles (main thread)
    void CheckCondEnabled();
    void AccessLevelChanged();
    bool ReadOnly() const { return fReadOnly; }
    void SetReadOnly(bool aValue);
    IRuleItemPtr CondVisibleRule() { return fCondVisibleRule.Value().lock(); }
    void SetCondVisibleRule(const IRuleItemPtr& aValue);
    IRuleItemPtr CondEnabledRule() { return fCondEnabledRule.Value().lock(); }
    void SetCondEnabledRule(const IRuleItemPtr& aValue);
    // c\VisLevel and c\AccessLevel; empty counts as 0.
    int32_t IndicatorVisLevel();
    int32_t IndicatorAccessLevel();
    void SetCondVisibleRuleProperty(const IRuleItemPtr& aRule);
    void SetCondEnabledRuleProperty(const IRuleItemPtr& aRule);
    // The disabled style while disabled, else the style of the first
    // rule-style entry that holds, else the default style.
    void RecalcStyles();
    void UpdateTabOrderPropValue();
    // The control's place in the tab order among its sibling indicators;
    // setting it renumbers the siblings (at once, or when the parent's
    // batch ends: taborderbatch.h).
    int TabOrder() const { return fTabOrder; }
    void SetTabOrder(int aValue);
    void UpdateHintWndActions();
    void ShowPopupForm();
    // Places the pop-up window by aPosition (0 left, 1 above, 2 at the
    // top-right corner, 3 at the bottom-left corner, 4 centred over
    // aOwnerControl) and shows it.
    void PopupEx(QWidget* aOwnerControl, int aPosition);
    TIndicatorPopupForm* PopupForm() const { return fIndicatorPopupForm; }
    void SetOnTransparentMouseDown(TIndicatorMouseEvent aValue) { fOnTransparentMouseDown = std::move(aValue); }
    void SetOnTransparentMouseMove(TIndicatorMouseEvent aValue) { fOnTransparentMouseMove = std::move(aValue); }
    void SetOnTransparentMouseUp(TIndicatorMouseEvent aValue) { fOnTransparentMouseUp = std::move(aValue); }
    // Whether aRule is the visibility rule, the enable rule or the rule of
    // a rule-style entry.
    virtual bool IsRuleUsed(const IRuleItemPtr& aRule);

    // ---- drawing
    // Asks for one redraw on the main thread; from any thread (see above).
    // From other threads it joins the redraw round (redrawqueue.h).
    void QueueRedraw();
    // The queued step of QueueRedraw (main thread): clears the mark, then
    // redraws.
    void RedrawStep();
    bool IsLoaded() const { return fIsLoaded; }
    bool HasDrawBuffer() const { return fHasDrawBuffer; }
    const QImage& DrawBuffer() const { return fDrawBmp; }
    // The drawing area inside the style's frame, set by DrawBackground.
    QRect DrawRect() const { return fDrawRect; }
    void UpdateFontSettings();

    // ---- helpers for descendants and the tab
    // The width of aSize grid columns from the column under aX of the
    // parent grid panel; 0 without one. The same for rows.
    int GetColWidth(int aX, int aSize);
    int GetRowHeight(int aY, int aSize);
    int GetColWidthPos(int aX, int aSize);
    int GetRowHeightPos(int aY, int aSize);
    // The columns x .. x + width of a group with "x" and "width" inside
    // DrawRect(), clipped to it.
    QRect GetPropRect(const ICustomXMLPropertyPtr& aGroup);
    QRect GetPropRect(int aX, int aWidth);
    // Seconds as "h:mm:ss", rounded to whole seconds (halves to even).
    static QString FloatAsTimeString(double aValue);
    // The class name and the display text.
    std::pair<QString, QString> GetIdentTexts() { return {GetClassName(), DisplayText()}; }
    bool IsParentControlVisible();
    // For the inner controls of descendants: their mouse events as the
    // indicator's own, with the inner control's position added.
    void ChildMouseDown(QWidget* aChild, QMouseEvent* aEvent);
    void ChildMouseUp(QWidget* aChild, QMouseEvent* aEvent);

protected:
    // ---- hooks (main thread)
    virtual void DoVisibledForUser() { Redraw(); }
    virtual void WorkModeChanged();
    virtual bool IsDataValid() { return fIsDataValid; }
    virtual QString GetIndicatorHint();
    // Adds the common group "c"; descendants call it first.
    virtual void DoInitProps();
    virtual bool HasStyle() { return Style() != nullptr; }
    // Frame and background into the buffer; descendants call it first,
    // then paint their content into DrawRect().
    virtual void DrawBackground(QPainter& aCanvas);
    virtual void HistoryEnabledChanged() {}
    // Copies the buffer to the screen.
    virtual void PaintBuffer(QPainter& aPainter);
    virtual void EnabledChanged() {}
    virtual void VisibleChanged() {}
    virtual void ReadOnlyChanged() {}
    virtual void DoIndicatorUpdate() {}
    // Writes the indicator's value; aRedraw false skips the redraw after it.
    virtual void DoWrite(bool& aRedraw) { (void)aRedraw; }
    virtual QString GetDisplayText();
    virtual void ShowIndicatorHint();
    virtual void HideIndicatorHint();
    virtual void IndicatorMouseDown(QMouseEvent* aEvent) { (void)aEvent; }
    virtual void IndicatorMouseMove(QMouseEvent* aEvent) { (void)aEvent; }
    virtual void IndicatorMouseUp(QMouseEvent* aEvent) { (void)aEvent; }
    virtual void IndicatorMouseLeave() {}
    // Publishes EVENT_CODE_INDICATOR_POPUP.
    virtual void DoPopup();
    // Redraw, then EVENT_CODE_INDICATOR_STYLE (not while updating).
    virtual void StyleApplied();
    virtual void DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw);
    virtual void DoLoadCustomize() {}
    virtual void DoSaveCustomize() {}
    virtual void DoSave() {}
    // Reads the element: styles, rule styles, properties, name, rules.
    virtual void DoLoad();
    virtual void DoLoadComplete() {}
    virtual void DoAccessLevelChanged() {}
    // The last step of joining the list.
    virtual void DoCreate();
    // The first step of destruction.
    virtual void DoDestroy() {}
    virtual void TransparentMouseDown(QMouseEvent* aEvent);
    virtual void TransparentMouseMove(QMouseEvent* aEvent);
    virtual void TransparentMouseUp(QMouseEvent* aEvent);
    // A click (left button released over the indicator).
    virtual void Click();

    // Concrete indicators that draw call it in their constructor.
    void CreateDrawBitmap() { fHasDrawBuffer = true; }
    // Runs aStep now when called on the main thread, else queues it there;
    // a queued step is dropped once the indicator is being destroyed.
    void InMainThread(std::function<void()> aStep);
    // A property of the common group "c" (none when absent).
    ICustomXMLPropertyPtr CommonProp(const QString& aName);

    // ---- Qt
    void paintEvent(QPaintEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void leaveEvent(QEvent* aEvent) override;

    // The style class of this kind of indicator.
    const TIndicatorStylesClass* fIndicatorStylesClass;
    // Makes the pop-up window on first use; TIndicatorPopupForm unless set.
    std::function<TIndicatorPopupForm*(TIndicatorCustomControl* aOwner)> fIndicatorPopupFormClass;
    TIndicatorPopupForm* fIndicatorPopupForm = nullptr;
    QRect fOriginalClientRect;
    QRect fDrawRect;
    // Offers the hint action "Параметры..." (customisation).
    bool fCanCustomize = false;
    bool fNeedHistoryLoad = false;
    QPoint fMouseRightButtonPos;
    bool fMouseRightButtonPressed = false;
    // The press time of the right button (the event's timestamp, ms).
    uint64_t fMouseRightButtonPressedTime = 0;
    bool fIsDataValid = true;
    QString fInvalidDataMsg;

private:
    friend class TTabOrderBatch;
    // aOrder become the places 0, 1, … in the tab order; the stored orders
    // of all but aAsking follow.
    static void RenumberTabOrder(const std::vector<TIndicatorCustomControl*>& aOrder, const TIndicatorCustomControl* aAsking);

    void PropValueChanged(const ICustomXMLPropertyPtr& aProp);
    void RuleNotification(const IEventPtr<IRuleItem>& aEvent);
    void RuleStylesListEvent(const std::shared_ptr<IEventWithData<IRuleStylesList, IRuleStyleItem>>& aEvent);
    void StyleChanged(const IEventPtr<IIndicatorStyles>& aEvent, bool aCurrent);
    void DevModeChanged();
    void SetPlatformVisible();
    // Rebinds one of the style references with its subscription.
    void BindStyle(std::weak_ptr<IIndicatorStyles>& aRef, ISubscriptionPtr<IIndicatorStyles>& aSubscription,
                   const IIndicatorStylesPtr& aValue, bool aCurrent);
    // Sets the default or the disabled style and chooses the style anew.
    void SetRoleStyle(std::weak_ptr<IIndicatorStyles>& aRef, ISubscriptionPtr<IIndicatorStyles>& aSubscription,
                      const IIndicatorStylesPtr& aValue);
    void BindRule(TSync<std::weak_ptr<IRuleItem>>& aRef, ISubscriptionPtr<IRuleItem>& aSubscription,
                  const IRuleItemPtr& aValue);
    void LoadCustomize();
    // Binds the rules c\RuleVisibled and c\RuleEnabled name, the user's
    // when he customised them; none where they name none.
    void BindRulesFromSettings();
    ILyxXmlNodePtr CustomizeXMLNode();
    void PaintError(const QString& aMessage);
    // The frame and its inside as aStyle draws them for the current size,
    // owner size, data state and background (ARGB, transparent where
    // nothing is drawn), made again only when one of these changed.
    const QImage& FrameLayer(const IIndicatorStylesPtr& aStyle, const ICustomXMLPropertyPtr& aFrame, TColor aBackground,
                             bool& aOpaque);
    void PaintHatch(QPainter& aPainter);
    // Main thread: a drawing left undone because the window cannot be seen;
    // it is made up when the window is shown.
    void HoldBackUntilShown();
    // The buffer covers every pixel of the visible control with opaque ones
    // (its style's frame does), so painting it needs nothing behind it.
    bool BufferCoversControl() const;

    // Handle, liveness and list of the indicator: only the indicator
    // counts its liveness; deliveries hold it while their handler runs.
    TIndicatorLife fLife;
    bool fRedrawing = false;
    int fUpdateCount = 0;
    IRuleStylesListPtr fRuleStylesList;
    bool fHasDrawBuffer = false;
    QImage fDrawBmp;
    bool fBufferOpaque = false; // set by the base's DrawBackground
    QString fIndicatorName;
    ICustomXMLPropertiesPtr fProps;
    ILyxXmlNodePtr fXMLNode;
    ILyxXmlNodePtr fCustomizeNode;
    std::atomic<bool> fInternalEnabled{true};
    std::atomic<bool> fInternalVisible{true};
    bool fIsLoaded = false;
    bool fReadOnly = false;
    std::weak_ptr<IIndicatorStyles> fDisabledStyle, fDefStyle, fCurStyle;
    ISubscriptionPtr<IIndicatorStyles> fDisabledStyleSub, fDefStyleSub, fCurStyleSub;
    QPoint fPopupPoint;
    TIndicatorMouseEvent fOnTransparentMouseDown, fOnTransparentMouseMove, fOnTransparentMouseUp;
    std::shared_ptr<IEvents<IIndicator>> fEvents;
    std::shared_ptr<IList<ISubscriberAction>> fSubscriberActions;
    TSync<std::weak_ptr<IRuleItem>> fCondEnabledRule, fCondVisibleRule;
    ISubscriptionPtr<IRuleItem> fCondEnabledRuleSub, fCondVisibleRuleSub;
    QString fCustomizeNodeAddName;
    std::atomic<bool> fQueueRedrawing{false};
    // Set while a drawing waits for the window to be shown (HoldBackUntilShown).
    std::atomic<bool> fHeldBack{false};
    bool fSelected = false;
    int fTabOrder = 0;

    // What the frame step needs of the style set, kept between drawings:
    // a dashboard redraws its values far more often than its looks or
    // sizes change. Dropped when a style set announces a change
    // (StyleApplied); the keys catch a new style set, size or state.
    struct TClientRectCache {
        bool Valid = false;
        const IIndicatorStyles* Style = nullptr;
        QSize Size, OwnerSize;
        QRect Rect;
    };
    struct TFrameLayerCache {
        bool Valid = false;
        const IIndicatorStyles* Style = nullptr;
        QSize Size, OwnerSize;
        bool DataValid = true;
        TColor Background = 0;
        QImage Layer;
        // The layer covers every pixel: what lies behind it is not painted.
        bool Opaque = false;
    };
    TClientRectCache fClientRectCache;
    TFrameLayerCache fFrameLayerCache;
};

// The customisation form's entry (installed by the library that has the
// form); null removes it. Main thread.
using TIndicatorCustomizeHandler = std::function<bool(TInterfaceContainer& aInterfaceContainer, IIndicator& aIndicator)>;
void SetIndicatorCustomizeHandler(TIndicatorCustomizeHandler aHandler);

// Makes aControl visible to the user: shows its form and switches every
// page control on the way up to the page that holds it.
void BringIndicatorIntoView(QWidget* aControl);
// Runs CheckVisibleForUser of every indicator under aControl.
void CheckIndicatorsVisibleForUser(QWidget* aControl);

} // namespace dunel
