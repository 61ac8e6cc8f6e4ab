#pragma once
// What the benchmarks of windows share: the calling thread's CPU time, and
// a main that runs the registered benchmarks offscreen with the test font
// and the main-thread service, as the widget tests do.

#include "foundation/mainthread.h"
#include "testing/testfont.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <ctime>

namespace dunel {

inline double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

inline int RunOffscreenBenchmarks(int argc, char** argv) {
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

} // namespace dunel
