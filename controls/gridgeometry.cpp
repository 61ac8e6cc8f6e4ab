/*
 * Cuts an extent into whole-pixel grid lines, maps coordinates to line indexes, keeps blocks of
 * cells inside a grid, finds free ones, and applies handle drags. A drag goes through DraggedRect
 * first; the caller turns the resulting edges into a TSnapLines, and SnapDraggedBlock fits those
 * lines to the grid. Free places are found either by asking a callback about single places or from
 * the runs in TGridOccupancy, which knows only the blocks given to Take before. That class holds
 * the one lasting state here; the other functions work on their arguments alone.
 */
#include "controls/gridgeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace dunel {

TGridLines CalcGridLines(int32_t aExtent, int32_t aCount) {
    const int32_t count = std::max<int32_t>(aCount, 1);
    TGridLines result;
    // Halves to even, as the layout has always rounded.
    int32_t m = static_cast<int32_t>(std::lrint(static_cast<double>(aExtent) / count));
    int32_t r = 0;
    if (m == 0)
        m = 1;
    else
        r = aExtent - count * m;
    // Rounding keeps |r| at no more than half the count, so the corrections run out before the
    // columns do. For 103 over 10, m = 10, r = 3 and step = 3: columns 0, 3 and 6 gain a pixel,
    // and i = 9 finds r already at 0.
    const int32_t step = r != 0 ? count / std::abs(r) : 0;
    result.Medium = m;
    result.Lines.reserve(static_cast<size_t>(count) + 1);
    int32_t x = 0;
    for (int32_t i = 0; i < count; ++i) {
        result.Lines.push_back(x);
        x += m;
        if (step > 0 && i % step == 0) {
            if (r < 0) {
                --x;
                ++r;
            } else if (r > 0) {
                ++x;
                --r;
            }
        }
    }
    // The extent itself closes the list, not the running x. They differ only where m was raised to
    // 1: an extent of 4 over 10 columns ends in 8, 9, 4, so the lines need not ascend at the end.
    result.Lines.push_back(aExtent);
    return result;
}

int32_t GridLineAt(const TGridLines& aLines, int32_t aPos, TLineSnap aSnap) {
    const std::vector<int32_t>& b = aLines.Lines;
    if (b.empty()) return -1;
    const int32_t last = static_cast<int32_t>(b.size()) - 1;
    if (aPos <= b.front()) return 0;
    if (aPos >= b.back()) return last;
    for (int32_t i = 0; i < last; ++i) {
        // The half-open test passes over columns of no width, which occur when m is 1 and r is
        // negative. If two lines share a position, the later one is its column.
        if (b[i] > aPos || aPos >= b[i + 1]) continue;
        const int32_t d = aPos - b[i];
        // The two nearest rules part where a column differs from the nominal width. In a column 0
        // to 9 with Medium 10, position 5 stays on the start line by Medium (5 against 5) but goes
        // on by the end (5 against 4).
        switch (aSnap) {
        case TLineSnap::lsNearestByMedium:
            return d > aLines.Medium - d ? i + 1 : i;
        case TLineSnap::lsNearestByEnd:
            return d > b[i + 1] - aPos ? i + 1 : i;
        case TLineSnap::lsStart:
            return i;
        }
    }
    return -1;
}

// Needs counts of at least 1. A negative start moves to 0 with its size kept, while an overrun at
// the far side is cut; the start must be settled first, as the cut is measured from it.
void ClampBlock(TGridCell& aBlock, int32_t aColCount, int32_t aRowCount) {
    aBlock.ColSize = std::max<int32_t>(aBlock.ColSize, 1);
    aBlock.RowSize = std::max<int32_t>(aBlock.RowSize, 1);
    aBlock.Col = std::max<int32_t>(aBlock.Col, 0);
    aBlock.Row = std::max<int32_t>(aBlock.Row, 0);
    if (aBlock.Col >= aColCount) aBlock.Col = aColCount - 1;
    if (aBlock.Row >= aRowCount) aBlock.Row = aRowCount - 1;
    if (aBlock.Col + aBlock.ColSize > aColCount) aBlock.ColSize = std::max<int32_t>(aColCount - aBlock.Col, 1);
    // A block ending exactly at the edge gets the size it already has, so >= here and > for the
    // columns come to the same.
    if (aBlock.Row + aBlock.RowSize >= aRowCount) aBlock.RowSize = std::max<int32_t>(aRowCount - aBlock.Row, 1);
}

// Makes no bounds check of its own: aIsEmpty must answer false for places past the grid, and
// FindFirstEmptyBlock relies on that too.
bool IsEmptyBlock(const TGridCell& aBlock, const TIsEmptyCell& aIsEmpty) {
    if (aBlock.ColSize < 1 || aBlock.RowSize < 1) return false;
    for (int32_t r = aBlock.Row; r < aBlock.Row + aBlock.RowSize; ++r)
        for (int32_t c = aBlock.Col; c < aBlock.Col + aBlock.ColSize; ++c)
            if (!aIsEmpty(c, r)) return false;
    return true;
}

bool FindFirstEmptyBlock(int32_t aColCount, int32_t aRowCount, TGridCell& aBlock, const TIsEmptyCell& aIsEmpty) {
    for (int32_t r = 0; r < aRowCount; ++r) {
        for (int32_t c = 0; c < aColCount; ++c) {
            const TGridCell at{.Col = c, .Row = r, .ColSize = aBlock.ColSize, .RowSize = aBlock.RowSize};
            if (IsEmptyBlock(at, aIsEmpty)) {
                aBlock = at;
                return true;
            }
        }
    }
    return false;
}

bool FindNearestEmptyBlock(int32_t aColCount, int32_t aRowCount, TGridCell& aBlock, const TIsEmptyCell& aIsEmpty) {
    TGridCell block = aBlock;
    while (block.ColSize > 0 && block.RowSize > 0) {
        if (FindFirstEmptyBlock(aColCount, aRowCount, block, aIsEmpty)) {
            aBlock = block;
            return true;
        }
        // One side shrinks per round, so the loop ends once a side reaches 0. From 3 x 2 (columns
        // x rows) the sizes tried are 3 x 2, 2 x 2, 2 x 1 and 1 x 1.
        if (block.RowSize >= block.ColSize)
            --block.RowSize;
        else
            --block.ColSize;
    }
    return false;
}

// fRows is sized from fRowCount, so the counts must stay declared before it in the class.
TGridOccupancy::TGridOccupancy(int32_t aColCount, int32_t aRowCount)
    : fColCount(std::max<int32_t>(aColCount, 0)), fRowCount(std::max<int32_t>(aRowCount, 0)),
      fRows(static_cast<size_t>(fRowCount)) {}

namespace {

// The part of [aStart, aStart + aSize) inside [0, aCount), empty when none.
std::pair<int32_t, int32_t> Inside(int32_t aStart, int32_t aSize, int32_t aCount) {
    // The sum is taken in 64 bits because start plus size can exceed int32_t; after clipping, both
    // ends fit again.
    const int64_t from = std::max<int64_t>(aStart, 0);
    const int64_t to = std::min<int64_t>(int64_t{aStart} + aSize, aCount);
    return from < to ? std::pair{static_cast<int32_t>(from), static_cast<int32_t>(to)} : std::pair{0, 0};
}

bool WithinGrid(int32_t aStart, int32_t aSize, int32_t aCount) {
    return aStart >= 0 && aSize >= 1 && int64_t{aStart} + aSize <= aCount;
}

} // namespace

void TGridOccupancy::Take(const TGridCell& aBlock) {
    const auto [colFrom, colTo] = Inside(aBlock.Col, aBlock.ColSize, fColCount);
    const auto [rowFrom, rowTo] = Inside(aBlock.Row, aBlock.RowSize, fRowCount);
    // Without this an empty run would be stored in each row the block touches.
    if (colFrom == colTo) return;
    for (int32_t r = rowFrom; r < rowTo; ++r) {
        TRuns& runs = fRows[static_cast<size_t>(r)];
        int32_t from = colFrom, to = colTo;
        // Runs that touch or overlap the new one join it.
        auto it = runs.upper_bound(from);
        // Stored runs are kept apart, so at most one that starts at or before from can reach it.
        // With runs 0-2 and 4-5, taking 2-4 first joins 0-2 here, then 4-5 in the loop below,
        // leaving the single run 0-5.
        if (it != runs.begin()) {
            const auto before = std::prev(it);
            if (before->second >= from) {
                from = before->first;
                to = std::max(to, before->second);
                it = runs.erase(before);
            }
        }
        while (it != runs.end() && it->first <= to) {
            to = std::max(to, it->second);
            it = runs.erase(it);
        }
        runs.emplace_hint(it, from, to);
    }
}

// aRow must be a valid row. Only two runs matter: the last one starting at or before aFrom, and
// failing that the next one. A run ending exactly at aFrom does not cover it.
int32_t TGridOccupancy::TakenUpTo(int32_t aRow, int32_t aFrom, int32_t aTo) const {
    const TRuns& runs = fRows[static_cast<size_t>(aRow)];
    auto it = runs.upper_bound(aFrom);
    if (it != runs.begin()) {
        const auto before = std::prev(it);
        if (before->second > aFrom) return before->second;
    }
    return it != runs.end() && it->first < aTo ? it->second : -1;
}

bool TGridOccupancy::IsFree(const TGridCell& aBlock) const {
    // Checked first because TakenUpTo indexes fRows directly and the sums below must not overflow.
    if (!WithinGrid(aBlock.Col, aBlock.ColSize, fColCount) || !WithinGrid(aBlock.Row, aBlock.RowSize, fRowCount)) return false;
    for (int32_t r = aBlock.Row; r < aBlock.Row + aBlock.RowSize; ++r)
        if (TakenUpTo(r, aBlock.Col, aBlock.Col + aBlock.ColSize) >= 0) return false;
    return true;
}

bool TGridOccupancy::FindFirstFree(TGridCell& aBlock) const {
    const int32_t w = aBlock.ColSize, h = aBlock.RowSize;
    if (w < 1 || h < 1 || w > fColCount || h > fRowCount) return false;
    for (int32_t r = 0; r + h <= fRowCount; ++r) {
        int32_t c = 0;
        while (c + w <= fColCount) {
            // Every start before the end of a run in the way is in the way too.
            int32_t past = -1;
            for (int32_t row = r; row < r + h && past < 0; ++row) past = TakenUpTo(row, c, c + w);
            if (past < 0) {
                aBlock = {.Col = c, .Row = r, .ColSize = w, .RowSize = h};
                return true;
            }
            // past is always greater than c, so the scan advances. With columns 0, 1 and 4 taken
            // and a width of 3 in 6 columns, c goes 0, 2, 5 and the row is given up.
            c = past;
        }
    }
    return false;
}

int32_t CrossArmLength(const QRect& aRect, int32_t aColCount, int32_t aRowCount) {
    const int32_t w = static_cast<int32_t>(std::lrint(static_cast<double>(aRect.width()) / std::max(aColCount, 1)));
    const int32_t h = static_cast<int32_t>(std::lrint(static_cast<double>(aRect.height()) / std::max(aRowCount, 1)));
    for (int32_t a = 12; a >= 2; --a)
        if (w >= 12 * a && h >= 12 * a) return a;
    return 1;
}

// A corner type answers true to two of these four tests, one for each direction; ertMove and
// ertNone answer false to all.
bool MovesLeftEdge(TCellResizeType aType) {
    return aType == ertLeftSize || aType == ertTopLeftSize || aType == ertBottomLeftSize;
}
bool MovesTopEdge(TCellResizeType aType) {
    return aType == ertTopSize || aType == ertTopLeftSize || aType == ertTopRightSize;
}
bool MovesRightEdge(TCellResizeType aType) {
    return aType == ertRightSize || aType == ertTopRightSize || aType == ertBottomRightSize;
}
bool MovesBottomEdge(TCellResizeType aType) {
    return aType == ertBottomSize || aType == ertBottomLeftSize || aType == ertBottomRightSize;
}

// aRect must be the rectangle aPos was measured against, since a client x counts from its left
// edge. Only a move uses aLastMouseDownPoint.
QRect DraggedRect(TCellResizeType aType, const QRect& aRect, const QPoint& aPos, const QPoint& aLastMouseDownPoint) {
    if (aType == ertMove) return aRect.translated(aPos - aLastMouseDownPoint);
    int left = aRect.x(), top = aRect.y(), right = RightOf(aRect), bottom = BottomOf(aRect);
    // An edge dragged past the opposite one stops there: no negative sizes.
    if (MovesLeftEdge(aType)) left = std::min(left + aPos.x(), right);
    if (MovesTopEdge(aType)) top = std::min(top + aPos.y(), bottom);
    if (MovesRightEdge(aType)) right = left + std::max(aPos.x(), 0);
    if (MovesBottomEdge(aType)) bottom = top + std::max(aPos.y(), 0);
    return RectLTRB(left, top, right, bottom);
}

namespace {

// One direction of a sizing snap: the start and end lines kept in the
// grid; a dragged edge keeps one line to the other. False when that
// direction is left as it was.
bool SnapSpan(int32_t aStartLine, int32_t aEndLine, int32_t aCount, bool aMovesStart, bool aMovesEnd,
              int32_t& aStart, int32_t& aSize) {
    int32_t start = std::max<int32_t>(aStartLine, 0);
    int32_t end = std::min(aEndLine, aCount);
    if (aMovesStart || aMovesEnd) {
        // The dragged start gives way, not the end: start 7 against end 5 becomes 4, a size of 1.
        // A dragged end gives way in the second clamp.
        if (aMovesStart && start >= end) start = end - 1;
        // The inner max calls keep each lower bound at or below its upper one, as std::clamp
        // requires, even for a count of 0.
        start = std::clamp<int32_t>(start, 0, std::max(aCount - 1, 0));
        end = std::clamp<int32_t>(end, start + 1, std::max(aCount, start + 1));
    }
    if (start >= end) return false;
    aStart = start;
    aSize = end - start;
    return true;
}

} // namespace

// Lines that coincide or are reversed give sizes of 0 or less, which ClampBlock raises to 1.
TGridCell BlockBetween(const TSnapLines& aLines) {
    return {.Col = aLines.LeftCol,
            .Row = aLines.TopRow,
            .ColSize = aLines.RightCol - aLines.LeftCol,
            .RowSize = aLines.BottomRow - aLines.TopRow};
}

bool SnapDraggedBlock(TCellResizeType aType, const TSnapLines& aAt, int32_t aColCount, int32_t aRowCount,
                      TGridCell& aBlock) {
    if (aType == ertNone) return false;
    if (aType == ertMove) {
        // A move looks at the start lines only, so uneven column widths cannot change the block's
        // size through its far edges.
        if (aAt.LeftCol == aBlock.Col && aAt.TopRow == aBlock.Row) return false;
        bool changed = false;
        // A move that would push the block out of the grid is refused in
        // that direction only; the sizes stay.
        if (aAt.LeftCol >= 0 && aAt.LeftCol + aBlock.ColSize - 1 < aColCount) {
            aBlock.Col = aAt.LeftCol;
            changed = true;
        }
        if (aAt.TopRow >= 0 && aAt.TopRow + aBlock.RowSize - 1 < aRowCount) {
            aBlock.Row = aAt.TopRow;
            changed = true;
        }
        return changed;
    }
    if (aAt.LeftCol == aBlock.Col && aAt.TopRow == aBlock.Row && aAt.RightCol == aBlock.Col + aBlock.ColSize &&
        aAt.BottomRow == aBlock.Row + aBlock.RowSize)
        return false;
    SnapSpan(aAt.LeftCol, aAt.RightCol, aColCount, MovesLeftEdge(aType), MovesRightEdge(aType), aBlock.Col,
             aBlock.ColSize);
    SnapSpan(aAt.TopRow, aAt.BottomRow, aRowCount, MovesTopEdge(aType), MovesBottomEdge(aType), aBlock.Row,
             aBlock.RowSize);
    return true;
}

// The order of the arguments matters: a tab covering all of aMine has no corner inside it, yet
// swapping the two gives true.
bool CaptionTabsCross(const QRect& aMine, const QRect& aOther) {
    if (aMine.isEmpty() || aOther.isEmpty()) return false;
    const auto inside = [&](int aX, int aY) {
        return aX >= aMine.x() && aX < RightOf(aMine) && aY >= aMine.y() && aY < BottomOf(aMine);
    };
    const int l = aOther.x(), t = aOther.y(), r = RightOf(aOther), b = BottomOf(aOther);
    return inside(l, t) || inside(r, t) || inside(l, b) || inside(r, b);
}

} // namespace dunel
