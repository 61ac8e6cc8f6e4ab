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
        if (b[i] > aPos || aPos >= b[i + 1]) continue;
        const int32_t d = aPos - b[i];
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

void ClampBlock(TGridBlock& aBlock, int32_t aColCount, int32_t aRowCount) {
    aBlock.ColSize = std::max<int32_t>(aBlock.ColSize, 1);
    aBlock.RowSize = std::max<int32_t>(aBlock.RowSize, 1);
    aBlock.Col = std::max<int32_t>(aBlock.Col, 0);
    aBlock.Row = std::max<int32_t>(aBlock.Row, 0);
    if (aBlock.Col >= aColCount) aBlock.Col = aColCount - 1;
    if (aBlock.Row >= aRowCount) aBlock.Row = aRowCount - 1;
    if (aBlock.Col + aBlock.ColSize > aColCount) aBlock.ColSize = std::max<int32_t>(aColCount - aBlock.Col, 1);
    if (aBlock.Row + aBlock.RowSize >= aRowCount) aBlock.RowSize = std::max<int32_t>(aRowCount - aBlock.Row, 1);
}

bool IsEmptyBlock(const TGridBlock& aBlock, const TIsEmptyCell& aIsEmpty) {
    if (aBlock.ColSize < 1 || aBlock.RowSize < 1) return false;
    for (int32_t r = aBlock.Row; r < aBlock.Row + aBlock.RowSize; ++r)
        for (int32_t c = aBlock.Col; c < aBlock.Col + aBlock.ColSize; ++c)
            if (!aIsEmpty(c, r)) return false;
    return true;
}

bool FindFirstEmptyBlock(int32_t aColCount, int32_t aRowCount, int32_t aColSize, int32_t aRowSize,
                         const TIsEmptyCell& aIsEmpty, int32_t& aCol, int32_t& aRow) {
    for (int32_t r = 0; r < aRowCount; ++r) {
        for (int32_t c = 0; c < aColCount; ++c) {
            if (IsEmptyBlock({c, r, aColSize, aRowSize}, aIsEmpty)) {
                aCol = c;
                aRow = r;
                return true;
            }
        }
    }
    return false;
}

bool FindNearestEmptyBlock(int32_t aColCount, int32_t aRowCount, TGridBlock& aBlock, const TIsEmptyCell& aIsEmpty) {
    int32_t cols = aBlock.ColSize, rows = aBlock.RowSize;
    while (cols > 0 && rows > 0) {
        int32_t c = 0, r = 0;
        if (FindFirstEmptyBlock(aColCount, aRowCount, cols, rows, aIsEmpty, c, r)) {
            aBlock = {c, r, cols, rows};
            return true;
        }
        if (rows >= cols)
            --rows;
        else
            --cols;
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

QRect DraggedRect(TCellResizeType aType, const QRect& aRect, int X, int Y, const QPoint& aLastMouseDownPoint) {
    if (aType == ertMove) return aRect.translated(X - aLastMouseDownPoint.x(), Y - aLastMouseDownPoint.y());
    int left = aRect.x(), top = aRect.y(), right = RightOf(aRect), bottom = BottomOf(aRect);
    // An edge dragged past the opposite one stops there: no negative sizes.
    if (MovesLeftEdge(aType)) left = std::min(left + X, right);
    if (MovesTopEdge(aType)) top = std::min(top + Y, bottom);
    if (MovesRightEdge(aType)) right = left + std::max(X, 0);
    if (MovesBottomEdge(aType)) bottom = top + std::max(Y, 0);
    return RectLTRB(left, top, right, bottom);
}

namespace {

// One direction of a sizing snap: the lines a0 (start) and a1 (end) kept in
// the grid; a dragged edge keeps one line to the other. False when that
// direction is left as it was.
bool SnapSpan(int32_t a0, int32_t a1, int32_t aCount, bool aMovesStart, bool aMovesEnd, int32_t& aStart,
              int32_t& aSize) {
    a0 = std::max<int32_t>(a0, 0);
    a1 = std::min(a1, aCount);
    if (aMovesStart || aMovesEnd) {
        if (aMovesStart && a0 >= a1) a0 = a1 - 1;
        a0 = std::clamp<int32_t>(a0, 0, std::max(aCount - 1, 0));
        a1 = std::clamp<int32_t>(a1, a0 + 1, std::max(aCount, a0 + 1));
    }
    if (a0 >= a1) return false;
    aStart = a0;
    aSize = a1 - a0;
    return true;
}

} // namespace

bool SnapDraggedBlock(TCellResizeType aType, const TSnapLines& aAt, int32_t aColCount, int32_t aRowCount,
                      TGridBlock& aBlock) {
    if (aType == ertNone) return false;
    if (aType == ertMove) {
        if (aAt.C0 == aBlock.Col && aAt.R0 == aBlock.Row) return false;
        bool changed = false;
        // A move that would push the block out of the grid is refused in
        // that direction only; the sizes stay.
        if (aAt.C0 >= 0 && aAt.C0 + aBlock.ColSize - 1 < aColCount) {
            aBlock.Col = aAt.C0;
            changed = true;
        }
        if (aAt.R0 >= 0 && aAt.R0 + aBlock.RowSize - 1 < aRowCount) {
            aBlock.Row = aAt.R0;
            changed = true;
        }
        return changed;
    }
    if (aAt.C0 == aBlock.Col && aAt.R0 == aBlock.Row && aAt.C1 == aBlock.Col + aBlock.ColSize &&
        aAt.R1 == aBlock.Row + aBlock.RowSize)
        return false;
    SnapSpan(aAt.C0, aAt.C1, aColCount, MovesLeftEdge(aType), MovesRightEdge(aType), aBlock.Col, aBlock.ColSize);
    SnapSpan(aAt.R0, aAt.R1, aRowCount, MovesTopEdge(aType), MovesBottomEdge(aType), aBlock.Row, aBlock.RowSize);
    return true;
}

bool CaptionTabsCross(const QRect& aMine, const QRect& aOther) {
    if (aMine.isEmpty() || aOther.isEmpty()) return false;
    const auto inside = [&](int x, int y) {
        return x >= aMine.x() && x < RightOf(aMine) && y >= aMine.y() && y < BottomOf(aMine);
    };
    const int l = aOther.x(), t = aOther.y(), r = RightOf(aOther), b = BottomOf(aOther);
    return inside(l, t) || inside(r, t) || inside(l, b) || inside(r, b);
}

} // namespace dunel
