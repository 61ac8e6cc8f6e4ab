#pragma once
// What the two grid layout panels share: a widget whose grid area is cut
// into ColCount columns and RowCount rows of nearly equal size (the
// surplus spread one pixel at a time), the grid lines a coordinate snaps
// to, cell rectangles with the cell padding, the search for free blocks,
// the grid painted while cells are arranged (lines with numbers, crosses or dots) kept in an
// off-screen buffer, and the layout after a resize, at once or after a
// burst of resizes through a pool task.
//
// Children are held on their cells by the panels (lyxgridpanel.h,
// gfxgridpanel.h): a child that is added, shown, moved or resized asks its
// panel to place it, as the layout of a window asks its container.
//
// Main thread only, except the resize task (gridresizetask.h).

#include "controls/gridgeometry.h"
#include "controls/gridresizetask.h"
#include "foundation/ui/colors.h"

#include <QImage>
#include <QMargins>
#include <QPen>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace dunel {

// The inner padding of every cell. Each setter stores and announces the
// value (also an unchanged one); Assign copies all four and announces once.
class TLyxGridPanelPadding {
public:
    int32_t Left() const { return fMargins.left(); }
    int32_t Top() const { return fMargins.top(); }
    int32_t Right() const { return fMargins.right(); }
    int32_t Bottom() const { return fMargins.bottom(); }
    void SetLeft(int32_t aValue);
    void SetTop(int32_t aValue);
    void SetRight(int32_t aValue);
    void SetBottom(int32_t aValue);
    void Assign(const TLyxGridPanelPadding& aSource);
    QMargins Margins() const { return fMargins; }

    std::function<void()> OnChange;

private:
    void Changed();
    QMargins fMargins;
};
using TGridPanelPadding = TLyxGridPanelPadding;

class TCustomGridPanel : public QWidget {
public:
    explicit TCustomGridPanel(QWidget* aParent, int32_t aColCount, int32_t aRowCount);
    ~TCustomGridPanel() override;

    int32_t ColCount() const { return fColCount; }
    int32_t RowCount() const { return fRowCount; }
    // The nominal column width and row height of the last layout, at least 1.
    int32_t MediumColWidth() const { return fCols.Medium; }
    int32_t MediumRowHeight() const { return fRows.Medium; }
    // The client x of grid line aCol (aCol = ColCount: the right edge of the
    // grid); -1 outside the lines or before the first layout.
    int32_t GetXByCol(int32_t aCol) const;
    int32_t GetYByRow(int32_t aRow) const;
    int32_t GetColByX(int32_t aX) const;
    int32_t GetRowByY(int32_t aY) const;
    // The grid extent divided by the count, rounded.
    int32_t GetColWidth() const;
    int32_t GetRowHeight() const;
    int32_t GetColWidthForX(int32_t aX, int32_t aSize) const;
    int32_t GetRowHeightForY(int32_t aY, int32_t aSize) const;

    // A block's rectangle; with paddings shrunk by the cell padding.
    QRect BlockRect(const TGridCell& aBlock, bool aWithPaddings) const;
    // A control's bounds grown by the cell padding.
    QRect OuterRect(const QWidget* aControl) const;
    // The block whose lines are nearest to a rectangle's edges, kept inside
    // the grid.
    TGridCell BlockFromRect(const QRect& aRect) const;
    // A handle drag over aPanelRect snapped to the grid; true when aBlock changed.
    bool SnapDrag(TCellResizeType aType, const QRect& aPanelRect, TGridCell& aBlock) const;

    // The first free block of aBlock's size in the panel's grid (aIsEmpty
    // tests one position); aBlock moves there.
    bool FindFreeBlock(TGridCell& aBlock, const TIsEmptyCell& aIsEmpty) const;

    TLyxGridPanelPadding& CellPadding() { return fCellPadding; }
    void SetCellPadding(const TLyxGridPanelPadding& aValue) { fCellPadding.Assign(aValue); }

    bool GridVisible() const { return fGridVisible; }
    void SetGridVisible(bool aValue);
    TPanelGridStyle GridStyle() const { return fGridStyle; }
    void SetGridStyle(TPanelGridStyle aValue);
    QPen GridPen() const { return fGridPen; }
    void SetGridPen(const QPen& aValue);
    TColor Color() const { return fColor; }
    void SetColor(TColor aValue);

    bool AsyncResize() const { return fAsyncResize; }
    void SetAsyncResize(bool aValue) { fAsyncResize = aValue; }
    bool Resizing() const { return fResizeTask->Resizing(); }
    void SetResizing(bool aValue) { fResizeTask->SetResizing(aValue); }
    // The clock of the resize task's quiet wait; tests give their own.
    void SetResizeClock(std::shared_ptr<IClock> aClock) { fResizeTask->SetClock(std::move(aClock)); }
    // The panel's resize notification.
    void SetOnResize(std::function<void()> aHandler) { fOnResize = std::move(aHandler); }

    // Where the mouse was last pressed on the panel itself.
    QPoint LastMouseDownPoint() const { return fLastMouseDownPoint; }

    // Lays the grid out again and puts every child on its cell.
    virtual void UpdateSizes() = 0;
    // Re-renders the buffer and repaints the panel.
    void Redraw();
    // The rendered grid, as it is copied onto the panel.
    const QImage& GridBuffer() const { return fBmp; }

protected:
    // The area the buffer paints (the grid area here).
    virtual QRect GetDrawRect() const { return GetGridRect(); }
    // The grid area: the client rectangle here; a panel that keeps room for
    // decorations returns less.
    virtual QRect GetGridRect() const { return rect(); }
    // Paints background and grid into the buffer.
    virtual void DrawGrid(QPainter& aCanvas, const QRect& aRect) = 0;
    // The arrangement grid in the panel's grid style, drawn with the grid pen.
    void DrawGridStyle(QPainter& aCanvas, const QRect& aRect);
    void RenderGrid();

    // Rebuilds the grid lines from the grid area.
    void CalcGrid();
    // Stores a count (1 to kMaxGridCount); false when unchanged.
    bool StoreColCount(int32_t aValue);
    bool StoreRowCount(int32_t aValue);

    // The children the grid places, in child order.
    std::vector<QWidget*> LayoutChildren() const;
    virtual bool IsLayoutChild(const QWidget* aChild) const;
    // A child was added, shown, moved or resized.
    virtual void AlignChild(QWidget* aChild) = 0;
    // The input focus moved to aControl, somewhere inside the panel.
    virtual void ControlFocused(QWidget* aControl) = 0;
    // A mouse press on the panel itself deselects every cell.
    virtual void SelectAllCells(bool aSelected) = 0;
    // After a resize, at once or when a burst has settled.
    virtual void ResizeSettled() = 0;
    // The cell padding changed.
    virtual void CellPaddingChanged() = 0;
    void FireOnResize();
    // The panel's child that holds aControl, or null.
    QWidget* ChildContaining(QWidget* aControl) const;
    // Whether a panel of kind P that is aChild or lies inside it has a
    // selected cell: the selection then belongs to that inner panel.
    template <class P>
    static bool SelectionInside(QWidget* aChild) {
        const auto selects = [](QWidget* aWidget) {
            auto* panel = dynamic_cast<P*>(aWidget);
            return panel && panel->SelCount() > 0;
        };
        if (selects(aChild)) return true;
        const QList<QWidget*> inside = aChild->findChildren<QWidget*>();
        return std::any_of(inside.begin(), inside.end(), selects);
    }
    // Stops the resize task; a step it queued no longer runs.
    void StopResizeTask();

    void paintEvent(QPaintEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;
    void childEvent(QChildEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

    int32_t fColCount;
    int32_t fRowCount;
    TLineSnap fColSnap = TLineSnap::lsNearestByMedium;
    TLineSnap fRowSnap = TLineSnap::lsNearestByEnd;
    bool fDesignMode = false;
    bool fDestroying = false;

private:
    friend void DispatchGridFocus(QWidget* aNow);

    TGridLines fCols, fRows;
    TLyxGridPanelPadding fCellPadding;
    bool fGridVisible = false;
    TPanelGridStyle fGridStyle = gsLines;
    QPen fGridPen;
    TColor fColor = clBtnFace;
    bool fAsyncResize = false;
    std::unique_ptr<TGridResizeTask> fResizeTask;
    std::function<void()> fOnResize;
    QImage fBmp;
    QPoint fLastMouseDownPoint;
    bool fPressed = false;
};

} // namespace dunel
