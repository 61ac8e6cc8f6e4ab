/*
 * Paints a strip of curves with a movable gate and a pointer, and turns mouse drags into new gate
 * and pointer values. Curves and gate live in two separate images; setters and Update methods mark
 * the stale ones, and Compose redraws just those, joins them by XOR and adds the markers when a
 * picture is next asked for. SetMinMax and SetGateMinMax change values without repainting, so an
 * Update call has to follow them. Mouse handling goes through the same setters, so dragged values
 * are cut to the range and reported like those set by code.
 */
#include "indicators/library/trackerscope.h"

#include "controls/gfxgraphutils.h"
#include "foundation/ui/guard.h"
#include "indicators/library/bufferedpaint.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <algorithm>

namespace dunel {

namespace {

// The buttons differ only away from the handles: over a selected handle MouseDown drags it
// whichever button is pressed.
constexpr Qt::MouseButton kPointerButton = Qt::LeftButton;
constexpr Qt::MouseButton kGateButton = Qt::RightButton;

// The scope layer is drawn inverted, so that XOR with the gate layer shows
// the true colours inside a white gate.
QColor Inverted(TColor aColor) { return TColorToQColor(ColorToRGB(aColor) ^ 0xFFFFFF); }

} // namespace

TTrackerScopeControl::TTrackerScopeControl(QWidget* aParent)
    : QWidget(aParent), fScopeMakerList(std::make_unique<TScopeMakerList>([this] { return NewScopeMaker(); })) {
    // Qt no longer clears the background, so each paint has to cover the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves without a button must arrive too, as they select the handle that a later press will
    // drag.
    setMouseTracking(true);
    resize(240, 50);
    // Qt holds back the resize event of a hidden widget, so the geometry is worked out here for
    // calls made before the first show.
    CalcTrackRect();
}

TTrackerScopeControl::~TTrackerScopeControl() = default;

std::unique_ptr<TAbstractScopeMaker> TTrackerScopeControl::NewScopeMaker() { return std::make_unique<TScopeMaker>(); }

// ---- range, gate and pointer -------------------------------------------------------

void TTrackerScopeControl::SetMinMax(double aMin, double aMax) {
    // The gate is left alone even if it now lies outside; callers set it next, which cuts it to
    // the new range.
    fMinimum = aMin;
    fMaximum = aMax;
    // The inner max keeps the bounds in order, as std::clamp requires; a reversed range pins the
    // pointer to the minimum.
    fPosition = std::clamp(fPosition, fMinimum, std::max(fMinimum, fMaximum));
    CalcTrackRect();
}

void TTrackerScopeControl::SetGateMinMax(double aGateMin, double aGateMax) {
    fGateMin = aGateMin;
    fGateMax = aGateMax;
    ClampGate();
}

// Pushes the gate back into the range, keeping its width where it fits. In 0..200 a gate of
// -20..30 becomes 0..50 and 180..230 becomes 150..200; one wider than the range ends up covering
// all of it.
void TTrackerScopeControl::ClampGate() {
    fGateChanging = true;
    const double w = fGateMax - fGateMin;
    if (fGateMin < fMinimum) {
        fGateMin = fMinimum;
        fGateMax = std::min(fMinimum + w, fMaximum);
    }
    if (fGateMax > fMaximum) {
        fGateMax = fMaximum;
        fGateMin = std::max(fMaximum - w, fMinimum);
    }
    // Called last, so the handler reads final values, and on every call, even when nothing was
    // cut.
    if (fOnGateChange) fOnGateChange(this);
}

void TTrackerScopeControl::FollowPosition() {
    fPosition = std::clamp(fPosition, fMinimum, std::max(fMinimum, fMaximum));
    // A pointer within the gate, edges included, leaves the gate where it is.
    if (fPosition >= fGateMin && fPosition <= fGateMax) return;
    const double w = fGateMax - fGateMin;
    const bool centre = fGatePosAling == TGatePosAling::Center;
    // The width is kept. With a gate of 150..200 and the pointer at 50, centring gives 25..75;
    // otherwise the pointer becomes the near edge, 50..100.
    if (fPosition > fGateMax) {
        fGateMax = centre ? fPosition + w / 2 : fPosition;
        fGateMin = fGateMax - w;
    } else {
        fGateMin = centre ? fPosition - w / 2 : fPosition;
        fGateMax = fGateMin + w;
    }
    ClampGate();
    fGateChanging = true;
}

// The handler runs after the gate has followed and sees the position already cut to the range. The
// curves need no redraw, since the pointer is painted afresh in each Compose.
void TTrackerScopeControl::SetPosition(double aValue) {
    fPosition = aValue;
    FollowPosition();
    Refresh();
    if (fOnChange) fOnChange(this);
}

void TTrackerScopeControl::UpdateAll() {
    fScopeChanging = fGateChanging = true;
    Refresh();
}
// Keeps the curve image, so dragging the gate over a long recording does not draw its points
// again.
void TTrackerScopeControl::UpdateGate() {
    fGateChanging = true;
    Refresh();
}
void TTrackerScopeControl::UpdateScope() {
    fScopeChanging = true;
    Refresh();
}

void TTrackerScopeControl::SetLeftIndent(int aValue) {
    // The indent moves the track's left edge and changes its scale, so both layers go stale.
    fLeftIndent = aValue;
    fScopeChanging = fGateChanging = true;
    Refresh();
}

// ---- geometry ----------------------------------------------------------------------

void TTrackerScopeControl::CalcTrackRect() {
    // At 240 by 50 with no left indent: fIndent is 7, the track starts at 14 and is 212 wide, and
    // the curves get rows 7 to 42.
    fIndent = std::max(height() / 7, 2);
    const int left = 2 * fIndent + fLeftIndent;
    fTrackRect = QRect(left, 0, std::max(width() - 2 * fIndent - left, 0), height());
    // Pixels per unit of value: 212 pixels over 0..200 give 1.06. An empty range uses 1 to avoid
    // dividing by zero; a track without width gives 0.
    fDx = fMinimum >= fMaximum ? 1 : fTrackRect.width() / (fMaximum - fMinimum);
    fScopeRect = QRect(fTrackRect.x(), fIndent, fTrackRect.width(), std::max(height() - 2 * fIndent, 0));
}

int TTrackerScopeControl::ColumnOf(double aValue) const {
    // The limits keep values far outside the range within what an int can hold.
    return fTrackRect.x() + RoundEven(std::clamp((aValue - fMinimum) * fDx, -1e9, 1e9));
}

// The inverse of ColumnOf, up to the rounding to whole pixels.
double TTrackerScopeControl::ValueAt(int aX) const { return fMinimum + (aX - fTrackRect.x()) / fDx; }

// ---- drawing -----------------------------------------------------------------------

void TTrackerScopeControl::Refresh() {
    // Done at once, not at the next paint, so that ColumnOf and ValueAt already answer for the new
    // range. The picture itself waits, and several calls in a row cost one Compose.
    CalcTrackRect();
    fComposed = false;
    update();
}

const QImage& TTrackerScopeControl::Picture() {
    if (!fComposed || fBuffer.size() != size()) Compose();
    return fBuffer;
}

void TTrackerScopeControl::Compose() {
    CalcTrackRect();
    fComposed = true;
    if (size().isEmpty()) {
        fBuffer = QImage();
        return;
    }
    // Also true on the first call, when the layer images are still empty.
    if (fScopeBuffer.size() != size()) fScopeChanging = true;
    if (fGateBuffer.size() != size()) fGateChanging = true;
    if (fScopeChanging) DrawScope();
    if (fGateChanging) DrawGate();
    // A copy, because the untouched curve layer is used again when only the gate or pointer
    // changes.
    fBuffer = fScopeBuffer.copy();
    QPainter p(&fBuffer);
    // Red (255,0,0) is stored as (0,255,255); XOR with a white gate gives red back, while a grey
    // of (240,240,240) outside turns it into (240,15,15).
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.drawImage(0, 0, fGateBuffer);
    // Back to normal painting, so the pointer and its markers keep their own colour inside and
    // outside the gate.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    DrawMarkers(p);
}

void TTrackerScopeControl::DrawScope() {
    fScopeChanging = false;
    fScopeBuffer = QImage(size(), QImage::Format_RGB32);
    fScopeBuffer.fill(Inverted(fScopeBackColor));
    QPainter p(&fScopeBuffer);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < fScopeMakerList->Count(); ++i) {
        // Set again for each curve, as DrawScopeMaker may change the pen.
        p.setPen(Inverted(fScopeColor));
        DrawScopeMaker(p, *fScopeMakerList->Get(i));
    }
}

void TTrackerScopeControl::DrawScopeMaker(QPainter& aPainter, TAbstractScopeMaker& aMaker) {
    auto* maker = dynamic_cast<TScopeMaker*>(&aMaker);
    // Other kinds of maker draw nothing here; a subclass that creates them overrides this method
    // as well.
    if (!maker) return;
    const TScopeCtrlPoints& points = maker->ScopeCtrlPoints();
    maker->CreateScopeDebug(aPainter, fScopeRect, nullptr, {points.MaxX(), points.MaxY()},
                            {points.MinX(), points.MinY()});
}

void TTrackerScopeControl::DrawGate() {
    fGateChanging = false;
    fGateBuffer = QImage(size(), QImage::Format_RGB32);
    // With the gate hidden the whole layer takes the inside colour, so the full strip looks as if
    // it were in the gate.
    if (!fGateVisible) {
        fGateBuffer.fill(TColorToQColor(ColorToRGB(fGateInColor)));
        return;
    }
    fGateBuffer.fill(TColorToQColor(ColorToRGB(fGateOutColor)));
    const int l = ColumnOf(fGateMin), r = ColumnOf(fGateMax), t = 0, b = height(), h = b - t, i = fIndent;
    const int middle = (t + b) / 2;
    fGateRect = QRect(l, t, r - l, h);
    QPainter p(&fGateBuffer);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(fGateRect, TColorToQColor(ColorToRGB(fGateInColor)));
    const QColor handle = TColorToQColor(ColorToRGB(fGateColor));
    p.setPen(handle);
    p.setBrush(handle);
    // The handles lie outside the gate. Types 0 and 1 have tips reaching h / 2 further, but the
    // zone in which MouseMove selects a handle stays fIndent wide for all types.
    switch (fGateType) {
    case 0:
        p.drawPolygon(QPolygon({{l - i, t}, {l, t}, {l, b}, {l - i, b}, {l - i - h / 2, middle}}));
        p.drawPolygon(QPolygon({{r, t}, {r + i, t}, {r + i + h / 2, middle}, {r + i, b}, {r, b}}));
        break;
    case 1:
        p.drawPolygon(QPolygon({{l, t}, {l, b}, {l - h / 2, middle}}));
        p.drawPolygon(QPolygon({{r, t}, {r + h / 2, middle}, {r, b}}));
        break;
    case 3:
        p.drawRoundedRect(QRect(l - i, t, i, h), i, i, Qt::AbsoluteSize);
        p.drawRoundedRect(QRect(r, t, i, h), i, i, Qt::AbsoluteSize);
        break;
    default:
        p.drawRect(QRect(l - i, t, i, h));
        p.drawRect(QRect(r, t, i, h));
        break;
    }
}

void TTrackerScopeControl::DrawMarkers(QPainter& aPainter) {
    aPainter.setRenderHint(QPainter::Antialiasing, false);
    aPainter.setPen(TColorToQColor(ColorToRGB(fPointerColor)));
    aPainter.setBrush(Qt::NoBrush);
    const int radius = fIndent / 2;
    const QRect client = rect();
    for (int m = 0; m < fScopeMakerList->Count(); ++m) {
        const TAbstractScopeMaker& maker = *fScopeMakerList->Get(m);
        const int n = maker.Count();
        if (n == 0) continue;
        // The nearer of the first point at or after the pointer and the one
        // before it (the earlier only when strictly nearer).
        int k = maker.FindPointIndex(fPosition);
        TScopePoint p;
        maker.GetPoints(k, p);
        // Steps on once if the found point still lies before the pointer.
        if (p.X < fPosition && k + 1 < n) maker.GetPoints(++k, p);
        // With points at 70 and 80, a pointer at 74 marks 70 (4 against 6); at 75 the distances
        // are equal and 80 stays.
        if (k > 0) {
            TScopePoint before;
            maker.GetPoints(k - 1, before);
            if (std::abs(fPosition - before.X) < std::abs(p.X - fPosition)) p = before;
        }
        const TScopePoint& hi = maker.LastMaximum();
        const TScopePoint& lo = maker.LastMinimum();
        // A flat curve has no vertical scale, and the division below would be by zero.
        if (hi.Y == lo.Y) continue;
        // The highest value is on the top row: for Y 0..100 over 36 rows starting at 7, a point at
        // 75 lands on row 16.
        const QPoint centre(ColumnOf(p.X),
                            fScopeRect.y() + RoundEven((hi.Y - p.Y) * fScopeRect.height() / (hi.Y - lo.Y)));
        if (client.contains(centre)) aPainter.drawEllipse(centre, radius, radius);
    }
    const int x = ColumnOf(fPosition);
    aPainter.drawLine(x, fTrackRect.top(), x, fTrackRect.bottom());
}

void TTrackerScopeControl::paintEvent(QPaintEvent*) {
    PaintBuffered(this, [this]() -> const QImage& { return Picture(); });
}

void TTrackerScopeControl::resizeEvent(QResizeEvent* aEvent) {
    QWidget::resizeEvent(aEvent);
    RunGuarded(
        [this] {
            fScopeChanging = fGateChanging = true;
            Refresh();
        },
        {}, TGuardShow::LogOnly);
}

// ---- mouse -------------------------------------------------------------------------

void TTrackerScopeControl::MouseDown(Qt::MouseButton aButton, const QPoint& aPos) {
    // The handle was selected by the last move without a drag. Handles come before the button
    // check, so a press there neither moves the pointer nor recentres the gate.
    if (fSelectedGate >= 0 && fGateVisible) {
        if (fSelectedGate == 0) fMouseGateLeft = true;
        else fMouseGateRight = true;
        MouseMove(aPos);
        return;
    }
    if (aButton == kPointerButton) {
        fMousePosition = true;
        MouseMove(aPos);
    } else if (aButton == kGateButton) {
        const double v = ValueAt(aPos.x());
        // A press outside first brings the gate there, centred: 150..200 pressed at 70 becomes
        // 45..95.
        if (v < fGateMin || v > fGateMax) {
            const double w = fGateMax - fGateMin;
            SetGateMinMax(v - w / 2, v + w / 2);
            UpdateGate();
        }
        fMouseGateMoving = true;
        // Taken after the gate may have been moved and cut, so the drag starts from where the gate
        // really is.
        fMouseGateMovingX = aPos.x() - ColumnOf(fGateMin);
    }
}

void TTrackerScopeControl::MouseMove(const QPoint& aPos) {
    const int x = aPos.x();
    if (fMouseGateMoving) {
        // An empty gate has no width to carry and is not moved.
        if (fGateMin < fGateMax) {
            const double w = fGateMax - fGateMin, from = ValueAt(x - fMouseGateMovingX);
            SetGateMinMax(from, from + w);
            UpdateGate();
        }
    } else if (fMouseGateLeft) {
        // A track without width has a scale of 0, by which ValueAt would divide.
        if (fDx > 0) {
            const double a = ValueAt(x - fMouseGateX);
            if (a < fGateMax) {
                // Cut here, because ClampGate would keep the width and shift the other edge:
                // dragging the left edge of 20..100 to -30 would give 0..130, not 0..100.
                SetGateMinMax(std::max(a, fMinimum), fGateMax);
                UpdateGate();
            }
        }
    } else if (fMouseGateRight) {
        if (fDx > 0) {
            const double a = ValueAt(x - fMouseGateX);
            if (a > fGateMin) {
                // Cut for the same reason: in 0..200, dragging the right edge of 100..180 to 230
                // would otherwise move the left edge to 70.
                SetGateMinMax(fGateMin, std::min(a, fMaximum));
                UpdateGate();
            }
        }
    } else if (fMousePosition) {
        if (fDx > 0) SetPosition(ValueAt(x));
    } else {
        // Reached only when nothing is being dragged, so the selected handle cannot change during
        // a drag.
        int selected = -1;
        if (fGateVisible) {
            const int l = ColumnOf(fGateMin), r = ColumnOf(fGateMax);
            if (x >= l - fIndent && x <= l) {
                selected = 0;
                // Remembers where the handle was gripped, so the edge does not jump: gripped 3
                // pixels left of it, the offset is -3 and is taken off again at each move.
                fMouseGateX = x - l;
            } else if (x >= r && x <= r + fIndent) {
                selected = 1;
                fMouseGateX = x - r;
            }
        }
        fSelectedGate = selected;
        setCursor(selected >= 0 ? Qt::SizeHorCursor : Qt::ArrowCursor);
    }
}

void TTrackerScopeControl::mousePressEvent(QMouseEvent* aEvent) {
    const Qt::MouseButton button = aEvent->button();
    const QPoint pos = aEvent->position().toPoint();
    RunGuarded([&] { MouseDown(button, pos); });
}

// Left empty because Qt's default passes a double click on to mousePressEvent, which would start a
// second drag.
void TTrackerScopeControl::mouseDoubleClickEvent(QMouseEvent*) {}

void TTrackerScopeControl::mouseMoveEvent(QMouseEvent* aEvent) {
    const QPoint pos = aEvent->position().toPoint();
    RunGuarded([&] { MouseMove(pos); });
}

void TTrackerScopeControl::mouseReleaseEvent(QMouseEvent*) {
    // Releasing any button ends every kind of drag; the selected handle stays until the next move.
    fMousePosition = fMouseGateLeft = fMouseGateRight = fMouseGateMoving = false;
}

} // namespace dunel
