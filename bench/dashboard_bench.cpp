// A dashboard under a stream of controller values: 200 indicators (the
// minimal text indicator of the framework's tests) on a 1280 x 800 tab,
// offscreen, each following a value that a worker thread changes 20 times a
// second, as a work process's thread announces fresh data. Every change
// reaches its indicator synchronously in the worker thread, which asks for
// a redraw; the main thread draws into the buffers and paints the window.
//
// Reported per run of a few seconds:
//   main_cpu_%   the main thread's CPU time over the wall time;
//   frame_ms     the main thread's CPU time per round of 200 changes;
//   latency_ms   from the start of a round until every indicator has drawn
//                its value (median over the rounds);
//   drawings     drawings per indicator and round (1 when each change is drawn
//                once; below 1 when rounds are coalesced).
// Later indicator kinds join the dashboard here as they come.

#include "foundation/quicklogger.h"
#include "testing/indicatortesting.h"
#include "testing/memorylogger.h"
#include "testing/testfont.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

using namespace dunel;

namespace {

constexpr int kIndicators = 200;
constexpr int kRate = 20; // changes per second of each value
constexpr int kColumns = 20;

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void BM_DashboardAt20Hz(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TIndicatorTestTab tab({}, QSize(1280, 800));
        std::vector<TTextValueIndicator*> indicators;
        std::vector<std::shared_ptr<TReactValue<int32_t>>> values;
        const QSize cell(1280 / kColumns, 800 / (kIndicators / kColumns));
        for (int i = 0; i < kIndicators; ++i) {
            auto* indicator = tab.Add<TTextValueIndicator>();
            indicator->setGeometry(QRect(QPoint((i % kColumns) * cell.width(), (i / kColumns) * cell.height()), cell - QSize(2, 2)));
            indicator->Init();
            indicator->CheckVisibleForUser();
            auto value = std::make_shared<TReactValue<int32_t>>(0);
            // As a parameter's change reaches its indicator: in the thread
            // that changed it, which only asks for a redraw.
            value->OnChange()->SubscribeFunc(indicator->Subscriber(), [indicator, raw = value.get()](const auto&) {
                indicator->SetValue(raw->Value());
                indicator->QueueRedraw();
            });
            indicators.push_back(indicator);
            values.push_back(std::move(value));
        }
        QApplication::processEvents();
        const int before = std::accumulate(indicators.begin(), indicators.end(), 0,
                                           [](int aSum, const TTextValueIndicator* aIndicator) { return aSum + aIndicator->Drawings(); });

        const int rounds = seconds * kRate;
        std::vector<QElapsedTimer> started(rounds + 1);
        std::atomic<int> round{0};
        std::atomic<bool> stop{false};
        std::thread worker([&] {
            auto next = std::chrono::steady_clock::now();
            for (int r = 1; r <= rounds && !stop; ++r) {
                started[r].start();
                round = r;
                for (const auto& value : values) value->SetValue(r);
                next += std::chrono::milliseconds(1000 / kRate);
                std::this_thread::sleep_until(next);
            }
        });

        std::vector<double> latencies;
        int measured = 0;
        const double cpuStart = ThreadCpuMs();
        QElapsedTimer wall;
        wall.start();
        QTimer wake;
        wake.start(50); // only a safety net: every round posts its own wake-ups
        while (measured < rounds && wall.elapsed() < seconds * 1000 + 2000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const int r = round;
            if (r <= measured) continue;
            const bool all = std::all_of(indicators.begin(), indicators.end(),
                                         [r](const TTextValueIndicator* aIndicator) { return aIndicator->LastDrawn() >= r; });
            if (!all) continue;
            latencies.push_back(started[r].nsecsElapsed() / 1e6);
            measured = r;
        }
        const double cpu = ThreadCpuMs() - cpuStart;
        const double elapsed = wall.nsecsElapsed() / 1e6;
        stop = true;
        worker.join();
        QApplication::processEvents();

        const int drawings = std::accumulate(indicators.begin(), indicators.end(), 0,
                                             [](int aSum, const TTextValueIndicator* aIndicator) { return aSum + aIndicator->Drawings(); }) -
                             before;
        std::sort(latencies.begin(), latencies.end());
        state.counters["main_cpu_%"] = 100.0 * cpu / elapsed;
        state.counters["frame_ms"] = cpu / rounds;
        state.counters["latency_ms"] = latencies.empty() ? -1 : latencies[latencies.size() / 2];
        state.counters["latency_max_ms"] = latencies.empty() ? -1 : latencies.back();
        state.counters["drawings"] = static_cast<double>(drawings) / (kIndicators * rounds);
    }
}
BENCHMARK(BM_DashboardAt20Hz)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallTestFont();
    InstallQtMainThread();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
