#include "indicators/library/chartpoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace dunel;

namespace {

constexpr double kNull = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t B = kReducedBreak;

// One pixel per unit from x = 0 at pixel 0: the column is the whole part
// of X; columns 0..9 are kept apart.
TColumnRange UnitColumns(int aFirst = 0, int aLast = 9) {
    return {.Map = {.Min = 0, .MinPixel = 0, .Scale = 1}, .First = aFirst, .Last = aLast};
}

TChartPoints PointsOf(const std::vector<std::pair<double, double>>& aPoints) {
    TChartPoints p;
    for (const auto& [x, y] : aPoints) p.Add(x, y);
    return p;
}

} // namespace

// Each column keeps its first, lowest, highest and last point, in point
// order; a null point breaks the line; runs outside the columns keep their
// ends only.
TEST(ChartPoints, ReductionKeepsEveryColumnsExtremes) {
    const struct {
        const char* What;
        std::vector<std::pair<double, double>> Points;
        std::vector<int32_t> Kept;
    } cases[] = {
        {"one point per column", {{0.5, 1}, {1.5, 2}, {2.5, 3}}, {0, 1, 2}},
        {"a column of six", {{3.0, 5}, {3.1, 9}, {3.2, 1}, {3.3, 7}, {3.4, 0.5}, {3.9, 4}}, {0, 1, 4, 5}},
        {"low before high", {{3.0, 5}, {3.2, 1}, {3.4, 9}, {3.6, 2}, {3.8, 5}}, {0, 1, 2, 4}},
        {"first and last are the extremes", {{3.0, 0}, {3.3, 5}, {3.6, 5}, {3.9, 9}}, {0, 3}},
        {"equal extremes keep the first", {{3.0, 5}, {3.3, 9}, {3.6, 9}, {3.9, 5}}, {0, 1, 3}},
        // The boundary: x = 4.0 belongs to column 4.
        {"column boundary", {{3.5, 1}, {3.99, 8}, {4.0, 2}, {4.5, 9}, {4.9, 3}}, {0, 1, 2, 3, 4}},
        {"null inside a column", {{3.0, 1}, {3.2, 9}, {3.4, 2}, {3.5, kNull}, {3.6, 7}, {3.8, 0}, {3.9, 5}},
         {0, 1, 2, B, 4, 5, 6}},
        {"nulls at the ends and twice", {{0.5, kNull}, {1.5, 1}, {2.5, kNull}, {2.6, kNull}, {3.5, 2}, {4.5, kNull}},
         {1, B, 4}},
        {"outside on both sides", {{-5, 1}, {-4, 9}, {-3, 2}, {0.5, 5}, {12, 3}, {13, 8}, {14, 1}},
         {0, 2, 3, 4, 6}},
        {"null in the run before the columns", {{-5, 1}, {-4, kNull}, {-3, 2}, {-2, 3}, {0.5, 5}},
         {0, B, 2, 3, 4}},
        {"not finite Y is a null point", {{1.5, 1}, {2.5, std::numeric_limits<double>::infinity()}, {3.5, 2}},
         {0, B, 2}},
    };
    for (const auto& c : cases) {
        const TChartPoints points = PointsOf(c.Points);
        std::vector<int32_t> fast, linear;
        points.Reduce(UnitColumns(), fast);
        points.ReduceLinear(UnitColumns(), linear);
        EXPECT_EQ(fast, c.Kept) << c.What;
        EXPECT_EQ(linear, c.Kept) << c.What;
    }
}

// On an inverted axis the columns run the other way; out of X order the
// reduction takes one pass and still keeps every column's extremes.
TEST(ChartPoints, ReductionOnInvertedAxesAndUnorderedPoints) {
    const TColumnRange inverted{.Map = {.Min = 0, .MinPixel = 9.999, .Scale = -1}, .First = 0, .Last = 9};
    const TChartPoints sorted = PointsOf({{0.1, 1}, {0.3, 3}, {0.5, 4}, {0.9, 2}, {1.5, 3}, {20, 9}});
    std::vector<int32_t> kept;
    sorted.Reduce(inverted, kept);
    EXPECT_EQ(kept, (std::vector<int32_t>{0, 2, 3, 4, 5}));

    TChartPoints unordered = PointsOf({{5.1, 1}, {5.2, 8}, {5.3, 2}, {5.4, 3}, {2.5, 0}, {5.5, 6}, {5.6, 9}, {5.7, 4}});
    EXPECT_FALSE(unordered.Sorted());
    unordered.Reduce(UnitColumns(), kept);
    EXPECT_EQ(kept, (std::vector<int32_t>{0, 1, 3, 4, 5, 6, 7}));
}

// The fast reduction (bisection and block summaries) gives exactly what a
// pass over every point gives, over long runs with nulls, on plain and
// inverted axes, zoomed in and out.
TEST(ChartPoints, FastReductionMatchesOnePass) {
    std::mt19937 random(42);
    std::uniform_real_distribution<double> step(0, 0.02), value(-100, 100);
    std::bernoulli_distribution repeat(0.2), null(0.002);
    TChartPoints points;
    double x = -50;
    int nulls = 0;
    for (int i = 0; i < 200000; ++i) {
        if (!repeat(random)) x += step(random);
        if (null(random)) {
            points.AddNull(x);
            ++nulls;
        } else {
            points.Add(x, std::round(value(random)));
        }
    }
    ASSERT_TRUE(points.Sorted());
    const TColumnRange ranges[] = {
        {.Map = {.Min = points.MinX(), .MinPixel = 0, .Scale = 999 / (points.MaxX() - points.MinX())},
         .First = 0,
         .Last = 999},
        {.Map = {.Min = 100, .MinPixel = 40, .Scale = 2.5}, .First = 40, .Last = 1039},
        {.Map = {.Min = 0, .MinPixel = 700, .Scale = -300}, .First = 0, .Last = 699},
        {.Map = {.Min = 0, .MinPixel = 10, .Scale = 0}, .First = 0, .Last = 19},
        {.Map = {.Min = 1e6, .MinPixel = 0, .Scale = 1}, .First = 0, .Last = 99},
    };
    for (const TColumnRange& r : ranges) {
        std::vector<int32_t> fast, linear;
        points.Reduce(r, fast);
        points.ReduceLinear(r, linear);
        EXPECT_EQ(fast, linear) << "scale " << r.Map.Scale;
        // At most four points a column, and a few more around each null.
        EXPECT_LE(fast.size(), static_cast<size_t>(4 * (r.Last - r.First + 1) + 5 * nulls + 4));
    }
}

TEST(ChartPoints, BoundsOrderAndClear) {
    TChartPoints points;
    EXPECT_FALSE(points.HasBounds());
    points.AddNull(-100);
    points.Add(2, -3, 7);
    points.Add(1, 5, 8);
    EXPECT_TRUE(points.HasBounds());
    EXPECT_EQ(points.MinX(), 1);
    EXPECT_EQ(points.MaxX(), 2);
    EXPECT_EQ(points.MinY(), -3);
    EXPECT_EQ(points.MaxY(), 5);
    EXPECT_FALSE(points.Sorted());
    EXPECT_TRUE(points.IsNull(0));
    EXPECT_EQ(points.Tag(2), 8);
    const uint64_t version = points.Version();
    points.Clear();
    EXPECT_NE(points.Version(), version);
    EXPECT_EQ(points.Count(), 0);
    EXPECT_TRUE(points.Sorted());
    EXPECT_FALSE(points.HasBounds());
}

// Room asked for one more point at a time (a live recording) grows by
// doubling: the points are moved a few times, not at every point.
TEST(ChartPoints, RoomGrowsByDoubling) {
    TChartPoints points;
    int moves = 0;
    const double* at = nullptr;
    for (int i = 0; i < 10000; ++i) {
        points.Reserve(points.Count() + 1);
        points.Add(i, i % 7);
        if (points.XValues().data() != at) ++moves;
        at = points.XValues().data();
    }
    EXPECT_LE(moves, 20);
}
