// The grid arithmetic as tables: columns cut from an extent, snapping of
// coordinates to lines, blocks kept in the grid, free-block search, drags.

#include "controls/gridgeometry.h"

#include <gtest/gtest.h>
#include <set>

using namespace dunel;

namespace {

std::vector<int32_t> Widths(const TGridLines& aLines) {
    std::vector<int32_t> w;
    for (size_t i = 0; i + 1 < aLines.Lines.size(); ++i) w.push_back(aLines.Lines[i + 1] - aLines.Lines[i]);
    return w;
}

} // namespace

TEST(GridGeometry, ColumnsShareTheSurplusOnePixelAtATime) {
    struct TCase {
        int32_t Extent, Count, Medium;
        std::vector<int32_t> Widths;
    };
    const TCase cases[] = {
        {103, 10, 10, {11, 10, 10, 11, 10, 10, 11, 10, 10, 10}},
        {97, 10, 10, {9, 10, 10, 9, 10, 10, 9, 10, 10, 10}},
        {105, 10, 10, {11, 10, 11, 10, 11, 10, 11, 10, 11, 10}}, // 10.5 rounds to the even 10
        {115, 10, 12, {11, 12, 11, 12, 11, 12, 11, 12, 11, 12}}, // 11.5 rounds to the even 12
        {100, 3, 33, {34, 33, 33}},
        {24, 24, 1, std::vector<int32_t>(24, 1)},
        {300, 1, 300, {300}},
    };
    for (const TCase& c : cases) {
        const TGridLines lines = CalcGridLines(c.Extent, c.Count);
        EXPECT_EQ(lines.Medium, c.Medium) << c.Extent << "/" << c.Count;
        EXPECT_EQ(Widths(lines), c.Widths) << c.Extent << "/" << c.Count;
        EXPECT_EQ(lines.Lines.front(), 0);
        EXPECT_EQ(lines.Lines.back(), c.Extent);
    }
    EXPECT_EQ(CalcGridLines(103, 10).Lines, (std::vector<int32_t>{0, 11, 21, 31, 42, 52, 62, 73, 83, 93, 103}));
}

TEST(GridGeometry, TooNarrowAndDegenerateCounts) {
    // Every column one pixel wide, the end line still at the extent.
    const TGridLines narrow = CalcGridLines(4, 10);
    EXPECT_EQ(narrow.Medium, 1);
    EXPECT_EQ(narrow.Lines, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 4}));
    // A count below one is one column, never a division by zero.
    EXPECT_EQ(CalcGridLines(50, 0), (TGridLines{{0, 50}, 50}));
    EXPECT_EQ(CalcGridLines(50, -3), (TGridLines{{0, 50}, 50}));
    EXPECT_EQ(CalcGridLines(0, 5).Medium, 1);
}

TEST(GridGeometry, CoordinatesSnapToLines) {
    // Lines 0, 11, 21, 31, 42, ... (medium 10); row 0 is 11 high.
    const TGridLines lines = CalcGridLines(103, 10);
    struct TCase {
        int32_t Pos;
        TLineSnap Snap;
        int32_t Line;
    };
    const TCase cases[] = {
        {-5, TLineSnap::lsNearestByMedium, 0},
        {0, TLineSnap::lsNearestByMedium, 0},
        {103, TLineSnap::lsNearestByMedium, 10},
        {200, TLineSnap::lsNearestByMedium, 10},
        {26, TLineSnap::lsNearestByMedium, 2},   // 5 past line 2 (21): the medium half keeps it
        {27, TLineSnap::lsNearestByMedium, 3},   // 6 past: the next line
        {16, TLineSnap::lsNearestByMedium, 1},   // 5 past line 1 (11): an exact half keeps it
        {5, TLineSnap::lsNearestByMedium, 0},    // column 0 is 11 wide, still measured against 10
        {6, TLineSnap::lsNearestByMedium, 1},
        {5, TLineSnap::lsNearestByEnd, 0},       // 5 from the start, 6 from the end
        {6, TLineSnap::lsNearestByEnd, 1},       // 6 from the start, 5 from the end
        {10, TLineSnap::lsStart, 0},             // the column that holds it
        {19, TLineSnap::lsStart, 1},
        {103, TLineSnap::lsStart, 10},
    };
    for (const TCase& c : cases) EXPECT_EQ(GridLineAt(lines, c.Pos, c.Snap), c.Line) << c.Pos;
    EXPECT_EQ(GridLineAt(TGridLines{}, 10, TLineSnap::lsNearestByMedium), -1);
}

TEST(GridGeometry, BlocksAreKeptInsideTheGrid) {
    struct TCase {
        TGridBlock In, Out;
    };
    const TCase cases[] = {
        {{2, 3, 4, 5}, {2, 3, 4, 5}},
        {{-1, -2, 0, -4}, {0, 0, 1, 1}},
        {{12, 9, 3, 3}, {9, 9, 1, 1}},   // past the last column and row
        {{8, 7, 5, 5}, {8, 7, 2, 3}},    // cut to end at the grid's edge
        {{0, 0, 15, 12}, {0, 0, 10, 10}},
    };
    for (const TCase& c : cases) {
        TGridBlock b = c.In;
        ClampBlock(b, 10, 10);
        EXPECT_EQ(b, c.Out) << c.In.Col << "," << c.In.Row;
    }
}

TEST(GridGeometry, FreeBlocksInReadingOrder) {
    // A 6 x 3 grid; row 0 holds a cell on columns 0-1 and one on column 4.
    const std::set<std::pair<int, int>> taken{{0, 0}, {1, 0}, {4, 0}};
    const TIsEmptyCell isEmpty = [&](int32_t c, int32_t r) { return c < 6 && r < 3 && !taken.contains({c, r}); };
    int32_t col = -1, row = -1;
    ASSERT_TRUE(FindFirstEmptyBlock(6, 3, 2, 1, isEmpty, col, row));
    EXPECT_EQ(std::make_pair(col, row), std::make_pair(2, 0));
    // Column 5 is free but a 2-wide block there would stick out.
    ASSERT_TRUE(FindFirstEmptyBlock(6, 3, 3, 1, isEmpty, col, row));
    EXPECT_EQ(std::make_pair(col, row), std::make_pair(0, 1));
    EXPECT_FALSE(FindFirstEmptyBlock(6, 3, 7, 1, isEmpty, col, row));
    EXPECT_FALSE(IsEmptyBlock({2, 0, 0, 1}, isEmpty));
    EXPECT_TRUE(IsEmptyBlock({2, 0, 2, 1}, isEmpty));
}

TEST(GridGeometry, NearestFreeBlockShrinksRowsFirstWhileTheyAreAsMany) {
    // Only a 2 x 1 area is free: 3 x 2 is tried, then 2 x 2, then 2 x 1.
    const TIsEmptyCell isEmpty = [](int32_t c, int32_t r) { return r == 1 && (c == 2 || c == 3); };
    TGridBlock block{0, 0, 3, 2};
    ASSERT_TRUE(FindNearestEmptyBlock(5, 3, block, isEmpty));
    EXPECT_EQ(block, (TGridBlock{2, 1, 2, 1}));

    TGridBlock none{1, 1, 2, 2};
    EXPECT_FALSE(FindNearestEmptyBlock(5, 3, none, [](int32_t, int32_t) { return false; }));
    EXPECT_EQ(none, (TGridBlock{1, 1, 2, 2}));
}

TEST(GridGeometry, CrossArmFollowsTheCellSize) {
    EXPECT_EQ(CrossArmLength(QRect(0, 0, 300, 300), 2, 2), 12);  // cells of 150
    EXPECT_EQ(CrossArmLength(QRect(0, 0, 300, 300), 10, 10), 2); // 30: 12 * 2 = 24
    EXPECT_EQ(CrossArmLength(QRect(0, 0, 300, 300), 10, 20), 1); // rows of 15
    EXPECT_EQ(CrossArmLength(QRect(0, 0, 480, 360), 10, 10), 3); // 48 and 36
}

TEST(GridGeometry, DraggedRectangles) {
    const QRect r(100, 50, 40, 30);
    const QPoint p(20, 3);
    struct TCase {
        TCellResizeType Type;
        int X, Y;
        QRect Out;
    };
    const TCase cases[] = {
        {ertMove, 27, -2, QRect(107, 45, 40, 30)},
        {ertLeftSize, 4, 9, QRect(104, 50, 36, 30)},
        {ertTopSize, 9, -6, QRect(100, 44, 40, 36)},
        {ertRightSize, 55, 9, QRect(100, 50, 55, 30)},
        {ertBottomSize, 0, 12, QRect(100, 50, 40, 12)},
        {ertBottomRightSize, 10, 20, QRect(100, 50, 10, 20)},
        {ertTopLeftSize, -3, -4, QRect(97, 46, 43, 34)},
        // Dragged past the opposite edge: stopped there, never negative.
        {ertLeftSize, 70, 0, QRect(140, 50, 0, 30)},
        {ertRightSize, -15, 0, QRect(100, 50, 0, 30)},
        {ertTopRightSize, -1, 45, QRect(100, 80, 0, 0)},
    };
    for (const TCase& c : cases) EXPECT_EQ(DraggedRect(c.Type, r, c.X, c.Y, p), c.Out) << int(c.Type);
}

TEST(GridGeometry, DragsSnapToTheGrid) {
    // A 10 x 8 grid; the block starts at column 2, row 3, 3 x 2 cells.
    const TGridBlock start{2, 3, 3, 2};
    struct TCase {
        const char* What;
        TCellResizeType Type;
        TSnapLines At;
        bool Changed;
        TGridBlock Out;
    };
    const TCase cases[] = {
        {"same lines", ertMove, {2, 3, 5, 5}, false, start},
        {"move", ertMove, {4, 1, 7, 3}, true, {4, 1, 3, 2}},
        {"move past the last row moves across only", ertMove, {3, 7, 6, 9}, true, {3, 3, 3, 2}},
        {"move past both edges", ertMove, {8, 7, 11, 9}, false, start},
        {"right edge", ertRightSize, {2, 3, 7, 5}, true, {2, 3, 5, 2}},
        {"right edge past the grid", ertRightSize, {2, 3, 14, 5}, true, {2, 3, 8, 2}},
        {"bottom-left corner", ertBottomLeftSize, {0, 3, 5, 8}, true, {0, 3, 5, 5}},
        {"right edge onto the left one", ertRightSize, {2, 3, 2, 5}, true, {2, 3, 1, 2}},
        {"right edge past the left one", ertRightSize, {2, 3, 0, 5}, true, {2, 3, 1, 2}},
        {"left edge past the right one", ertLeftSize, {7, 3, 5, 5}, true, {4, 3, 1, 2}},
        {"top edge past the bottom one", ertTopSize, {2, 6, 5, 5}, true, {2, 4, 3, 1}},
        {"bottom-right corner past both", ertBottomRightSize, {2, 3, 1, 0}, true, {2, 3, 1, 1}},
    };
    for (const TCase& c : cases) {
        TGridBlock b = start;
        EXPECT_EQ(SnapDraggedBlock(c.Type, c.At, 10, 8, b), c.Changed) << c.What;
        EXPECT_EQ(b, c.Out) << c.What;
        EXPECT_GE(b.ColSize, 1) << c.What;
        EXPECT_GE(b.RowSize, 1) << c.What;
    }
}

TEST(GridGeometry, CaptionTabsCrossByCorners) {
    const QRect mine(100, 100, 20, 10);
    EXPECT_TRUE(CaptionTabsCross(mine, QRect(110, 95, 20, 10)));   // its bottom-left corner inside
    EXPECT_TRUE(CaptionTabsCross(mine, QRect(100, 100, 5, 5)));    // top-left on the left and top edges
    EXPECT_FALSE(CaptionTabsCross(mine, QRect(120, 100, 5, 5)));   // on the right edge: outside
    EXPECT_FALSE(CaptionTabsCross(mine, QRect(90, 90, 50, 50)));   // covers it, no corner inside
    EXPECT_FALSE(CaptionTabsCross(mine, QRect()));
    EXPECT_FALSE(CaptionTabsCross(QRect(), mine));
}
