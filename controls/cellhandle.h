#pragma once
// The handle window laid over a selected grid cell in design mode: a
// window shaped to small squares on the corners and edge middles (and a
// caption tab on the focused cell) that floats above the panel. Hovering
// picks what a press would start (an edge, a corner, or a move) and sets
// the cursor; a left press fixes it; each mouse move is a drag step; the
// release ends the drag. What a step and a release do to the cells is the
// panel's own (gridcellresizer.h, gfxgridpanel.h).
//
// Main thread only.

#include "controls/gridpanelintf.h"

#include <QRegion>
#include <QWidget>

namespace dunel {

class TCellHandleWindow : public QWidget {
public:
    // The width of the squares and of the border around the inner rectangle.
    static constexpr int kBorder = 5;

    TCellResizeType ResizeType() const { return fResizeType; }
    TCellResizeType PreResizeType() const { return fPreResizeType; }
    bool MovedResized() const { return fMovedResized; }
    QPoint LastMouseDownPoint() const { return fLastMouseDownPoint; }
    // The client rectangle less the border, and the caption tab (empty
    // without one), as the last shape computed them.
    QRect InnerRect() const { return fInnerRect; }
    QRect CapRect() const { return fCapRect; }
    // The class name of the cell's control.
    QString Caption() const { return fCaption; }
    void SetCaption(const QString& aValue) { fCaption = aValue; }

    // Recomputes the shape (and repaints).
    virtual void UpdateRgn() = 0;

    // What a press at aPos of a window of aSize starts: corners, then side
    // edges, then the top band (only right of the middle less kBorder
    // unless aWholeTopBand) and the bottom band; a move anywhere else.
    // All ranges include both ends.
    static TCellResizeType HitTest(const QSize& aSize, const QPoint& aPos, bool aWholeTopBand);
    static Qt::CursorShape CursorFor(TCellResizeType aType);
    // The squares of a window of aSize: corners, left and right middles, the
    // bottom middle and, with aTopMiddle, the top middle.
    static QRegion Squares(const QSize& aSize, bool aTopMiddle);
    // The caption tab's height for a window aHeight high.
    static int CaptionTabHeight(int aHeight) { return aHeight < 17 ? aHeight - 11 : 7; }

protected:
    explicit TCellHandleWindow(QWidget* aParent);

    virtual bool CellSelected() const = 0;
    virtual bool WholeTopBand() const = 0;
    // A mouse move to aPos while a drag is in progress.
    virtual void DragStep(Qt::KeyboardModifiers aShift, const QPoint& aPos) = 0;
    // A release at aPos, before the drag state is reset.
    virtual void Released(Qt::MouseButton aButton, Qt::KeyboardModifiers aShift, const QPoint& aPos) = 0;
    // After the drag state was reset.
    virtual void AfterRelease() = 0;

    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;

    // One drag step: without aRecalcCell the window follows the mouse;
    // with it the cell is snapped from the window's dragged bounds
    // (SnapCell) and the window is laid over the control again.
    void StepDrag(TCellResizeType aResizeType, const QPoint& aPos, const QPoint& aLastMouseDownPoint, bool aRecalcCell);
    // The panel whose client coordinates the cells use, or null.
    virtual QWidget* GridPanelControl() const = 0;
    // Snaps the cell to a drag over aPanelRect (panel coordinates); when it
    // changed, places the control and gives its bounds in aPlaced.
    virtual bool SnapCell(TCellResizeType aResizeType, const QRect& aPanelRect, QRect& aPlaced) = 0;

    // Applies a shape: squares, inner rectangle and caption tab.
    void SetShape(const QRegion& aRegion, const QRect& aCapRect);
    bool CanShape() const;

    TCellResizeType fResizeType = ertNone;
    TCellResizeType fPreResizeType = ertNone;
    bool fMovedResized = false;
    QPoint fLastMouseDownPoint;
    QRect fInnerRect;
    QRect fCapRect;
    QString fCaption;
};

// The class name shown for a control in a handle window.
QString ControlClassName(const QWidget* aControl);

} // namespace dunel
