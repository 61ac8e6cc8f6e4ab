#pragma once
// The points of one chart series and their reduction to what the pixels can
// show. A series of a long recording holds a million points or more, but a
// chart is a thousand pixel columns wide: before drawing, the points of each
// pixel column are reduced to at most four (the first, the lowest, the
// highest and the last, in the order they were added), so the line looks the
// same and joins its neighbours where it did.
//
// A point is null when its X or Y is not a finite number (AddNull adds one):
// it breaks the line. Points added with X never decreasing (the usual case:
// X is a time) are reduced without visiting every point: a column's points
// are found by bisection and its extremes from per-block summaries kept up
// to date while points are added, so a frame costs about the number of
// columns, not of points; a column of a few points is read once for its
// end and extremes, and the points where a long recording's next column
// (and its breaks) likely lie are fetched from memory ahead. Other point
// orders take one pass over all points. A break never joins the points on
// its two sides, also inside one column.
//
// Main thread only, like the chart that owns it.

#include <cstdint>
#include <span>
#include <vector>

namespace dunel {

// A linear mapping of values to pixels: Pixel(v) = MinPixel + (v - Min) * Scale.
// Scale is negative on an inverted axis and 0 for an empty range.
struct TAxisMap {
    double Min = 0;
    double MinPixel = 0;
    double Scale = 1;

    double Pixel(double aValue) const { return MinPixel + (aValue - Min) * Scale; }
    double Value(double aPixel) const { return Scale != 0 ? Min + (aPixel - MinPixel) / Scale : Min; }
};

// The pixel columns First..Last (inclusive) that a reduction keeps apart;
// the column of a value is the whole part of its pixel.
struct TColumnRange {
    TAxisMap Map;
    int First = 0;
    int Last = -1;
};

// In a reduced index list: the line is broken here (null points between).
constexpr int32_t kReducedBreak = -1;

class TChartPoints {
public:
    // A point whose X or Y is not finite is a null point.
    void Add(double aX, double aY, int32_t aTag = 0);
    void AddNull(double aX, int32_t aTag = 0);
    void Clear();
    // Room for aCount points at least (growing by doubling).
    void Reserve(int aCount);

    int Count() const { return static_cast<int>(fX.size()); }
    double X(int aIndex) const { return fX[static_cast<size_t>(aIndex)]; }
    double Y(int aIndex) const { return fY[static_cast<size_t>(aIndex)]; }
    // A number the owner keeps with each point (the time charts keep the
    // record's data index there).
    int32_t Tag(int aIndex) const { return fTag[static_cast<size_t>(aIndex)]; }
    bool IsNull(int aIndex) const;
    std::span<const double> XValues() const { return fX; }
    std::span<const double> YValues() const { return fY; }
    std::span<const int32_t> Tags() const { return fTag; }

    // Bounds of the points that are not null; false when there is none.
    bool HasBounds() const { return fHasBounds; }
    double MinX() const { return fMinX; }
    double MaxX() const { return fMaxX; }
    double MinY() const { return fMinY; }
    double MaxY() const { return fMaxY; }

    // Every X finite and none smaller than the one before.
    bool Sorted() const { return fSorted; }
    // Changes with every change of the points.
    uint64_t Version() const { return fVersion; }

    // The indices of the points to draw, in order, with kReducedBreak where
    // the line breaks. Within each column of aRange the run of consecutive
    // points keeps its first, lowest, highest and last point (the first of
    // equal extremes); a run of points outside the columns keeps its first
    // and last, so lines into and out of the range stay as they were.
    void Reduce(const TColumnRange& aRange, std::vector<int32_t>& aOut) const;
    // The same by one pass over all points; Reduce takes it for points out
    // of X order.
    void ReduceLinear(const TColumnRange& aRange, std::vector<int32_t>& aOut) const;

private:
    static constexpr int kBlockShift = 6;
    static constexpr int kBlockSize = 1 << kBlockShift;
    // The first lowest and first highest point of a block (-1: only nulls)
    // and their values, so that a column's extremes need no look at the
    // points of its whole blocks.
    struct TBlock {
        double MinY = 0;
        double MaxY = 0;
        int32_t MinAt = -1;
        int32_t MaxAt = -1;
    };
    // Blocks stepped through one by one before the search gallops.
    static constexpr int kLinearBlocks = 16;
    void Append(double aX, double aY, int32_t aTag, bool aNull);
    void ExtremesOf(int aFrom, int aTo, int32_t& aMinAt, int32_t& aMaxAt) const;

    std::vector<double> fX, fY;
    std::vector<int32_t> fTag;
    std::vector<int32_t> fNulls; // indices of null points, ascending
    std::vector<TBlock> fBlocks;
    // The X of each block's first point, apart, so that finding a column's
    // end steps through few cache lines.
    std::vector<double> fBlockFirstX;
    bool fHasBounds = false;
    double fMinX = 0, fMaxX = 0, fMinY = 0, fMaxY = 0;
    bool fSorted = true;
    uint64_t fVersion = 0;
};

} // namespace dunel
