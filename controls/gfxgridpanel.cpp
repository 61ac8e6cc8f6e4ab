/*
 * Lays child widgets out on a grid and, in design mode, lets them be selected and dragged through
 * overlay elements. CalcControl gives a child a cell on first sight, keeps the cell's block inside
 * the grid and sets the child's geometry from it; Realign does this with the stored blocks, while
 * AlignChild may take the block from the child's new place. A cell owns the element floating over
 * its control, and selection changes travel from element to cell to panel. Two counters steer
 * this: fUpdateCount holds back work and notifications, and fAlignControlsUpdate stops layout from
 * re-entering itself.
 */
#include "controls/gfxgridpanel.h"

#include "controls/gridgeometry.h"
#include "controls/keystate.h"
#include "foundation/exceptions.h"
#include "foundation/ui/guard.h"

#include <QPainter>
#include <algorithm>

namespace dunel {

namespace {

constexpr TColor kCaptionGround = RGBColor(0x99, 0x99, 0x99);
constexpr TColor kInactiveCaption = SystemColor(3);

// Rectangles of two elements are compared in screen coordinates, since each is relative to its own
// element.
QRect ScreenRect(const QWidget& aWidget, const QRect& aRect) { return aRect.translated(aWidget.mapToGlobal(QPoint())); }

} // namespace

// ---- overlay element ---------------------------------------------------------------

TControlInfoElement::TControlInfoElement(QWidget* aParent, TControlGridCell* aCell)
    : TCellHandleWindow(aParent), fCell(aCell), fBgColor(kCaptionGround) {}

void TControlInfoElement::Reshape() {
    UpdateRgn();
    update();
}

// Selecting also focuses, and focusing also selects. The flag is stored before the other setter is
// called, so the call back finds it set and the recursion ends: SetSelected(true) sets fSelected,
// SetFocused(true) sets fFocused, reshapes and fires OnFocusedChanged, then OnSelectedChanged
// follows. Clearing one flag leaves the other as it is.
void TControlInfoElement::SetSelected(bool aValue) {
    if (aValue == fSelected) return;
    fSelected = aValue;
    if (aValue && !fFocused)
        SetFocused(true);
    else
        Reshape();
    if (OnSelectedChanged) OnSelectedChanged(this);
}

void TControlInfoElement::SetFocused(bool aValue) {
    if (aValue == fFocused) return;
    fFocused = aValue;
    if (aValue && !fSelected)
        SetSelected(true);
    else
        Reshape();
    if (OnFocusedChanged) OnFocusedChanged(this);
}

bool TControlInfoElement::IsCrossWithElem(const TCellHandleWindow& aElem) const {
    return CaptionTabsCross(ScreenRect(*this, fCapRect), ScreenRect(aElem, aElem.CapRect()));
}

void TControlInfoElement::UpdateRgn() {
    if (!CanShape()) return;
    const int w = width();
    QRegion region = Squares(size(), !fFocused);
    fBgColor = kCaptionGround;
    QRect cap;
    if (fFocused) {
        const int h = CaptionTabHeight(height());
        // The tab is 15 pixels wide and centred: in an element 100 wide it covers 43..57.
        cap = QRect(w / 2 - 7, 0, 15, h);
        // Moved aside while it covers another element's tab: right of that
        // tab, or back to the middle one tab lower when it would leave the
        // element. Each move starts the check again; a move that gets
        // nowhere ends it.
        std::vector<TControlGridCell*> cells;
        if (fCell) cells = fCell->Panel()->Cells().Items();
        for (size_t i = 0; i < cells.size(); ++i) {
            const TControlInfoElement* other = cells[i]->Elem();
            if (!other || other == this) continue;
            const QRect otherCap = ScreenRect(*other, other->CapRect());
            if (!CaptionTabsCross(ScreenRect(*this, cap), otherCap)) continue;
            // Yellow marks that the tab met another one and stays even when the move clears the
            // crossing; paintEvent shows it only while the element is unselected.
            fBgColor = clYellow;
            QRect moved = cap;
            // Only x is taken from the mapped point; y stays, so a tab already moved down keeps
            // its row.
            moved.moveLeft(mapFromGlobal(QPoint(RightOf(otherCap), 0)).x());
            if (RightOf(moved) > w) moved.moveTo(w / 2 - 7, cap.y() + std::max(h, 1));
            if (moved == cap) break;
            cap = moved;
            // The loop's ++i wraps this value round to 0, so the moved tab is checked against the
            // whole list again.
            i = static_cast<size_t>(-1);
        }
        region += cap;
    }
    SetShape(region, cap);
}

void TControlInfoElement::MouseMoveResize(TCellResizeType aResizeType, Qt::KeyboardModifiers, const QPoint& aPos,
                                          const QPoint& aLastMouseDownPoint, bool aRecalcCell) {
    StepDrag(aResizeType, aPos, aLastMouseDownPoint, aRecalcCell);
}

QWidget* TControlInfoElement::GridPanelControl() const { return fCell ? fCell->Panel() : nullptr; }

// Turns a dragged rectangle into a grid block and returns the snapped place in aPlaced. The block
// is stored first because CalcCellRect reads it from the cell. On false the cell, the control and
// aPlaced are left as they were.
bool TControlInfoElement::SnapCell(TCellResizeType aResizeType, const QRect& aPanelRect, QRect& aPlaced) {
    if (!fCell || !fCell->Control()) return false;
    TGridCell block = fCell->Block();
    if (!fCell->Panel()->SnapDrag(aResizeType, aPanelRect, block)) return false;
    fCell->SetBlock(block);
    aPlaced = fCell->Panel()->CalcCellRect(*fCell, true);
    fCell->Control()->setGeometry(aPlaced);
    return true;
}

// The dragged element's resize type and press point are passed to every selected element, so they
// move together. Cells are recalculated during the drag only for a single selection; with several,
// Released does it at the end.
void TControlInfoElement::DragStep(Qt::KeyboardModifiers aShift, const QPoint& aPos) {
    if (!fCell) return;
    TGfxGridPanel* panel = fCell->Panel();
    const bool recalc = panel->SelCount() == 1;
    for (TControlGridCell* cell : panel->Cells().Items())
        if (TControlInfoElement* elem = cell->Elem(); elem && elem->Selected())
            elem->MouseMoveResize(fResizeType, aShift, aPos, fLastMouseDownPoint, recalc);
}

void TControlInfoElement::Released(Qt::MouseButton aButton, Qt::KeyboardModifiers aShift, const QPoint& aPos) {
    if (aButton != Qt::LeftButton || !fCell) return;
    if (fResizeType != ertNone && fMovedResized) {
        TGfxGridPanel* panel = fCell->Panel();
        if (panel->SelCount() > 1) {
            for (TControlGridCell* cell : panel->Cells().Items()) {
                if (TControlInfoElement* elem = cell->Elem(); elem && elem->Selected()) {
                    elem->MouseMoveResize(fResizeType, aShift, aPos, fLastMouseDownPoint, true);
                    // An element whose cell kept its place goes back over its control.
                    cell->UpdateElem(true);
                }
            }
        }
    }
    if (!fMovedResized) SetSelected(true);
}

void TControlInfoElement::AfterRelease() {
    if (!fCell) return;
    TGfxGridPanel* panel = fCell->Panel();
    TControlGridCellList& list = panel->Cells();
    // False renews the stacking indexes and regions without showing or raising an element.
    list.ShowElems(false);
    const std::vector<TControlGridCell*> cells = list.Items();
    for (auto it = cells.rbegin(); it != cells.rend(); ++it)
        if (TControlInfoElement* elem = (*it)->Elem()) elem->Reshape();
    if (OnMouseMoveResize) OnMouseMoveResize(this);
    if (panel->OnCellMoveResize) panel->OnCellMoveResize(this);
}

void TControlInfoElement::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor ground = TColorToQColor(fSelected ? RGBColor(0x99, 0x33, 0xFF) : RGBColor(0x66, 0x66, 0x66));
    p.fillRect(rect(), ground);
    if (!fCapRect.isEmpty()) p.fillRect(fCapRect, fSelected ? ground : TColorToQColor(fBgColor));
}

// ---- cell -------------------------------------------------------------------------

TControlGridCell::TControlGridCell(TGfxGridPanel* aPanel, TControlGridCellList* aList)
    : fPanel(aPanel), fList(aList) {
    fElem = new TControlInfoElement(ElemParent(), this);
    fElem->hide();
    fElem->OnSelectedChanged = [this](TControlInfoElement* aElem) { ElemSelectedChanged(aElem); };
    // Only gaining focus is acted on. DefocusOthers makes the others fire this callback too, and
    // their Focused() is then false, so it does not go round again.
    fElem->OnFocusedChanged = [this](TControlInfoElement* aElem) {
        if (aElem->Focused()) fList->DefocusOthers(aElem);
    };
}

TControlGridCell::~TControlGridCell() {
    // Disconnected first, so a control that outlives the cell cannot later ask the list to remove
    // a dead cell.
    QObject::disconnect(fControlWatch);
    if (fElem) {
        // The element goes with its cell; it may be the window whose mouse
        // handler got us here, so it is destroyed once control returns to
        // the event loop and refers to nothing until then.
        fElem->DetachCell();
        // Both callbacks capture this cell, and the element outlives it until the deferred
        // deletion runs.
        fElem->OnSelectedChanged = nullptr;
        fElem->OnFocusedChanged = nullptr;
        fElem->hide();
        fElem->deleteLater();
    }
}

void TControlGridCell::SetControl(QWidget* aControl) {
    if (aControl == fControl) return;
    QObject::disconnect(fControlWatch);
    fControl = aControl;
    if (!aControl) return;
    // Destroying the control removes the cell from the list and so destroys the cell as well.
    // fPanel is the connection's context, so the watch also ends with the panel.
    TControlGridCellList* list = fList;
    fControlWatch = QObject::connect(aControl, &QObject::destroyed, fPanel,
                                     [list, this] { RunGuarded([&] { list->Remove(this); }); });
}

bool TControlGridCell::IsColRowInCell(int32_t aCol, int32_t aRow) const {
    // Half-open ranges: Col 2 with ColSize 3 covers columns 2, 3 and 4.
    return fBlock.Col <= aCol && aCol < fBlock.Col + fBlock.ColSize && fBlock.Row <= aRow &&
           aRow < fBlock.Row + fBlock.RowSize;
}

bool TControlGridCell::Selected() const { return fElem && fElem->Selected(); }
bool TControlGridCell::Focused() const { return fElem && fElem->Focused(); }

void TControlGridCell::SetSelected(bool aValue) {
    if (!fElem || aValue == Selected()) return;
    // ShowElem and HideElem do nothing for a negative index, which ShowElems(false) may have left
    // behind, so it is reset before they are called.
    fdIndex = 0;
    if (aValue)
        ShowElem();
    else
        HideElem();
    fElem->SetSelected(aValue);
}

void TControlGridCell::SetFocused(bool aValue) {
    if (fElem) fElem->SetFocused(aValue);
}

// Without Ctrl or Shift a new selection clears the others. They are cleared through their
// elements, not their cells, so HideElem is not called for them. Their own callbacks run inside
// the loop and raise them, so this element is raised after it and ends on top. While fUpdateCount
// is above zero none of this happens.
void TControlGridCell::ElemSelectedChanged(TControlInfoElement* aElem) {
    if (fUpdateCount > 0) return;
    if (aElem->Selected() && !IsCtrlPressed() && !IsShiftPressed()) {
        for (TControlGridCell* cell : fList->Items())
            if (cell != this && cell->Elem()) cell->Elem()->SetSelected(false);
    }
    aElem->raise();
    if (OnSelected) OnSelected(aElem, aElem->Selected());
}

// Elements float in the nearest ancestor that is not a grid panel, so nested panels put theirs in
// the same widget. With no such ancestor the panel itself is used, and IsLayoutChild keeps the
// elements out of its grid.
QWidget* TControlGridCell::ElemParent() const {
    for (QWidget* w = fPanel->parentWidget(); w; w = w->parentWidget())
        if (!dynamic_cast<TGfxGridPanel*>(w)) return w;
    return fPanel;
}

void TControlGridCell::ShowElem() {
    if (fdIndex < 0 || !fElem) return;
    // The panel may have changed parents since the element was made. setParent hides a widget, so
    // the isHidden branch below then shows it again.
    if (QWidget* parent = ElemParent(); fElem->parentWidget() != parent) fElem->setParent(parent);
    UpdateElem(true);
    if (fElem->isHidden()) {
        fElem->show();
        fElem->UpdateRgn();
    }
    fElem->raise();
}

void TControlGridCell::HideElem() {
    if (fdIndex >= 0 && fElem) fElem->hide();
}

void TControlGridCell::UpdateElem(bool aForce) {
    if (fdIndex < 0 || !fElem || !fControl) return;
    QWidget* parent = fControl->parentWidget();
    if (!parent || fControl->isHidden() || parent->isHidden()) return;
    if (!aForce && fElem->isHidden()) return;
    QWidget* floatIn = fElem->parentWidget();
    fElem->SetCaption(ControlClassName(fControl));
    // The control's position is relative to the panel and the element's to its own parent, so it
    // goes through screen coordinates.
    fElem->setGeometry(
        QRect(floatIn->mapFromGlobal(fPanel->mapToGlobal(fControl->pos())), fControl->size()));
    fElem->SetIdx(fdIndex);
    fElem->UpdateRgn();
}

// ---- cell list --------------------------------------------------------------------

TControlGridCellList::~TControlGridCellList() { Clear(); }

TControlGridCell* TControlGridCellList::Get(int aIndex) const {
    if (aIndex < 0 || aIndex >= Count()) throw EArgumentOutOfRangeException(ListErrOutOfRange());
    return fItems[static_cast<size_t>(aIndex)].get();
}

void TControlGridCellList::Put(int aIndex, std::unique_ptr<TControlGridCell> aCell) {
    Get(aIndex);
    // The replaced cell lives until the end of the call, so its destructor runs with the new cell
    // already in the list.
    std::unique_ptr<TControlGridCell> old = std::move(fItems[static_cast<size_t>(aIndex)]);
    fItems[static_cast<size_t>(aIndex)] = std::move(aCell);
}

int TControlGridCellList::IndexOf(const TControlGridCell* aCell) const {
    for (size_t i = 0; i < fItems.size(); ++i)
        if (fItems[i].get() == aCell) return static_cast<int>(i);
    return -1;
}

void TControlGridCellList::Remove(const TControlGridCell* aCell) {
    const int i = IndexOf(aCell);
    if (i < 0) return;
    // Out of the list before it is freed.
    std::unique_ptr<TControlGridCell> cell = std::move(fItems[static_cast<size_t>(i)]);
    fItems.erase(fItems.begin() + i);
}

// The list is emptied before the cells are destroyed, so code reached from their destructors finds
// no half-destroyed cell in it.
void TControlGridCellList::Clear() {
    std::vector<std::unique_ptr<TControlGridCell>> old;
    old.swap(fItems);
}

// A snapshot: a loop over it stays valid when a callback adds or removes cells, though the pointer
// to a removed cell does not.
std::vector<TControlGridCell*> TControlGridCellList::Items() const {
    std::vector<TControlGridCell*> result;
    result.reserve(fItems.size());
    for (const auto& item : fItems) result.push_back(item.get());
    return result;
}

TControlGridCell* TControlGridCellList::CreateItem(TGfxGridPanel* aPanel) {
    fItems.push_back(std::make_unique<TControlGridCell>(aPanel, this));
    return fItems.back().get();
}

TControlGridCell* TControlGridCellList::FindItemByControl(const QWidget* aControl) const {
    for (const auto& item : fItems)
        if (item->Control() == aControl) return item.get();
    return nullptr;
}

void TControlGridCellList::FocusChanged(const QWidget* aControl) {
    if (!aControl) return;
    for (TControlGridCell* cell : Items())
        if (cell->Control() == aControl) cell->ShowElem();
}

// Indexes restart at -1, not numbered yet. Regions are renewed first because the comparison needs
// their tabs. For three cells where the first crosses both others the indexes become 0, 1 and 2; a
// cell that already has one is not numbered again.
void TControlGridCellList::ShowElems(bool aForceShow) {
    const std::vector<TControlGridCell*> cells = Items();
    for (TControlGridCell* cell : cells) {
        cell->SetdPrevIndex(cell->dIndex());
        cell->SetdIndex(-1);
    }
    for (TControlGridCell* cell : cells)
        if (cell->Elem()) cell->Elem()->UpdateRgn();
    // Elements whose caption tabs cross get increasing stacking indexes.
    for (size_t i = 0; i < cells.size(); ++i) {
        int next = 1;
        for (size_t j = i + 1; j < cells.size(); ++j) {
            if (cells[j]->dIndex() != -1 || !cells[i]->Elem() || !cells[j]->Elem()) continue;
            if (!cells[j]->Elem()->IsCrossWithElem(*cells[i]->Elem())) continue;
            if (cells[i]->dIndex() < 0) cells[i]->SetdIndex(0);
            cells[j]->SetdIndex(cells[i]->dIndex() + next++);
        }
    }
    if (!aForceShow) return;
    // Goes backwards because ShowElem raises its element, which leaves the first cell's on top. An
    // index of -1 becomes 0, as ShowElem ignores negative ones.
    for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
        (*it)->SetdIndex(std::max((*it)->dIndex(), 0));
        (*it)->ShowElem();
    }
}

void TControlGridCellList::HideElems() {
    for (TControlGridCell* cell : Items()) cell->HideElem();
}

void TControlGridCellList::UpdateElemsSize() {
    for (TControlGridCell* cell : Items()) cell->UpdateElem(false);
}

void TControlGridCellList::DefocusOthers(const TControlInfoElement* aElem) {
    for (TControlGridCell* cell : Items())
        if (TControlInfoElement* elem = cell->Elem(); elem && elem != aElem) elem->SetFocused(false);
}

// ---- panel ------------------------------------------------------------------------

TGfxGridPanel::TGfxGridPanel(QWidget* aParent) : TCustomGridPanel(aParent, 3, 5), fList(this) {
    SetGridVisible(true);
    SetGridPen(QPen(TColorToQColor(clBtnShadow), 0, Qt::SolidLine));
    setAutoFillBackground(true);
    SetColor(clBtnFace);
}

TGfxGridPanel::~TGfxGridPanel() {
    fDestroying = true;
    StopResizeTask();
    // The cells go while the panel is still whole. QWidget's destructor deletes the children
    // later, when fList no longer exists, and by then the cells' watches are disconnected.
    fList.Clear();
}

void TGfxGridPanel::SetColCount(int32_t aValue) {
    if (!StoreColCount(aValue)) return;
    UpdateSizes();
    // After UpdateSizes, so the elements are placed over the controls' new geometry.
    if (fDesignMode) fList.ShowElems(true);
}

void TGfxGridPanel::SetRowCount(int32_t aValue) {
    if (!StoreRowCount(aValue)) return;
    UpdateSizes();
    if (fDesignMode) fList.ShowElems(true);
}

void TGfxGridPanel::SetAlignOnNearestCell(bool aValue) {
    if (aValue == fAlignOnNearestCell) return;
    fAlignOnNearestCell = aValue;
    fColSnap = aValue ? TLineSnap::lsNearestByMedium : TLineSnap::lsStart;
    fRowSnap = aValue ? TLineSnap::lsNearestByEnd : TLineSnap::lsStart;
    UpdateSizes();
}

void TGfxGridPanel::SetDesignMode(bool aValue) {
    if (aValue == fDesignMode) return;
    fDesignMode = aValue;
    if (fUpdateCount > 0) return;
    if (aValue)
        fList.ShowElems(true);
    else
        fList.HideElems();
    Redraw();
}

void TGfxGridPanel::SetAutoRecalcChildControlsFont(bool aValue) {
    fAutoRecalcChildControlsFont = aValue;
    if (aValue) RecalcFonts(this);
}

void TGfxGridPanel::RecalcFonts(QWidget* aParent) {
    for (QObject* o : aParent->children()) {
        auto* control = qobject_cast<QWidget*>(o);
        if (!control) continue;
        bool allowRecalc = true;
        // The handler is called for a nested panel itself too; only the children of such a panel
        // may be left out.
        if (OnRecalcControl) OnRecalcControl(this, control, allowRecalc);
        // A nested panel that recalculates its own children is left to it.
        auto* nested = dynamic_cast<TGfxGridPanel*>(control);
        if (!nested || !nested->AutoRecalcChildControlsFont()) RecalcFonts(control);
    }
}

TControlGridCell* TGfxGridPanel::FindControlGridCell(const QWidget* aControl) const {
    return fList.FindItemByControl(aControl);
}

bool TGfxGridPanel::GetGridCellSizeForControl(const QWidget* aControl, int32_t& aWidth, int32_t& aHeight) const {
    const TControlGridCell* cell = FindControlGridCell(aControl);
    if (!cell) return false;
    aWidth = cell->ColSize() * GetColWidth();
    aHeight = cell->RowSize() * GetRowHeight();
    return true;
}

QRect TGfxGridPanel::CalcCellRect(const TControlGridCell& aCell, bool aFullCalc) const {
    return BlockRect(aCell.Block(), aFullCalc);
}

// aRect goes in as the wanted place, read only when aRecalcCell is set, and comes back as the
// rectangle of the clamped block.
void TGfxGridPanel::CalcControlRect(TControlGridCell& aCell, bool aRecalcCell, QRect& aRect) {
    TGridCell block = aRecalcCell ? BlockFromRect(aRect) : aCell.Block();
    ClampBlock(block, fColCount, fRowCount);
    aCell.SetBlock(block);
    aRect = CalcCellRect(aCell, true);
}

void TGfxGridPanel::CalcControl(QWidget* aControl, bool aRecalcCell) {
    if (dynamic_cast<TControlInfoElement*>(aControl)) return;
    QRect v = OuterRect(aControl);
    const bool recalc = aRecalcCell && fDesignMode;
    if (TControlGridCell* cell = FindControlGridCell(aControl)) {
        // A control that still has its cell's size was at most moved, so the block keeps its spans
        // and takes a new column and row from the top-left corner. With another size the whole
        // block is derived from the rectangle. When recalc is false neither happens and the
        // control returns to its stored block.
        if (aControl->size() == CalcCellRect(*cell, true).size()) {
            TGridCell block = cell->Block();
            if (recalc) {
                block.Col = GetColByX(v.x());
                block.Row = GetRowByY(v.y());
            }
            ClampBlock(block, fColCount, fRowCount);
            cell->SetBlock(block);
            v = CalcCellRect(*cell, true);
        } else {
            CalcControlRect(*cell, recalc, v);
        }
    } else {
        // A new child takes its cell from where it was put.
        TControlGridCell* created = fList.CreateItem(this);
        created->SetControl(aControl);
        created->OnSelected = [this](TControlInfoElement* aElem, bool aValue) {
            if (fUpdateCount == 0 && OnSelectedCellChange) OnSelectedCellChange(aElem, aValue);
        };
        CalcControlRect(*created, true, v);
    }
    if (aControl->geometry() != v) aControl->setGeometry(v);
}

void TGfxGridPanel::UpdateGridCellControl(TControlGridCell* aCell) {
    if (!aCell || !aCell->Control()) return;
    // Keeps the geometry change from coming back through AlignChild, which could derive a new
    // block from it; AlignChild and Realign return at once while the counter is above zero.
    ++fAlignControlsUpdate;
    aCell->Control()->setGeometry(CalcCellRect(*aCell, true));
    --fAlignControlsUpdate;
}

bool TGfxGridPanel::IsEmptyCell(int32_t aCol, int32_t aRow, const TControlGridCell* aExcludeCell) const {
    // A place beyond the last column or row counts as taken, so the block searches see the grid's
    // end as occupied.
    if (aCol >= fColCount || aRow >= fRowCount) return false;
    for (const TControlGridCell* cell : fList.Items())
        if (cell != aExcludeCell && cell->IsColRowInCell(aCol, aRow)) return false;
    return true;
}

bool TGfxGridPanel::IsEmptyCells(const TGridCell& aBlock, const TControlGridCell* aExcludeCell) const {
    return IsEmptyBlock(aBlock, [&](int32_t aCol, int32_t aRow) { return IsEmptyCell(aCol, aRow, aExcludeCell); });
}

bool TGfxGridPanel::FindFirstEmptyCell(const TControlGridCell* aExcludeCell, TGridCell& aBlock) const {
    return FindFreeBlock(aBlock, [&](int32_t aCol, int32_t aRow) { return IsEmptyCell(aCol, aRow, aExcludeCell); });
}

// The cell's own place counts as free, since it is excluded. The block is stored only on success,
// and this method does not move the control itself.
bool TGfxGridPanel::SetFirstNearestEmptyCell(TControlGridCell* aCell) {
    TGridCell block = aCell->Block();
    if (!FindNearestEmptyBlock(fColCount, fRowCount, block,
                               [&](int32_t aCol, int32_t aRow) { return IsEmptyCell(aCol, aRow, aCell); }))
        return false;
    aCell->SetBlock(block);
    return true;
}

void TGfxGridPanel::UpdateSizes() {
    if (fUpdateCount > 0) return;
    // The order matters: the controls are placed by the computed grid, and the elements follow the
    // controls, so they come last.
    CalcGrid();
    RenderGrid();
    update();
    Realign();
    if (fDesignMode) fList.UpdateElemsSize();
}

void TGfxGridPanel::Realign() {
    if (fAlignControlsUpdate > 0) return;
    ++fAlignControlsUpdate;
    for (QWidget* child : LayoutChildren()) CalcControl(child, false);
    --fAlignControlsUpdate;
}

void TGfxGridPanel::AlignChild(QWidget* aChild) {
    if (fAlignControlsUpdate > 0) return;
    ++fAlignControlsUpdate;
    CalcControl(aChild, true);
    --fAlignControlsUpdate;
}

bool TGfxGridPanel::IsLayoutChild(const QWidget* aChild) const {
    return TCustomGridPanel::IsLayoutChild(aChild) && !dynamic_cast<const TControlInfoElement*>(aChild);
}

int TGfxGridPanel::SelCount() const {
    int count = 0;
    for (const TControlGridCell* cell : fList.Items())
        if (cell->Selected()) ++count;
    return count;
}

TControlGridCell* TGfxGridPanel::GetSelectedCells(int aIndex) const {
    // aIndex counts down on selected cells only: with cells 0, 2 and 3 selected, index 1 returns
    // cell 2. A negative index or one past the last gives nullptr.
    for (TControlGridCell* cell : fList.Items())
        if (cell->Selected() && aIndex-- == 0) return cell;
    return nullptr;
}

void TGfxGridPanel::SelectOne(const TControlGridCell* aValue) {
    for (TControlGridCell* cell : fList.Items()) cell->SetSelected(cell == aValue);
}

void TGfxGridPanel::SelectAll(bool aSelected) {
    for (TControlGridCell* cell : fList.Items()) {
        if (cell->Selected() == aSelected) continue;
        // With the cell's updates held, ElemSelectedChanged returns early; otherwise selecting one
        // cell could clear those selected before it. OnSelected is not fired either.
        cell->BeginUpdate();
        cell->SetSelected(aSelected);
        cell->EndUpdate();
    }
}

bool TGfxGridPanel::ToggleSelectedCell(TControlGridCell* aCell) {
    if (!InList(aCell)) return false;
    aCell->SetSelected(!aCell->Selected());
    return aCell->Selected();
}

void TGfxGridPanel::AddSelectedCell(TControlGridCell* aCell) {
    if (InList(aCell)) aCell->SetSelected(true);
}

void TGfxGridPanel::DelSelectedCell(TControlGridCell* aCell) {
    if (InList(aCell)) aCell->SetSelected(false);
}

// aControl may sit deep inside a child, so the child that holds it is looked up and its cell
// selected. When a nested grid panel has a selection inside, the selection here is cleared
// instead.
void TGfxGridPanel::ControlFocused(QWidget* aControl) {
    if (!fDesignMode || fUpdateCount > 0 || aControl == this) return;
    fList.FocusChanged(aControl);
    QWidget* child = ChildContaining(aControl);
    if (!child) return;
    if (SelectionInside<TGfxGridPanel>(child)) {
        SelectAll(false);
        return;
    }
    if (TControlGridCell* cell = FindControlGridCell(child)) {
        child->raise();
        SelectOne(cell);
    }
}

void TGfxGridPanel::ResizeSettled() {
    // Laid out before the notification, so resize handlers see the new geometry.
    UpdateSizes();
    FireOnResize();
}

void TGfxGridPanel::CellPaddingChanged() {
    if (fUpdateCount == 0) UpdateSizes();
}

void TGfxGridPanel::DrawGrid(QPainter& aCanvas, const QRect& aRect) {
    aCanvas.fillRect(aRect, TColorToQColor(Color()));
    if (!GridVisible() && !fDesignMode) return;
    aCanvas.setPen(GridPen());
    aCanvas.setBrush(Qt::NoBrush);
    // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and height,
    // hence the -1.
    aCanvas.drawRect(aRect.adjusted(0, 0, -1, -1));
    DrawGridStyle(aCanvas, aRect);
    if (!fDesignMode) return;
    for (QWidget* child : LayoutChildren()) {
        const TControlGridCell* cell = FindControlGridCell(child);
        if (!cell) continue;
        const QColor color = TColorToQColor(cell->Selected() ? clHighlight : kInactiveCaption);
        const QRect r = CalcCellRect(*cell, false);
        aCanvas.setPen(color);
        aCanvas.setBrush(Qt::NoBrush);
        // Two nested frames make a border 2 pixels thick, with a 4-pixel bar along the top.
        aCanvas.drawRect(r.adjusted(0, 0, -1, -1));
        aCanvas.drawRect(r.adjusted(1, 1, -2, -2));
        aCanvas.fillRect(QRect(r.x(), r.y(), r.width(), 4), color);
    }
}

} // namespace dunel
