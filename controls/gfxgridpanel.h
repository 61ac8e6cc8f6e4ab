#pragma once
// The second grid layout panel, on which the main window lays itself out
// (its work area and top bar on rows of one panel, the tool bar, tab strip
// and information area on columns of another). It lays children out as
// lyxgridpanel.h does, with these differences: its cells are plain objects
// of the panel's list; edges snap to the nearest grid line or, with
// AlignOnNearestCell off, to the start of the column (row) that holds them;
// in design mode a child moved or resized by any means takes its cell from
// its new bounds (outside design mode it goes back to its cell); and design
// mode shows an overlay element over every cell instead of handle windows.
//
// A cell is freed when its control is destroyed, and its overlay element
// goes with it. Main thread only; with AsyncResize the layout after a burst
// of resizes is settled by a pool task (customgridpanel.h).

#include "controls/cellhandle.h"
#include "controls/customgridpanel.h"

#include <QMetaObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

namespace dunel {

class TGfxGridPanel;
class TControlGridCell;
class TControlGridCellList;
class TControlInfoElement;

using TControlInfoElementSelectedEvent = std::function<void(TControlInfoElement* aSender, bool aValue)>;
using TRecalcControlEvent = std::function<void(TGfxGridPanel* aSender, QWidget* aControl, bool& aAllowRecalc)>;
using TCellMoveResizeEvent = std::function<void(TControlInfoElement* aElem)>;

// The overlay of one cell in design mode: squares on the corners and edge
// middles, a caption tab when focused (moved aside, on a yellow ground,
// when it would cover another element's tab). Dragged like a handle window.
class TControlInfoElement : public TCellHandleWindow {
public:
    TControlInfoElement(QWidget* aParent, TControlGridCell* aCell);

    // Null once the cell is gone.
    TControlGridCell* Cell() const { return fCell; }
    bool Selected() const { return fSelected; }
    void SetSelected(bool aValue);
    bool Focused() const { return fFocused; }
    void SetFocused(bool aValue);
    // The cell's stacking index when last placed.
    int Idx() const { return fIdx; }
    void SetIdx(int aValue) { fIdx = aValue; }
    // The caption tab's ground: grey, yellow when it had to move aside.
    TColor BgColor() const { return fBgColor; }

    void UpdateRgn() override;
    bool IsCrossWithElem(const TCellHandleWindow& aElem) const;
    void MouseMoveResize(TCellResizeType aResizeType, Qt::KeyboardModifiers aShift, const QPoint& aPos,
                         const QPoint& aLastMouseDownPoint, bool aRecalcCell);
    // The cell is going: the element no longer refers to it.
    void DetachCell() { fCell = nullptr; }

    std::function<void(TControlInfoElement*)> OnMouseMoveResize;
    std::function<void(TControlInfoElement*)> OnSelectedChanged;
    std::function<void(TControlInfoElement*)> OnFocusedChanged;

protected:
    bool CellSelected() const override { return fSelected; }
    bool WholeTopBand() const override { return true; }
    void DragStep(Qt::KeyboardModifiers aShift, const QPoint& aPos) override;
    void Released(Qt::MouseButton aButton, Qt::KeyboardModifiers aShift, const QPoint& aPos) override;
    void AfterRelease() override;
    QWidget* GridPanelControl() const override;
    bool SnapCell(TCellResizeType aResizeType, const QRect& aPanelRect, QRect& aPlaced) override;
    void paintEvent(QPaintEvent* aEvent) override;

private:
    void Reshape();

    TControlGridCell* fCell;
    bool fSelected = false;
    bool fFocused = false;
    int fIdx = -1;
    TColor fBgColor;
};

class TControlGridCell {
public:
    TControlGridCell(TGfxGridPanel* aPanel, TControlGridCellList* aList);
    ~TControlGridCell();
    TControlGridCell(const TControlGridCell&) = delete;
    TControlGridCell& operator=(const TControlGridCell&) = delete;

    QWidget* Control() const { return fControl; }
    void SetControl(QWidget* aControl);
    int32_t Col() const { return fBlock.Col; }
    int32_t Row() const { return fBlock.Row; }
    int32_t ColSize() const { return fBlock.ColSize; }
    int32_t RowSize() const { return fBlock.RowSize; }
    void SetCol(int32_t aValue) { fBlock.Col = aValue; }
    void SetRow(int32_t aValue) { fBlock.Row = aValue; }
    void SetColSize(int32_t aValue) { fBlock.ColSize = aValue; }
    void SetRowSize(int32_t aValue) { fBlock.RowSize = aValue; }
    // The block, stored only: nothing moves until the panel places the control.
    TGridCell Block() const { return fBlock; }
    void SetBlock(const TGridCell& aBlock) { fBlock = aBlock; }
    bool IsColRowInCell(int32_t aCol, int32_t aRow) const;

    TGfxGridPanel* Panel() const { return fPanel; }
    TControlInfoElement* Elem() const { return fElem; }
    int dIndex() const { return fdIndex; }
    void SetdIndex(int aValue) { fdIndex = aValue; }
    int dPrevIndex() const { return fdPrevIndex; }
    void SetdPrevIndex(int aValue) { fdPrevIndex = aValue; }

    // Those of the element. Setting Selected to another value shows
    // (hides) the element first.
    bool Selected() const;
    void SetSelected(bool aValue);
    bool Focused() const;
    void SetFocused(bool aValue);
    // While above 0 the element's selection changes reach nobody.
    void BeginUpdate() { ++fUpdateCount; }
    void EndUpdate() { fUpdateCount = std::max(fUpdateCount - 1, 0); }

    // Shown over the control (only with a stacking index).
    void ShowElem();
    void HideElem();
    // The element's caption, bounds and index from the control, when the
    // element is visible or aForce.
    void UpdateElem(bool aForce);
    // The window the element floats in: the nearest ancestor of the panel
    // that is no TGfxGridPanel.
    QWidget* ElemParent() const;

    TControlInfoElementSelectedEvent OnSelected;

private:
    void ElemSelectedChanged(TControlInfoElement* aElem);

    TGfxGridPanel* fPanel;
    TControlGridCellList* fList;
    QPointer<QWidget> fControl;
    QMetaObject::Connection fControlWatch;
    TGridCell fBlock;
    QPointer<TControlInfoElement> fElem;
    int fdIndex = -1;
    int fdPrevIndex = -1;
    int fUpdateCount = 0;
};

// The panel's cells; removing a cell frees it.
class TControlGridCellList {
public:
    explicit TControlGridCellList(TGfxGridPanel* aPanel) : fPanel(aPanel) {}
    ~TControlGridCellList();

    int Count() const { return static_cast<int>(fItems.size()); }
    TControlGridCell* Get(int aIndex) const;
    // Replaces the cell at aIndex, freeing the old one.
    void Put(int aIndex, std::unique_ptr<TControlGridCell> aCell);
    int IndexOf(const TControlGridCell* aCell) const;
    void Remove(const TControlGridCell* aCell);
    void Clear();
    std::vector<TControlGridCell*> Items() const;

    TControlGridCell* CreateItem(TGfxGridPanel* aPanel);
    TControlGridCell* FindItemByControl(const QWidget* aControl) const;
    // Shows the element of the cell whose control is exactly aControl.
    void FocusChanged(const QWidget* aControl);
    // Stacking indexes of crossing caption tabs, and with aForceShow every
    // element shown.
    void ShowElems(bool aForceShow);
    void HideElems();
    void UpdateElemsSize();
    // Every element but aElem loses the focus.
    void DefocusOthers(const TControlInfoElement* aElem);

private:
    TGfxGridPanel* fPanel;
    std::vector<std::unique_ptr<TControlGridCell>> fItems;
};

class TGfxGridPanel : public TCustomGridPanel {
public:
    explicit TGfxGridPanel(QWidget* aParent = nullptr);
    ~TGfxGridPanel() override;

    // A count below 1 is taken as 1, one above kMaxGridCount as that.
    void SetColCount(int32_t aValue);
    void SetRowCount(int32_t aValue);
    bool AlignOnNearestCell() const { return fAlignOnNearestCell; }
    void SetAlignOnNearestCell(bool aValue);
    bool DesignMode() const { return fDesignMode; }
    void SetDesignMode(bool aValue);
    bool AutoRecalcChildControlsFont() const { return fAutoRecalcChildControlsFont; }
    // Turning it on asks OnRecalcControl about every control inside.
    void SetAutoRecalcChildControlsFont(bool aValue);

    TControlGridCellList& Cells() { return fList; }
    // Only looks up: never makes a cell.
    TControlGridCell* FindControlGridCell(const QWidget* aControl) const;
    // The pixel size of the control's cell; false when it has none.
    bool GetGridCellSizeForControl(const QWidget* aControl, int32_t& aWidth, int32_t& aHeight) const;
    // The cell's rectangle; aFullCalc: the inner one, with the paddings.
    QRect CalcCellRect(const TControlGridCell& aCell, bool aFullCalc) const;
    // With aRecalcCell the cell is taken from aRect's edges; the cell is
    // kept in the grid and aRect becomes its inner rectangle.
    void CalcControlRect(TControlGridCell& aCell, bool aRecalcCell, QRect& aRect);
    // Holds the control on its cell; in design mode with aRecalcCell the
    // cell follows the control. A control without a cell gets one.
    void CalcControl(QWidget* aControl, bool aRecalcCell);
    void UpdateGridCellControl(TControlGridCell* aCell);
    bool IsEmptyCell(int32_t aCol, int32_t aRow, const TControlGridCell* aExcludeCell) const;
    // Every position of aBlock empty but for aExcludeCell; false for a size below 1.
    bool IsEmptyCells(const TGridCell& aBlock, const TControlGridCell* aExcludeCell) const;
    // The first position in reading order where a block of aBlock's size is
    // empty but for aExcludeCell; aBlock moves there.
    bool FindFirstEmptyCell(const TControlGridCell* aExcludeCell, TGridCell& aBlock) const;
    bool SetFirstNearestEmptyCell(TControlGridCell* aCell);
    void UpdateSizes() override;
    // Puts every child on its cell, as a request to align all children.
    void Realign();

    void BeginUpdate() { ++fUpdateCount; }
    void EndUpdate() { fUpdateCount = std::max(fUpdateCount - 1, 0); }

    int SelCount() const;
    TControlGridCell* GetSelectedCells(int aIndex) const;
    // Exactly aValue selected (none: every cell deselected).
    void SelectOne(const TControlGridCell* aValue);
    void SelectAll(bool aSelected);
    bool ToggleSelectedCell(TControlGridCell* aCell);
    void AddSelectedCell(TControlGridCell* aCell);
    void DelSelectedCell(TControlGridCell* aCell);

    TControlInfoElementSelectedEvent OnSelectedCellChange;
    TRecalcControlEvent OnRecalcControl;
    TCellMoveResizeEvent OnCellMoveResize;

protected:
    void DrawGrid(QPainter& aCanvas, const QRect& aRect) override;
    bool IsLayoutChild(const QWidget* aChild) const override;
    void AlignChild(QWidget* aChild) override;
    void ControlFocused(QWidget* aControl) override;
    void SelectAllCells(bool aSelected) override { SelectAll(aSelected); }
    void ResizeSettled() override;
    void CellPaddingChanged() override;

private:
    friend class TControlGridCell;
    bool InList(const TControlGridCell* aCell) const { return aCell && fList.IndexOf(aCell) >= 0; }
    void RecalcFonts(QWidget* aParent);

    TControlGridCellList fList;
    int fUpdateCount = 0;
    int fAlignControlsUpdate = 0;
    bool fAlignOnNearestCell = true;
    bool fAutoRecalcChildControlsFont = false;
};

} // namespace dunel
