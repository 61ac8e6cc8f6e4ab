/*
 * Checks that integer steps wrap in 32 bits, that none is lost when two threads step at once, and
 * that a value once read stays as it was when another is set. The arithmetic runs from a table of
 * cases; the other tests build their own values.
 */
#include "generics/collections/sync.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

using namespace dunel;

namespace {

struct IntCase {
    int32_t start;
    int32_t increment;
    int32_t decrement;
    int32_t expected;
};

void PrintTo(const IntCase& aCase, std::ostream* aStream) {
    *aStream << aCase.start << " +" << aCase.increment << " -" << aCase.decrement << " = " << aCase.expected;
}

class SyncIntegerArithmetic : public ::testing::TestWithParam<IntCase> {};

TEST_P(SyncIntegerArithmetic, IncrementThenDecrementWrapsAround) {
    const IntCase& c = GetParam();
    std::shared_ptr<ISyncInteger> value = std::make_shared<TSyncInteger>(c.start);
    value->Increment(c.increment);
    value->Decrement(c.decrement);
    EXPECT_EQ(value->Value(), c.expected);
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// In the last case Decrement(kMin) adds 0 - 0x80000000, which is 0x80000000 again in 32 bits, and
// 0x80000000 + 0x80000000 wraps to 0.
INSTANTIATE_TEST_SUITE_P(Cases, SyncIntegerArithmetic,
                         ::testing::Values(IntCase{0, 5, 2, 3}, IntCase{kMax, 1, 0, kMin}, IntCase{kMin, 0, 1, kMax},
                                           IntCase{0, -3, 4, -7}, IntCase{kMin, 0, kMin, 0}));

TEST(SyncInteger, IncrementsOfTwoThreadsAreNotLost) {
    auto value = std::make_shared<TSyncInteger>(0);
    constexpr int kSteps = 20000;
    // Each step nets +1, so 20000 steps in each of two threads must give 40000.
    auto worker = [value] {
        for (int i = 0; i < kSteps; ++i) {
            value->Increment(2);
            value->Decrement(1);
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(value->Value(), 2 * kSteps);
}

struct ISyncItem {
    virtual ~ISyncItem() = default;
};
struct TSyncItem : ISyncItem {};
using TItems = std::vector<std::shared_ptr<ISyncItem>>;

TEST(Sync, ArrayReadBeforeASetKeepsTheOldArray) {
    auto a = std::make_shared<TSyncItem>(), b = std::make_shared<TSyncItem>();
    std::shared_ptr<ISync<TItems>> value = std::make_shared<TSync<TItems>>(TItems{a});
    const TItems before = value->Value();
    value->SetValue(TItems{b, a});
    // Shared pointers compare by address, so this checks for the same item, not an equal one.
    EXPECT_EQ(before, (TItems{a}));
    EXPECT_EQ(value->Value(), (TItems{b, a}));
}

} // namespace
