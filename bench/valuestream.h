#pragma once
// A stream of values for dashboard benchmarks: a worker thread starts a
// round aRate times a second (aChange(r) changes every value to round r),
// while the main thread runs its event loop and notes when every
// indicator has drawn a round (aAllDrawn(r)). The main thread's CPU time
// is taken over the stream only. Main thread, with the Qt main-thread
// service installed.

#include "bench/benchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace dunel {

struct TStreamFigures {
    double MainCpuPercent = 0; // the main thread's CPU time over the wall time
    double FrameMs = 0;        // its CPU time per round
    double LatencyMs = -1;     // round start to every indicator drawn: median
    double LatencyMaxMs = -1;  // and the slowest round
    double RoundsSeen = 0;     // share of the rounds seen drawn
};

inline TStreamFigures RunValueStream(int aSeconds, int aRate, const std::function<void(int aRound)>& aChange,
                                     const std::function<bool(int aRound)>& aAllDrawn) {
    const int rounds = aSeconds * aRate;
    std::vector<QElapsedTimer> started(rounds + 1);
    std::atomic<int> round{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        auto next = std::chrono::steady_clock::now();
        for (int r = 1; r <= rounds && !stop; ++r) {
            started[r].start();
            round = r;
            aChange(r);
            next += std::chrono::milliseconds(1000 / aRate);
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
    while (measured < rounds && wall.elapsed() < aSeconds * 1000 + 2000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const int r = round;
        if (r <= measured || !aAllDrawn(r)) continue;
        latencies.push_back(started[r].nsecsElapsed() / 1e6);
        measured = r;
    }
    const double cpu = ThreadCpuMs() - cpuStart;
    const double elapsed = wall.nsecsElapsed() / 1e6;
    stop = true;
    worker.join();
    QCoreApplication::processEvents();

    std::sort(latencies.begin(), latencies.end());
    TStreamFigures figures;
    figures.MainCpuPercent = 100.0 * cpu / elapsed;
    figures.FrameMs = cpu / rounds;
    if (!latencies.empty()) {
        figures.LatencyMs = latencies[latencies.size() / 2];
        figures.LatencyMaxMs = latencies.back();
    }
    figures.RoundsSeen = static_cast<double>(latencies.size()) / rounds;
    return figures;
}

} // namespace dunel
