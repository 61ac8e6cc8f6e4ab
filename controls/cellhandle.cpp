/*
 * Turns mouse input on a handle window into drag steps and computes the window's hit zones and
 * square shape. Hovering stores the zone in fPreResizeType, a left press copies it to fResizeType,
 * and while that is not ertNone each move goes to the subclass's DragStep. StepDrag turns a step
 * into new window bounds, either directly or through the subclass's SnapCell. A release calls
 * Released, resets the state and then calls AfterRelease, in that order.
 */
#include "controls/cellhandle.h"

#include "controls/gridgeometry.h"
#include "foundation/ui/guard.h"

#include <QMouseEvent>

namespace dunel {

TCellHandleWindow::TCellHandleWindow(QWidget* aParent) : QWidget(aParent) {
    // Without tracking, moves arrive only while a button is down, and hovering could not pick the
    // zone a press needs.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    // Qt does not clear the background first, so painting has to cover the whole window.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TCellResizeType TCellHandleWindow::HitTest(const QSize& aSize, const QPoint& aPos, bool aWholeTopBand) {
    const int x = aPos.x(), y = aPos.y(), w = aSize.width(), h = aSize.height();
    const int iL = kBorder, iT = kBorder, iR = w - kBorder, iB = h - kBorder;
    const auto in = [](int aValue, int aLow, int aHigh) { return aValue >= aLow && aValue <= aHigh; };
    const bool left = in(x, 0, iL), right = in(x, iR, w), top = in(y, 0, iT), bottom = in(y, iB, h);
    // Corners go first because the bands overlap there. For 100 x 50, iR is 95 and iB is 45, so
    // (97, 2) is in both the right and top bands and gives ertTopRightSize.
    if (left && top) return ertTopLeftSize;
    if (right && top) return ertTopRightSize;
    if (left && bottom) return ertBottomLeftSize;
    if (right && bottom) return ertBottomRightSize;
    if (left && in(y, iT, iB)) return ertLeftSize;
    if (right && in(y, iT, iB)) return ertRightSize;
    // Left of the top-middle square the top band is the move grip.
    if (in(x, iL, iR) && top && (aWholeTopBand || x >= (iL + iR) / 2 - kBorder)) return ertTopSize;
    if (in(x, iL, iR) && bottom) return ertBottomSize;
    return ertMove;
}

Qt::CursorShape TCellHandleWindow::CursorFor(TCellResizeType aType) {
    switch (aType) {
    case ertTopLeftSize:
    case ertBottomRightSize:
        return Qt::SizeFDiagCursor;
    case ertTopRightSize:
    case ertBottomLeftSize:
        return Qt::SizeBDiagCursor;
    case ertLeftSize:
    case ertRightSize:
        return Qt::SizeHorCursor;
    case ertTopSize:
    case ertBottomSize:
        return Qt::SizeVerCursor;
    case ertMove:
        return Qt::SizeAllCursor;
    case ertNone:
        break;
    }
    return Qt::ArrowCursor;
}

QRegion TCellHandleWindow::Squares(const QSize& aSize, bool aTopMiddle) {
    const int b = kBorder, w = aSize.width(), h = aSize.height();
    QRegion region;
    region += RectLTRB(0, 0, b, b);
    region += RectLTRB(w - b, 0, w, b);
    // At width 100 the middle square runs from 48 to 53, which is kBorder wide.
    if (aTopMiddle) region += RectLTRB(w / 2 - 2, 0, w / 2 + 3, b);
    region += RectLTRB(0, h - b, b, h);
    region += RectLTRB(w / 2 - 2, h - b, w / 2 + 3, h);
    region += RectLTRB(w - b, h - b, w, h);
    region += RectLTRB(0, h / 2 - 2, b, h / 2 + 3);
    region += RectLTRB(w - b, h / 2 - 2, w, h / 2 + 3);
    return region;
}

bool TCellHandleWindow::CanShape() const {
    // A move keeps its shape; a window without area or hidden has none to set.
    return fResizeType != ertMove && width() > 0 && height() > 0 && !isHidden();
}

// The mask limits mouse input as well as painting. CanShape is not checked here, so that is up to
// the caller.
void TCellHandleWindow::SetShape(const QRegion& aRegion, const QRect& aCapRect) {
    fInnerRect = RectLTRB(kBorder, kBorder, width() - kBorder, height() - kBorder);
    fCapRect = aCapRect;
    setMask(aRegion);
    update();
}

void TCellHandleWindow::mouseMoveEvent(QMouseEvent* aEvent) {
    const QPoint pos = aEvent->position().toPoint();
    RunGuarded([&] {
        if (fResizeType != ertNone) {
            DragStep(aEvent->modifiers(), pos);
            return;
        }
        // On an unselected cell the zone is ertNone, so a press there starts no drag.
        fPreResizeType = CellSelected() ? HitTest(size(), pos, WholeTopBand()) : ertNone;
        const Qt::CursorShape shape = CursorFor(fPreResizeType);
        if (cursor().shape() != shape) setCursor(shape);
    });
}

void TCellHandleWindow::mousePressEvent(QMouseEvent* aEvent) {
    if (aEvent->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(aEvent);
        return;
    }
    fMovedResized = false;
    fLastMouseDownPoint = aEvent->position().toPoint();
    // Taken from the last hover, not from a new hit test, so the drag matches the cursor on
    // display.
    fResizeType = fPreResizeType;
}

void TCellHandleWindow::mouseReleaseEvent(QMouseEvent* aEvent) {
    QWidget::mouseReleaseEvent(aEvent);
    const QPoint pos = aEvent->position().toPoint();
    RunGuarded([&] { Released(aEvent->button(), aEvent->modifiers(), pos); });
    fMovedResized = false;
    // Reset only after Released, which still needs the drag type, and before AfterRelease, where
    // CanShape no longer sees a move.
    fResizeType = ertNone;
    RunGuarded([&] { AfterRelease(); });
}

void TCellHandleWindow::resizeEvent(QResizeEvent* aEvent) {
    QWidget::resizeEvent(aEvent);
    // The squares depend on the size, so the mask must follow each resize, including those made by
    // StepDrag.
    RunGuarded([this] { UpdateRgn(); }, {}, TGuardShow::LogOnly);
}

void TCellHandleWindow::StepDrag(TCellResizeType aResizeType, const QPoint& aPos, const QPoint& aLastMouseDownPoint,
                                 bool aRecalcCell) {
    const QRect r = DraggedRect(aResizeType, geometry(), aPos, aLastMouseDownPoint);
    if (!aRecalcCell) {
        setGeometry(r);
        fMovedResized = true;
        return;
    }
    QWidget* panel = GridPanelControl();
    QWidget* floatIn = parentWidget();
    if (!panel || !floatIn) return;
    QRect placed;
    // The bounds are in the parent's coordinates and SnapCell wants the panel's, so the corner
    // goes by way of the screen. With the parent at (100, 100) and the panel at (120, 130) on
    // screen, (50, 60) becomes (30, 30).
    const QRect inPanel(panel->mapFromGlobal(floatIn->mapToGlobal(r.topLeft())), r.size());
    // Without a new cell the window stays put and fMovedResized keeps its value.
    if (!SnapCell(aResizeType, inPanel, placed)) return;
    setGeometry(QRect(floatIn->mapFromGlobal(panel->mapToGlobal(placed.topLeft())), placed.size()));
    fMovedResized = true;
}

QString ControlClassName(const QWidget* aControl) {
    // A class without Q_OBJECT reports its nearest base that has it.
    return aControl ? QString::fromLatin1(aControl->metaObject()->className()) : QString();
}

} // namespace dunel
