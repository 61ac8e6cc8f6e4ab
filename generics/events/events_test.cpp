/*
 * Checks how notifications travel from a source to its subscribers: which codes a source accepts,
 * on which thread a handler runs, what happens when subscribers die, throw, wait or change the
 * list meanwhile, and how sources with data and reactive values build on this. The usual path is
 * subscribe, Call, Await where the delivery is asynchronous, then compare what the handlers wrote
 * into captured locals. Those locals are captured by reference, so they must outlive the
 * deliveries, and plain ones may be read only once the delivery is known to have ended.
 */
#include "generics/events/eventswithdata.h"
#include "generics/events/react.h"
#include "foundation/mainthread.h"
#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"
#include "testing/watchdog.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

using namespace dunel;

namespace {

struct IPub {
    virtual ~IPub() = default;
};

// A publisher that owns its source, made in its constructor as publishers do.
class TPub : public IPub, public TInterfacedObject {
public:
    // The source receives a raw IPub pointer because no shared_ptr owns the object yet while its
    // constructor runs. A code that is already registered makes the construction throw.
    explicit TPub(std::vector<int32_t> aCodes = {})
        : events(std::make_shared<TEvents<IPub>>(static_cast<IPub*>(this), aCodes)) {}
    std::shared_ptr<TEvents<IPub>> events;
};

struct TSubscriber {
    std::vector<int32_t> codes;
    std::vector<TCallType> modes;
    std::thread::id thread;
    // Writes its vectors without a lock, so the tests read them after a synchronous Call has
    // returned.
    void OnEvent(const IEventPtr<IPub>& aEvent) {
        codes.push_back(aEvent->Code());
        modes.push_back(aEvent->CallType());
        thread = std::this_thread::get_id();
    }
    void Other(const IEventPtr<IPub>&) {}
};

std::shared_ptr<TSubscriber> MakeSub() { return std::make_shared<TSubscriber>(); }

// Turns the outcome of a call into text, so that one EXPECT_EQ checks both that it threw and what
// it said. A call that returns normally gives "no exception", which then shows up in the failed
// comparison.
QString Message(const std::function<void()>& aFunc) {
    try {
        aFunc();
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    }
    return "no exception";
}

} // namespace

TEST(EventTypes, FiltersNotificationsAndMessages) {
    // With an empty filter the code is not contained, and the lookup hands back the fallback
    // passed as the last argument.
    EXPECT_FALSE(ContainsSubscribeEvent({}, 1));
    EXPECT_EQ(GetSubscribeEventCallType({}, 1, TCallType::Async), TCallType::Async);
    // Code 1 is listed twice on purpose: the first entry wins, so the lookup gives Async. Code 2
    // is absent and yields its fallback, Sync.
    const TSubscribeEvents f{{1, TCallType::Async}, {1, TCallType::Sync}};
    EXPECT_TRUE(ContainsSubscribeEvent(f, 1));
    EXPECT_EQ(GetSubscribeEventCallType(f, 1, TCallType::None), TCallType::Async);
    EXPECT_EQ(GetSubscribeEventCallType(f, 2, TCallType::Sync), TCallType::Sync);

    // The hexadecimal part is the 32-bit pattern padded to eight digits: 4097 gives 00001001, and
    // -1 gives FFFFFFFF rather than a signed number.
    EXPECT_EQ(EUnregisteredEventCode(4097).Message(), "Unregistered notification code: 4097 (0x00001001)");
    EXPECT_EQ(EUnregisteredEventCode(-1).Message(), "Unregistered notification code: -1 (0xFFFFFFFF)");
    EXPECT_EQ(EDuplicateEventCode(5).Message(), QStringLiteral("Код \"5\" уже используется!"));

    auto pub = std::make_shared<TPub>();
    TEvent<IPub> e(pub, 3);
    EXPECT_EQ(e.Code(), 3);
    EXPECT_EQ(e.Publisher().get(), pub.get());
    EXPECT_EQ(e.CallType(), TCallType::Sync);
    TReplaceEvent<IPub> r(TUncounted<IPub>::From(pub), nullptr);
    EXPECT_EQ(r.Code(), EVENT_CODE_REPLACE);
    // A mismatched event type must raise in EventAs instead of yielding a null pointer that the
    // handler would go on to use.
    IEventPtr<IPub> plain = std::make_shared<TEvent<IPub>>(pub, 3);
    EXPECT_THROW(EventAs<TMessageEvent<IPub>>(plain), EInvalidCast);
}

TEST(EventSource, CodeRegistration) {
    auto pub = std::make_shared<TPub>(std::vector<int32_t>{0x1001, 0x1002});
    // Two codes were passed in, so 16 of the 18 come from the source itself. Code 5 is among
    // those, which is why registering it again below fails.
    EXPECT_EQ(pub->events->PossibleCodes().size(), 18u);
    EXPECT_EQ(pub->events->Count(), 0);
    EXPECT_EQ(pub->events->OverrideCallType(), TCallType::None);
    EXPECT_EQ(Message([] { TPub p({5}); }), QStringLiteral("Код \"5\" уже используется!"));
    // Codes are registered one by one: the first 0x2000 (8192) goes in before the second is
    // refused. It stays there after the exception, so the count rises from 18 to 19.
    EXPECT_EQ(Message([&] { pub->events->AppendPossibleCodes({0x2000, 0x2000}); }), QStringLiteral("Код \"8192\" уже используется!"));
    EXPECT_EQ(pub->events->PossibleCodes().size(), 19u);

    auto sub = MakeSub();
    // Subscribed before the rejected calls, so that the empty list of codes afterwards proves that
    // a refused notification reached nobody.
    pub->events->Subscribe(sub, TNotifyEvent<IPub>::Of(sub.get(), &TSubscriber::OnEvent));
    EXPECT_EQ(Message([&] { pub->events->Call(16); }), "Unregistered notification code: 16 (0x00000010)");
    EXPECT_EQ(Message([&] { pub->events->Call(EVENT_CODE_REPLACE); }),
              "Call with EVENT_CODE_REPLACE is deprecated, use other call method with TReplaceEvent class");
    EXPECT_EQ(Message([&] { pub->events->Call(IEventPtr<IPub>()); }), "Event must be assigned!");
    EXPECT_TRUE(sub->codes.empty());
    // A replacement has to be published as an event object, since it carries a publisher that a
    // bare code cannot. It arrives as code 7 in the list below.
    pub->events->Call(std::make_shared<TReplaceEvent<IPub>>(TUncounted<IPub>::From(pub), pub));
    pub->events->Call(0x1002);
    EXPECT_EQ(sub->codes, (std::vector<int32_t>{7, 0x1002}));
}

TEST(EventSource, DeliveryModeTable) {
    // Caller's override, then the source's, then the subscriber's per-code
    // setting, then its default; the filter decides whether it gets the code.
    struct Case {
        const char* name;
        TSubscribeEvents filter;
        TCallType def, sourceOverride, callOverride;
        int32_t code;
        TCallType expected; // None: not delivered
    };
    // Two rows differ in a subtle way. With the filter {1: None}, code 1 is listed but silent, so
    // a Sync override still delivers it. With {1: Sync}, code 2 is not listed at all, and no
    // override can bring it through.
    const Case cases[] = {
        {"default sync", {}, TCallType::Sync, TCallType::None, TCallType::None, 1, TCallType::Sync},
        {"default async", {}, TCallType::Async, TCallType::None, TCallType::None, 1, TCallType::Async},
        {"filter entry wins over default", {{1, TCallType::Sync}}, TCallType::Async, TCallType::None, TCallType::None, 1, TCallType::Sync},
        {"filtered out", {{1, TCallType::Sync}}, TCallType::Async, TCallType::None, TCallType::None, 2, TCallType::None},
        {"call override", {}, TCallType::Sync, TCallType::None, TCallType::Async, 1, TCallType::Async},
        {"source override", {}, TCallType::Async, TCallType::Sync, TCallType::None, 1, TCallType::Sync},
        {"call beats source", {}, TCallType::Sync, TCallType::Sync, TCallType::Async, 1, TCallType::Async},
        {"override cannot pass the filter", {{1, TCallType::Sync}}, TCallType::Sync, TCallType::Sync, TCallType::Async, 2, TCallType::None},
        {"filter entry None silences", {{1, TCallType::None}}, TCallType::Sync, TCallType::None, TCallType::None, 1, TCallType::None},
        {"None silenced but overridden", {{1, TCallType::None}}, TCallType::Sync, TCallType::None, TCallType::Sync, 1, TCallType::Sync},
    };
    for (const auto& c : cases) {
        // A fresh source for each row keeps the overrides and subscriptions of one case out of the
        // next.
        auto pub = std::make_shared<TPub>();
        pub->events->SetOverrideCallType(c.sourceOverride);
        std::atomic<int> calls{0};
        std::thread::id where;
        pub->events->SubscribeFunc(nullptr, [&](const IEventPtr<IPub>&) {
            where = std::this_thread::get_id();
            ++calls;
        }, c.filter, c.def);
        // The returned tasks stand for asynchronous work, so a synchronous or suppressed delivery
        // leaves the vector empty.
        const auto tasks = pub->events->Call(c.code, c.callOverride);
        // The handler may have run on a pool thread, and the thread id it writes is not atomic. It
        // may be read only after this wait.
        pub->events->Await();
        EXPECT_EQ(calls.load(), c.expected == TCallType::None ? 0 : 1) << c.name;
        EXPECT_EQ(tasks.size(), c.expected == TCallType::Async ? 1u : 0u) << c.name;
        if (c.expected == TCallType::Sync) {
            EXPECT_EQ(where, std::this_thread::get_id()) << c.name;
        } else if (c.expected == TCallType::Async) {
            EXPECT_NE(where, std::this_thread::get_id()) << c.name;
        }
    }
}

TEST(EventSource, DeadSubscribersGoQuietAndArePurged) {
    auto pub = std::make_shared<TPub>();
    auto alive = MakeSub();
    auto dying = MakeSub();
    // A second owner, so that resetting the first pointer does not yet destroy the subscriber. The
    // object goes with the last reset.
    auto keepDying = dying;
    pub->events->Subscribe(alive, TNotifyEvent<IPub>::Of(alive.get(), &TSubscriber::OnEvent));
    auto s = pub->events->Subscribe(dying, TNotifyEvent<IPub>::Of(dying.get(), &TSubscriber::OnEvent));
    EXPECT_TRUE(s->IsSubscriberPresented());
    EXPECT_TRUE(s->IsSubscriberValid());
    dying.reset();
    TSubscriber* raw = keepDying.get();
    keepDying.reset(); // the subscriber object is gone now
    (void)raw;
    // IsSubscriberPresented remembers that a subscriber was given at all, while the other two tell
    // whether it still lives. This keeps a dead subscriber distinct from a subscription made
    // without one.
    EXPECT_TRUE(s->IsSubscriberPresented());
    EXPECT_FALSE(s->IsSubscriberAssigned());
    EXPECT_FALSE(s->IsSubscriberValid());
    // The death of a subscriber does not shrink the list by itself. The next Call drops the dead
    // entry, taking the count from 2 to 1.
    EXPECT_EQ(pub->events->Count(), 2);
    pub->events->Call(1);
    EXPECT_EQ(pub->events->Count(), 1);
    EXPECT_EQ(alive->codes.size(), 1u);

    // Without a subscriber a subscription is always valid.
    auto anonymous = pub->events->SubscribeProc(nullptr, [] {});
    EXPECT_FALSE(anonymous->IsSubscriberPresented());
    EXPECT_FALSE(anonymous->IsSubscriberAssigned());
    EXPECT_TRUE(anonymous->IsSubscriberValid());
}

TEST(EventSource, UnsubscribeForms) {
    auto pub = std::make_shared<TPub>();
    auto sub = MakeSub();
    auto& ev = *pub->events;
    ev.Subscribe(sub, TNotifyEvent<IPub>::Of(sub.get(), &TSubscriber::OnEvent));
    ev.Subscribe(sub, TNotifyEvent<IPub>::Of(sub.get(), &TSubscriber::OnEvent));
    ev.Subscribe(sub, TNotifyEvent<IPub>::Of(sub.get(), &TSubscriber::Other));
    // Kept in a variable because procedures are matched by object: a second one made from an
    // identical lambda does not match and removes nothing.
    const auto proc = MakeNotifyProc<IPub>([](const IEventPtr<IPub>&) {});
    ev.SubscribeProc(sub, proc);
    ev.SubscribeProc(sub, [] {});
    EXPECT_EQ(ev.Count(), 5);
    // Two equal method subscriptions exist, and one call removes just one of them: 5 becomes 4.
    ev.Unsubscribe(sub, TNotifyEvent<IPub>::Of(sub.get(), &TSubscriber::OnEvent));
    EXPECT_EQ(ev.Count(), 4) << "only the first method subscription";
    ev.UnsubscribeProc(sub, MakeNotifyProc<IPub>([](const IEventPtr<IPub>&) {}));
    EXPECT_EQ(ev.Count(), 4) << "another procedure object";
    ev.UnsubscribeProc(sub, proc);
    EXPECT_EQ(ev.Count(), 3);
    // Without a handler the call removes whatever belongs to the subscriber, here the remaining
    // OnEvent, Other and the anonymous procedure.
    ev.Unsubscribe(sub);
    EXPECT_EQ(ev.Count(), 0);

    // The same subscription twice: delivered twice, removed one at a time.
    std::atomic<int> n{0};
    // The proxy is built by hand to get one subscription object that can be added twice. After one
    // removal the remaining entry is the same object, now at index 0.
    ISubscriptionPtr<IPub> s = std::make_shared<TEvents<IPub>::TProcProxy>(nullptr, [&] { ++n; }, TCallType::Sync, TSubscribeEvents{});
    ev.Subscribe(s);
    ev.Subscribe(s);
    ev.Call(1);
    EXPECT_EQ(n.load(), 2);
    ev.Unsubscribe(s);
    EXPECT_EQ(ev.Count(), 1);
    EXPECT_EQ(ev.IndexOf(s), 0);
}

TEST(EventSource, HandlersChangingTheSourceDuringDelivery) {
    auto pub = std::make_shared<TPub>();
    auto& ev = *pub->events;
    QStringList log;
    // Declared ahead of the handler, which captures it by reference and uses it to remove itself.
    // It is filled before the first Call, and it keeps the subscription alive while its own body
    // is running.
    ISubscriptionPtr<IPub> self;
    self = ev.SubscribeFunc(nullptr, [&](const IEventPtr<IPub>& e) {
        log << QStringLiteral("self %1").arg(e->Code());
        ev.Unsubscribe(self);
        ev.SubscribeFunc(nullptr, [&](const IEventPtr<IPub>& e2) { log << QStringLiteral("late %1").arg(e2->Code()); });
        // Nested publishing from a handler on the same thread.
        if (e->Code() == 1) ev.Call(2);
    });
    // The handler logs "self 1", replaces itself with the late one and publishes 2, which the late
    // one logs. The outer walk holds just the old entry, so the late handler never sees code 1.
    ev.Call(1);
    // The walk in progress runs over its copy; the nested call sees the new list.
    EXPECT_EQ(log, (QStringList{"self 1", "late 2"}));
    log.clear();
    // The first handler is gone for good, so one line is logged, from the single late handler
    // added earlier.
    ev.Call(3);
    EXPECT_EQ(log, (QStringList{"late 3"}));
}

TEST(EventSource, ARaisingSyncHandlerStopsThatDelivery) {
    auto pub = std::make_shared<TPub>();
    int later = 0;
    // Subscribed first, so its exception leaves through Call to the publisher before the second
    // handler gets its turn. That is why the counter stays at zero.
    pub->events->SubscribeProc(nullptr, [] { throw EListError("handler failed"); });
    pub->events->SubscribeProc(nullptr, [&] { ++later; });
    EXPECT_EQ(Message([&] { pub->events->Call(1); }), "handler failed");
    EXPECT_EQ(later, 0);
    // The lock was released: another thread can publish.
    std::thread([&] { EXPECT_THROW(pub->events->Call(1), EListError); }).join();
}

TEST(EventSource, CrossThreadDeliveriesAreSerialisedAndOrdered) {
    auto pub = std::make_shared<TPub>();
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    // A plain vector with no lock of its own: it relies on the source running one synchronous
    // delivery at a time, even when the publishers are on different threads.
    std::vector<int> order;
    pub->events->SubscribeFunc(nullptr, [&](const IEventPtr<IPub>& e) {
        // Counts the handlers running at this moment. If a second thread got in before the
        // decrement, the value would pass 1 and be noted as an overlap; the yield below widens
        // that window.
        if (++inside > 1) ++overlaps;
        order.push_back(e->Code());
        std::this_thread::yield();
        --inside;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) pub->events->Call(t + 10);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    // Four threads with 200 calls give 800 entries; a smaller number would mean lost deliveries.
    EXPECT_EQ(order.size(), 800u);
}

TEST(EventSource, AwaitAndDestructionWaitForAsyncDeliveries) {
    // Both atomics are declared before the publisher, so they are destroyed after it and a
    // delivery still running at that point can use them.
    std::atomic<bool> release{false};
    std::atomic<int> done{0};
    auto pub = std::make_shared<TPub>();
    pub->events->SubscribeFunc(nullptr, [&](const IEventPtr<IPub>&) {
        while (!release) std::this_thread::yield();
        ++done;
    }, {}, TCallType::Async);
    pub->events->Await(); // nothing pending
    const auto tasks = pub->events->Call(1);
    ASSERT_EQ(tasks.size(), 1u);
    // Opens the gate after a pause, so that Await normally finds the handler still spinning and
    // really has to wait.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    pub->events->Await();
    EXPECT_EQ(done.load(), 1);
    EXPECT_TRUE(tasks[0]->IsFinished());
    releaser.join();

    // A notification sent only asynchronously lives until its task has run.
    release = false;
    // Watches the lifetime of the event without extending it. Once the block below ends, the
    // pending task is what keeps the event alive.
    std::weak_ptr<IEvent<IPub>> weakEvent;
    {
        auto e = std::make_shared<TEvent<IPub>>(TUncounted<IPub>::From(pub), 1);
        weakEvent = e;
        pub->events->Call(e);
    }
    EXPECT_FALSE(weakEvent.expired());
    // The gate must open before the reset: the destructor waits for the handler, and this thread
    // could no longer release it.
    release = true;
    pub.reset(); // destroying the source waits for the delivery
    EXPECT_EQ(done.load(), 2);
    EXPECT_TRUE(weakEvent.expired());
}

TEST(EventSource, ASourceReleasedInsideItsOwnAsyncDeliveryDoesNotWaitForItself) {
    auto pub = std::make_shared<TPub>();
    std::atomic<bool> finished{false};
    // The handler owns this holder, and the holder owns the publisher. After the reset of the
    // local pointer, the reference in the holder is the last one, so the source can be destroyed
    // from within its own delivery.
    auto holder = std::make_shared<std::shared_ptr<TPub>>(pub);
    pub->events->SubscribeFunc(nullptr, [holder, &finished](const IEventPtr<IPub>&) {
        holder->reset(); // the last reference goes here, inside the task
        finished = true;
    }, {}, TCallType::Async);
    // The tasks are kept here because the source may be gone by the time of the wait, and its
    // Await with it.
    auto tasks = pub->events->Call(1);
    pub.reset();
    // The wait has a limit, so a delivery stuck on itself does not block here for ever and is
    // caught by the check of the flag.
    tasks[0]->Wait(10000);
    EXPECT_TRUE(finished.load());
}

TEST(EventSource, ReleasedOnTheMainThreadWhileItsAsyncHandlerSynchronises) {
    // The case depends on the releasing thread being the one that must serve Synchronize. On
    // another thread there would be no mutual wait to test.
    ASSERT_TRUE(MainThread().IsMainThread());
    TDeadlockWatchdog watchdog("releasing a source whose handler synchronises");
    bool ranOnMain = false;
    auto pub = std::make_shared<TPub>();
    pub->events->SubscribeProc(nullptr, [&] {
        // The pool thread blocks here until the main thread runs the inner function, while the
        // main thread is itself waiting in the reset. Unless that wait serves synchronous calls,
        // neither can go on.
        MainThread().Synchronize([&] { ranOnMain = MainThread().IsMainThread(); });
    }, {}, TCallType::Async);
    pub->events->Call(1);
    pub.reset(); // waits for the delivery, serving its synchronous call meanwhile
    EXPECT_TRUE(ranOnMain);
}

// The publisher and the registered codes may be changed while other threads
// publish (the thread sanitizer tree checks the locking).
TEST(EventSource, PublisherAndCodesChangeWhileOthersPublish) {
    // Code 999 is registered up front, so the publishing thread has a valid code from its first
    // round. Both publishers live until the end of the test, whichever of them the source points
    // to.
    auto first = std::make_shared<TPub>(std::vector<int32_t>{999});
    auto second = std::make_shared<TPub>();
    auto& events = first->events;
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    events->SubscribeProc(nullptr, [&] { ++delivered; });
    std::thread publisher([&] {
        while (!stop) {
            events->Call(999);
            const std::shared_ptr<IPub> p = events->Publisher();
            EXPECT_TRUE(p == first || p == second);
            IPub* const raw = events->PublisherRaw(); // read once: the main thread swaps it
            EXPECT_TRUE(raw == first.get() || raw == second.get());
        }
    });
    while (delivered.load() == 0) std::this_thread::yield();
    // Adds the codes 1000 to 1299, no number twice, since a duplicate would throw. The publisher
    // alternates: an even index sets the second, an odd one the first.
    for (int i = 0; i < 300; ++i) {
        events->AppendPossibleCodes({1000 + i});
        events->SetPublisher(TUncounted<IPub>::From(std::static_pointer_cast<IPub>(i % 2 ? first : second)));
    }
    // Waiting for ten further deliveries shows that the other thread still publishes after the
    // last change.
    const int before = delivered.load();
    while (delivered.load() < before + 10) std::this_thread::yield();
    stop = true;
    publisher.join();
    // 1299 is the last code added (1000 + 299), so its acceptance shows that the additions
    // survived the concurrent calls.
    EXPECT_NO_THROW(events->Call(1299));
}

TEST(EventSource, AFailedAsyncDeliveryIsReportedByAwait) {
    // Await reports what fails while it waits; a task that failed before it
    // began was purged unseen.
    auto pub = std::make_shared<TPub>();
    std::atomic<bool> go{false};
    pub->events->SubscribeProc(nullptr, [&] {
        while (!go) std::this_thread::yield();
        throw EListError("async failure");
    }, {}, TCallType::Async);
    pub->events->Call(1);
    // The delay gives Await time to start before the handler may fail. Opened at once, the gate
    // could let the task fail and be purged first, and Await would then return without an
    // exception.
    std::thread starter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        go = true;
    });
    try {
        pub->events->Await();
        FAIL();
    } catch (const EAggregateException& e) {
        EXPECT_EQ(e.InnerMessages(), QStringList{"async failure"});
    }
    starter.join();
}

// The asynchronous deliveries of a publication and of the publications its
// synchronous handlers make run in one pool task, in the order they were
// found, each once; one that raises leaves the rest of its batch to run and
// is reported by the wait.
TEST(EventSource, AsyncDeliveriesOfAPublicationRunAsOneTask) {
    auto outer = std::make_shared<TPub>();
    const std::vector<std::shared_ptr<TPub>> inner{std::make_shared<TPub>(), std::make_shared<TPub>()};
    std::mutex lock;
    QStringList order;
    // Gathers the distinct tasks in which the handlers ran; a single element at the end proves
    // that they shared one.
    std::set<ITask*> tasksSeen;
    const auto note = [&](const QString& aName) {
        const std::lock_guard g(lock);
        order << aName;
        tasksSeen.insert(TTask::CurrentTask());
    };
    outer->events->SubscribeFunc(nullptr, [&](const IEventPtr<IPub>&) { note("outer"); }, {}, TCallType::Async);
    for (size_t i = 0; i < inner.size(); ++i) {
        inner[i]->events->SubscribeFunc(nullptr, [&, i](const IEventPtr<IPub>&) { note(QStringLiteral("inner %1 a").arg(i)); }, {},
                                        TCallType::Async);
        // Raises for the first inner source and does nothing for the second. Placed between "a"
        // and "b", it shows that "b" still runs after a failure in the same batch.
        inner[i]->events->SubscribeProc(nullptr, [i] { if (i == 0) throw EListError("batch failure"); }, {}, TCallType::Async);
        inner[i]->events->SubscribeFunc(nullptr, [&, i](const IEventPtr<IPub>&) { note(QStringLiteral("inner %1 b").arg(i)); }, {},
                                        TCallType::Async);
    }
    // The change spreads synchronously, as a sensor's reaches its parameters.
    outer->events->SubscribeProc(nullptr, [&] {
        // Each nested Call reports one task although it finds three asynchronous handlers, because
        // they join a batch instead of getting a task each.
        for (const auto& p : inner) EXPECT_EQ(p->events->Call(EVENT_CODE_CHANGE).size(), 1u);
    });
    const std::vector<ITaskPtr> tasks = outer->events->Call(EVENT_CODE_CHANGE);
    // One delivery of the outer source and three from each inner one make seven, all in this
    // single task. Five of them call note, which gives the five names expected below.
    ASSERT_EQ(tasks.size(), 1u);
    try {
        tasks[0]->Wait();
        ADD_FAILURE() << "the batch's failure is not reported";
    } catch (const EAggregateException& e) {
        EXPECT_EQ(e.InnerMessages(), QStringList{"batch failure"});
    }
    EXPECT_EQ(order, (QStringList{"outer", "inner 0 a", "inner 0 b", "inner 1 a", "inner 1 b"}));
    EXPECT_EQ(tasksSeen, (std::set<ITask*>{tasks[0].get()}));
}

// A synchronous handler that waits for its source's asynchronous deliveries
// does not wait for a batch that only its own publication would start; the
// deliveries found after it go into a batch of their own.
TEST(EventSource, AHandlerAwaitingDeliveriesOfItsOwnPublication) {
    TDeadlockWatchdog watchdog("a handler awaiting deliveries gathered in its own publication");
    auto outer = std::make_shared<TPub>();
    auto inner = std::make_shared<TPub>();
    std::atomic<int> delivered{0};
    std::atomic<int> before{0};
    std::atomic<int> after{0};
    inner->events->SubscribeProc(nullptr, [&] { ++delivered; }, {}, TCallType::Async);
    outer->events->SubscribeProc(nullptr, [&] { ++before; }, {}, TCallType::Async);
    // Await must get the batch gathered so far to run, as it would otherwise start only after this
    // handler returns. That batch holds "before" and the first inner delivery, hence the count of
    // 1.
    outer->events->SubscribeProc(nullptr, [&] {
        inner->events->Call(EVENT_CODE_CHANGE);
        inner->events->Await();
        EXPECT_EQ(delivered.load(), 1);
        inner->events->Call(EVENT_CODE_CHANGE); // a batch of its own again
    });
    outer->events->SubscribeProc(nullptr, [&] { ++after; }, {}, TCallType::Async);
    // Two tasks: the batch started by the Await inside the handler, and a second one with the
    // later inner delivery and "after".
    EXPECT_EQ(outer->events->Call(EVENT_CODE_CHANGE).size(), 2u);
    inner->events->Await();
    outer->events->Await();
    EXPECT_EQ(delivered.load(), 2);
    EXPECT_EQ(before.load(), 1);
    EXPECT_EQ(after.load(), 1);
}

// Deliveries share one array of the subscriptions between changes: every
// change reaches the next delivery, also one made through the locked list
// (as editors of subscribers do) and a new filter of a subscription.
TEST(EventSource, EveryChangeOfTheListReachesTheNextDelivery) {
    auto pub = std::make_shared<TPub>();
    auto& ev = *pub->events;
    QStringList log;
    // Both subscriptions are kept in variables, so that the first can be put back after its
    // removal and the second can get a new filter.
    const auto a = ev.SubscribeFunc(nullptr, [&](const IEventPtr<IPub>& e) { log << QStringLiteral("a%1").arg(e->Code()); });
    const auto b = ev.SubscribeFunc(nullptr, [&](const IEventPtr<IPub>& e) { log << QStringLiteral("b%1").arg(e->Code()); });
    // The steps build on each other, so their order matters. From [a, b] the list becomes [b], [b,
    // a] and [a, b]; then b accepts code 2 alone, then everything again, as an empty filter lets
    // all codes through; at last the list is empty.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"removed through the locked list", [&] { LockedList(ev.Subscriptions())->DeleteByIndex(0); }},
        {"added through the locked list", [&] { LockedList(ev.Subscriptions())->Add(a); }},
        {"moved", [&] { LockedList(ev.Subscriptions())->Move(1, 0); }},
        {"a filter set", [&] { b->SetSubscribeEvents({{2, TCallType::Sync}}); }},
        {"the filter cleared", [&] { b->SetSubscribeEvents({}); }},
        {"cleared", [&] { LockedList(ev.Subscriptions())->Clear(); }},
    };
    const QStringList expected[] = {{"b1", "b2"}, {"b1", "a1", "b2", "a2"}, {"a1", "b1", "a2", "b2"}, {"a1", "a2", "b2"},
                                    {"a1", "b1", "a2", "b2"}, {}};
    // Publishing once before the first change means there is an earlier array to go stale, so
    // reusing it would already show in the first step.
    ev.Call(1);
    ASSERT_EQ(log, (QStringList{"a1", "b1"}));
    for (size_t i = 0; i < changes.size(); ++i) {
        log.clear();
        changes[i].second();
        ev.Call(1);
        ev.Call(2);
        EXPECT_EQ(log, expected[i]) << changes[i].first;
    }
}

// Subscribing, unsubscribing and publishing on several threads at once: a
// subscription that stays gets every publication once (the thread
// sanitizer tree checks the sharing of the array).
TEST(EventSource, ListChangesWhileOthersPublish) {
    auto pub = std::make_shared<TPub>();
    std::atomic<int> kept{0};
    pub->events->SubscribeProc(nullptr, [&] { ++kept; });
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        while (!stop) {
            // An int is enough as a subscriber here, because what counts is its lifetime and not
            // its type.
            auto owner = std::make_shared<int>(0);
            const auto s = pub->events->SubscribeProc(owner, [] {});
            pub->events->Unsubscribe(s);
            pub->events->SubscribeProc(owner, [] {}); // its subscriber dies at once: purged by a delivery
        }
    });
    std::vector<std::thread> publishers;
    for (int t = 0; t < 3; ++t)
        publishers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) pub->events->Call(EVENT_CODE_CHANGE);
        });
    for (auto& t : publishers) t.join();
    // The changer is stopped after the publishers have finished, so the list keeps changing during
    // their calls. The permanent handler must still count 3 × 2000 = 6000.
    stop = true;
    changer.join();
    EXPECT_EQ(kept.load(), 6000);
}

namespace {
// These types have no behaviour; they serve as the publisher and item types of the source with
// data.
struct IRecords {
    virtual ~IRecords() = default;
};
struct IRecord {
    virtual ~IRecord() = default;
};
struct TRecord : IRecord {};
} // namespace

TEST(EventsWithData, DataHandlersAndPlainHandlers) {
    // The publisher may be null here, as no handler in this test asks for it.
    TEventsWithData<IRecords, IRecord> ev(static_cast<IRecords*>(nullptr), {});
    auto item = std::make_shared<TRecord>();
    std::shared_ptr<IRecord> got;
    IEventPtr<IRecords> dataEvent, plainEvent;
    int dataCalls = 0;
    auto sub = MakeSub();
    ev.SubscribeDataFunc(sub, [&](const std::shared_ptr<IEventWithData<IRecords, IRecord>>& e) {
        ++dataCalls;
        dataEvent = e;
        // A data handler is also called when the event has no provider, so Data() has to be tested
        // before Value() is used.
        got = e->Data() ? e->Data()->Value() : nullptr;
    });
    ev.SubscribeFunc(nullptr, [&](const IEventPtr<IRecords>& e) { plainEvent = e; });
    ev.CallWith(EVENT_CODE_ADD, item);
    EXPECT_EQ(got, item);
    EXPECT_EQ(dataEvent, plainEvent) << "one notification object for all";
    EXPECT_EQ(dataEvent->Code(), EVENT_CODE_ADD);

    // The null provider must overwrite the item stored before, which proves that the data handler
    // ran and did not just skip the event.
    ev.Call(EVENT_CODE_CHANGE, std::shared_ptr<IDataProvider<IRecord>>());
    EXPECT_EQ(got, nullptr);
    // This overload takes the replace code, which the Call with a bare code refuses, but the event
    // it makes is not a TReplaceEvent.
    ev.Call(EVENT_CODE_REPLACE, std::shared_ptr<IDataProvider<IRecord>>());
    EXPECT_FALSE(std::dynamic_pointer_cast<TReplaceEvent<IRecords>>(plainEvent));

    using TMsg = TMessageEventWithData<IRecords, IRecord>;
    // The cast selects the overload for events with data. The message then reaches the data
    // handler with its item, while the plain handler can still cast it back to read the text.
    ev.Call(std::static_pointer_cast<IEventWithData<IRecords, IRecord>>(std::make_shared<TMsg>(
        TUncounted<IRecords>{}, EVENT_CODE_MESSAGE, std::make_shared<TDataProvider<IRecord>>(item), QStringLiteral("текст"))));
    EXPECT_EQ(got, item);
    EXPECT_EQ(EventAs<TMsg>(plainEvent)->Text(), QStringLiteral("текст"));

    // A notification without data does not reach the data handlers.
    const int before = dataCalls;
    // The qualified name reaches the base class's Call, which publishes an event without data.
    ev.TEvents<IRecords>::Call(EVENT_CODE_CHANGE);
    EXPECT_EQ(dataCalls, before);
    ev.Unsubscribe(sub);
    EXPECT_EQ(ev.Count(), 1);
}

TEST(ReactValue, EveryWriteNotifiesOnce) {
    auto v = std::make_shared<TReactValue<bool>>(false);
    // Repeated calls must return the same source, otherwise a subscription made through one result
    // would miss what is published through another.
    EXPECT_EQ(v->OnChange(), v->OnChange());
    int calls = 0;
    // Starts as true, and the two writes of false turn it to false. Its being true at the end
    // therefore shows that the handler read the newly written value.
    bool seen = true;
    v->OnChange()->SubscribeFunc(nullptr, [&](const IEventPtr<IReactValue<bool>>& e) {
        ++calls;
        EXPECT_EQ(e->Code(), EVENT_CODE_CHANGE);
        seen = e->Publisher()->GetValue();
    });
    EXPECT_EQ(calls, 0) << "creating publishes nothing";
    // The value is already false: a write notifies even when nothing changes, so two equal writes
    // count as two. The empty string below behaves alike.
    v->SetValue(false);
    v->SetValue(false);
    EXPECT_EQ(calls, 2);
    v->SetValue(true);
    EXPECT_TRUE(seen);

    auto s = std::make_shared<TReactValue<QString>>(QString());
    int strCalls = 0;
    s->OnChange()->SubscribeProc(nullptr, [&] { ++strCalls; });
    s->SetValue(QString());
    EXPECT_EQ(strCalls, 1);
}

TEST(ReactValue, WritesFromInsideAHandlerNest) {
    auto v = std::make_shared<TReactValue<int32_t>>(0);
    std::vector<int32_t> seen;
    v->OnChange()->SubscribeFunc(nullptr, [&](const IEventPtr<IReactValue<int32_t>>& e) {
        const int32_t x = e->Publisher()->GetValue();
        seen.push_back(x);
        // Each value is recorded before the nested write, which gives 1, 2, 3 and not the reverse.
        // The limit ends the recursion: at 3 nothing more is written. The write happens on the
        // thread that is delivering, so it must not block on the delivery in progress.
        if (x < 3) v->SetValue(x + 1);
    });
    v->SetValue(1);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(v->GetValue(), 3);
}

TEST(ReactValue, ConcurrentWritersEachPublish) {
    auto v = std::make_shared<TReactValue<uint8_t>>(3);
    std::atomic<int> calls{0};
    v->OnChange()->SubscribeProc(nullptr, [&] { ++calls; });
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            // The counter stays below 250 and so fits into uint8_t. Threads often write a value
            // that is already there, and these writes count too: 4 × 250 = 1000.
            for (int i = 0; i < 250; ++i) v->SetValue(uint8_t(i));
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(calls.load(), 1000);
}
