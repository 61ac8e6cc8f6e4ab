#pragma once
// The interfaces of the grid layout panel on which dashboards are laid out:
// the panel (IGridPanel), its cells (IGridPanelCell: a block of whole
// columns and rows that one child control occupies), the cell list and the
// handle window laid over a selected cell in design mode.
//
// The panel is a widget owned by its parent: IGridPanel is a plain pointer
// to it, never counted. Cells are counted; a cell holds its panel without a
// count and reads it as none once the panel is gone. Main thread only.

#include "foundation/lockers.h"
#include "generics/collections/interfacedlist.h"

#include <QPoint>
#include <QRect>
#include <QtCore/qnamespace.h>
#include <cstdint>
#include <memory>

class QWidget;

namespace dunel {

// What a drag on a handle window does.
enum class TCellResizeType {
    ertNone,
    ertMove,
    ertLeftSize,
    ertTopSize,
    ertRightSize,
    ertBottomSize,
    ertTopLeftSize,
    ertTopRightSize,
    ertBottomLeftSize,
    ertBottomRightSize
};
using enum TCellResizeType;

// How the arrangement grid is drawn: lines with their numbers, small crosses or
// single dots at the inner line crossings.
enum class TPanelGridStyle { gsLines, gsCross, gsDots };
using enum TPanelGridStyle;

// A block of whole columns and rows: its first column and row, and how
// many columns and rows it covers. Written with designated initializers
// ({.Col = 2, .Row = 0, .ColSize = 3, .RowSize = 1}) so no two numbers can
// be swapped.
struct TGridCell {
    int32_t Col = 0;
    int32_t Row = 0;
    int32_t ColSize = 1;
    int32_t RowSize = 1;
    bool operator==(const TGridCell&) const = default;
};

// One place of the grid: a column and a row.
struct TGridPos {
    int32_t Col = 0;
    int32_t Row = 0;
    bool operator==(const TGridPos&) const = default;
};

class IGridPanel;
class IGridPanelCell;
class IGridPanelCellResizer;

// The cells of one panel, in the order they were made.
class IGridPanelCells : public virtual IList<IGridPanelCell> {
public:
    using CellPtr = std::shared_ptr<IGridPanelCell>;

    virtual IGridPanel* GridPanel() = 0;
    // Passes a drag step (the mouse at aPos in the dragged window) to the
    // handle window of every cell that has one.
    virtual void MouseMoveResize(TCellResizeType aResizeType, Qt::KeyboardModifiers aShift, const QPoint& aPos,
                                 const QPoint& aLastMouseDownPoint, bool aRecalcCell) = 0;
    // A new cell of the panel, appended.
    virtual CellPtr CreateItem() = 0;
    // The first cell whose control is aControl, or none.
    virtual CellPtr FindItemByControl(const QWidget* aControl) = 0;
    // The cell whose control is exactly aControl becomes focused.
    virtual void FocusChanged(const QWidget* aControl) = 0;
    virtual void DeselectAll(const CellPtr& aExcludeCell = nullptr) = 0;
    virtual void DefocusAll(const CellPtr& aExcludeCell = nullptr) = 0;
    virtual void HideResizers() = 0;
    // Selects every cell whose top-left position lies between the two
    // corners (both included, in either order); the extent is not tested.
    virtual void SelectCells(const TGridPos& aFrom, const TGridPos& aTo) = 0;
};

class IGridPanel {
public:
    virtual ~IGridPanel() = default;

    virtual std::shared_ptr<IGridPanelCells> Cells() = 0;
    // The panel's parent: the handle windows float in it.
    virtual QWidget* ParentControl() const = 0;
    // The grid line nearest to a client coordinate, -1 before the first layout.
    virtual int GetColByX(int aX) const = 0;
    virtual int GetRowByY(int aY) const = 0;
    virtual int ColCount() const = 0;
    virtual int RowCount() const = 0;
    virtual void SetColCount(int aValue) = 0;
    virtual void SetRowCount(int aValue) = 0;
    // The cell's rectangle in client coordinates; with paddings, the inner
    // rectangle where its control goes.
    virtual QRect GetCellRect(const IGridPanelCell& aCell, bool aCalcWithPaddings) const = 0;
    virtual int SelCount() = 0;
    // The aIndex-th selected cell in list order, or none.
    virtual std::shared_ptr<IGridPanelCell> GetSelectedCells(int aIndex) = 0;
    virtual bool DesignMode() const = 0;
    virtual void SetDesignMode(bool aValue) = 0;
    // Moves the cell's control onto the cell.
    virtual void UpdateGridCellControl(const std::shared_ptr<IGridPanelCell>& aCell) = 0;
    virtual bool AutoSelect() const = 0;
    virtual void SetAutoSelect(bool aValue) = 0;
    virtual bool AutoFocusCell() const = 0;
    virtual void SetAutoFocusCell(bool aValue) = 0;
    // Pixel extent of aSize columns from grid line GetColByX(aX) (negative:
    // ending there); EArgumentOutOfRangeException before the first layout.
    virtual int GetColWidthForX(int aX, int aSize) const = 0;
    virtual int GetRowHeightForY(int aY, int aSize) const = 0;
    // The panel as a widget: its client coordinates are the cells'.
    virtual QWidget* PanelControl() = 0;
};

class IGridPanelCell {
public:
    virtual ~IGridPanelCell() = default;

    virtual int32_t Col() const = 0;
    virtual int32_t ColSize() const = 0;
    virtual int32_t Row() const = 0;
    virtual int32_t RowSize() const = 0;
    // Setters only store: nothing moves until the panel places the control.
    virtual void SetCol(int32_t aValue) = 0;
    virtual void SetColSize(int32_t aValue) = 0;
    virtual void SetRow(int32_t aValue) = 0;
    virtual void SetRowSize(int32_t aValue) = 0;
    // The block the cell covers.
    virtual TGridCell Bounds() const = 0;
    // Stores the block and places the control; nothing without a control.
    virtual void SetBounds(const TGridCell& aBounds) = 0;
    virtual QWidget* Control() const = 0;
    virtual void SetControl(QWidget* aControl) = 0;
    // Raises "<class>: GridPanel not assigned!" once the panel is gone.
    virtual IGridPanel* GridPanel() const = 0;
    virtual IGridPanelCellResizer* Resizer() const = 0;
    virtual void ShowResizer() = 0;
    virtual void HideResizer() = 0;
    // Lays the handle window over the control again.
    virtual void UpdateResizer() = 0;
    virtual bool Selected() const = 0;
    virtual void SetSelected(bool aValue) = 0;
    virtual bool Focused() const = 0;
    virtual void SetFocused(bool aValue) = 0;
    // Takes the cell from a rectangle in panel client coordinates: edges
    // snap to the nearest grid lines, the block stays inside the grid.
    virtual void RecalcCell(const QRect& aRect) = 0;
    virtual bool IsColRowInCell(int32_t aCol, int32_t aRow) const = 0;
    virtual IUpdatable& SelectedUpdate() = 0;
};

// The handle window of a selected cell.
class IGridPanelCellResizer {
public:
    virtual ~IGridPanelCellResizer() = default;
    // Raises "<class>: Cell not assigned" without a cell.
    virtual std::shared_ptr<IGridPanelCell> Cell() const = 0;
    virtual void SetCell(const std::shared_ptr<IGridPanelCell>& aCell) = 0;
    virtual void MouseMoveResize(TCellResizeType aResizeType, Qt::KeyboardModifiers aShift, const QPoint& aPos,
                                 const QPoint& aLastMouseDownPoint, bool aRecalcCell) = 0;
};

} // namespace dunel
