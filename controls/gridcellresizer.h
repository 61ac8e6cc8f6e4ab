#pragma once
// The handle window of a selected cell of a TLyxGridPanel (lyxgridpanel.h)
// in design mode. It has the size and screen position of the cell's control
// and floats in the panel's parent. Dragging a square resizes the cell,
// dragging elsewhere (the caption tab is the grip) moves it. With one
// selected cell the cell snaps to the grid while the mouse moves; with
// several, every handle window follows the mouse freely and each cell snaps
// from its window when the button is released.
//
// The window holds its cell without a count; the panel owns the window.
// Main thread only.

#include "controls/cellhandle.h"

#include <functional>
#include <memory>

namespace dunel {

class TGridPanelCellResizer : public TCellHandleWindow, public IGridPanelCellResizer {
public:
    explicit TGridPanelCellResizer(QWidget* aParent);

    std::shared_ptr<IGridPanelCell> Cell() const override;
    void SetCell(const std::shared_ptr<IGridPanelCell>& aCell) override;
    // One drag step: the window's bounds follow the mouse (aRecalcCell
    // off), or the cell is snapped to the grid from them and control and
    // window are put on the cell (aRecalcCell on).
    void MouseMoveResize(TCellResizeType aResizeType, Qt::KeyboardModifiers aShift, const QPoint& aPos,
                         const QPoint& aLastMouseDownPoint, bool aRecalcCell) override;

    // The cell's control, or null.
    QWidget* Control() const;
    void UpdateRgn() override;
    // Whether a corner of aElem's caption tab lies in this window's
    // (screen coordinates).
    bool IsCrossWithElem(const TCellHandleWindow& aElem) const;

    // Fired after every mouse release, with this window.
    std::function<void(TGridPanelCellResizer*)> OnMouseMoveResize;

protected:
    bool CellSelected() const override;
    bool WholeTopBand() const override { return false; }
    void DragStep(Qt::KeyboardModifiers aShift, const QPoint& aPos) override;
    void Released(Qt::MouseButton aButton, Qt::KeyboardModifiers aShift, const QPoint& aPos) override;
    void AfterRelease() override;
    QWidget* GridPanelControl() const override;
    bool SnapCell(TCellResizeType aResizeType, const QRect& aPanelRect, QRect& aPlaced) override;
    void paintEvent(QPaintEvent* aEvent) override;

private:
    std::weak_ptr<IGridPanelCell> fCell;
};

// The caption tab of a window, in screen coordinates.
QRect ScreenCapRect(const TCellHandleWindow& aWindow);

} // namespace dunel
