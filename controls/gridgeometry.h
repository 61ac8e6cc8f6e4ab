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
#include <vector>

namespace dunel {

// A block of whole columns and rows.
struct TGridBlock {
    int32_t Col = 0;
    int32_t Row = 0;
    int32_t ColSize = 1;
    int32_t RowSize = 1;
    bool operator==(const TGridBlock&) const = default;
};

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
void ClampBlock(TGridBlock& aBlock, int32_t aColCount, int32_t aRowCount);

// Whether one position of the grid is free (the caller's cell test).
using TIsEmptyCell = std::function<bool(int32_t aCol, int32_t aRow)>;

// Every position of the block empty, tested row by row; false for a size
// below 1.
bool IsEmptyBlock(const TGridBlock& aBlock, const TIsEmptyCell& aIsEmpty);
// The first position in reading order at which a block of the given size
// is empty; positions past the grid are not empty, so a block that would
// stick out is skipped.
bool FindFirstEmptyBlock(int32_t aColCount, int32_t aRowCount, int32_t aColSize, int32_t aRowSize,
                         const TIsEmptyCell& aIsEmpty, int32_t& aCol, int32_t& aRow);
// The first free block of aBlock's size; failing that, the block shrinks
// one step at a time (rows while they are at least as many as the columns,
// else columns) until one fits. aBlock becomes the block found; unchanged
// and false when none fits.
bool FindNearestEmptyBlock(int32_t aColCount, int32_t aRowCount, TGridBlock& aBlock, const TIsEmptyCell& aIsEmpty);

// Arm length of the cross grid: the largest a from 12 down to 2 for which
// both nominal cell sizes are at least 12 * a, else 1.
int32_t CrossArmLength(const QRect& aRect, int32_t aColCount, int32_t aRowCount);

// A rectangle from its four edges.
inline QRect RectLTRB(int aLeft, int aTop, int aRight, int aBottom) {
    return QRect(aLeft, aTop, aRight - aLeft, aBottom - aTop);
}
inline int RightOf(const QRect& aRect) { return aRect.x() + aRect.width(); }
inline int BottomOf(const QRect& aRect) { return aRect.y() + aRect.height(); }

// A handle window's rectangle after a drag step: a move shifts it by
// (X - P.x, Y - P.y); a left (top) edge handle adds X (Y) to that edge; a
// right (bottom) one puts that edge at X (Y) from the left (top) edge; a
// corner does both of its edges. X, Y and P are in the dragged window's
// client coordinates.
QRect DraggedRect(TCellResizeType aType, const QRect& aRect, int X, int Y, const QPoint& aLastMouseDownPoint);
bool MovesLeftEdge(TCellResizeType aType);
bool MovesTopEdge(TCellResizeType aType);
bool MovesRightEdge(TCellResizeType aType);
bool MovesBottomEdge(TCellResizeType aType);

// A drag snapped to the grid: aLines0/aLines1 are the lines nearest to
// the dragged rectangle's left/top and right/bottom edges. A move takes the
// new start in each direction where the block still fits; a sizing drag
// takes both lines, kept inside the grid, and the dragged edge stays at
// least one line away from the opposite one. True when the block changed.
struct TSnapLines {
    int32_t C0, R0, C1, R1;
};
bool SnapDraggedBlock(TCellResizeType aType, const TSnapLines& aAt, int32_t aColCount, int32_t aRowCount,
                      TGridBlock& aBlock);

// True when a corner of aOther lies in aMine (left and top edges included,
// right and bottom excluded); an empty rectangle crosses nothing.
bool CaptionTabsCross(const QRect& aMine, const QRect& aOther);

} // namespace dunel
