#pragma once
// The balloon in which one message is shown next to a control or at a
// corner of the screen: a stripe in the kind's colour, the kind's icon, the
// caption and the word-wrapped description. It never takes the activation,
// closes itself after the given time, can be dragged away by its stripe
// (the left 8 pixels) and runs the message's action when clicked elsewhere.
//
// Moves made between BeginUpdate and EndUpdate are the owner's; any other
// move stops the close timer and is reported through OnMoved, so in effect
// only a drag by the user counts (the first placement happens before the
// timer starts and before an owner has stacked the balloon).
//
// With OnDone set, Done (the timer, a click) hands the balloon to OnDone
// and then frees it; without, it is only hidden. Main thread only.

#include "controls/msghistory.h"
#include "foundation/ui/colors.h"

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QAction;

namespace dunel {

class TMsgHintWindow : public QWidget {
public:
    using TBalloonEvent = std::function<void(TMsgHintWindow* aSender)>;

    static constexpr int kStripeWidth = 8;
    static constexpr int kIconSize = 32;

    TMsgHintWindow();
    ~TMsgHintWindow() override;

    void ShowHint(const QPoint& aPoint, TMsgHCode aCode, const QString& aCaption, const QString& aDescription,
                  QAction* aAction, int aInterval);
    // Next to aControl, at the corner ShowPosition names, moved sideways to
    // lie over the control's window when that is wide enough; with aKeepClear
    // (screen rectangles of other balloons) at the first place near the
    // control that covers none of them: below or above it, at either edge,
    // beside them, else below or above them. Where every place covers one,
    // the balloon stands at the named corner.
    void ShowHintAtControl(QWidget* aControl, TMsgHCode aCode, const QString& aCaption, const QString& aDescription,
                           QAction* aAction, int aInterval, const QList<QRect>& aKeepClear = {});
    void Done();
    void BeginUpdate() { ++fUpdateCount; }
    void EndUpdate() { fUpdateCount = std::max(0, fUpdateCount - 1); }

    // The balloon's size for its message: width 50 + caption width within
    // MinWidth..MaxWidth, plus 14; height caption + wrapped description + 21.
    QSize CalcHintRect() const;
    // Shows the balloon over aRect made 4 pixels taller, kept inside the
    // screen nearest to its top-left corner.
    void ActivateHint(QRect aRect);
    // Moves the balloon; outside an update this counts as the user's move.
    void MoveTo(const QPoint& aTopLeft);

    TMsgHintWindowPosition ShowPosition() const { return fShowPosition; }
    void SetShowPosition(TMsgHintWindowPosition aValue) { fShowPosition = aValue; }
    TColor HeaderColor() const { return fHeaderColor; }
    void SetHeaderColor(TColor aValue) { fHeaderColor = aValue; }
    TColor TextColor() const { return fTextColor; }
    void SetTextColor(TColor aValue) { fTextColor = aValue; }
    bool ShowTime() const { return fShowTime; }
    void SetShowTime(bool aValue) { fShowTime = aValue; }
    int MinWidth() const { return fMinWidth; }
    void SetMinWidth(int aValue) { fMinWidth = aValue; }
    int MaxWidth() const { return fMaxWidth; }
    void SetMaxWidth(int aValue) { fMaxWidth = aValue; }
    QAction* Action() const { return fAction; }
    int32_t ActTag() const { return fActTag; }
    void SetActTag(int32_t aValue) { fActTag = aValue; }
    void SetOnActClick(TBalloonEvent aValue) { fOnActClick = std::move(aValue); }
    void SetOnDone(TBalloonEvent aValue) { fOnDone = std::move(aValue); }
    void SetOnMoved(TBalloonEvent aValue) { fOnMoved = std::move(aValue); }

    const TMsgHistoryItem& Message() const { return fMessage; }
    bool CloseTimerActive() const { return fTimer.isActive(); }
    int CloseInterval() const { return fTimer.interval(); }
    // Where the stripe ends and the text begins, in balloon coordinates.
    int TextLeft() const { return 15 + kIconSize + 10; }

    void Paint(QPainter& aPainter);

protected:
    void paintEvent(QPaintEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;

private:
    void SetMessage(TMsgHCode aCode, const QString& aCaption, const QString& aDescription, QAction* aAction);
    QRect ClearPlace(const QRect& aPreferred, const QRect& aControl, const QList<QRect>& aKeepClear) const;
    QFont HeaderFont() const;
    QFont TextFont() const;

    QTimer fTimer;
    TMsgHintWindowPosition fShowPosition = mhwpBottomLeft;
    TColor fHeaderColor = clBlack;
    TColor fTextColor = RGBColor(0x66, 0x66, 0x66);
    bool fShowTime = false;
    int fHeaderSize = 12;
    int fTextSize = 10;
    int fMinWidth = 600;
    int fMaxWidth = 900;
    TMsgHistoryItem fMessage;
    QPointer<QAction> fAction;
    int32_t fActTag = 0;
    TBalloonEvent fOnActClick;
    TBalloonEvent fOnDone;
    TBalloonEvent fOnMoved;
    int fUpdateCount = 0;
    bool fDestroying = false;
    bool fDragging = false;
    QPoint fDragOffset;
};

// The colour of a kind's stripe.
TColor MsgKindColor(TMsgHCode aCode);
// The system icon of a kind (information, warning, error, question).
QIcon MsgKindIcon(TMsgHCode aCode);
// The bounds of the screen nearest to a point (the primary screen's when
// there is none).
QRect MonitorRectNearest(const QPoint& aPoint);

// Banners (notice bars, warning bars) mark themselves: no balloon covers
// one that is shown, and so none covers its words. A mark ends with its
// widget.
void MarkBanner(QWidget* aBanner);
// The screen rectangles of the marked banners shown now.
QList<QRect> ShownBanners();
// Every shown balloon that covers a shown banner moves below it (a banner
// that appears or grows under a balloon pushes it down).
void KeepBalloonsOffBanners();

} // namespace dunel
