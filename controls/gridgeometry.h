#pragma once
// The arithmetic of the grid panels, apart from any widget: how a grid
// extent is cut into columns (rows), which grid line a coordinate snaps to,
// how a block of cells is kept inside the grid, where a free block is found,
// and how a handle drag changes a rectangle.
//
// Rectangles follow foundation/helpers.h: the right edge is x() + width().

#include "controls/gridpanelintf.h"

#include <QRect>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace dunel {

// The most columns, and the most rows, a grid has: more than any screen
// has pixels across (an 8K screen has 7680), so a column beyond them could
// not be shown, while the layout keeps a line per column and row and the
// free-cell search visits the places. Counts from outside input above it
// are refused; a grid asked for more in code keeps this many.
inline constexpr int32_t kMaxGridCount = 8192;

// The lines of one direction: the start of every column relative to the
// grid's edge, then the extent (count + 1 entries), and the nominal width.
struct TGridLines {
    std::vector<int32_t> Lines;
    int32_t Medium = 1;
    bool operator==(const TGridLines&) const = default;
};

// Nominal width m = aExtent / aCount rounded halves to even (at least 1);
// the surplus or shortfall r is spread one pixel at a time over columns 0,
// s, 2s, ... (s = aCount div |r|) and the last line is always aExtent. A
// count below 1 is taken as 1.
TGridLines CalcGridLines(int32_t aExtent, int32_t aCount);

// Which line a coordinate inside line i's column goes to: the nearer of
// its two lines measured against the nominal width (columns) or against the
// column's own end (rows), or always i (the line the column starts on).
// Equal distances keep i.
enum class TLineSnap { lsNearestByMedium, lsNearestByEnd, lsStart };

// The line for aPos (relative to the grid's edge): 0 at or before the
// start, the last index at or past the end, -1 without lines.
int32_t GridLineAt(const TGridLines& aLines, int32_t aPos, TLineSnap aSnap);

// Keeps a block inside aColCount x aRowCount: sizes at least 1, the start
// inside the grid, a block running past the last column (row) cut there.
void ClampBlock(TGridCell& aBlock, int32_t aColCount, int32_t aRowCount);

// Whether one position of the grid is free (the caller's cell test).
using TIsEmptyCell = std::function<bool(int32_t aCol, int32_t aRow)>;

// Every position of the block empty, tested row by row; false for a size
// below 1.
bool IsEmptyBlock(const TGridCell& aBlock, const TIsEmptyCell& aIsEmpty);
// The first position in reading order at which a block of aBlock's size
// is empty; positions past the grid are not empty, so a block that would
// stick out is skipped. aBlock moves there; unchanged and false when none.
bool FindFirstEmptyBlock(int32_t aColCount, int32_t aRowCount, TGridCell& aBlock, const TIsEmptyCell& aIsEmpty);
// The first free block of aBlock's size; failing that, the block shrinks
// one step at a time (rows while they are at least as many as the columns,
// else columns) until one fits. aBlock becomes the block found; unchanged
// and false when none fits.
bool FindNearestEmptyBlock(int32_t aColCount, int32_t aRowCount, TGridCell& aBlock, const TIsEmptyCell& aIsEmpty);

// Which places of a grid are taken, kept per row as runs of columns: a
// block is tested, and the first free block found, by stepping over the
// runs, not by visiting every place of a large grid and asking every cell
// placed before. Filling a panel with n cells so costs about n steps, not
// n * n. Blocks are counted without overflow whatever their numbers.
class TGridOccupancy {
public:
    TGridOccupancy(int32_t aColCount, int32_t aRowCount);
    int32_t ColCount() const { return fColCount; }
    int32_t RowCount() const { return fRowCount; }
    // Marks the part of aBlock that lies inside the grid taken.
    void Take(const TGridCell& aBlock);
    // The whole block lies inside the grid and is free; false for a size
    // below 1.
    bool IsFree(const TGridCell& aBlock) const;
    // As FindFirstEmptyBlock over the places taken here.
    bool FindFirstFree(TGridCell& aBlock) const;

private:
    // First column -> end column (exclusive): apart and in order.
    using TRuns = std::map<int32_t, int32_t>;
    // The end of the first run of aRow that covers a column in
    // [aFrom, aTo), or -1.
    int32_t TakenUpTo(int32_t aRow, int32_t aFrom, int32_t aTo) const;

    int32_t fColCount;
    int32_t fRowCount;
    std::vector<TRuns> fRows;
};

// Arm length of the cross grid: the largest a from 12 down to 2 for which
// both nominal cell sizes are at least 12 * a, else 1.
int32_t CrossArmLength(const QRect& aRect, int32_t aColCount, int32_t aRowCount);

// A rectangle from its four edges.
inline QRect RectLTRB(int aLeft, int aTop, int aRight, int aBottom) {
    return QRect(aLeft, aTop, aRight - aLeft, aBottom - aTop);
}
inline int RightOf(const QRect& aRect) { return aRect.x() + aRect.width(); }
inline int BottomOf(const QRect& aRect) { return aRect.y() + aRect.height(); }

// A handle window's rectangle after a drag step with the mouse at aPos: a
// move shifts it by aPos - aLastMouseDownPoint; a left (top) edge handle
// adds aPos.x (y) to that edge; a right (bottom) one puts that edge at
// aPos.x (y) from the left (top) edge; a corner does both of its edges.
// Both points are in the dragged window's client coordinates.
QRect DraggedRect(TCellResizeType aType, const QRect& aRect, const QPoint& aPos, const QPoint& aLastMouseDownPoint);
bool MovesLeftEdge(TCellResizeType aType);
bool MovesTopEdge(TCellResizeType aType);
bool MovesRightEdge(TCellResizeType aType);
bool MovesBottomEdge(TCellResizeType aType);

// A drag snapped to the grid: aAt holds the lines nearest to the dragged
// rectangle's edges. A move takes the new start in each direction where the
// block still fits; a sizing drag takes both lines, kept inside the grid,
// and the dragged edge stays at least one line away from the opposite one.
// True when the block changed.
struct TSnapLines {
    int32_t LeftCol = 0;
    int32_t TopRow = 0;
    int32_t RightCol = 0;
    int32_t BottomRow = 0;
};
// The lines nearest to a rectangle's edges, as aPanel (a grid panel or its
// interface) snaps coordinates.
template <class TPanel>
TSnapLines SnapLinesOf(const TPanel& aPanel, const QRect& aRect) {
    return {.LeftCol = aPanel.GetColByX(aRect.x()),
            .TopRow = aPanel.GetRowByY(aRect.y()),
            .RightCol = aPanel.GetColByX(RightOf(aRect)),
            .BottomRow = aPanel.GetRowByY(BottomOf(aRect))};
}
// The block between the lines, not yet kept inside the grid.
TGridCell BlockBetween(const TSnapLines& aLines);
bool SnapDraggedBlock(TCellResizeType aType, const TSnapLines& aAt, int32_t aColCount, int32_t aRowCount,
                      TGridCell& aBlock);

// True when a corner of aOther lies in aMine (left and top edges included,
// right and bottom excluded); an empty rectangle crosses nothing.
bool CaptionTabsCross(const QRect& aMine, const QRect& aOther);

} // namespace dunel
