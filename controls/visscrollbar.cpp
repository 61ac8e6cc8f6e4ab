/*
 * Shows a window of values, fPosMin to fPosMax, as a bar on a track for fMinimum to fMaximum, and
 * lets the user step, page, move or resize it. DoLayout derives the track and the scale from the
 * widget's size and the range, and PlaceBar turns the window into pixels with them. A mouse press
 * starts either a drag, held in fAction, or a repeated step, held in fPressed. Both change the
 * window and end in PosChanged, which tells the owner and repaints. The setters for the range and
 * the window only store and correct values; Redraw brings them to the screen.
 */
#include "controls/visscrollbar.h"

#include "foundation/formatsettings.h"
#include "foundation/ui/drawing.h"
#include "foundation/ui/guard.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace dunel {

namespace {

// Milliseconds between steps while a button is held; the first step comes with the press itself.
constexpr int kRepeatInterval = 200;
// Pixels on both sides of an edge that still grab it, so each edge has a zone five pixels wide.
constexpr int kEdgeTolerance = 2;

// Right and bottom are exclusive here: LTRB(0, 16, 16, 104) is 16 wide and 88 high.
QRect LTRB(int aLeft, int aTop, int aRight, int aBottom) { return QRect(aLeft, aTop, aRight - aLeft, aBottom - aTop); }
// One past the last pixel, unlike QRect::right(): a rectangle at 0 with width 16 gives 16, not 15.
// The layout relies on this so that neighbouring areas meet without gap or overlap.
int RightOf(const QRect& aRect) { return aRect.x() + aRect.width(); }
int BottomOf(const QRect& aRect) { return aRect.y() + aRect.height(); }

// TextBoxes measures the same text that Paint draws, so both have to go through here.
QString NumberText(double aValue) { return FloatToStrFixed(aValue, 2, FixedFormatSettings()); }

} // namespace

// Each button has its own allocation, so the reference stays valid when more buttons are added.
TLyxVisScrollBarButton& TLyxVisScrollBarButtons::NewButton() {
    fItems.push_back(std::make_unique<TLyxVisScrollBarButton>());
    return *fItems.back();
}

// With fAutoCreate a missing button is made on first request, otherwise the result is null.
// DoLayout and PlaceBar use the result unchecked, so their collection needs fAutoCreate or all the
// types present.
TLyxVisScrollBarButton* TLyxVisScrollBarButtons::ItemByType(TLyxVisScrollBarButtonType aType) {
    for (const auto& b : fItems)
        if (b->ButtonType == aType) return b.get();
    if (!fAutoCreate) return nullptr;
    TLyxVisScrollBarButton& b = NewButton();
    b.ButtonType = aType;
    return &b;
}

TLyxVisScrollBar::TLyxVisScrollBar(QWidget* aParent) : QWidget(aParent) {
    // Without tracking, moves arrive only while a button is down, and the cursor could not show
    // what a press would do.
    setMouseTracking(true);
    fRepeat.setInterval(kRepeatInterval);
    connect(&fRepeat, &QTimer::timeout, this, [this] { RunGuarded([this] { Step(); }); });
    resize(16, 120);
}

TLyxVisScrollBar::~TLyxVisScrollBar() = default;

namespace {

// A value that is no finite number has no place on the bar: the one held
// stays.
void StoreFinite(double& aField, double aValue) {
    if (std::isfinite(aValue)) aField = aValue;
}

} // namespace

void TLyxVisScrollBar::SetMinimum(double aValue) {
    StoreFinite(fMinimum, aValue);
    Normalize();
}
void TLyxVisScrollBar::SetMaximum(double aValue) {
    StoreFinite(fMaximum, aValue);
    Normalize();
}
void TLyxVisScrollBar::SetPosMin(double aValue) {
    StoreFinite(fPosMin, aValue);
    Normalize();
}
void TLyxVisScrollBar::SetPosMax(double aValue) {
    StoreFinite(fPosMax, aValue);
    Normalize();
}
// Both ends are stored before Normalize runs. Going from 0..100 to 200..300 by SetMinimum first
// would correct the window against 200..100 and turn 10..20 into 200..100; together it becomes
// 200..210.
void TLyxVisScrollBar::SetMinMax(double aMin, double aMax) {
    StoreFinite(fMinimum, aMin);
    StoreFinite(fMaximum, aMax);
    Normalize();
}
// Stored as a pair so that Normalize sees the intended width: 95..115 in a range of 0..100 becomes
// 80..100.
void TLyxVisScrollBar::SetPosMinMax(double aPosMin, double aPosMax) {
    StoreFinite(fPosMin, aPosMin);
    StoreFinite(fPosMax, aPosMax);
    Normalize();
}

void TLyxVisScrollBar::SetInvertAxis(bool aValue) {
    fInvertAxis = aValue;
    DoLayout();
}

// Shifts the window back into the range and keeps its width where it fits. A wider window is cut
// to the range: -10..150 in 0..100 first becomes 0..160, then -60..100, and the last check makes
// it 0..100.
void TLyxVisScrollBar::Normalize() {
    const double width = fPosMax - fPosMin;
    if (fPosMin < fMinimum) {
        fPosMin = fMinimum;
        fPosMax = fMinimum + width;
    }
    if (fPosMax > fMaximum) {
        fPosMax = fMaximum;
        fPosMin = fMaximum - width;
        if (fPosMin < fMinimum) fPosMin = fMinimum;
    }
}

void TLyxVisScrollBar::Redraw() {
    DoLayout();
    update();
}

// The end buttons are squares as wide as the bar's short side, and the track is what lies between
// them. At 16 by 120 pixels the track runs from 16 to 104; a range of 0..100 then gives a scale of
// 0.88 pixels per unit. It must run after each change of size or range, since PlaceBar, Pixels and
// Drag work with the stored results.
void TLyxVisScrollBar::DoLayout() {
    const QRect client = rect();
    if (fVertical) {
        const int s = client.width();
        fButtons.ItemByType(vsbtUp)->Bounds = LTRB(0, 0, s, s);
        fButtons.ItemByType(vsbtDown)->Bounds = LTRB(0, client.height() - s, s, client.height());
        fScrollRect = LTRB(0, s, s, client.height() - s);
    } else {
        const int s = client.height();
        fButtons.ItemByType(vsbtUp)->Bounds = LTRB(0, 0, s, s);
        fButtons.ItemByType(vsbtDown)->Bounds = LTRB(client.width() - s, 0, client.width(), s);
        fScrollRect = LTRB(s, 0, client.width() - s, s);
    }
    // Negative when the buttons need more room than there is: a height of 20 with a width of 16
    // gives -12, and therefore no scale.
    const int length = fVertical ? fScrollRect.height() : fScrollRect.width();
    // An empty range, or one too wide to measure in doubles, has no scale;
    // the bar then sits at the track's start and dragging does nothing,
    // instead of dividing by zero.
    const double range = fMaximum - fMinimum;
    fScale = range > 0 && std::isfinite(range) && length > 0 ? length / range : 0;
    PlaceBar();
}

// The distance of a value from the minimum in whole pixels: 25 in 0..100 at a scale of 0.88 gives
// 22.
int TLyxVisScrollBar::Pixels(double aValue) const {
    const double p = std::round((aValue - fMinimum) * fScale);
    // Without a scale an offset beyond the doubles is no number: none.
    if (std::isnan(p)) return 0;
    // Converting a double beyond the int range is undefined, so it is limited first; a million
    // also leaves room for adding the track's coordinates.
    return static_cast<int>(std::clamp(p, -1e6, 1e6));
}

// On a vertical track from 16 to 104 with scale 0.88, the window 25..50 lies 22 to 44 pixels from
// the minimum: the bar covers 38 to 60. Inverted, it is measured from the bottom and covers 60 to
// 82. The page areas are the rest of the track on either side; where the bar touches an end, that
// area is empty and can't be hit.
void TLyxVisScrollBar::PlaceBar() {
    const QRect& t = fScrollRect;
    QRect bar;
    if (fVertical) {
        bar = fInvertAxis ? LTRB(t.x(), BottomOf(t) - Pixels(fPosMax), RightOf(t), BottomOf(t) - Pixels(fPosMin))
                          : LTRB(t.x(), t.y() + Pixels(fPosMin), RightOf(t), t.y() + Pixels(fPosMax));
        fButtons.ItemByType(vsbtPageUp)->Bounds = LTRB(t.x(), t.y(), RightOf(t), bar.y());
        fButtons.ItemByType(vsbtPageDown)->Bounds = LTRB(t.x(), BottomOf(bar), RightOf(t), BottomOf(t));
    } else {
        bar = fInvertAxis ? LTRB(RightOf(t) - Pixels(fPosMax), t.y(), RightOf(t) - Pixels(fPosMin), BottomOf(t))
                          : LTRB(t.x() + Pixels(fPosMin), t.y(), t.x() + Pixels(fPosMax), BottomOf(t));
        fButtons.ItemByType(vsbtPageUp)->Bounds = LTRB(t.x(), t.y(), bar.x(), BottomOf(t));
        fButtons.ItemByType(vsbtPageDown)->Bounds = LTRB(RightOf(bar), t.y(), RightOf(t), BottomOf(t));
    }
    fButtons.ItemByType(vsbtBar)->Bounds = bar;
}

void TLyxVisScrollBar::resizeEvent(QResizeEvent* aEvent) {
    QWidget::resizeEvent(aEvent);
    RunGuarded([this] { DoLayout(); }, {}, TGuardShow::LogOnly);
}

// ---- mouse -------------------------------------------------------------------------

void TLyxVisScrollBar::UpdateHover(const QPoint& aPoint) {
    // The edges are tested before the body because their zones reach into it. For a bar from 38 to
    // 60, y from 36 to 40 takes the top edge, 58 to 62 the bottom one, and 41 to 57 moves the bar.
    // If the zones of a very short bar overlap, the top or left edge wins.
    const QRect bar = BarRect();
    TLyxVisScrollBarMouseActionCode action = vsbacNone;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    if (fVertical) {
        const bool across = aPoint.x() >= bar.x() && aPoint.x() < RightOf(bar);
        if (across && std::abs(aPoint.y() - bar.y()) <= kEdgeTolerance) {
            // On an inverted axis the larger value lies at the top, so this edge changes the
            // maximum.
            action = fInvertAxis ? vsbacMaxSizing : vsbacMinSizing;
            cursor = Qt::SplitVCursor;
        } else if (across && std::abs(aPoint.y() - BottomOf(bar)) <= kEdgeTolerance) {
            action = fInvertAxis ? vsbacMinSizing : vsbacMaxSizing;
            cursor = Qt::SplitVCursor;
        }
    } else {
        const bool across = aPoint.y() >= bar.y() && aPoint.y() < BottomOf(bar);
        if (across && std::abs(aPoint.x() - bar.x()) <= kEdgeTolerance) {
            action = fInvertAxis ? vsbacMaxSizing : vsbacMinSizing;
            cursor = Qt::SplitHCursor;
        } else if (across && std::abs(aPoint.x() - RightOf(bar)) <= kEdgeTolerance) {
            action = fInvertAxis ? vsbacMinSizing : vsbacMaxSizing;
            cursor = Qt::SplitHCursor;
        }
    }
    if (action == vsbacNone && bar.contains(aPoint)) {
        action = vsbacMove;
        cursor = Qt::PointingHandCursor;
    }
    // mousePressEvent takes its drag action from here.
    fHoverAction = action;
    setCursor(cursor);
}

void TLyxVisScrollBar::mouseMoveEvent(QMouseEvent* aEvent) {
    const QPoint point = aEvent->position().toPoint();
    RunGuarded([&] {
        // During a drag the hover state is left alone, so the action and cursor stay the same when
        // the mouse slips off the bar.
        if (fAction == vsbacNone) UpdateHover(point);
        else Drag(point);
    });
}

void TLyxVisScrollBar::mousePressEvent(QMouseEvent* aEvent) {
    const QPoint point = aEvent->position().toPoint();
    RunGuarded([&] {
        fLastPoint = point;
        fPressed = vsbtNone;
        // Worked out again for the press, as the bar may have moved under a resting mouse since
        // the last move event.
        UpdateHover(point);
        // Comes before the page areas, because an edge zone extends two pixels into them.
        if (fHoverAction != vsbacNone) {
            fAction = fHoverAction;
            return;
        }
        for (TLyxVisScrollBarButtonType type : {vsbtUp, vsbtDown, vsbtPageUp, vsbtPageDown}) {
            if (Button(type).contains(point)) {
                fPressed = type;
                // Steps at once, then the timer repeats it until release. The repeat doesn't look
                // at the mouse again, so paging continues past the pointer.
                Step();
                fRepeat.start();
                return;
            }
        }
    });
}

void TLyxVisScrollBar::mouseReleaseEvent(QMouseEvent*) {
    fAction = vsbacNone;
    fRepeat.stop();
    fPressed = vsbtNone;
}

void TLyxVisScrollBar::Step() {
    if (fPressed == vsbtNone) return;
    const double width = fPosMax - fPosMin;
    // d is what gets subtracted, so a positive one moves towards the minimum. With a tick of 5,
    // vsbtDown makes it -5 and 25..50 becomes 30..55; a page there moves by the width, 25, to
    // 50..75. An inverted axis turns the sign once more, so the bar still moves towards the
    // pressed button.
    double d = (fPressed == vsbtUp || fPressed == vsbtDown) ? fTickSize : width;
    if (fPressed == vsbtDown || fPressed == vsbtPageDown) d = -d;
    if (fInvertAxis) d = -d;
    fPosMin -= d;
    fPosMax -= d;
    Normalize();
    fPosMax = fPosMin + width;
    // Called even if the window was already at its end, so the handler can run with an unchanged
    // position.
    PosChanged();
}

// Works from the distance since the last mouse event, not since the press. Without a scale there
// is no way back from pixels to values, so it stops before dividing.
void TLyxVisScrollBar::Drag(const QPoint& aPoint) {
    if (fScale <= 0) return;
    const int moved = fVertical ? aPoint.y() - fLastPoint.y() : aPoint.x() - fLastPoint.x();
    if (fAction == vsbacMove) {
        const double width = fPosMax - fPosMin;
        // At a scale of 0.88, 11 pixels are 12.5 units: 25..50 becomes 37.5..62.5.
        fPosMin += (fInvertAxis ? -moved : moved) / fScale;
        fPosMax = fPosMin + width;
        Normalize();
    } else {
        // The edge under the mouse: the top (left) one holds the larger
        // value on an inverted axis.
        const bool nearEdge = (fAction == vsbacMinSizing) != fInvertAxis;
        const QRect bar = BarRect();
        const QRect& t = fScrollRect;
        const int start = fVertical ? t.y() : t.x();
        const int end = fVertical ? BottomOf(t) : RightOf(t);
        const int barStart = fVertical ? bar.y() : bar.x();
        const int barEnd = fVertical ? BottomOf(bar) : RightOf(bar);
        // Keeps the dragged edge on the track and one pixel away from the other edge. With the bar
        // at 38 to 60 on a track from 16 to 104, the near edge can go from 16 to 59 and the far
        // one from 39 to 104. The inner max and min keep the limits in order, as std::clamp
        // requires, when the bar has no length at an end of the track.
        const int edge = nearEdge ? std::clamp(barStart + moved, start, std::max(start, barEnd - 1))
                                  : std::clamp(barEnd + moved, std::min(end, barStart + 1), end);
        // The reverse of Pixels: edge 49 on that track gives 33 / 0.88 = 37.5, or 55 / 0.88 = 62.5
        // on an inverted axis.
        const double value = (fInvertAxis ? end - edge : edge - start) / fScale + fMinimum;
        if (fAction == vsbacMinSizing) fPosMin = value;
        else fPosMax = value;
        Normalize();
    }
    // Set even if the bar was stopped at an end, so it follows again as soon as the mouse turns
    // back.
    fLastPoint = aPoint;
    PosChanged();
}

// The handler runs first, so a window it sets is the one placed and drawn. The setters don't call
// the handler, so this can't loop. PlaceBar keeps the old scale; a handler that changes the range
// has to call Redraw.
void TLyxVisScrollBar::PosChanged() {
    if (fOnPosChange) fOnPosChange(this);
    PlaceBar();
    update();
}

// ---- painting ------------------------------------------------------------------------

QFont TLyxVisScrollBar::NumberFont() const {
    QFont f = font();
    f.setPointSize(7);
    return f;
}

// Puts each number at the end of the bar that stands for it, inside if there is room and otherwise
// just beyond the bar. Vertically the bar needs three text heights, 27 pixels for a height of 9;
// horizontally one and a half times both widths, 66 pixels for 20 and 24.
TVisScrollBarTextBoxes TLyxVisScrollBar::TextBoxes() const {
    const QRect bar = const_cast<TLyxVisScrollBar*>(this)->BarRect();
    // Has to be the font Paint draws with, or the boxes won't fit the numbers.
    const QFontMetrics fm(NumberFont());
    TVisScrollBarTextBoxes boxes;
    if (fVertical) {
        const int h = fm.boundingRect(u'Y').height();
        boxes.Outside = bar.height() < 3 * h;
        const int l = bar.x(), r = RightOf(bar), top = bar.y(), bottom = BottomOf(bar);
        const QRect atBottom = boxes.Outside ? LTRB(l, bottom + 1, r, bottom + 1 + h) : LTRB(l, bottom - 1 - h, r, bottom - 1);
        const QRect atTop = boxes.Outside ? LTRB(l, top - 1 - h, r, top - 1) : LTRB(l, top + 1, r, top + 1 + h);
        boxes.MinBox = fInvertAxis ? atBottom : atTop;
        boxes.MaxBox = fInvertAxis ? atTop : atBottom;
    } else {
        const int wMin = fm.horizontalAdvance(NumberText(fPosMin));
        const int wMax = fm.horizontalAdvance(NumberText(fPosMax));
        boxes.Outside = bar.width() < 1.5 * (wMin + wMax);
        const int t = bar.y(), b = BottomOf(bar), left = bar.x(), right = RightOf(bar);
        auto atLeft = [&](int aWidth) {
            return boxes.Outside ? LTRB(left - 1 - aWidth, t, left - 1, b) : LTRB(left + 1, t, left + 1 + aWidth, b);
        };
        // aInset is the gap to the right edge and counts only inside the bar; outside, the gap is
        // one pixel.
        auto atRight = [&](int aWidth, int aInset) {
            return boxes.Outside ? LTRB(right + 1, t, right + 1 + aWidth, b)
                                 : LTRB(right - aInset - aWidth, t, right - aInset, b);
        };
        boxes.MinBox = fInvertAxis ? atRight(wMin, 1) : atLeft(wMin);
        boxes.MaxBox = fInvertAxis ? atLeft(wMax) : atRight(wMax, 2);
    }
    return boxes;
}

void TLyxVisScrollBar::paintEvent(QPaintEvent*) {
    RunGuarded([this] { Paint(); }, {}, TGuardShow::LogOnly);
}

void TLyxVisScrollBar::Paint() {
    QPainter p(this);
    p.fillRect(rect(), TColorToQColor(fBGColor));
    const QColor barColor = TColorToQColor(fBarColor);
    const QColor buttonColor = TColorToQColor(fButtonColor);
    const QRect up = Button(vsbtUp), down = Button(vsbtDown);
    p.setPen(barColor);
    if (fVertical) {
        // drawLine includes both end points, hence the -1 on the exclusive bounds.
        p.drawLine(up.x(), BottomOf(up) - 1, RightOf(up) - 1, BottomOf(up) - 1);
        p.drawLine(down.x(), down.y(), RightOf(down) - 1, down.y());
    } else {
        p.drawLine(RightOf(up) - 1, up.y(), RightOf(up) - 1, BottomOf(up) - 1);
        p.drawLine(down.x(), down.y(), down.x(), BottomOf(down) - 1);
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(buttonColor);
    p.setBrush(buttonColor);
    // The last argument is a fifth of the button's side in whole pixels: 16 gives 3.
    DrawShape(p, up, fVertical ? 15 : 17, (fVertical ? up.width() : up.height()) / 5);
    DrawShape(p, down, fVertical ? 16 : 18, (fVertical ? down.width() : down.height()) / 5);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(BarRect(), barColor);

    const TVisScrollBarTextBoxes boxes = TextBoxes();
    p.setFont(NumberFont());
    p.setPen(TColorToQColor(fTextColor));
    // Drawn last because boxes outside the bar aren't limited to the track and may lie over the
    // end buttons.
    p.drawText(boxes.MinBox, Qt::AlignCenter | Qt::TextSingleLine, NumberText(fPosMin));
    p.drawText(boxes.MaxBox, Qt::AlignCenter | Qt::TextSingleLine, NumberText(fPosMax));
}

} // namespace dunel
