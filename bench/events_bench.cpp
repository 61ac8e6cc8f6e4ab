// Synchronous publishing to 1, 10 and 100 subscribers: the hot path that
// every sensor change takes; and asynchronous publishing, as displays hear
// their parameters.
#include "generics/events/events.h"

#include <benchmark/benchmark.h>

#include <atomic>

using namespace dunel;

namespace {
struct IPub {
    virtual ~IPub() = default;
};
struct TPub : IPub, TInterfacedObject {
    TPub() : events(std::make_shared<TEvents<IPub>>(static_cast<IPub*>(this))) {}
    std::shared_ptr<TEvents<IPub>> events;
};
} // namespace

static void BM_SyncPublish(benchmark::State& aState) {
    auto pub = std::make_shared<TPub>();
    const int subscribers = static_cast<int>(aState.range(0));
    std::vector<std::shared_ptr<int>> owners;
    int64_t received = 0;
    for (int i = 0; i < subscribers; ++i) {
        owners.push_back(std::make_shared<int>(i));
        pub->events->SubscribeFunc(owners.back(), [&received](const IEventPtr<IPub>&) { ++received; });
    }
    for (auto _ : aState) pub->events->Call(EVENT_CODE_CHANGE);
    benchmark::DoNotOptimize(received);
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["notifications/s"] = benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SyncPublish)->Arg(1)->Arg(10)->Arg(100);

// Publishing to asynchronous subscribers, as a sensor's change reaches the
// displays: the publishing thread's own cost (CPU time of this thread) per
// publication; the handlers run on the pool. Every 64 publications the
// source waits for its deliveries, so they do not pile up.
static void BM_AsyncPublish(benchmark::State& aState) {
    auto pub = std::make_shared<TPub>();
    const int subscribers = static_cast<int>(aState.range(0));
    std::vector<std::shared_ptr<int>> owners;
    std::atomic<int64_t> received{0};
    for (int i = 0; i < subscribers; ++i) {
        owners.push_back(std::make_shared<int>(i));
        pub->events->SubscribeFunc(owners.back(), [&received](const IEventPtr<IPub>&) { ++received; }, {}, TCallType::Async);
    }
    int64_t n = 0;
    for (auto _ : aState) {
        pub->events->Call(EVENT_CODE_CHANGE);
        if (++n % 64 == 0) pub->events->Await();
    }
    pub->events->Await();
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["notifications"] = static_cast<double>(received.load());
}
BENCHMARK(BM_AsyncPublish)->Arg(1)->Arg(100);

// Reference: the same handlers called directly from a vector.
static void BM_DirectCalls(benchmark::State& aState) {
    int64_t received = 0;
    std::vector<std::function<void(const IEventPtr<IPub>&)>> handlers(
        static_cast<size_t>(aState.range(0)), [&received](const IEventPtr<IPub>&) { ++received; });
    auto pub = std::make_shared<TPub>();
    for (auto _ : aState) {
        IEventPtr<IPub> e = std::make_shared<TEvent<IPub>>(pub, EVENT_CODE_CHANGE);
        for (auto& h : handlers) h(e);
    }
    benchmark::DoNotOptimize(received);
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_DirectCalls)->Arg(1)->Arg(10)->Arg(100);

BENCHMARK_MAIN();
