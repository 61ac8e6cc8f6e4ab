/*
 * Drives the tab states through their operations and compares both the state and the published
 * codes after each one. A log collects the codes of one source; the data-index test adds a second
 * handler that reads the provider back while it publishes. The last test also registers two states
 * and finds them again by interface.
 */
#include "orn/model/tabstate.h"
#include "foundation/interfacecontainer.h"
#include "generics/collections/registrylookup.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// Every code a source publishes, with the state its handler reads back.
template <typename T>
struct TCodeLog {
    std::shared_ptr<int> Subscriber = std::make_shared<int>(0);
    std::vector<int32_t> Codes;

    // The handler writes into this log through a plain pointer, so the log must not move or go
    // away while the source can still publish.
    void Follow(const IEventsPtr<T>& aEvents) {
        aEvents->SubscribeFunc(Subscriber, [this](const IEventPtr<T>& aEvent) { Codes.push_back(aEvent->Code()); });
    }
};

} // namespace

TEST(TabState, DataIndexOperationsAndTheirEvents) {
    auto provider = std::make_shared<TDataIndexProvider>();
    EXPECT_EQ(provider->GetCurrent(), -1);
    EXPECT_EQ(provider->Count(), 0);
    EXPECT_FALSE(provider->IsAppending());

    TCodeLog<IDataIndexProvider> log;
    log.Follow(provider->Events());
    // A handler reads the new state: the lock is released before publishing.
    std::vector<int32_t> seen;
    provider->Events()->SubscribeFunc(log.Subscriber, [&](const IEventPtr<IDataIndexProvider>& aEvent) {
        seen.push_back(aEvent->Publisher()->GetCurrent());
    });

    // One operation with the state and code expected after it. The steps share one provider, so
    // each starts from what the step before left, and their order matters.
    struct Step {
        std::function<void()> Op;
        int32_t Current, Count;
        bool Appending;
        int32_t Code;
    };
    IDataIndexProvider& p = *provider;
    // While a record is being written, Count already includes it but Current does not: the second
    // BeginAppend gives Count 2 with Current still 0. Reset in the middle of an append leaves
    // Count 0, so the EndAppend after it computes 0 - 1 = -1.
    const Step steps[] = {
        {[&] { p.BeginAppend(); }, -1, 1, true, EVENT_CODE_ADD},
        {[&] { p.EndAppend(); }, 0, 1, false, kEventCodeDataIndexComplete},
        {[&] { p.BeginAppend(); }, 0, 2, true, EVENT_CODE_ADD},
        {[&] { p.Reset(); }, -1, 0, true, EVENT_CODE_CLEAR}, // appending stays
        {[&] { p.EndAppend(); }, -1, 0, false, kEventCodeDataIndexComplete},
        {[&] { p.NewCount(10); }, 9, 10, false, kEventCodeDataIndexComplete},
        {[&] { p.SetCurrent(9); }, 9, 10, false, EVENT_CODE_CHANGE}, // unchanged, still published
        {[&] { p.SetCurrent(100); }, 100, 10, false, EVENT_CODE_CHANGE},
        {[&] { p.NewCount(0); }, -1, 0, false, kEventCodeDataIndexComplete},
    };
    for (size_t n = 0; n < std::size(steps); ++n) {
        SCOPED_TRACE(n);
        steps[n].Op();
        EXPECT_EQ(p.GetCurrent(), steps[n].Current);
        EXPECT_EQ(p.Count(), steps[n].Count);
        EXPECT_EQ(p.IsAppending(), steps[n].Appending);
        // Exactly one code per operation. The assertion ends the test on a mismatch, before back()
        // could read an empty list.
        ASSERT_EQ(log.Codes.size(), n + 1);
        EXPECT_EQ(log.Codes.back(), steps[n].Code);
        EXPECT_EQ(seen.back(), steps[n].Current);
    }
}

TEST(TabState, WorkModePublishesOnlyChanges) {
    auto mode = std::make_shared<TWorkMode>();
    EXPECT_EQ(mode->Current(), wmNone);
    TCodeLog<IWorkMode> log;
    log.Follow(mode->OnChange());
    mode->SetCurrent(wmView);
    mode->SetCurrent(wmView);
    // Two writes of wmView give a single code, since the second changes nothing.
    EXPECT_EQ(log.Codes, std::vector<int32_t>{EVENT_CODE_CHANGE});
    mode->SetCurrent(wmWork);
    EXPECT_EQ(mode->Current(), wmWork);
    EXPECT_EQ(log.Codes.size(), 2u);
}

TEST(TabState, SwitchAndAccessLevelPublishEveryWriteAndAreFoundByTheirNames) {
    auto history = std::make_shared<THistoryEnabled>();
    auto access = std::make_shared<TAccessLevel>(2);
    TCodeLog<IReactValue<bool>> historyLog;
    historyLog.Follow(history->OnChange());
    // The value is already false, yet the write is published, unlike a repeated work mode.
    history->SetValue(false);
    EXPECT_EQ(historyLog.Codes, std::vector<int32_t>{EVENT_CODE_CHANGE});
    EXPECT_FALSE(history->Value());

    TInterfaceContainer registry;
    Reg<IHistoryEnabled>(registry, history);
    Reg<IAccessLevel>(registry, access);
    EXPECT_EQ(Get<IHistoryEnabled>(registry), history);
    EXPECT_EQ(Get<IAccessLevel>(registry)->Value(), 2);
}
