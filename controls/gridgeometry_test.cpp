// The grid arithmetic as tables: columns cut from an extent, snapping of
// coordinates to lines, blocks kept in the grid, free-block search, drags.

#include "controls/gridgeometry.h"
#include "testing/gridcells.h"

#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <set>

using namespace dunel;

namespace {

// Turns n + 1 lines into n column widths, so the tables below can show which columns took the
// correction. No lines give no widths.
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
    // The surplus is positive in the first row (3) and negative in the second (97 - 100 = -3), so
    // the same columns 0, 3 and 6 are one wider or one narrower. In 100 over 3 the single spare
    // pixel has a step of 3 and goes to column 0 alone.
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
        // Widths alone would not notice if all lines were shifted together, so both ends are
        // pinned as well.
        EXPECT_EQ(lines.Lines.front(), 0);
        EXPECT_EQ(lines.Lines.back(), c.Extent);
    }
    EXPECT_EQ(CalcGridLines(103, 10).Lines, (std::vector<int32_t>{0, 11, 21, 31, 42, 52, 62, 73, 83, 93, 103}));
}

TEST(GridGeometry, TooNarrowAndDegenerateCounts) {
    // Every column one pixel wide, the end line still at the extent.
    const TGridLines narrow = CalcGridLines(4, 10);
    // 4 / 10 rounds to 0 and is raised to 1; no surplus is spread in that case, hence the plain
    // run from 0 to 9 before the extent.
    EXPECT_EQ(narrow.Medium, 1);
    EXPECT_EQ(narrow.Lines, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 4}));
    // A count below one is one column, never a division by zero.
    EXPECT_EQ(CalcGridLines(50, 0), (TGridLines{{0, 50}, 50}));
    // The comparison covers Medium as well as the lines: one column has the whole extent as its
    // nominal width.
    EXPECT_EQ(CalcGridLines(50, -3), (TGridLines{{0, 50}, 50}));
    // Even an extent of 0 keeps a nominal width of 1.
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
    // Positions -5 and 200 check that coordinates off the grid go to the first and last line.
    // Position 103 under lsStart gives 10, the closing line, and not 9, the last column: a caller
    // that wants a column has to allow for that.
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
    // A default TGridLines holds no lines at all, which is the one input here answered with -1.
    EXPECT_EQ(GridLineAt(TGridLines{}, 10, TLineSnap::lsNearestByMedium), -1);
}

TEST(GridGeometry, BlocksAreKeptInsideTheGrid) {
    struct TCase {
        TGridCell In, Out;
    };
    // In the third row the start is pulled back from 12 to 9 before the size is cut, so one column
    // remains (10 - 9). In the fourth the start is valid and only the sizes shrink, to 10 - 8 = 2
    // and 10 - 7 = 3.
    const TCase cases[] = {
        {{.Col = 2, .Row = 3, .ColSize = 4, .RowSize = 5}, {.Col = 2, .Row = 3, .ColSize = 4, .RowSize = 5}},
        {{.Col = -1, .Row = -2, .ColSize = 0, .RowSize = -4}, {.Col = 0, .Row = 0, .ColSize = 1, .RowSize = 1}},
        {{.Col = 12, .Row = 9, .ColSize = 3, .RowSize = 3}, {.Col = 9, .Row = 9, .ColSize = 1, .RowSize = 1}},   // past the last column and row
        {{.Col = 8, .Row = 7, .ColSize = 5, .RowSize = 5}, {.Col = 8, .Row = 7, .ColSize = 2, .RowSize = 3}},    // cut to end at the grid's edge
        {{.Col = 0, .Row = 0, .ColSize = 15, .RowSize = 12}, {.Col = 0, .Row = 0, .ColSize = 10, .RowSize = 10}},
    };
    for (const TCase& c : cases) {
        // ClampBlock works in place, so the table's input is copied and stays available for the
        // failure message.
        TGridCell b = c.In;
        ClampBlock(b, 10, 10);
        EXPECT_EQ(b, c.Out) << c.In.Col << "," << c.In.Row;
    }
}

TEST(GridGeometry, FreeBlocksInReadingOrder) {
    // A 6 x 3 grid; row 0 holds a cell on columns 0-1 and one on column 4.
    const std::set<std::pair<int, int>> taken{{0, 0}, {1, 0}, {4, 0}};
    // The bounds belong in this test because the search also asks about places past the right and
    // bottom edges. Negative places are not asked for, as the search starts at 0.
    const TIsEmptyCell isEmpty = [&](int32_t c, int32_t r) { return c < 6 && r < 3 && !taken.contains({c, r}); };
    // Column 5, row 2 is deliberately far from the answer: the search uses only the block's size
    // and begins at the top left whatever its position.
    TGridCell block{.Col = 5, .Row = 2, .ColSize = 2, .RowSize = 1};
    ASSERT_TRUE(FindFirstEmptyBlock(6, 3, block, isEmpty));
    EXPECT_EQ(block, (TGridCell{.Col = 2, .Row = 0, .ColSize = 2, .RowSize = 1}));
    // Column 5 is free but a 2-wide block there would stick out.
    block.ColSize = 3;
    // In row 0 a 3-wide block meets a taken column from starts 0 to 4 and sticks out from 5, so
    // the first fit is at the start of row 1.
    ASSERT_TRUE(FindFirstEmptyBlock(6, 3, block, isEmpty));
    EXPECT_EQ(block, (TGridCell{.Col = 0, .Row = 1, .ColSize = 3, .RowSize = 1}));
    TGridCell tooWide{.Col = 1, .Row = 1, .ColSize = 7, .RowSize = 1};
    EXPECT_FALSE(FindFirstEmptyBlock(6, 3, tooWide, isEmpty));
    // A failed search must leave the position as well as the size alone.
    EXPECT_EQ(tooWide, (TGridCell{.Col = 1, .Row = 1, .ColSize = 7, .RowSize = 1}));
    // The place itself is free; the size of 0 alone makes the answer false.
    EXPECT_FALSE(IsEmptyBlock({.Col = 2, .Row = 0, .ColSize = 0, .RowSize = 1}, isEmpty));
    EXPECT_TRUE(IsEmptyBlock({.Col = 2, .Row = 0, .ColSize = 2, .RowSize = 1}, isEmpty));
}

// The occupancy finds what the place-by-place search finds, over grids
// filled at random with blocks that may overlap, touch or stick out.
TEST(GridGeometry, OccupancyAgreesWithThePlaceByPlaceSearch) {
    // The fixed seed makes runs repeat with the same standard library. Another library may draw
    // other grids, since the mapping done by uniform_int_distribution is not fixed by the
    // standard.
    std::mt19937 random(7);
    const auto between = [&](int aLow, int aHigh) { return std::uniform_int_distribution<int>(aLow, aHigh)(random); };
    for (int round = 0; round < 200; ++round) {
        const int cols = between(1, 14), rows = between(1, 9);
        TGridOccupancy occupancy(cols, rows);
        std::vector<std::vector<bool>> taken(static_cast<size_t>(rows), std::vector<bool>(static_cast<size_t>(cols)));
        for (int n = between(0, 12); n > 0; --n) {
            // Starts from -2 up to the count itself give blocks that are cut at an edge and some
            // that miss the grid entirely. The braces evaluate their members from left to right,
            // so the order of the draws is settled.
            const TGridCell block{.Col = between(-2, cols), .Row = between(-2, rows), .ColSize = between(1, 6), .RowSize = between(1, 4)};
            occupancy.Take(block);
            // The reference grid is filled place by place with its own clipping, so a mistake in
            // how Take clips or joins runs would show as a difference.
            for (int r = std::max(block.Row, 0); r < std::min(block.Row + block.RowSize, rows); ++r)
                for (int c = std::max(block.Col, 0); c < std::min(block.Col + block.ColSize, cols); ++c)
                    taken[static_cast<size_t>(r)][static_cast<size_t>(c)] = true;
        }
        // The bounds come first because the vectors are indexed unchecked.
        const TIsEmptyCell isEmpty = [&](int32_t c, int32_t r) {
            return c < cols && r < rows && !taken[static_cast<size_t>(r)][static_cast<size_t>(c)];
        };
        // Sizes run from 0 to one more than the grid has, which brings in both kinds of refusal: a
        // size below 1 and a block too large to fit.
        for (int w = 0; w <= cols + 1; ++w)
            for (int h = 0; h <= rows + 1; ++h) {
                TGridCell byPlaces{.ColSize = w, .RowSize = h}, byRuns{.ColSize = w, .RowSize = h};
                ASSERT_EQ(FindFirstEmptyBlock(cols, rows, byPlaces, isEmpty), occupancy.FindFirstFree(byRuns)) << round;
                // Compared after failed searches too: both blocks must then still be as they
                // began.
                ASSERT_EQ(byPlaces, byRuns) << round;
                const TGridCell at{.Col = between(0, cols - 1), .Row = between(0, rows - 1), .ColSize = w, .RowSize = h};
                // Only blocks that fit are compared here; a size of 0 passes this test and must be
                // refused by both sides.
                if (at.Col + w <= cols && at.Row + h <= rows) {
                    ASSERT_EQ(IsEmptyBlock(at, isEmpty), occupancy.IsFree(at)) << round;
                }
            }
    }
    // Blocks at the ends of the integers neither overflow nor fit.
    TGridOccupancy occupancy(6, 4);
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    // Neither block reaches the grid: the first starts far beyond column 5, and the second ends at
    // kMin + kMax = -1, before column 0.
    occupancy.Take({.Col = kMax, .Row = 0, .ColSize = kMax, .RowSize = 1});
    occupancy.Take({.Col = kMin, .Row = kMin, .ColSize = kMax, .RowSize = kMax});
    EXPECT_FALSE(occupancy.IsFree({.Col = 5, .Row = 0, .ColSize = kMax, .RowSize = 1}));
    EXPECT_FALSE(occupancy.IsFree({.Col = kMin, .Row = 0, .ColSize = 1, .RowSize = 1}));
    // The whole grid being free shows that the two calls to Take marked nothing.
    EXPECT_TRUE(occupancy.IsFree({.Col = 0, .Row = 0, .ColSize = 6, .RowSize = 4}));
}

TEST(GridGeometry, NearestFreeBlockShrinksRowsFirstWhileTheyAreAsMany) {
    // Only a 2 x 1 area is free: 3 x 2 is tried, then 2 x 2, then 2 x 1.
    const TIsEmptyCell isEmpty = [](int32_t c, int32_t r) { return r == 1 && (c == 2 || c == 3); };
    TGridCell block{.Col = 0, .Row = 0, .ColSize = 3, .RowSize = 2};
    ASSERT_TRUE(FindNearestEmptyBlock(5, 3, block, isEmpty));
    EXPECT_EQ(block, (TGridCell{.Col = 2, .Row = 1, .ColSize = 2, .RowSize = 1}));

    TGridCell none{.Col = 1, .Row = 1, .ColSize = 2, .RowSize = 2};
    // The sizes 2 x 2, 2 x 1 and 1 x 1 all fail before a side reaches 0. The shrinking happens on
    // a copy, so the caller's block keeps its 2 x 2.
    EXPECT_FALSE(FindNearestEmptyBlock(5, 3, none, [](int32_t, int32_t) { return false; }));
    EXPECT_EQ(none, (TGridCell{.Col = 1, .Row = 1, .ColSize = 2, .RowSize = 2}));
}

TEST(GridGeometry, CrossArmFollowsTheCellSize) {
    // An arm of 12 needs cells of 12 * 12 = 144, which 150 meets.
    EXPECT_EQ(CrossArmLength(QRect(0, 0, 300, 300), 2, 2), 12);  // cells of 150
    EXPECT_EQ(CrossArmLength(QRect(0, 0, 300, 300), 10, 10), 2); // 30: 12 * 2 = 24
    // The columns are 30 wide and would allow an arm of 2, but both directions must reach 24, so
    // the rows decide.
    EXPECT_EQ(CrossArmLength(QRect(0, 0, 300, 300), 10, 20), 1); // rows of 15
    // The height of 36 just meets 12 * 3, while an arm of 4 would need 48 in both directions.
    EXPECT_EQ(CrossArmLength(QRect(0, 0, 480, 360), 10, 10), 3); // 48 and 36
}

TEST(GridGeometry, DraggedRectangles) {
    // The right edge is at 140 and the bottom at 80, the values at which the overshooting drags in
    // the table stop.
    const QRect r(100, 50, 40, 30);
    const QPoint p(20, 3);
    struct TCase {
        TCellResizeType Type;
        QPoint Pos;
        QRect Out;
    };
    // The move goes by (27 - 20, -2 - 3) = (7, -5). In the one-edge rows the other coordinate of
    // Pos is nonzero in places, to show that it is ignored. In the last row the top stops at
    // min(50 + 45, 80) = 80 and the width at 0.
    const TCase cases[] = {
        {ertMove, {27, -2}, QRect(107, 45, 40, 30)},
        {ertLeftSize, {4, 9}, QRect(104, 50, 36, 30)},
        {ertTopSize, {9, -6}, QRect(100, 44, 40, 36)},
        {ertRightSize, {55, 9}, QRect(100, 50, 55, 30)},
        {ertBottomSize, {0, 12}, QRect(100, 50, 40, 12)},
        {ertBottomRightSize, {10, 20}, QRect(100, 50, 10, 20)},
        {ertTopLeftSize, {-3, -4}, QRect(97, 46, 43, 34)},
        // Dragged past the opposite edge: stopped there, never negative.
        {ertLeftSize, {70, 0}, QRect(140, 50, 0, 30)},
        {ertRightSize, {-15, 0}, QRect(100, 50, 0, 30)},
        {ertTopRightSize, {-1, 45}, QRect(100, 80, 0, 0)},
    };
    for (const TCase& c : cases) EXPECT_EQ(DraggedRect(c.Type, r, c.Pos, p), c.Out) << int(c.Type);
}

TEST(GridGeometry, DragsSnapToTheGrid) {
    // A 10 x 8 grid; the block starts at column 2, row 3, 3 x 2 cells.
    const TGridCell start{.Col = 2, .Row = 3, .ColSize = 3, .RowSize = 2};
    struct TCase {
        const char* What;
        TCellResizeType Type;
        TSnapLines At;
        bool Changed;
        TGridCell Out;
    };
    // A move to column 8 is refused because 8 + 3 - 1 = 10 is not below 10, and one to row 7
    // because 7 + 2 - 1 = 8 is not below 8. In the sizing rows where an edge crosses the opposite
    // one, the edge not dragged stays put: the left edge at 7 stops at 4, one line before 5.
    const TCase cases[] = {
        {"same lines", ertMove,
         {.LeftCol = 2, .TopRow = 3, .RightCol = 5, .BottomRow = 5}, false,
         start},
        {"move", ertMove,
         {.LeftCol = 4, .TopRow = 1, .RightCol = 7, .BottomRow = 3}, true,
         {.Col = 4, .Row = 1, .ColSize = 3, .RowSize = 2}},
        {"move past the last row moves across only", ertMove,
         {.LeftCol = 3, .TopRow = 7, .RightCol = 6, .BottomRow = 9}, true,
         {.Col = 3, .Row = 3, .ColSize = 3, .RowSize = 2}},
        {"move past both edges", ertMove,
         {.LeftCol = 8, .TopRow = 7, .RightCol = 11, .BottomRow = 9}, false,
         start},
        {"right edge", ertRightSize,
         {.LeftCol = 2, .TopRow = 3, .RightCol = 7, .BottomRow = 5}, true,
         {.Col = 2, .Row = 3, .ColSize = 5, .RowSize = 2}},
        {"right edge past the grid", ertRightSize,
         {.LeftCol = 2, .TopRow = 3, .RightCol = 14, .BottomRow = 5}, true,
         {.Col = 2, .Row = 3, .ColSize = 8, .RowSize = 2}},
        {"bottom-left corner", ertBottomLeftSize,
         {.LeftCol = 0, .TopRow = 3, .RightCol = 5, .BottomRow = 8}, true,
         {.Col = 0, .Row = 3, .ColSize = 5, .RowSize = 5}},
        {"right edge onto the left one", ertRightSize,
         {.LeftCol = 2, .TopRow = 3, .RightCol = 2, .BottomRow = 5}, true,
         {.Col = 2, .Row = 3, .ColSize = 1, .RowSize = 2}},
        {"right edge past the left one", ertRightSize,
         {.LeftCol = 2, .TopRow = 3, .RightCol = 0, .BottomRow = 5}, true,
         {.Col = 2, .Row = 3, .ColSize = 1, .RowSize = 2}},
        {"left edge past the right one", ertLeftSize,
         {.LeftCol = 7, .TopRow = 3, .RightCol = 5, .BottomRow = 5}, true,
         {.Col = 4, .Row = 3, .ColSize = 1, .RowSize = 2}},
        {"top edge past the bottom one", ertTopSize,
         {.LeftCol = 2, .TopRow = 6, .RightCol = 5, .BottomRow = 5}, true,
         {.Col = 2, .Row = 4, .ColSize = 3, .RowSize = 1}},
        {"bottom-right corner past both", ertBottomRightSize,
         {.LeftCol = 2, .TopRow = 3, .RightCol = 1, .BottomRow = 0}, true,
         {.Col = 2, .Row = 3, .ColSize = 1, .RowSize = 1}},
    };
    for (const TCase& c : cases) {
        TGridCell b = start;
        EXPECT_EQ(SnapDraggedBlock(c.Type, c.At, 10, 8, b), c.Changed) << c.What;
        EXPECT_EQ(b, c.Out) << c.What;
        // These hold for the refused drags as well, where the block must still be the one it
        // started as.
        EXPECT_GE(b.ColSize, 1) << c.What;
        EXPECT_GE(b.RowSize, 1) << c.What;
    }
}

TEST(GridGeometry, CaptionTabsCrossByCorners) {
    // Covers x from 100 up to but not including 120, and y from 100 up to but not including 110.
    const QRect mine(100, 100, 20, 10);
    EXPECT_TRUE(CaptionTabsCross(mine, QRect(110, 95, 20, 10)));   // its bottom-left corner inside
    EXPECT_TRUE(CaptionTabsCross(mine, QRect(100, 100, 5, 5)));    // top-left on the left and top edges
    EXPECT_FALSE(CaptionTabsCross(mine, QRect(120, 100, 5, 5)));   // on the right edge: outside
    // With the arguments swapped this would be true, as the corners of the smaller rectangle lie
    // inside the larger.
    EXPECT_FALSE(CaptionTabsCross(mine, QRect(90, 90, 50, 50)));   // covers it, no corner inside
    EXPECT_FALSE(CaptionTabsCross(mine, QRect()));
    EXPECT_FALSE(CaptionTabsCross(QRect(), mine));
}
