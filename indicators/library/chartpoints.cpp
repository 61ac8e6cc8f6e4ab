#include "indicators/library/chartpoints.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dunel {

namespace {

// Column keys: a column's number, or one of two keys for all points before
// (after) the range, so consecutive points outside it form one run.
constexpr int64_t kKeyBefore = std::numeric_limits<int64_t>::min();
constexpr int64_t kKeyAfter = std::numeric_limits<int64_t>::max();

int64_t ColumnKey(const TColumnRange& aRange, double aX) {
    const double p = aRange.Map.Pixel(aX);
    if (!(p >= aRange.First)) return kKeyBefore;
    if (p >= aRange.Last + 1.0) return kKeyAfter;
    return static_cast<int64_t>(std::floor(p));
}

// Writes the reduced list: indices in order, repeated ones once, a break
// only between two kept points.
class TReducedWriter {
public:
    explicit TReducedWriter(std::vector<int32_t>& aOut) : fOut(aOut) { fOut.clear(); }
    void Break() { fBreak = true; }
    void Run(int32_t aFirst, int32_t aMinAt, int32_t aMaxAt, int32_t aLast, bool aInRange) {
        if (!aInRange) {
            Put(aFirst);
            Put(aLast);
            return;
        }
        int32_t kept[4] = {aFirst, aMinAt, aMaxAt, aLast};
        std::sort(kept, kept + 4);
        for (int32_t i : kept) Put(i);
    }

private:
    void Put(int32_t aIndex) {
        if (fBreak) {
            if (!fOut.empty()) fOut.push_back(kReducedBreak);
            fBreak = false;
        }
        if (fOut.empty() || fOut.back() != aIndex) fOut.push_back(aIndex);
    }

    std::vector<int32_t>& fOut;
    bool fBreak = false;
};

bool Finite(double aX, double aY) { return std::isfinite(aX) && std::isfinite(aY); }

} // namespace

void TChartPoints::Add(double aX, double aY, int32_t aTag) { Append(aX, aY, aTag, !Finite(aX, aY)); }

void TChartPoints::AddNull(double aX, int32_t aTag) {
    Append(aX, std::numeric_limits<double>::quiet_NaN(), aTag, true);
}

void TChartPoints::Append(double aX, double aY, int32_t aTag, bool aNull) {
    const int32_t index = Count();
    if (!std::isfinite(aX) || (index > 0 && aX < fX.back())) fSorted = false;
    fX.push_back(aX);
    fY.push_back(aY);
    fTag.push_back(aTag);
    const size_t block = static_cast<size_t>(index) >> kBlockShift;
    if (block >= fBlocks.size()) fBlocks.emplace_back();
    if (aNull) {
        fNulls.push_back(index);
    } else {
        TBlock& b = fBlocks[block];
        if (b.MinAt < 0 || aY < fY[static_cast<size_t>(b.MinAt)]) b.MinAt = index;
        if (b.MaxAt < 0 || aY > fY[static_cast<size_t>(b.MaxAt)]) b.MaxAt = index;
        if (!fHasBounds) {
            fMinX = fMaxX = aX;
            fMinY = fMaxY = aY;
            fHasBounds = true;
        } else {
            fMinX = std::min(fMinX, aX);
            fMaxX = std::max(fMaxX, aX);
            fMinY = std::min(fMinY, aY);
            fMaxY = std::max(fMaxY, aY);
        }
    }
    ++fVersion;
}

void TChartPoints::Clear() {
    fX.clear();
    fY.clear();
    fTag.clear();
    fNulls.clear();
    fBlocks.clear();
    fHasBounds = false;
    fMinX = fMaxX = fMinY = fMaxY = 0;
    fSorted = true;
    ++fVersion;
}

void TChartPoints::Reserve(int aCount) {
    const size_t n = static_cast<size_t>(std::max(aCount, 0));
    fX.reserve(n);
    fY.reserve(n);
    fTag.reserve(n);
    fBlocks.reserve((n >> kBlockShift) + 1);
}

bool TChartPoints::IsNull(int aIndex) const {
    const size_t i = static_cast<size_t>(aIndex);
    return !Finite(fX[i], fY[i]);
}

void TChartPoints::ExtremesOf(int aFrom, int aTo, int32_t& aMinAt, int32_t& aMaxAt) const {
    const double* y = fY.data();
    int32_t minAt = aFrom, maxAt = aFrom;
    auto scan = [&](int aA, int aB) {
        for (int j = aA; j < aB; ++j) {
            if (y[j] < y[minAt]) minAt = j;
            if (y[j] > y[maxAt]) maxAt = j;
        }
    };
    const int firstBlock = aFrom >> kBlockShift, lastBlock = (aTo - 1) >> kBlockShift;
    if (lastBlock - firstBlock < 2) {
        scan(aFrom, aTo);
    } else {
        scan(aFrom, (firstBlock + 1) << kBlockShift);
        for (int b = firstBlock + 1; b < lastBlock; ++b) {
            const TBlock& block = fBlocks[static_cast<size_t>(b)];
            if (block.MinAt >= 0 && y[block.MinAt] < y[minAt]) minAt = block.MinAt;
            if (block.MaxAt >= 0 && y[block.MaxAt] > y[maxAt]) maxAt = block.MaxAt;
        }
        scan(lastBlock << kBlockShift, aTo);
    }
    aMinAt = minAt;
    aMaxAt = maxAt;
}

void TChartPoints::ReduceLinear(const TColumnRange& aRange, std::vector<int32_t>& aOut) const {
    TReducedWriter out(aOut);
    int64_t key = 0;
    int32_t first = -1, minAt = 0, maxAt = 0, last = 0;
    auto flush = [&] {
        if (first >= 0) out.Run(first, minAt, maxAt, last, key != kKeyBefore && key != kKeyAfter);
        first = -1;
    };
    const int n = Count();
    for (int32_t i = 0; i < n; ++i) {
        const double x = fX[static_cast<size_t>(i)], y = fY[static_cast<size_t>(i)];
        if (!Finite(x, y)) {
            flush();
            out.Break();
            continue;
        }
        const int64_t k = ColumnKey(aRange, x);
        if (first >= 0 && k == key) {
            if (y < fY[static_cast<size_t>(minAt)]) minAt = i;
            if (y > fY[static_cast<size_t>(maxAt)]) maxAt = i;
            last = i;
        } else {
            flush();
            first = minAt = maxAt = last = i;
            key = k;
        }
    }
    flush();
}

void TChartPoints::Reduce(const TColumnRange& aRange, std::vector<int32_t>& aOut) const {
    if (!fSorted) {
        ReduceLinear(aRange, aOut);
        return;
    }
    // X never decreases, so the column keys of the points are monotone and
    // each column's points lie together: find where each run of equal keys
    // ends by galloping, then bisection.
    TReducedWriter out(aOut);
    const int n = Count();
    auto keyAt = [&](int aIndex) { return ColumnKey(aRange, fX[static_cast<size_t>(aIndex)]); };
    auto nextNull = fNulls.begin();
    int i = 0;
    while (i < n) {
        const int64_t k = keyAt(i);
        int lo = i, hi = n, step = 1;
        while (lo + step < n) {
            if (keyAt(lo + step) != k) {
                hi = lo + step;
                break;
            }
            lo += step;
            step *= 2;
        }
        while (hi - lo > 1) {
            const int mid = lo + (hi - lo) / 2;
            if (keyAt(mid) == k) lo = mid;
            else hi = mid;
        }
        const int end = hi;
        const bool inRange = k != kKeyBefore && k != kKeyAfter;
        // The run [i, end) is cut at its null points.
        for (int s = i; s < end;) {
            const int e = nextNull != fNulls.end() && *nextNull < end ? *nextNull : end;
            if (e > s) {
                int32_t minAt = s, maxAt = s;
                if (inRange) ExtremesOf(s, e, minAt, maxAt);
                out.Run(s, minAt, maxAt, e - 1, inRange);
            }
            if (e < end) {
                out.Break();
                ++nextNull;
            }
            s = e + 1;
        }
        i = end;
    }
}

} // namespace dunel
