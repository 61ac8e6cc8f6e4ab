/*
 * Turns drags on a cell's handle window into new cell positions and sizes, and shapes and colours
 * that window by the cell's focus. The window holds its cell weakly: Cell throws when the cell is
 * gone, while the other methods take that as no control, no selection or nothing to do. DragStep
 * passes a drag to the panel's cell list instead of handling it alone, and SnapCell writes a
 * snapped block to the cell and its control. Released completes a drag of several cells or,
 * without movement, selects the cell.
 */
#include "controls/gridcellresizer.h"

#include "controls/gridgeometry.h"
#include "foundation/exceptions.h"
#include "foundation/ui/colors.h"

#include <QPainter>

namespace dunel {

TGridPanelCellResizer::TGridPanelCellResizer(QWidget* aParent) : TCellHandleWindow(aParent) {}

std::shared_ptr<IGridPanelCell> TGridPanelCellResizer::Cell() const {
    std::shared_ptr<IGridPanelCell> cell = fCell.lock();
    if (!cell) throw Exception(QStringLiteral("TGridPanelCellResizer: Cell not assigned"));
    return cell;
}

// Storing the cell here does not keep it alive; the methods lock it for as long as they use it.
void TGridPanelCellResizer::SetCell(const std::shared_ptr<IGridPanelCell>& aCell) { fCell = aCell; }

QWidget* TGridPanelCellResizer::Control() const {
    const std::shared_ptr<IGridPanelCell> cell = fCell.lock();
    return cell ? cell->Control() : nullptr;
}

bool TGridPanelCellResizer::CellSelected() const {
    const std::shared_ptr<IGridPanelCell> cell = fCell.lock();
    return cell && cell->Selected();
}

void TGridPanelCellResizer::UpdateRgn() {
    if (!CanShape()) return;
    QRegion region = Squares(size(), true);
    QRect cap;
    if (const std::shared_ptr<IGridPanelCell> cell = fCell.lock(); cell && cell->Focused()) {
        // The tab lies in the left half, 10 pixels in from both ends: in a window 100 wide it runs
        // from 10 to 40. Without focus the rectangle stays empty and only the squares form the
        // shape.
        cap = RectLTRB(10, 0, width() / 2 - 10, CaptionTabHeight(height()));
        region += cap;
    }
    SetShape(region, cap);
}

// Tabs of two windows can only be compared in common coordinates, so the rectangle is moved from
// window to screen position.
QRect ScreenCapRect(const TCellHandleWindow& aWindow) {
    return aWindow.CapRect().translated(aWindow.mapToGlobal(QPoint(0, 0)));
}

bool TGridPanelCellResizer::IsCrossWithElem(const TCellHandleWindow& aElem) const {
    return CaptionTabsCross(ScreenCapRect(*this), ScreenCapRect(aElem));
}

void TGridPanelCellResizer::MouseMoveResize(TCellResizeType aResizeType, Qt::KeyboardModifiers, const QPoint& aPos,
                                            const QPoint& aLastMouseDownPoint, bool aRecalcCell) {
    StepDrag(aResizeType, aPos, aLastMouseDownPoint, aRecalcCell);
}

QWidget* TGridPanelCellResizer::GridPanelControl() const {
    const std::shared_ptr<IGridPanelCell> cell = fCell.lock();
    return cell ? cell->GridPanel()->PanelControl() : nullptr;
}

bool TGridPanelCellResizer::SnapCell(TCellResizeType aResizeType, const QRect& aPanelRect, QRect& aPlaced) {
    const std::shared_ptr<IGridPanelCell> cell = fCell.lock();
    QWidget* control = cell ? cell->Control() : nullptr;
    if (!control) return false;
    IGridPanel* panel = cell->GridPanel();
    // A copy: if the snap reports no change, the cell, its control and aPlaced all stay as they
    // were.
    TGridCell block = cell->Bounds();
    if (!SnapDraggedBlock(aResizeType, SnapLinesOf(*panel, aPanelRect), panel->ColCount(), panel->RowCount(), block))
        return false;
    cell->SetCol(block.Col);
    cell->SetRow(block.Row);
    cell->SetColSize(block.ColSize);
    cell->SetRowSize(block.RowSize);
    // The rectangle is asked for after the four setters, since it is worked out from the cell
    // passed in and must reflect the new block.
    aPlaced = panel->GetCellRect(*cell, true);
    control->setGeometry(aPlaced);
    return true;
}

void TGridPanelCellResizer::DragStep(Qt::KeyboardModifiers aShift, const QPoint& aPos) {
    const std::shared_ptr<IGridPanelCell> cell = fCell.lock();
    if (!cell) return;
    IGridPanel* panel = cell->GridPanel();
    // The last argument asks for the cells to be recalculated during the drag, and is true only
    // with a single selected cell. With several, that waits for Released.
    panel->Cells()->MouseMoveResize(fResizeType, aShift, aPos, fLastMouseDownPoint, panel->SelCount() == 1);
}

void TGridPanelCellResizer::Released(Qt::MouseButton aButton, Qt::KeyboardModifiers aShift, const QPoint& aPos) {
    if (aButton != Qt::LeftButton) return;
    const std::shared_ptr<IGridPanelCell> cell = fCell.lock();
    if (!cell) return;
    if (fResizeType != ertNone && fMovedResized) {
        IGridPanel* panel = cell->GridPanel();
        // A single cell was already recalculated at each drag step; several get their one pass
        // with true here, at the final position.
        if (panel->SelCount() > 1) {
            const std::shared_ptr<IGridPanelCells> cells = panel->Cells();
            cells->MouseMoveResize(fResizeType, aShift, aPos, fLastMouseDownPoint, true);
            // A window whose cell kept its place goes back onto its control.
            for (const auto& c : cells->ToArray()) c->UpdateResizer();
        }
    }
    // A press and release without movement is a click, and selects the cell.
    if (!fMovedResized) cell->SetSelected(true);
}

void TGridPanelCellResizer::AfterRelease() {
    if (OnMouseMoveResize) OnMouseMoveResize(this);
}

void TGridPanelCellResizer::paintEvent(QPaintEvent*) {
    const std::shared_ptr<IGridPanelCell> cell = fCell.lock();
    // A window whose cell is gone is painted like an unfocused one, in grey.
    const bool focused = cell && cell->Focused();
    QPainter p(this);
    p.fillRect(rect(), TColorToQColor(focused ? RGBColor(0xFF, 0x00, 0xCC) : RGBColor(0x66, 0x66, 0x66)));
}

} // namespace dunel
