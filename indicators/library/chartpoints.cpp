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
    [[gnu::always_inline]] void Run(int32_t aFirst, int32_t aMinAt, int32_t aMaxAt, int32_t aLast, bool aInRange) {
        if (!aInRange) {
            Put(aFirst);
            Put(aLast);
            return;
        }
        // In point order: the extremes lie between the first and the last.
        Put(aFirst);
        Put(std::min(aMinAt, aMaxAt));
        Put(std::max(aMinAt, aMaxAt));
        Put(aLast);
    }

private:
    [[gnu::always_inline]] void Put(int32_t aIndex) {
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

// The first lowest and first highest of the values taken, in order.
// Without branches: on noisy data they are guessed wrong half the time.
struct TExtremes {
    TExtremes(double aY, int32_t aAt) : MinY(aY), MaxY(aY), MinAt(aAt), MaxAt(aAt) {}
    void Take(double aY, int32_t aAt) {
        const bool lower = aY < MinY, higher = aY > MaxY;
        MinY = lower ? aY : MinY;
        MinAt = lower ? aAt : MinAt;
        MaxY = higher ? aY : MaxY;
        MaxAt = higher ? aAt : MaxAt;
    }
    // Takes the values of aFrom .. aTo - 1. A long run goes in two lanes
    // (the even and the odd points, each a chain of its own, so the
    // processor works on both at once), merged after: of equal extremes the
    // first point wins, as one lane keeps it.
    void TakeRange(const double* aY, int32_t aFrom, int32_t aTo) {
        int32_t j = aFrom;
        if (aTo - aFrom >= 8) {
            TExtremes odd(aY[j + 1], j + 1);
            Take(aY[j], j);
            for (j += 2; j + 1 < aTo; j += 2) {
                Take(aY[j], j);
                odd.Take(aY[j + 1], j + 1);
            }
            if (odd.MinY < MinY || (odd.MinY == MinY && odd.MinAt < MinAt)) {
                MinY = odd.MinY;
                MinAt = odd.MinAt;
            }
            if (odd.MaxY > MaxY || (odd.MaxY == MaxY && odd.MaxAt < MaxAt)) {
                MaxY = odd.MaxY;
                MaxAt = odd.MaxAt;
            }
        }
        for (; j < aTo; ++j) Take(aY[j], j);
    }
    double MinY, MaxY;
    int32_t MinAt, MaxAt;
};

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
    if (block >= fBlocks.size()) {
        fBlocks.push_back({});
        fBlockFirstX.push_back(aX);
    }
    if (aNull) {
        fNulls.push_back(index);
    } else {
        TBlock& b = fBlocks[block];
        if (b.MinAt < 0 || aY < b.MinY) {
            b.MinAt = index;
            b.MinY = aY;
        }
        if (b.MaxAt < 0 || aY > b.MaxY) {
            b.MaxAt = index;
            b.MaxY = aY;
        }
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
    fBlockFirstX.clear();
    fHasBounds = false;
    fMinX = fMaxX = fMinY = fMaxY = 0;
    fSorted = true;
    ++fVersion;
}

void TChartPoints::Reserve(int aCount) {
    size_t n = static_cast<size_t>(std::max(aCount, 0));
    if (n <= fX.capacity()) return;
    // At least double: a caller asking for room for each new record (a
    // live recording) would otherwise move every point at every record.
    n = std::max(n, 2 * fX.capacity());
    fX.reserve(n);
    fY.reserve(n);
    fTag.reserve(n);
    fBlocks.reserve((n >> kBlockShift) + 1);
    fBlockFirstX.reserve((n >> kBlockShift) + 1);
}

bool TChartPoints::IsNull(int aIndex) const {
    const size_t i = static_cast<size_t>(aIndex);
    return !Finite(fX[i], fY[i]);
}

void TChartPoints::ExtremesOf(int aFrom, int aTo, int32_t& aMinAt, int32_t& aMaxAt) const {
    const double* y = fY.data();
    TExtremes e(y[aFrom], aFrom);
    auto scan = [&](int aA, int aB) { e.TakeRange(y, aA, aB); };
    const int firstBlock = aFrom >> kBlockShift, lastBlock = (aTo - 1) >> kBlockShift;
    if (lastBlock - firstBlock < 2) {
        scan(aFrom, aTo);
    } else {
        scan(aFrom, (firstBlock + 1) << kBlockShift);
        for (int b = firstBlock + 1; b < lastBlock; ++b) {
            const TBlock& block = fBlocks[static_cast<size_t>(b)];
            if (block.MinAt >= 0 && block.MinY < e.MinY) {
                e.MinY = block.MinY;
                e.MinAt = block.MinAt;
            }
            if (block.MaxAt >= 0 && block.MaxY > e.MaxY) {
                e.MaxY = block.MaxY;
                e.MaxAt = block.MaxAt;
            }
        }
        scan(lastBlock << kBlockShift, aTo);
    }
    aMinAt = e.MinAt;
    aMaxAt = e.MaxAt;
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
    // X never decreases, so the pixels of the points go one way (or stay):
    // a key's run of points ends where the pixel passes one bound, the
    // column's upper end going right, its lower end going left. Where that
    // is is found from the blocks' first points (stepped through, as the
    // next column's end lies near; galloping after a few), then in the
    // block: the points are read in memory order as far as possible.
    TReducedWriter out(aOut);
    const int n = Count();
    const int blocks = (n + kBlockSize - 1) >> kBlockShift;
    // Four a column, two for each run outside, five more around each null.
    aOut.reserve(static_cast<size_t>(std::max(aRange.Last - aRange.First + 1, 0)) * 4 + 4 + fNulls.size() * 5);
    const TAxisMap map = aRange.Map;
    const bool rising = map.Scale >= 0;
    const double* xs = fX.data();
    const double* ys = fY.data();
    const double* firstXs = fBlockFirstX.data();
    auto nextNull = fNulls.begin();
    int i = 0;
    while (i < n) {
        const int64_t k = ColumnKey(aRange, xs[i]);
        const bool inRange = k != kKeyBefore && k != kKeyAfter;
        // The run goes on while (pixel < bound) == rising.
        double bound = rising ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
        if (map.Scale != 0) {
            if (inRange) bound = static_cast<double>(rising ? k + 1 : k);
            else if (k == (rising ? kKeyBefore : kKeyAfter)) bound = rising ? aRange.First : aRange.Last + 1.0;
        }
        const auto stays = [&](double aX) { return (map.Pixel(aX) < bound) == rising; };
        // b: the first block after i's whose first point ends the run.
        int b = (i >> kBlockShift) + 1;
        if (inRange && (b >= blocks || !stays(firstXs[b]))) {
            const int limit = std::min(b << kBlockShift, n);
            if (nextNull == fNulls.end() || *nextNull >= limit) {
                // A column ending in this block without a null point (the
                // common case): its end and extremes in one pass.
                TExtremes e(ys[i], i);
                int end = i + 1;
                for (; end < limit && stays(xs[end]); ++end) e.Take(ys[end], end);
                out.Run(i, e.MinAt, e.MaxAt, end - 1, true);
                i = end;
                continue;
            }
        }
        for (int steps = 1; b < blocks && stays(firstXs[b]); ++b, ++steps) {
            if (steps < kLinearBlocks) continue;
            int lo = b, hi = blocks, step = 1;
            while (lo + step < blocks) {
                if (!stays(firstXs[lo + step])) {
                    hi = lo + step;
                    break;
                }
                lo += step;
                step *= 2;
            }
            while (hi - lo > 1) {
                const int mid = lo + (hi - lo) / 2;
                if (stays(firstXs[mid])) lo = mid;
                else hi = mid;
            }
            b = hi;
            break;
        }
        // In that block, a plain scan: its points are one read from memory,
        // where each step of a bisection would wait for the last.
        int end = std::max(i, (b - 1) << kBlockShift) + 1;
        const int limit = std::min(b << kBlockShift, n);
        while (end < limit && stays(xs[end])) ++end;
        if (inRange && end - i >= 2 * kBlockSize) {
            // A long recording: the next column likely ends as far on. Its
            // points are asked of memory now, read there later: the column
            // between costs the wait instead of adding to it.
            const int ahead = std::min(end + (end - i), n - 1);
            const int next = ahead & ~(kBlockSize - 1);
            for (int k = next; k < std::min(next + kBlockSize, n); k += 8) {
                __builtin_prefetch(xs + k);
                __builtin_prefetch(ys + k);
            }
            // The next column's breaks: its runs end and begin in the
            // blocks of its null points.
            for (auto null = nextNull; null != fNulls.end() && *null < ahead; ++null) {
                if (*null < end) continue;
                const int block = *null & ~(kBlockSize - 1);
                for (int k = block; k < std::min(block + kBlockSize, n); k += 8) __builtin_prefetch(ys + k);
                __builtin_prefetch(xs + *null - 1);
                __builtin_prefetch(xs + std::min(*null + 1, n - 1));
            }
        }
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
