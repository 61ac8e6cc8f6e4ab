#pragma once
// A stream of values for dashboard benchmarks: a worker thread starts a
// round aRate times a second (aChange(r) changes every value to round r),
// while the main thread runs its event loop and notes when every
// indicator has drawn a round (aAllDrawn(r)). CPU times are taken over the
// stream only: the main thread's, and the whole process's (every thread,
// the worker that stands for the controller link's thread included).
// Without aAllDrawn (a window nobody sees) the stream ends with the
// worker's last round. Main thread, with the Qt main-thread service
// installed.

#include "bench/benchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace dunel {

inline double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A field of /proc/self/status ("Threads", "VmRSS" in kB), -1 when absent.
inline long ProcStatus(const char* aField) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray key = QByteArray(aField) + ':';
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

struct TStreamFigures {
    double MainCpuPercent = 0;    // the main thread's CPU time over the wall time
    double ProcessCpuPercent = 0; // every thread's CPU time over the wall time
    double LinkCpuPercent = 0;    // the worker's (the controller link's stand-in)
    double FrameMs = 0;           // the main thread's CPU time per round
    double ProcessFrameMs = 0;    // every thread's CPU time per round
    double LatencyMs = -1;        // round start to every indicator drawn: median
    double LatencyMaxMs = -1;     // and the slowest round
    double RoundsSeen = 0;        // share of the rounds seen drawn
    int MaxThreads = 0;           // the process's threads, most seen while streaming
    double HandOvers = 0;         // calls queued to the main thread per round
};

// Counts the calls queued to the main thread while it lives (the Qt
// wake-up of the main-thread service, which each queued call posts).
class TCountedMainThreadCalls {
public:
    TCountedMainThreadCalls() {
        MainThreadServicePtr()->SetWakeup([this] {
            ++fCount;
            Post();
        });
    }
    ~TCountedMainThreadCalls() { MainThreadServicePtr()->SetWakeup(&Post); }
    int64_t Count() const { return fCount.load(); }

private:
    // As the Qt wake-up of the service does.
    static void Post() {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                if (const auto s = InstalledMainThreadService()) s->ProcessPending();
            },
            Qt::QueuedConnection);
    }

    std::atomic<int64_t> fCount{0};
};

// The costs of a stream as counters of a benchmark.
inline void ReportStreamCosts(benchmark::State& aState, const TStreamFigures& aFigures) {
    aState.counters["main_cpu_%"] = aFigures.MainCpuPercent;
    aState.counters["process_cpu_%"] = aFigures.ProcessCpuPercent;
    aState.counters["link_cpu_%"] = aFigures.LinkCpuPercent;
    aState.counters["frame_ms"] = aFigures.FrameMs;
    aState.counters["process_frame_ms"] = aFigures.ProcessFrameMs;
    aState.counters["threads"] = aFigures.MaxThreads;
    aState.counters["hand_overs"] = aFigures.HandOvers;
}

inline TStreamFigures RunValueStream(int aSeconds, int aRate, const std::function<void(int aRound)>& aChange,
                                     const std::function<bool(int aRound)>& aAllDrawn) {
    const int rounds = aSeconds * aRate;
    std::vector<QElapsedTimer> started(rounds + 1);
    std::atomic<int> round{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    double workerCpu = 0;
    const TCountedMainThreadCalls calls;
    std::thread worker([&] {
        const double cpuStart = ThreadCpuMs();
        auto next = std::chrono::steady_clock::now();
        for (int r = 1; r <= rounds && !stop; ++r) {
            started[r].start();
            round = r;
            aChange(r);
            next += std::chrono::milliseconds(1000 / aRate);
            std::this_thread::sleep_until(next);
        }
        workerCpu = ThreadCpuMs() - cpuStart;
        finished = true;
    });

    std::vector<double> latencies;
    int measured = 0;
    int maxThreads = 0;
    const double cpuStart = ThreadCpuMs();
    const double processStart = ProcessCpuMs();
    QElapsedTimer wall;
    wall.start();
    QElapsedTimer sampled;
    sampled.start();
    QTimer wake;
    wake.start(50); // only a safety net: every round posts its own wake-ups
    const auto done = [&] { return aAllDrawn ? measured >= rounds : finished.load(); };
    while (!done() && wall.elapsed() < aSeconds * 1000 + 2000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (sampled.elapsed() >= 1000) {
            maxThreads = std::max<int>(maxThreads, static_cast<int>(ProcStatus("Threads")));
            sampled.restart();
        }
        const int r = round;
        if (!aAllDrawn || r <= measured || !aAllDrawn(r)) continue;
        latencies.push_back(started[r].nsecsElapsed() / 1e6);
        measured = r;
    }
    maxThreads = std::max<int>(maxThreads, static_cast<int>(ProcStatus("Threads")));
    const double cpu = ThreadCpuMs() - cpuStart;
    const double processCpu = ProcessCpuMs() - processStart;
    const double elapsed = wall.nsecsElapsed() / 1e6;
    stop = true;
    worker.join();
    QCoreApplication::processEvents();

    std::sort(latencies.begin(), latencies.end());
    TStreamFigures figures;
    figures.MainCpuPercent = 100.0 * cpu / elapsed;
    figures.ProcessCpuPercent = 100.0 * processCpu / elapsed;
    figures.LinkCpuPercent = 100.0 * workerCpu / elapsed;
    figures.FrameMs = cpu / rounds;
    figures.ProcessFrameMs = processCpu / rounds;
    if (!latencies.empty()) {
        figures.LatencyMs = latencies[latencies.size() / 2];
        figures.LatencyMaxMs = latencies.back();
    }
    figures.RoundsSeen = static_cast<double>(latencies.size()) / rounds;
    figures.MaxThreads = maxThreads;
    figures.HandOvers = static_cast<double>(calls.Count()) / rounds;
    return figures;
}

} // namespace dunel
