// The locking contract shared by the thread-safe list and dictionary: the
// compound-step bracket, its re-entrance, the refusal of a foreign unlock,
// a failing operation leaving the monitor free, and the destructor waiting
// for the thread that holds the monitor.

#include "generics/collections/dictionaries.h"
#include "generics/collections/interfacedthreadlist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <type_traits>
#include <thread>

using namespace dunel;

namespace {

using namespace std::chrono_literals;

struct IEntry {
    virtual ~IEntry() = default;
};
struct TEntry : IEntry {};

// Long enough that a thread which is not blocked would have finished; only
// used to check that something has NOT happened, so a slow machine cannot
// make a correct implementation fail.
constexpr auto kMonitorSettle = 50ms;
// Generous bound for something that must happen.
constexpr auto kMonitorMust = 20s;

struct ListKind {
    using Intf = IThreadList<IEntry>;
    static std::shared_ptr<Intf> Make() { return std::make_shared<TInterfacedThreadList<IEntry>>(dupError); }
    static void Lock(Intf& aContainer) { (void)aContainer.LockList(); }
    static void Unlock(Intf& aContainer) { aContainer.UnlockList(); }
    static int32_t Count(Intf& aContainer) { return aContainer.Count(); }
    static void Put(Intf& aContainer, std::shared_ptr<IEntry> aEntry) { aContainer.Add(std::move(aEntry)); }
    static void Fail(Intf& aContainer) { (void)aContainer.Get(-1); }
    // One compound step: read the size, append, check where the entry went.
    static bool Step(Intf& aContainer) {
        auto inner = aContainer.LockList();
        const int32_t n = inner->Count();
        const bool ok = inner->Add(std::make_shared<TEntry>()) == n;
        aContainer.UnlockList();
        return ok;
    }
};

struct DictKind {
    using Intf = IThreadDictionary<int, std::shared_ptr<IEntry>>;
    static std::shared_ptr<Intf> Make() {
        return std::make_shared<TInterfacedThreadDictionary<int, std::shared_ptr<IEntry>>>();
    }
    static void Lock(Intf& aContainer) { (void)aContainer.Lock(); }
    static void Unlock(Intf& aContainer) { aContainer.Unlock(); }
    static int32_t Count(Intf& aContainer) { return aContainer.Count(); }
    static void Put(Intf& aContainer, std::shared_ptr<IEntry> aEntry) { aContainer.SetValue(aContainer.Count(), std::move(aEntry)); }
    static void Fail(Intf& aContainer) { (void)aContainer.GetValue(-1); }
    // One compound step: the next key is free, then it is written.
    static bool Step(Intf& aContainer) {
        auto inner = aContainer.Lock();
        const int32_t n = inner->Count();
        const bool ok = !inner->IsExists(n);
        inner->SetValue(n, std::make_shared<TEntry>());
        aContainer.Unlock();
        return ok;
    }
};

template <typename Kind>
class MonitorTest : public ::testing::Test {};
using Kinds = ::testing::Types<ListKind, DictKind>;
struct KindNames {
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, ListKind> ? "ThreadList" : "ThreadDictionary";
    }
};
TYPED_TEST_SUITE(MonitorTest, Kinds, KindNames);

// Runs Count on another thread; the future is ready once it returned.
template <typename Kind>
std::future<int32_t> CountElsewhere(std::shared_ptr<typename Kind::Intf> aContainer) {
    return std::async(std::launch::async, [aContainer] { return Kind::Count(*aContainer); });
}

TYPED_TEST(MonitorTest, BracketTakenTwiceBlocksOthersUntilLastRelease) {
    using K = TypeParam;
    auto c = K::Make();
    K::Lock(*c);
    K::Lock(*c);
    // Re-entrant: the holder uses the object's own operations freely.
    K::Put(*c, std::make_shared<TEntry>());
    EXPECT_EQ(K::Count(*c), 1);

    auto other = CountElsewhere<K>(c);
    EXPECT_EQ(other.wait_for(kMonitorSettle), std::future_status::timeout);
    K::Unlock(*c);
    EXPECT_EQ(other.wait_for(kMonitorSettle), std::future_status::timeout);
    K::Unlock(*c);
    ASSERT_EQ(other.wait_for(kMonitorMust), std::future_status::ready);
    EXPECT_EQ(other.get(), 1);
}

TYPED_TEST(MonitorTest, CompoundStepsOfTwoThreadsDoNotInterleave) {
    using K = TypeParam;
    auto c = K::Make();
    // Each step reads the size and appends under one bracket; a step that
    // another thread's step overtook would see its entry land elsewhere.
    constexpr int kSteps = 2000;
    std::atomic<int> broken{0};
    auto worker = [c, &broken] {
        for (int i = 0; i < kSteps; ++i)
            if (!K::Step(*c)) ++broken;
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(K::Count(*c), 2 * kSteps);
}

TYPED_TEST(MonitorTest, ForeignUnlockIsRefusedAndTheLockStaysHeld) {
    using K = TypeParam;
    auto c = K::Make();
    K::Lock(*c);
    auto foreign = std::async(std::launch::async, [c]() -> QString {
        try {
            K::Unlock(*c);
        } catch (const EMonitorLockException& e) {
            return e.Message();
        }
        return {};
    });
    EXPECT_EQ(foreign.get(), QStringLiteral("Object lock not owned"));

    auto other = CountElsewhere<K>(c);
    EXPECT_EQ(other.wait_for(kMonitorSettle), std::future_status::timeout);
    K::Unlock(*c);
    EXPECT_EQ(other.wait_for(kMonitorMust), std::future_status::ready);
    // Unlocking a free monitor is refused as well.
    EXPECT_THROW(K::Unlock(*c), EMonitorLockException);
}

TYPED_TEST(MonitorTest, FailingOperationLeavesTheMonitorFree) {
    using K = TypeParam;
    auto c = K::Make();
    EXPECT_ANY_THROW(K::Fail(*c));
    EXPECT_EQ(CountElsewhere<K>(c).wait_for(kMonitorMust), std::future_status::ready);
}

TYPED_TEST(MonitorTest, DestructorWaitsForTheHolderThenReleasesEntries) {
    using K = TypeParam;
    auto c = K::Make();
    auto entry = std::make_shared<TEntry>();
    std::weak_ptr<IEntry> watch = entry;
    K::Put(*c, std::move(entry));

    typename K::Intf* raw = c.get();
    std::promise<void> holding, release;
    std::atomic<bool> destroyed{false};
    std::thread holder([&] {
        K::Lock(*raw);
        holding.set_value();
        release.get_future().wait();
        // The destructor has begun and waits for this thread.
        EXPECT_FALSE(destroyed.load());
        EXPECT_FALSE(watch.expired());
        K::Unlock(*raw);
    });
    holding.get_future().wait();

    auto destroyer = std::async(std::launch::async, [&] {
        c.reset();
        destroyed = true;
    });
    EXPECT_EQ(destroyer.wait_for(kMonitorSettle), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(destroyer.wait_for(kMonitorMust), std::future_status::ready);
    holder.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_TRUE(watch.expired());
}

} // namespace
