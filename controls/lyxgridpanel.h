#pragma once
// The grid layout panel on which every dashboard is laid out. Each child
// control is bound to a cell (a block of whole columns and rows) and kept
// exactly on it whenever the panel is resized, the grid changes or the
// child moves: a child moved by code goes back to its cell, and a child
// without a cell takes one from where it was put. In design mode the cells
// can be selected (one focused among them) and dragged by their handle
// windows (gridcellresizer.h).
//
// Cells are counted objects of the panel's cell list; when a control that
// has a cell is destroyed its cell leaves the list. The panel owns the
// handle windows; a cell held by someone else after the panel is gone has
// no panel ("GridPanel not assigned!").
//
// Main thread only; with AsyncResize the layout after a burst of resizes is
// settled by a pool task (customgridpanel.h).

#include "controls/customgridpanel.h"
#include "controls/gridcellresizer.h"

#include "foundation/lockers.h"

#include <QMetaObject>
#include <QPointer>
#include <unordered_map>

namespace dunel {

// One cell: its block, its control and its selection state.
class TGridPanelCell : public IGridPanelCell, public TInterfacedObject {
public:
    explicit TGridPanelCell(IGridPanel* aGridPanel);
    ~TGridPanelCell() override;

    int32_t Col() const override { return fBlock.Col; }
    int32_t ColSize() const override { return fBlock.ColSize; }
    int32_t Row() const override { return fBlock.Row; }
    int32_t RowSize() const override { return fBlock.RowSize; }
    void SetCol(int32_t aValue) override { fBlock.Col = aValue; }
    void SetColSize(int32_t aValue) override { fBlock.ColSize = aValue; }
    void SetRow(int32_t aValue) override { fBlock.Row = aValue; }
    void SetRowSize(int32_t aValue) override { fBlock.RowSize = aValue; }
    TGridCell Bounds() const override { return fBlock; }
    void SetBounds(const TGridCell& aBounds) override;
    QWidget* Control() const override { return fControl; }
    void SetControl(QWidget* aControl) override;
    IGridPanel* GridPanel() const override;
    IGridPanelCellResizer* Resizer() const override;
    void ShowResizer() override;
    void HideResizer() override;
    void UpdateResizer() override;
    bool Selected() const override { return fSelected; }
    void SetSelected(bool aValue) override;
    bool Focused() const override { return fFocused; }
    void SetFocused(bool aValue) override;
    void RecalcCell(const QRect& aRect) override;
    bool IsColRowInCell(int32_t aCol, int32_t aRow) const override;
    IUpdatable& SelectedUpdate() override { return fSelectedUpdate; }

    TGridPanelCellResizer* ResizerWindow() const { return fResizer; }
    // The panel is going away: the cell forgets it, its control watch and
    // its handle window.
    void DetachPanel();

private:
    void ControlDestroyed();

    IGridPanel* fGridPanel;
    QPointer<QWidget> fControl;
    QMetaObject::Connection fControlWatch;
    TGridCell fBlock;
    bool fSelected = false;
    bool fFocused = false;
    QPointer<TGridPanelCellResizer> fResizer;
    TUpdatableObject fSelectedUpdate;
};

// The cells keep an index of which cell places which control: every child
// that is added, shown, moved or resized asks for its cell, so a search of
// every cell would make a panel of n children cost n * n. The index holds
// while each control has one cell of this panel's own kind; a list that is
// not so (a cell twice, two cells of one control, another kind of cell) is
// searched as before.
class TGridPanelCells : public TInterfacedList<IGridPanelCell>, public IGridPanelCells {
public:
    explicit TGridPanelCells(IGridPanel* aGridPanel);

    IGridPanel* GridPanel() override { return fGridPanel; }
    void MouseMoveResize(TCellResizeType aResizeType, Qt::KeyboardModifiers aShift, const QPoint& aPos,
                         const QPoint& aLastMouseDownPoint, bool aRecalcCell) override;
    CellPtr CreateItem() override;
    CellPtr FindItemByControl(const QWidget* aControl) override;
    void FocusChanged(const QWidget* aControl) override;
    void DeselectAll(const CellPtr& aExcludeCell = nullptr) override;
    void DefocusAll(const CellPtr& aExcludeCell = nullptr) override;
    void HideResizers() override;
    void SelectCells(const TGridPos& aFrom, const TGridPos& aTo) override;

    // The list's changes keep the index.
    void Clear() override;
    void SetItems(int32_t aIndex, CellPtr aValue) override;
    int32_t Add(CellPtr aValue) override;
    void DeleteByIndex(int32_t aIndex) override;
    int32_t Remove(const CellPtr& aItem) override;
    void Insert(int32_t aIndex, CellPtr aValue) override;
    // aCell (when in the list) places another control now.
    void ControlChanged(const IGridPanelCell* aCell);

private:
    struct TIndexed {
        CellPtr Cell;
        const QWidget* Control = nullptr;
    };
    // Into the index; dropped when that breaks what it holds.
    void Learn(const CellPtr& aCell);
    void Forget(const IGridPanelCell* aCell);
    void DropIndex();
    // Reads the list again; false when the index cannot hold for it.
    bool RebuildIndex();

    IGridPanel* fGridPanel;
    bool fIndexValid = true;
    std::unordered_map<const IGridPanelCell*, TIndexed> fIndexed;
    std::unordered_map<const QWidget*, const IGridPanelCell*> fByControl;
};

class TLyxGridPanel : public TCustomGridPanel, public IGridPanel {
public:
    explicit TLyxGridPanel(QWidget* aParent = nullptr);
    ~TLyxGridPanel() override;

    // IGridPanel
    std::shared_ptr<IGridPanelCells> Cells() override { return fGridPanelCells; }
    QWidget* ParentControl() const override { return parentWidget(); }
    int GetColByX(int aX) const override { return TCustomGridPanel::GetColByX(aX); }
    int GetRowByY(int aY) const override { return TCustomGridPanel::GetRowByY(aY); }
    int ColCount() const override { return fColCount; }
    int RowCount() const override { return fRowCount; }
    // A count below 1 is taken as 1, one above kMaxGridCount as that.
    void SetColCount(int aValue) override;
    void SetRowCount(int aValue) override;
    QRect GetCellRect(const IGridPanelCell& aCell, bool aCalcWithPaddings) const override;
    int SelCount() override;
    std::shared_ptr<IGridPanelCell> GetSelectedCells(int aIndex) override;
    bool DesignMode() const override { return fDesignMode; }
    void SetDesignMode(bool aValue) override;
    void UpdateGridCellControl(const std::shared_ptr<IGridPanelCell>& aCell) override;
    bool AutoSelect() const override { return fAutoSelect; }
    void SetAutoSelect(bool aValue) override { fAutoSelect = aValue; }
    bool AutoFocusCell() const override { return fAutoFocusCell; }
    void SetAutoFocusCell(bool aValue) override { fAutoFocusCell = aValue; }
    int GetColWidthForX(int aX, int aSize) const override { return TCustomGridPanel::GetColWidthForX(aX, aSize); }
    int GetRowHeightForY(int aY, int aSize) const override { return TCustomGridPanel::GetRowHeightForY(aY, aSize); }
    QWidget* PanelControl() override { return this; }

    // Puts a control on its cell, adopting it first when it has none.
    void CalcControl(QWidget* aControl);
    // The control's cell; a control without one gets a cell taken from its
    // current bounds.
    std::shared_ptr<IGridPanelCell> FindControlGridCell(QWidget* aControl);
    bool IsEmptyCell(int32_t aCol, int32_t aRow, const std::shared_ptr<IGridPanelCell>& aExcludeCell) const;
    // Every position of aBlock empty but for aExcludeCell; false for a size below 1.
    bool IsEmptyCells(const TGridCell& aBlock, const std::shared_ptr<IGridPanelCell>& aExcludeCell) const;
    // The first position in reading order where a block of aBlock's size is
    // empty but for aExcludeCell; aBlock moves there.
    bool FindFirstEmptyCell(const std::shared_ptr<IGridPanelCell>& aExcludeCell, TGridCell& aBlock) const;
    // Moves the cell to the first free block in reading order, shrinking it
    // when its own size fits nowhere. Nothing is placed: align afterwards.
    bool SetFirstNearestEmptyCell(const std::shared_ptr<IGridPanelCell>& aCell);
    // The pixel size of the control's cell (made when it has none): its
    // columns and rows times the rounded column width and row height.
    bool GetGridCellSizeForControl(QWidget* aControl, int32_t& aWidth, int32_t& aHeight);
    void UpdateSizes() override;
    // Places every child on its cell, as a request to align all children.
    void Realign();

    std::shared_ptr<IGridPanelCell> SelectedCell();
    // In design mode the cell (when it is in the list) becomes focused.
    void SetSelectedCell(const std::shared_ptr<IGridPanelCell>& aCell);
    void SelectAll(bool aSelected);
    bool ToggleSelectedCell(const std::shared_ptr<IGridPanelCell>& aCell);
    void AddSelectedCell(const std::shared_ptr<IGridPanelCell>& aCell);
    void DelSelectedCell(const std::shared_ptr<IGridPanelCell>& aCell);

    // On: the parent's background shows through; off: the panel's colour.
    bool ParentBackground() const { return fParentBackground; }
    void SetParentBackground(bool aValue);

protected:
    void DrawGrid(QPainter& aCanvas, const QRect& aRect) override;
    bool IsLayoutChild(const QWidget* aChild) const override;
    void AlignChild(QWidget* aChild) override;
    void ControlFocused(QWidget* aControl) override;
    void SelectAllCells(bool aSelected) override { SelectAll(aSelected); }
    void ResizeSettled() override;
    void CellPaddingChanged() override;

private:
    bool InList(const std::shared_ptr<IGridPanelCell>& aCell) const;

    std::shared_ptr<TGridPanelCells> fGridPanelCells;
    TUpdatableObject fUpdate;
    bool fAutoSelect = false;
    bool fAutoFocusCell = false;
    bool fParentBackground = true;
};

} // namespace dunel
