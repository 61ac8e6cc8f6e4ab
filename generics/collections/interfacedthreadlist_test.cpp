/*
 * Checks a thread-safe list for what its calls leave behind, when its clear hook runs and whether
 * its monitor is free afterwards. Entries are objects without data, told apart only by identity.
 * Blocking is observed from a second thread: it calls Count, and the test waits on its future,
 * briefly where the count must stay blocked and up to a long bound where it must finish.
 */
#include "generics/collections/interfacedthreadlist.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

using namespace dunel;

namespace {

using namespace std::chrono_literals;
constexpr auto kSettle = 50ms; // only for "has not happened" checks
constexpr auto kMust = 20s;

struct IThreadItem {
    virtual ~IThreadItem() = default;
};
struct TThreadItem : IThreadItem {};
using PItem = std::shared_ptr<IThreadItem>;
using PList = std::shared_ptr<IThreadList<IThreadItem>>;

PItem NewItem() { return std::make_shared<TThreadItem>(); }
PList NewList(TDuplicates aDup) { return std::make_shared<TInterfacedThreadList<IThreadItem>>(aDup); }

std::vector<PItem> Contents(const PList& aList) {
    auto locked = LockedList(aList);
    return locked->ToArray();
}

// True when another thread can take the list's monitor.
bool FreeForOthers(const PList& aList) {
    // The count has to come from another thread: the monitor is re-entrant, so a Count on this
    // thread would succeed even with a bracket left open.
    auto f = std::async(std::launch::async, [aList] { return aList->Count(); });
    return f.wait_for(kMust) == std::future_status::ready;
}

struct AddCase {
    const char* name;
    TDuplicates dup;
    std::vector<int> adds; // indexes into a pool; the list starts holding pool[0]
    int32_t result;        // ignored when error is set
    std::vector<int> contents;
    const char* error;
};

void PrintTo(const AddCase& aCase, std::ostream* aStream) { *aStream << aCase.name; }

class ThreadListAdd : public ::testing::TestWithParam<AddCase> {};

TEST_P(ThreadListAdd, ArrayUnderOneLockReportsTheLastItem) {
    const AddCase& c = GetParam();
    std::vector<PItem> pool{NewItem(), NewItem(), NewItem(), NewItem()};
    PList list = NewList(c.dup);
    ASSERT_EQ(list->Add(pool[0]), 0);
    std::vector<PItem> items;
    for (int i : c.adds) items.push_back(pool[static_cast<size_t>(i)]);

    if (c.error) {
        try {
            list->Add(items);
            FAIL() << "no error";
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.error));
        }
        EXPECT_TRUE(FreeForOthers(list));
    } else {
        EXPECT_EQ(list->Add(items), c.result);
    }
    std::vector<PItem> expected;
    for (int i : c.contents) expected.push_back(pool[static_cast<size_t>(i)]);
    EXPECT_EQ(Contents(list), expected);
}

// The result is the index of the last item of the array. Three new items after pool[0] land at 1,
// 2 and 3, so the call gives 3. With {1, 2, 0} under dupIgnore the last item is skipped, so it
// gives -1 although two items went in. Under dupError the call stops at 0: items 1 and 2 stay, and
// 3 is not reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadListAdd,
    ::testing::Values(AddCase{"EmptyArray", dupAccept, {}, -1, {0}, nullptr},
                      AddCase{"AcceptThreeNew", dupAccept, {1, 2, 3}, 3, {0, 1, 2, 3}, nullptr},
                      AddCase{"AcceptDuplicate", dupAccept, {0}, 1, {0, 0}, nullptr},
                      AddCase{"IgnoreLastPresent", dupIgnore, {1, 2, 0}, -1, {0, 1, 2}, nullptr},
                      AddCase{"ErrorThirdPresent", dupError, {1, 2, 0, 3}, 0, {0, 1, 2}, "List does not allow duplicates"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadList, RemoveTakesTheFirstOccurrenceAndIgnoresAbsentItems) {
    PItem a = NewItem(), b = NewItem(), absent = NewItem();
    PList list = NewList(dupAccept);
    list->Add({a, b, a});
    list->Remove(absent);
    EXPECT_EQ(Contents(list), (std::vector<PItem>{a, b, a}));
    list->Remove(a);
    EXPECT_EQ(Contents(list), (std::vector<PItem>{b, a}));
    EXPECT_EQ(list->IndexOf(a), 1);
    EXPECT_EQ(list->IndexOf(absent), -1);
    EXPECT_EQ(list->Get(0), b);
}

TEST(ThreadList, GetOutsideTheEntriesRaisesTheRangeError) {
    PList list = NewList(dupAccept);
    list->Add(NewItem());
    // One entry makes 0 the only valid index; -1 and 1 are its nearest neighbours on either side.
    for (int32_t index : {-1, 1}) {
        try {
            (void)list->Get(index);
            ADD_FAILURE() << index;
        } catch (const EArgumentOutOfRangeException& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Argument out of range"));
        }
    }
}

class TClearWatchingList : public TInterfacedThreadList<IThreadItem> {
public:
    using TInterfacedThreadList<IThreadItem>::TInterfacedThreadList;
    int afterClearCalls = 0;
    int32_t countSeen = -1;
    std::optional<std::future<int32_t>> otherCount;

protected:
    void AfterClear() override {
        ++afterClearCalls;
        countSeen = Count(); // re-entrant
        // The future is kept in a member because one from std::async waits for its thread when
        // destroyed. As a local it would make the hook wait for a thread that needs the monitor
        // held by the clearing thread.
        otherCount = std::async(std::launch::async, [this] { return Count(); }); // waited for by the test
    }
};

TEST(ThreadList, ClearReleasesEntriesAndRunsAfterClearUnderTheLock) {
    auto list = std::make_shared<TClearWatchingList>(dupAccept);
    list->Clear(); // empty: the hook runs all the same
    EXPECT_EQ(list->afterClearCalls, 1);
    // This wait must precede the second Clear. The hook then assigns a new future, which first
    // waits for the old one's thread, and that thread could still be queued for the monitor.
    list->otherCount->wait();

    PItem item = NewItem();
    std::weak_ptr<IThreadItem> watch = item;
    // The check on watch needs the test to keep no strong reference of its own, hence the move.
    list->Add(std::move(item));
    list->Clear();
    EXPECT_EQ(list->afterClearCalls, 2);
    EXPECT_EQ(list->countSeen, 0);
    EXPECT_TRUE(watch.expired());
    ASSERT_EQ(list->otherCount->wait_for(kMust), std::future_status::ready);
    EXPECT_EQ(list->otherCount->get(), 0);
}

TEST(ThreadList, AfterClearRunsBeforeOtherThreadsGetTheLock) {
    auto list = std::make_shared<TClearWatchingList>(dupAccept);
    // The outer bracket keeps the monitor held after Clear returns, which leaves time to see the
    // other thread's Count blocked.
    list->LockList();
    list->Clear(); // the hook starts a Count on another thread
    EXPECT_EQ(list->otherCount->wait_for(kSettle), std::future_status::timeout);
    list->UnlockList();
    EXPECT_EQ(list->otherCount->wait_for(kMust), std::future_status::ready);
}

TEST(ThreadList, CopyFromAppendsTheSourceEntriesAndLeavesBothFree) {
    PItem a = NewItem(), b = NewItem(), c = NewItem();
    PList source = NewList(dupAccept);
    source->Add({a, b});
    PList target = NewList(dupAccept);
    target->Add(c);
    target->CopyFrom(source);
    EXPECT_EQ(Contents(target), (std::vector<PItem>{c, a, b}));
    EXPECT_EQ(Contents(source), (std::vector<PItem>{a, b}));
    EXPECT_TRUE(FreeForOthers(source));
    EXPECT_TRUE(FreeForOthers(target));
}

TEST(ThreadList, CopyFromStopsAtADuplicateUnderDupError) {
    PItem a = NewItem(), b = NewItem();
    PList source = NewList(dupAccept);
    source->Add({a, b});
    PList target = NewList(dupError);
    target->Add(b);
    try {
        target->CopyFrom(source);
        FAIL() << "no error";
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("List does not allow duplicates"));
    }
    // The source is {a, b} and the target already holds b: a is appended, then b is refused. What
    // went in before the error stays.
    EXPECT_EQ(Contents(target), (std::vector<PItem>{b, a}));
    EXPECT_TRUE(FreeForOthers(source));
    EXPECT_TRUE(FreeForOthers(target));
}

TEST(ThreadList, CopyFromItselfAppendsItsEntriesOnce) {
    PItem a = NewItem(), b = NewItem();
    PList list = NewList(dupAccept);
    list->Add({a, b});
    // Source and target are the same growing list, so the copy must take the two entries present
    // at the start and not those it appends.
    list->CopyFrom(list);
    EXPECT_EQ(Contents(list), (std::vector<PItem>{a, b, a, b}));
}

TEST(ThreadList, TwoListsCopiedIntoEachOtherAtOnceDoNotDeadlock) {
    PList x = NewList(dupAccept), y = NewList(dupAccept);
    x->Add(NewItem());
    y->Add(NewItem());
    constexpr int kRounds = 8; // each round doubles both lists at most
    auto copy = [](PList to, PList from) {
        for (int i = 0; i < kRounds; ++i) to->CopyFrom(from);
    };
    // The copies run in opposite directions. If each held its target while waiting for its source,
    // the two threads could block each other for good.
    auto one = std::async(std::launch::async, copy, x, y);
    auto two = std::async(std::launch::async, copy, y, x);
    ASSERT_EQ(one.wait_for(kMust), std::future_status::ready);
    ASSERT_EQ(two.wait_for(kMust), std::future_status::ready);
    // Each list starts with one entry and never shrinks, so each of the 8 copies into it appends
    // at least one: 1 + 8 = 9, which is more than 8.
    EXPECT_GT(x->Count(), kRounds);
    EXPECT_GT(y->Count(), kRounds);
}

TEST(ThreadList, CopyFromWithoutSourceRaises) {
    PList list = NewList(dupAccept);
    try {
        list->CopyFrom(nullptr);
        FAIL() << "no error";
    } catch (const ENotAssigned& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("TInterfacedThreadList.CopyFrom: \"Source\" not assigned!"));
    }
}

TEST(ThreadList, LentInnerListOutlivesTheThreadList) {
    PItem item = NewItem();
    std::weak_ptr<IThreadItem> watch = item;
    PList list = NewList(dupAccept);
    list->Add(std::move(item));
    // The lent reference shares ownership of the inner list, so the entries survive both the end
    // of the bracket and the end of the outer list, until inner is reset.
    std::shared_ptr<IList<IThreadItem>> inner = list->LockList();
    list->UnlockList();
    list.reset();
    EXPECT_EQ(inner->Count(), 1);
    EXPECT_FALSE(watch.expired());
    inner.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(ThreadList, LockedScopeIsLeftWhenItsWorkRaises) {
    PList list = NewList(dupAccept);
    EXPECT_THROW(
        {
            auto locked = LockedList(list);
            locked->Add(NewItem());
            (void)locked->GetItems(5);
        },
        EArgumentOutOfRangeException);
    // Unwinding destroys locked before the exception is caught, and that runs the unlock. The
    // entry added before the failing read stays, hence a count of 1.
    EXPECT_TRUE(FreeForOthers(list));
    EXPECT_EQ(list->Count(), 1);
}

} // namespace
