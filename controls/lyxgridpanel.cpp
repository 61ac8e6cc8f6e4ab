/*
 * Lays a panel's child widgets out on a grid and, in design mode, lets their cells be selected,
 * focused and shown with a handle window. The panel finds a child's cell in the cell list, or
 * makes one from the child's present place, and sets the child's geometry from the cell's block.
 * The list keeps an index by control, which cells update through ControlChanged and which is
 * dropped and rebuilt when it can't be relied on. Layout runs under fUpdate, so that moving a
 * child starts no further layout. A destroyed control takes its cell out of the list.
 */
#include "controls/lyxgridpanel.h"

#include "controls/gridcellresizer.h"
#include "controls/keystate.h"
#include "foundation/exceptions.h"
#include "foundation/ui/guard.h"

#include <QPainter>
#include <algorithm>

namespace dunel {

// ---- cell -------------------------------------------------------------------------

TGridPanelCell::TGridPanelCell(IGridPanel* aGridPanel) : fGridPanel(aGridPanel) {}

TGridPanelCell::~TGridPanelCell() {
    QObject::disconnect(fControlWatch);
    HideResizer();
}

// Called when the panel goes, as a cell may still be held elsewhere. From then on GridPanel()
// throws, while code that tests fGridPanel itself just skips the panel's part.
void TGridPanelCell::DetachPanel() {
    QObject::disconnect(fControlWatch);
    HideResizer();
    fGridPanel = nullptr;
}

IGridPanel* TGridPanelCell::GridPanel() const {
    if (!fGridPanel) throw Exception(QStringLiteral("TGridPanelCell: GridPanel not assigned!"));
    return fGridPanel;
}

// A cell without a control leaves its block as it was; otherwise the block is stored first, since
// the panel computes the control's rectangle from it.
void TGridPanelCell::SetBounds(const TGridCell& aBounds) {
    if (!fControl) return;
    fBlock = aBounds;
    GridPanel()->UpdateGridCellControl(SelfAs<IGridPanelCell>());
}

// The new control is stored before the list is told, because ControlChanged reads it back from the
// cell. Without a panel the control is stored but not watched, and a null control ends the old
// watch and starts none.
void TGridPanelCell::SetControl(QWidget* aControl) {
    if (aControl == fControl) return;
    QObject::disconnect(fControlWatch);
    fControl = aControl;
    if (!fGridPanel) return;
    if (const auto cells = std::dynamic_pointer_cast<TGridPanelCells>(fGridPanel->Cells())) cells->ControlChanged(this);
    if (!aControl) return;
    // The panel hears when the control is destroyed; the cell then leaves its list.
    const std::weak_ptr<IGridPanelCell> self = WeakSelfAs<IGridPanelCell>();
    // The watch holds the cell weakly, so it doesn't keep it alive. Its context is the panel's
    // widget, which ends the connection if the panel goes first.
    fControlWatch = QObject::connect(aControl, &QObject::destroyed, fGridPanel->PanelControl(), [self] {
        if (const std::shared_ptr<IGridPanelCell> cell = self.lock())
            RunGuarded([&] { static_cast<TGridPanelCell&>(*cell).ControlDestroyed(); });
    });
}

void TGridPanelCell::ControlDestroyed() {
    // Keeps the cell alive to the end of the method: the list may hold the last other reference,
    // and Remove drops it.
    const std::shared_ptr<IGridPanelCell> self = SelfAs<IGridPanelCell>();
    QObject::disconnect(fControlWatch);
    fControl = nullptr;
    HideResizer();
    if (fGridPanel) fGridPanel->Cells()->Remove(self);
}

IGridPanelCellResizer* TGridPanelCell::Resizer() const { return fResizer.data(); }

// The window is made once, and a further call only brings it to the control's present place.
void TGridPanelCell::ShowResizer() {
    if (!fResizer) {
        IGridPanel* panel = GridPanel();
        // Floats in the panel's parent, above the panel and its children.
        QWidget* floatIn = panel->ParentControl() ? panel->ParentControl() : panel->PanelControl();
        fResizer = new TGridPanelCellResizer(floatIn);
        fResizer->SetCell(SelfAs<IGridPanelCell>());
        fResizer->SetCaption(ControlClassName(fControl));
        fResizer->show();
        fResizer->raise();
    }
    UpdateResizer();
}

void TGridPanelCell::HideResizer() {
    if (!fResizer) return;
    // Destroyed once control returns to the event loop: the window may be
    // the one whose mouse handler got us here.
    TGridPanelCellResizer* resizer = fResizer;
    // Cleared before the rest, so that a ShowResizer from here on makes a new window instead of
    // using the one about to be deleted.
    fResizer = nullptr;
    resizer->SetCell(nullptr);
    resizer->hide();
    resizer->deleteLater();
}

void TGridPanelCell::UpdateResizer() {
    if (!fResizer || !fControl || !fGridPanel) return;
    QWidget* floatIn = fResizer->parentWidget();
    // The control's position is relative to the panel, while the window floats in the panel's
    // parent or in the panel itself, hence the way through global coordinates. A control at (40,
    // 60) in a panel at (10, 5) of its parent gives (50, 65).
    const QPoint at = floatIn->mapFromGlobal(fGridPanel->PanelControl()->mapToGlobal(fControl->pos()));
    fResizer->setGeometry(QRect(at, fControl->size()));
    fResizer->UpdateRgn();
}

// The flag is set before anything else, because the calls below lead back here through SetFocused,
// SelectCells and DeselectAll; the first test then ends the round.
void TGridPanelCell::SetSelected(bool aValue) {
    if (aValue == fSelected) return;
    fSelected = aValue;
    // Deselecting takes the focus along, so a focused cell stays a selected one. It doesn't ask
    // for the panel and so works on a detached cell too.
    if (!aValue) {
        HideResizer();
        SetFocused(false);
        return;
    }
    IGridPanel* panel = GridPanel();
    if (!panel->DesignMode()) return;
    ShowResizer();
    if (!panel->AutoSelect()) return;
    const std::shared_ptr<IGridPanelCell> self = SelfAs<IGridPanelCell>();
    // This cell already counts as selected, so a count above 1 means there is another to start the
    // range from.
    if (IsShiftPressed() && panel->SelCount() > 1) {
        // A range from the cell selected before this one.
        const std::shared_ptr<IGridPanelCell> anchor = panel->GetSelectedCells(panel->SelCount() - 2);
        if (anchor)
            panel->Cells()->SelectCells({.Col = anchor->Col(), .Row = anchor->Row()},
                                        {.Col = fBlock.Col, .Row = fBlock.Row});
        return;
    }
    // With Ctrl the cell joins the selection; with neither key it replaces it.
    if (IsCtrlPressed()) return;
    panel->Cells()->DeselectAll(self);
}

void TGridPanelCell::SetFocused(bool aValue) {
    if (aValue == fFocused) return;
    fFocused = aValue;
    if (aValue) {
        // The others lose the focus first, which leaves them selected. Whether they are deselected
        // is up to SetSelected, and it does nothing if this cell was selected already.
        GridPanel()->Cells()->DefocusAll(SelfAs<IGridPanelCell>());
        SetSelected(true);
    }
    // The focused cell's window shows a caption tab.
    if (fResizer) fResizer->UpdateRgn();
}

// Turns a pixel rectangle into the block between its nearest grid lines, kept within the grid.
// Only the block changes; the control stays where it is until the panel lays it out.
void TGridPanelCell::RecalcCell(const QRect& aRect) {
    IGridPanel* panel = GridPanel();
    TGridCell block = BlockBetween(SnapLinesOf(*panel, aRect));
    ClampBlock(block, panel->ColCount(), panel->RowCount());
    fBlock = block;
}

// The end is exclusive: with Col 2 and ColSize 3 the cell holds columns 2, 3 and 4 but not 5.
bool TGridPanelCell::IsColRowInCell(int32_t aCol, int32_t aRow) const {
    return fBlock.Col <= aCol && aCol < fBlock.Col + fBlock.ColSize && fBlock.Row <= aRow &&
           aRow < fBlock.Row + fBlock.RowSize;
}

// ---- cell list --------------------------------------------------------------------

TGridPanelCells::TGridPanelCells(IGridPanel* aGridPanel)
    : TInterfacedList<IGridPanelCell>(dupAccept), fGridPanel(aGridPanel) {}

void TGridPanelCells::MouseMoveResize(TCellResizeType aResizeType, Qt::KeyboardModifiers aShift, const QPoint& aPos,
                                      const QPoint& aLastMouseDownPoint, bool aRecalcCell) {
    for (const CellPtr& cell : ToArray())
        if (IGridPanelCellResizer* resizer = cell->Resizer())
            resizer->MouseMoveResize(aResizeType, aShift, aPos, aLastMouseDownPoint, aRecalcCell);
}

// The cell joins the list before it has a control. The index takes it without one, and SetControl
// completes the entry later through ControlChanged.
IGridPanelCells::CellPtr TGridPanelCells::CreateItem() {
    const CellPtr cell = std::make_shared<TGridPanelCell>(fGridPanel);
    Add(cell);
    return cell;
}

// Null asks for the first cell without a control. For a real control the index is rebuilt if need
// be; where that fails, the walk through the list gives the first match.
IGridPanelCells::CellPtr TGridPanelCells::FindItemByControl(const QWidget* aControl) {
    // The index knows the cells of controls; cells without one are searched.
    if (aControl && (fIndexValid || RebuildIndex())) {
        const auto found = fByControl.find(aControl);
        if (found == fByControl.end()) return nullptr;
        const TIndexed& indexed = fIndexed.at(found->second);
        // A control gone meanwhile leaves its cell until the cell hears of it.
        if (indexed.Cell->Control() == aControl) return indexed.Cell;
        DropIndex();
    }
    for (const CellPtr& cell : ToArray())
        if (cell->Control() == aControl) return cell;
    return nullptr;
}

void TGridPanelCells::Clear() {
    TInterfacedList<IGridPanelCell>::Clear();
    fIndexed.clear();
    fByControl.clear();
    // An empty index is a true picture of an empty list, so it needs no rebuilding.
    fIndexValid = true;
}

void TGridPanelCells::SetItems(int32_t aIndex, CellPtr aValue) {
    const CellPtr old = GetItems(aIndex);
    TInterfacedList<IGridPanelCell>::SetItems(aIndex, aValue);
    // Forget comes before Learn: if the new cell has the old one's control, or is the same cell,
    // its keys must be free, or Learn would drop the index.
    Forget(old.get());
    Learn(aValue);
}

int32_t TGridPanelCells::Add(CellPtr aValue) {
    const int32_t index = TInterfacedList<IGridPanelCell>::Add(aValue);
    Learn(aValue);
    return index;
}

void TGridPanelCells::DeleteByIndex(int32_t aIndex) {
    // Fetched before the deletion, after which the index would no longer lead to this cell.
    const CellPtr cell = GetItems(aIndex);
    TInterfacedList<IGridPanelCell>::DeleteByIndex(aIndex);
    Forget(cell.get());
}

int32_t TGridPanelCells::Remove(const CellPtr& aItem) {
    const int32_t index = TInterfacedList<IGridPanelCell>::Remove(aItem);
    // Only for a cell that was in the list, as Forget takes an unknown one for a sign that the
    // index is out of step and drops it.
    if (index >= 0) Forget(aItem.get());
    return index;
}

void TGridPanelCells::Insert(int32_t aIndex, CellPtr aValue) {
    TInterfacedList<IGridPanelCell>::Insert(aIndex, aValue);
    // With one cell per control the place in the list finds no other.
    Learn(aValue);
}

void TGridPanelCells::ControlChanged(const IGridPanelCell* aCell) {
    if (!fIndexValid) return;
    const auto indexed = fIndexed.find(aCell);
    // A cell not in the list yet needs nothing here; Learn reads its control when it is added.
    if (indexed == fIndexed.end()) return;
    // The old key comes from the index's own copy, because the cell already has its new control.
    if (indexed->second.Control) fByControl.erase(indexed->second.Control);
    const QWidget* control = indexed->second.Cell->Control();
    indexed->second.Control = control;
    if (!control) return;
    // The map holds one cell for a control. When a second cell takes the same control the index is
    // given up, and lookups walk the list instead.
    if (!fByControl.emplace(control, aCell).second) DropIndex();
}

// Adds a cell to a valid index. The index is dropped for a null cell, for a class not known to
// report its control through ControlChanged, for a cell listed twice and for a control that
// already has a cell.
void TGridPanelCells::Learn(const CellPtr& aCell) {
    if (!fIndexValid) return;
    if (!aCell || !dynamic_cast<TGridPanelCell*>(aCell.get())) {
        DropIndex();
        return;
    }
    const QWidget* control = aCell->Control();
    if (!fIndexed.emplace(aCell.get(), TIndexed{.Cell = aCell, .Control = control}).second) {
        DropIndex();
        return;
    }
    if (control && !fByControl.emplace(control, aCell.get()).second) DropIndex();
}

void TGridPanelCells::Forget(const IGridPanelCell* aCell) {
    if (!fIndexValid) return;
    const auto indexed = fIndexed.find(aCell);
    if (indexed == fIndexed.end()) {
        DropIndex();
        return;
    }
    // Erased by the remembered pointer: when ControlDestroyed leads here, the cell's own control
    // is already null.
    if (indexed->second.Control) fByControl.erase(indexed->second.Control);
    fIndexed.erase(indexed);
}

void TGridPanelCells::DropIndex() {
    fIndexValid = false;
    fIndexed.clear();
    fByControl.clear();
}

bool TGridPanelCells::RebuildIndex() {
    // Set before the loop, because Learn does nothing on an invalid index and reports failure by
    // clearing the flag. After a failure the next lookup of a control tries again.
    fIndexValid = true;
    fIndexed.clear();
    fByControl.clear();
    for (const CellPtr& cell : RawItems()) {
        Learn(cell);
        if (!fIndexValid) return false;
    }
    return true;
}

// Matches the control itself, not a widget nested in it; ControlFocused deals with those through
// ChildContaining.
void TGridPanelCells::FocusChanged(const QWidget* aControl) {
    if (!aControl) return;
    for (const CellPtr& cell : ToArray())
        if (cell->Control() == aControl) cell->SetFocused(true);
}

void TGridPanelCells::DeselectAll(const CellPtr& aExcludeCell) {
    for (const CellPtr& cell : ToArray())
        if (cell != aExcludeCell) cell->SetSelected(false);
}

void TGridPanelCells::DefocusAll(const CellPtr& aExcludeCell) {
    for (const CellPtr& cell : ToArray())
        if (cell != aExcludeCell) cell->SetFocused(false);
}

void TGridPanelCells::HideResizers() {
    for (const CellPtr& cell : ToArray()) cell->HideResizer();
}

// The corners may come in any order: from column 4, row 1 to column 2, row 3 covers columns 2 to 4
// and rows 1 to 3. A cell counts by its top left position, so one that starts at column 1 and
// reaches into column 2 is left out.
void TGridPanelCells::SelectCells(const TGridPos& aFrom, const TGridPos& aTo) {
    const auto [firstCol, lastCol] = std::minmax(aFrom.Col, aTo.Col);
    const auto [firstRow, lastRow] = std::minmax(aFrom.Row, aTo.Row);
    for (const CellPtr& cell : ToArray())
        if (cell->Col() >= firstCol && cell->Col() <= lastCol && cell->Row() >= firstRow && cell->Row() <= lastRow)
            cell->SetSelected(true);
}

// ---- panel ------------------------------------------------------------------------

TLyxGridPanel::TLyxGridPanel(QWidget* aParent)
    : TCustomGridPanel(aParent, 20, 30), fGridPanelCells(std::make_shared<TGridPanelCells>(this)) {}

TLyxGridPanel::~TLyxGridPanel() {
    fDestroying = true;
    StopResizeTask();
    // Cells are detached before the list is cleared, because clearing drops only the list's
    // references; a cell held elsewhere would keep a pointer to a panel that is gone.
    for (const auto& cell : fGridPanelCells->ToArray())
        if (auto* own = dynamic_cast<TGridPanelCell*>(cell.get())) own->DetachPanel();
    fGridPanelCells->Clear();
}

void TLyxGridPanel::SetColCount(int aValue) {
    if (StoreColCount(aValue)) UpdateSizes();
}

void TLyxGridPanel::SetRowCount(int aValue) {
    if (StoreRowCount(aValue)) UpdateSizes();
}

QRect TLyxGridPanel::GetCellRect(const IGridPanelCell& aCell, bool aCalcWithPaddings) const {
    return BlockRect(aCell.Bounds(), aCalcWithPaddings);
}

int TLyxGridPanel::SelCount() {
    int count = 0;
    for (const auto& cell : fGridPanelCells->ToArray())
        if (cell->Selected()) ++count;
    return count;
}

// aIndex counts selected cells in list order and goes down only on a selected one. With the second
// and fourth cells selected, 1 gives the fourth; a negative index or one past the last gives null.
std::shared_ptr<IGridPanelCell> TLyxGridPanel::GetSelectedCells(int aIndex) {
    for (const auto& cell : fGridPanelCells->ToArray())
        if (cell->Selected() && aIndex-- == 0) return cell;
    return nullptr;
}

std::shared_ptr<IGridPanelCell> TLyxGridPanel::SelectedCell() { return GetSelectedCells(0); }

bool TLyxGridPanel::InList(const std::shared_ptr<IGridPanelCell>& aCell) const {
    return aCell && fGridPanelCells->IndexOf(aCell) >= 0;
}

// Goes through the focus, which selects the cell as well. A null cell, or one from another panel,
// is ignored.
void TLyxGridPanel::SetSelectedCell(const std::shared_ptr<IGridPanelCell>& aCell) {
    if (fDesignMode && InList(aCell)) aCell->SetFocused(true);
}

void TLyxGridPanel::SelectAll(bool aSelected) {
    for (const auto& cell : fGridPanelCells->ToArray())
        if (cell->Selected() != aSelected) cell->SelectedUpdate().Update([&] { cell->SetSelected(aSelected); });
}

// Gives the state after the change, and false also for a cell not in the list.
bool TLyxGridPanel::ToggleSelectedCell(const std::shared_ptr<IGridPanelCell>& aCell) {
    if (!InList(aCell)) return false;
    aCell->SetSelected(!aCell->Selected());
    return aCell->Selected();
}

void TLyxGridPanel::AddSelectedCell(const std::shared_ptr<IGridPanelCell>& aCell) {
    if (InList(aCell)) aCell->SetSelected(true);
}

void TLyxGridPanel::DelSelectedCell(const std::shared_ptr<IGridPanelCell>& aCell) {
    if (InList(aCell)) aCell->SetSelected(false);
}

void TLyxGridPanel::SetDesignMode(bool aValue) {
    if (aValue == fDesignMode) return;
    fDesignMode = aValue;
    // Deselecting also takes the handle windows away.
    if (!aValue && !fUpdate.IsUpdating()) SelectAll(false);
}

void TLyxGridPanel::UpdateGridCellControl(const std::shared_ptr<IGridPanelCell>& aCell) {
    if (!aCell || !aCell->Control()) return;
    // Realign and AlignChild return at once during an update, so setGeometry can't bring on
    // another layout.
    fUpdate.Update([&] {
        aCell->Control()->setGeometry(GetCellRect(*aCell, true));
        aCell->UpdateResizer();
    });
}

// The grid has the last word: a child that was moved goes back to its cell's padded rectangle. One
// without a cell first gets the block nearest to where it stands.
void TLyxGridPanel::CalcControl(QWidget* aControl) {
    const QRect outer = OuterRect(aControl);
    const std::shared_ptr<IGridPanelCell> cell = FindControlGridCell(aControl);
    const QRect inner = GetCellRect(*cell, true);
    if (outer == inner) return;
    aControl->setGeometry(inner);
    cell->UpdateResizer();
}

// Doesn't return null: an unknown control gets a new cell, its block taken from the control's
// present geometry.
std::shared_ptr<IGridPanelCell> TLyxGridPanel::FindControlGridCell(QWidget* aControl) {
    if (std::shared_ptr<IGridPanelCell> cell = fGridPanelCells->FindItemByControl(aControl)) return cell;
    const std::shared_ptr<IGridPanelCell> cell = fGridPanelCells->CreateItem();
    cell->SetControl(aControl);
    cell->RecalcCell(aControl->geometry());
    return cell;
}

bool TLyxGridPanel::IsEmptyCell(int32_t aCol, int32_t aRow, const std::shared_ptr<IGridPanelCell>& aExcludeCell) const {
    // Places past the grid count as taken, which keeps searched blocks inside: with 8 columns,
    // column 8 is refused.
    if (aCol >= fColCount || aRow >= fRowCount) return false;
    for (const auto& cell : fGridPanelCells->ToArray())
        if (cell != aExcludeCell && cell->IsColRowInCell(aCol, aRow)) return false;
    return true;
}

bool TLyxGridPanel::IsEmptyCells(const TGridCell& aBlock, const std::shared_ptr<IGridPanelCell>& aExcludeCell) const {
    return IsEmptyBlock(aBlock, [&](int32_t aCol, int32_t aRow) { return IsEmptyCell(aCol, aRow, aExcludeCell); });
}

bool TLyxGridPanel::FindFirstEmptyCell(const std::shared_ptr<IGridPanelCell>& aExcludeCell, TGridCell& aBlock) const {
    return FindFreeBlock(aBlock, [&](int32_t aCol, int32_t aRow) { return IsEmptyCell(aCol, aRow, aExcludeCell); });
}

bool TLyxGridPanel::SetFirstNearestEmptyCell(const std::shared_ptr<IGridPanelCell>& aCell) {
    // Works on a copy, so the cell keeps its place when no free block is found. The cell's own
    // block counts as free.
    TGridCell block = aCell->Bounds();
    if (!FindNearestEmptyBlock(fColCount, fRowCount, block,
                               [&](int32_t aCol, int32_t aRow) { return IsEmptyCell(aCol, aRow, aCell); }))
        return false;
    // Only stored: the caller aligns the panel afterwards.
    aCell->SetCol(block.Col);
    aCell->SetRow(block.Row);
    aCell->SetColSize(block.ColSize);
    aCell->SetRowSize(block.RowSize);
    return true;
}

// Gives the size of the whole block without paddings: 3 columns of 50 make 150. A control without
// a cell gets one on the way.
bool TLyxGridPanel::GetGridCellSizeForControl(QWidget* aControl, int32_t& aWidth, int32_t& aHeight) {
    const std::shared_ptr<IGridPanelCell> cell = FindControlGridCell(aControl);
    aWidth = cell->ColSize() * GetColWidth();
    aHeight = cell->RowSize() * GetRowHeight();
    return true;
}

void TLyxGridPanel::UpdateSizes() {
    if (fUpdate.IsUpdating()) return;
    CalcGrid();
    if (GridVisible()) Redraw();
    // Sets each child's geometry again even if it is in place, unlike Realign, which passes over
    // those.
    for (QWidget* child : LayoutChildren()) UpdateGridCellControl(FindControlGridCell(child));
}

void TLyxGridPanel::Realign() {
    if (fUpdate.IsUpdating()) return;
    fUpdate.Update([this] {
        for (QWidget* child : LayoutChildren()) CalcControl(child);
    });
}

void TLyxGridPanel::AlignChild(QWidget* aChild) {
    if (fUpdate.IsUpdating()) return;
    fUpdate.Update([&] { CalcControl(aChild); });
}

// Without the second test a handle window would count as a child to lay out and could get a cell
// of its own.
bool TLyxGridPanel::IsLayoutChild(const QWidget* aChild) const {
    // Handle windows float in the panel only when it has no parent.
    return TCustomGridPanel::IsLayoutChild(aChild) && !dynamic_cast<const TCellHandleWindow*>(aChild);
}

void TLyxGridPanel::ControlFocused(QWidget* aControl) {
    if (fUpdate.IsUpdating() || !fDesignMode || !fAutoFocusCell || aControl == this) return;
    fGridPanelCells->FocusChanged(aControl);
    QWidget* child = ChildContaining(aControl);
    if (!child) return;
    // With a selection inside a nested grid panel, this panel gives up its own.
    if (SelectionInside<TLyxGridPanel>(child)) {
        SelectAll(false);
        return;
    }
    const std::shared_ptr<IGridPanelCell> cell = FindControlGridCell(child);
    child->raise();
    SetSelectedCell(cell);
}

void TLyxGridPanel::ResizeSettled() {
    // The handler runs first, so that the layout after it takes in what it changes.
    FireOnResize();
    UpdateSizes();
}

void TLyxGridPanel::CellPaddingChanged() {
    if (!fUpdate.IsUpdating()) UpdateSizes();
}

void TLyxGridPanel::SetParentBackground(bool aValue) {
    fParentBackground = aValue;
    setAutoFillBackground(!aValue);
    Redraw();
}

void TLyxGridPanel::DrawGrid(QPainter& aCanvas, const QRect& aRect) {
    // With the parent's background the buffer stays clear there.
    if (!fParentBackground) aCanvas.fillRect(aRect, TColorToQColor(Color()));
    if (!GridVisible()) return;
    DrawGridStyle(aCanvas, aRect);
}

} // namespace dunel
