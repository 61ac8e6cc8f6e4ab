#include "controls/linesview.h"

#include <gtest/gtest.h>
#include <random>

using namespace dunel;

namespace {

// The plain sums the running sums must give: lines newest first.
struct TPlainHeights {
    std::vector<int> Heights; // row 0 first
    int64_t Top(int aRow) const {
        int64_t top = 0;
        for (int r = 0; r < aRow; ++r) top += Heights[size_t(r)];
        return top;
    }
    int RowAt(int64_t aY) const {
        if (aY < 0) return -1;
        int64_t top = 0;
        for (size_t r = 0; r < Heights.size(); ++r) {
            if (aY < top + Heights[r]) return int(r);
            top += Heights[r];
        }
        return int(Heights.size());
    }
};

void ExpectSame(const TLineHeights& aHeights, const TPlainHeights& aPlain) {
    ASSERT_EQ(aHeights.Count(), int(aPlain.Heights.size()));
    EXPECT_EQ(aHeights.Total(), aPlain.Top(aHeights.Count()));
    for (int row = 0; row <= aHeights.Count(); ++row) {
        EXPECT_EQ(aHeights.Top(row), aPlain.Top(row)) << row;
        if (row < aHeights.Count()) {
            EXPECT_EQ(aHeights.Height(row), aPlain.Heights[size_t(row)]) << row;
        }
    }
    const int64_t total = aHeights.Total();
    for (int64_t y = -2; y <= total + 2; ++y) EXPECT_EQ(aHeights.RowAt(y), aPlain.RowAt(y)) << y;
}

} // namespace

// Lines put on top one at a time or all at once, heights changed anywhere
// (lines of no height among them): every line's place and the line at
// every place are the plain sums'.
TEST(LineHeights, PlacesAreThePlainSums) {
    std::mt19937 random(7);
    for (const int count : {0, 1, 2, 3, 7, 8, 9, 33, 64, 100}) {
        SCOPED_TRACE(count);
        TLineHeights heights;
        TPlainHeights plain;
        for (int i = 0; i < count; ++i) {
            const int h = int(random() % 5); // zero now and then
            heights.Prepend(h);
            plain.Heights.insert(plain.Heights.begin(), h);
        }
        ExpectSame(heights, plain);
        for (int i = 0; i < count; ++i) {
            const int row = int(random() % unsigned(count)), h = int(random() % 9);
            heights.SetHeight(row, h);
            plain.Heights[size_t(row)] = h;
        }
        ExpectSame(heights, plain);
        TLineHeights reset;
        reset.Reset(plain.Heights);
        ExpectSame(reset, plain);
        reset.Prepend(4);
        plain.Heights.insert(plain.Heights.begin(), 4);
        ExpectSame(reset, plain);
    }
}
