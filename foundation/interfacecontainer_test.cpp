/*
 * Drives the name-keyed registry through its public methods, using small services whose identity,
 * id or destruction shows what the registry did. Weak references and destructor callbacks reveal
 * when an entry lets its service go, and counters reveal when a factory runs. Much of the code is
 * about the lock: factories, service destructors and destruction callbacks call back into the
 * registry that is running or releasing them. Where another thread takes part, a lock held too
 * long shows up as a hang rather than as a failed expectation.
 */
#include "foundation/interfacecontainer.h"

#include "testing/exceptiontext.h"
#include "testing/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace dunel;

namespace {

class IService {
public:
    // Satisfies the RegistryInterface concept, without which a shared_ptr to this class would not
    // convert to TInterfaceRef.
    static constexpr const char* InterfaceName = "IService";
    virtual ~IService() = default;
    virtual int Id() const = 0;
};

class TService : public IService {
public:
    explicit TService(int aId, std::function<void()> aOnDestroy = {}) : fId(aId), fOnDestroy(std::move(aOnDestroy)) {}
    ~TService() override {
        if (fOnDestroy) fOnDestroy();
    }
    int Id() const override { return fId; }

private:
    int fId;
    std::function<void()> fOnDestroy;
};

// Returns the interface type on purpose: TInterfaceRef takes its type and its void pointer from
// the shared_ptr it is given, and ServiceOf may only cast that pointer back to the type it was
// made from.
std::shared_ptr<IService> MakeService(int aId, std::function<void()> aOnDestroy = {}) {
    return std::make_shared<TService>(aId, std::move(aOnDestroy));
}

// The service a reference holds (every reference in these tests is an IService).
const IService* ServiceOf(const TInterfaceRef& aRef) { return static_cast<const IService*>(aRef.Object().get()); }

} // namespace

TEST(InterfaceContainer, DuplicateNameIsRefusedAndKeepsTheFirst) {
    TInterfaceContainer registry;
    auto x = MakeService(1);
    auto y = MakeService(2);
    std::weak_ptr<IService> weakY = y;
    registry.Reg(QStringLiteral("A"), x);

    EXPECT_EQ(ExceptionText([&] { registry.Reg(QStringLiteral("A"), y); }), "EListError:Duplicates not allowed");
    // The factory overload is refused too, as both overloads end in Add, which checks the name
    // under the lock.
    EXPECT_EQ(ExceptionText([&] { registry.Reg(QStringLiteral("A"), TInterfaceFunc([] { return TInterfaceRef(); })); }),
              "EListError:Duplicates not allowed");
    EXPECT_EQ(ServiceOf(registry.Get(QStringLiteral("A"))), x.get());
    // Drops the test's own reference, so the weak one expires only if the refused factory, which
    // had captured a copy, is gone as well.
    y.reset();
    EXPECT_TRUE(weakY.expired()) << "a refused registration keeps no reference";
}

TEST(InterfaceContainer, NamesAreCaseSensitive) {
    TInterfaceContainer registry;
    registry.Reg(QStringLiteral("A"), MakeService(1));

    EXPECT_FALSE(registry.Exists(QStringLiteral("a")));
    EXPECT_FALSE(registry.Find(QStringLiteral("a")));
    EXPECT_EQ(ExceptionText([&] { registry.Get(QStringLiteral("a")); }), "EInterfaceNotFound:Interface \"a\" not found!");
    registry.Reg(QStringLiteral("a"), MakeService(2));
    EXPECT_EQ(ServiceOf(registry.Get(QStringLiteral("a")))->Id(), 2);
    EXPECT_EQ(ServiceOf(registry.Get(QStringLiteral("A")))->Id(), 1);
}

TEST(InterfaceContainer, InstanceLivesAsLongAsItsEntry) {
    TInterfaceContainer registry;
    auto x = MakeService(1);
    std::weak_ptr<IService> weakX = x;
    // Moved in, so the entry holds the only counted reference and the weak one follows the life of
    // the entry.
    registry.Reg(QStringLiteral("A"), std::move(x));
    EXPECT_FALSE(weakX.expired());

    registry.Unreg(QStringLiteral("missing"));
    EXPECT_TRUE(registry.Exists(QStringLiteral("A")));
    registry.Unreg(QStringLiteral("A"));
    EXPECT_TRUE(weakX.expired());

    registry.UnregAll(); // on an empty registry
    registry.Reg(QStringLiteral("B"), MakeService(2));
    registry.UnregAll();
    EXPECT_FALSE(registry.Exists(QStringLiteral("B")));
}

TEST(InterfaceContainer, FactoryRunsOnEveryLookupButNotForExists) {
    TInterfaceContainer registry;
    int calls = 0;
    registry.Reg(QStringLiteral("F"), TInterfaceFunc([&] {
                     ++calls;
                     // The id is the number of the call, so the ids 1, 2 and 3 below prove that
                     // each lookup made a new service.
                     return TInterfaceRef(MakeService(calls));
                 }));
    int nilCalls = 0;
    registry.Reg(QStringLiteral("Nil"), TInterfaceFunc([&] {
                     ++nilCalls;
                     return TInterfaceRef();
                 }));

    EXPECT_EQ(ServiceOf(registry.Get(QStringLiteral("F")))->Id(), 1);
    EXPECT_EQ(ServiceOf(registry.Get(QStringLiteral("F")))->Id(), 2);
    EXPECT_EQ(ServiceOf(registry.Find(QStringLiteral("F")))->Id(), 3);
    EXPECT_TRUE(registry.Exists(QStringLiteral("F")));
    EXPECT_EQ(calls, 3);

    // Get raises only when the name has no entry; here CallFactory finds one and reports success,
    // whatever the factory returned.
    EXPECT_FALSE(registry.Get(QStringLiteral("Nil"))) << "a factory's nil is no error";
    EXPECT_FALSE(registry.Find(QStringLiteral("Nil")));
    EXPECT_EQ(nilCalls, 2);

    // The empty function is refused before Add is reached, so the name stays free.
    EXPECT_EQ(ExceptionText([&] { registry.Reg(QStringLiteral("E"), TInterfaceFunc()); }),
              "ENotAssigned:TInterfaceContainer.Reg: \"aGetObjectFunc\" not assigned!");
    EXPECT_FALSE(registry.Exists(QStringLiteral("E")));
}

TEST(InterfaceContainer, FactoriesMayUseTheRegistryTheyRunIn) {
    TInterfaceContainer registry;
    auto a = MakeService(1);
    registry.Reg(QStringLiteral("A"), a);
    // The inner Get takes the lock a second time on the same thread, which works only because the
    // lock is re-entrant.
    registry.Reg(QStringLiteral("ViaA"), TInterfaceFunc([&] { return registry.Get(QStringLiteral("A")); }));
    registry.Reg(QStringLiteral("Once"), TInterfaceFunc([&] {
                     // Removes its own entry (and so itself) while it runs.
                     registry.Unreg(QStringLiteral("Once"));
                     // The entry is already gone here, yet the captures are still valid:
                     // CallFactory holds a counted copy of the factory until the call returns.
                     registry.Reg(QStringLiteral("Later"), MakeService(7));
                     return TInterfaceRef(MakeService(5));
                 }));

    EXPECT_EQ(ServiceOf(registry.Get(QStringLiteral("ViaA"))), a.get());
    EXPECT_EQ(ServiceOf(registry.Get(QStringLiteral("Once")))->Id(), 5);
    EXPECT_FALSE(registry.Exists(QStringLiteral("Once")));
    EXPECT_EQ(ServiceOf(registry.Get(QStringLiteral("Later")))->Id(), 7);
}

TEST(InterfaceContainer, FactoryExceptionReachesTheCallerAndFreesTheLock) {
    TInterfaceContainer registry;
    // The return type is spelled out because a lambda that only throws would be deduced as void
    // and not fit TInterfaceFunc.
    registry.Reg(QStringLiteral("Bad"), TInterfaceFunc([]() -> TInterfaceRef { throw EInvalidOperation(QStringLiteral("boom")); }));

    EXPECT_EQ(ExceptionText([&] { registry.Get(QStringLiteral("Bad")); }), "EInvalidOperation:boom");
    EXPECT_EQ(ExceptionText([&] { registry.Find(QStringLiteral("Bad")); }), "EInvalidOperation:boom");
    bool seen = false;
    // Asked from a second thread, since a re-entrant lock left held would still let this thread
    // in.
    std::thread other([&] { seen = registry.Exists(QStringLiteral("Bad")); });
    other.join(); // would hang if the lock had been kept
    EXPECT_TRUE(seen);
}

TEST(InterfaceContainer, ServiceDestructorsMayUseTheRegistry) {
    // Releasing an entry runs the service's destructor; that one looks into
    // the registry again, which must be consistent at that moment.
    auto registry = std::make_unique<TInterfaceContainer>();
    // A plain pointer, because unique_ptr::reset clears its own pointer before it deletes the
    // registry, while the services' destructors still need to reach it.
    TInterfaceContainer* r = registry.get();
    int destroyed = 0;
    auto reentering = [&] {
        ++destroyed;
        r->Find(QStringLiteral("Other"));
        r->Unreg(QStringLiteral("Other"));
        r->Exists(QStringLiteral("X"));
    };
    registry->Reg(QStringLiteral("X"), MakeService(1, reentering));
    registry->Reg(QStringLiteral("Other"), MakeService(2));
    registry->Unreg(QStringLiteral("X"));
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(registry->Exists(QStringLiteral("Other")));

    registry->Reg(QStringLiteral("X"), MakeService(1, reentering));
    registry->Reg(QStringLiteral("Y"), MakeService(1, reentering));
    registry->UnregAll();
    // One from the Unreg above plus one each for X and Y; their nested Unreg of "Other" finds
    // nothing and is ignored.
    EXPECT_EQ(destroyed, 3);

    registry->Reg(QStringLiteral("X"), MakeService(1, reentering));
    registry.reset();
    EXPECT_EQ(destroyed, 4);
}

namespace {

// A service that owns a thread (as a connection owns its connection thread)
// and stops it when it goes: the thread then looks into the registry once
// more (as a handler of pushed data does) before it ends.
class TThreadService final : public IService {
public:
    explicit TThreadService(TInterfaceContainer& aRegistry)
        : fThread([this, &aRegistry] {
              std::unique_lock g(fLock);
              // The predicate also covers a stop requested before the thread gets here: the flag
              // is then already set and the wait returns at once.
              fWake.wait(g, [this] { return fStopping; });
              g.unlock();
              aRegistry.Find(QStringLiteral("Other"));
          }) {}
    ~TThreadService() override {
        {
            std::lock_guard g(fLock);
            fStopping = true;
        }
        fWake.notify_all();
        // The join must end before the members go, since the thread uses them. It also makes the
        // releasing thread wait for the lookup above, which cannot finish while the releasing
        // thread holds the registry's lock.
        fThread.join();
    }
    int Id() const override { return 0; }

private:
    std::mutex fLock;
    std::condition_variable fWake;
    bool fStopping = false;
    // Declared last so that the mutex, the condition and the flag exist before the thread starts
    // using them.
    std::thread fThread;
};

} // namespace

// Has no expectations of its own: reaching the end of all three rounds is the result.
TEST(InterfaceContainer, AServiceReleasedLastMayWaitForAThreadThatLooksIntoTheRegistry) {
    TDeadlockWatchdog watchdog("releasing a service whose thread uses the registry");
    for (const char* way : {"Unreg", "UnregAll", "destruction"}) {
        SCOPED_TRACE(way);
        auto registry = std::make_unique<TInterfaceContainer>();
        registry->Reg(QStringLiteral("Other"), MakeService(1));
        registry->Reg(QStringLiteral("X"), TInterfaceRef(std::shared_ptr<IService>(std::make_shared<TThreadService>(*registry))));
        // Compared through std::string, so the text counts and not the address of the literal.
        if (way == std::string("Unreg")) registry->Unreg(QStringLiteral("X"));
        if (way == std::string("UnregAll")) registry->UnregAll();
        registry.reset();
    }
}

TEST(InterfaceContainer, DestructionRunsCallbacksInOrderAndSurvivesTheirFaults) {
    auto registry = std::make_unique<TInterfaceContainer>();
    TInterfaceContainer* r = registry.get();
    auto service = MakeService(42);
    std::weak_ptr<IService> weakService = service;
    r->Reg(QStringLiteral("S"), std::move(service));

    std::vector<QString> ran;
    int seenId = 0;
    r->OnDestroyAdd([&] {
        ran.push_back(QStringLiteral("first"));
        // Services are still registered while the callbacks run.
        seenId = ServiceOf(r->Get(QStringLiteral("S")))->Id();
        // Lands in the container's emptied list, not in the one being run, and is dropped at the
        // end of the destructor without a call.
        r->OnDestroyAdd([&] { ran.push_back(QStringLiteral("added late")); });
    });
    r->OnDestroyAdd([&] {
        ran.push_back(QStringLiteral("second"));
        throw Exception(QStringLiteral("callback failed"));
    });
    r->OnDestroyAdd([&] {
        ran.push_back(QStringLiteral("third"));
        // Not derived from std::exception, so it takes the destructor's catch-all branch; the
        // callback before it takes the other one.
        throw 7; // not even an exception class
    });
    r->OnDestroyAdd([&] { ran.push_back(QStringLiteral("fourth")); });

    registry.reset();
    EXPECT_EQ(ran, (std::vector<QString>{"first", "second", "third", "fourth"}));
    EXPECT_EQ(seenId, 42);
    EXPECT_TRUE(weakService.expired());
}

TEST(InterfaceContainer, ThreadsShareOneRegistry) {
    TInterfaceContainer registry;
    registry.Reg(QStringLiteral("Shared"), MakeService(0));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The loop counter is captured by value, as it changes while the threads run.
        threads.emplace_back([&, t] {
            const QString own = QStringLiteral("Own%1").arg(t);
            for (int i = 0; i < 500; ++i) {
                // Each thread has its own name and removes it every round; were the entry still
                // there in the next of the 500 rounds, this would raise the duplicate error.
                registry.Reg(own, TInterfaceFunc([t] { return TInterfaceRef(MakeService(t)); }));
                if (ServiceOf(registry.Get(own))->Id() != t) ++wrong;
                if (ServiceOf(registry.Get(QStringLiteral("Shared")))->Id() != 0) ++wrong;
                registry.Unreg(own);
                if (registry.Find(own)) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(InterfaceContainer, GlobalRegistryIsOneObject) {
    TInterfaceContainer* fromThread = nullptr;
    // Joined within the statement, so the pointer is written before it is compared.
    std::thread([&] { fromThread = &GlobalInterfaceContainer(); }).join();
    EXPECT_EQ(&GlobalInterfaceContainer(), fromThread);
}
