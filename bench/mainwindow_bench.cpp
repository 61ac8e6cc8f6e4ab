// The program's start-up up to the first drawn main window, over an empty
// data folder (a new one each round, offscreen, 1280 x 800): the libraries'
// registrations, the packet code table (missing, as on a new machine), the
// main window with its services and the single-instance guard, the desktop
// and window placement read at the first show, and the first frame.
//
// Reported per round:
//   frame_ms     from the first registration until the window's first
//                paint has ended;
//   ready_ms     until the delayed initialisation has ended (it starts
//                100 ms after the first show, as in the program):
//                configuration, client database, message window, firmware
//                folder scan started, the tabs of the desktop;
//   main_cpu_ms  the main thread's CPU time up to the first frame.
// The QApplication object and the fonts are made once, before the rounds.

#include "bench/benchsupport.h"
#include "block/packetcrypt.h"
#include "foundation/apppaths.h"
#include "foundation/mainthread.h"
#include "shell/mainform.h"
#include "shell/programlibraries.h"
#include "testing/memorylogger.h"
#include "testing/pump.h"
#include "testing/testfont.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <ctime>

using namespace dunel;

namespace {

// Counts the paint events of the window that have ended.
class TPaintWatch final : public QObject {
public:
    int Painted = 0;

protected:
    bool eventFilter(QObject*, QEvent* aEvent) override {
        if (aEvent->type() == QEvent::Paint) ++Painted;
        return false;
    }
};

void BM_StartupToFirstFrame(benchmark::State& state) {
    TScopedMemoryLogger log;
    double frame = 0, ready = 0, cpu = 0;
    int rounds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        QTemporaryDir runtime;
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = ThreadCpuMs();
        {
            InitAppPaths(folder.filePath(QStringLiteral("dunel")), {QStringLiteral("-P")});
            const TRegisteredLibraries libraries(ProgramLibraries());
            InstallPacketCodeTable(DataPath() + QStringLiteral("packet-codes.txt"));
            TFormMainOptions options;
            options.Instance.RuntimeDir = runtime.path();
            TFormMain form(options);
            TPaintWatch watch;
            form.installEventFilter(&watch);
            form.show();
            const bool painted = PumpUntil([&] { return watch.Painted > 0; });
            const double frameAt = clock.nsecsElapsed() / 1e6;
            const double cpuAt = ThreadCpuMs() - cpuStart;
            const bool initialised = PumpUntil([&] { return form.Initialized(); });
            const double readyAt = clock.nsecsElapsed() / 1e6;
            state.PauseTiming();
            if (!painted || !initialised) {
                state.SkipWithError("the window was not drawn or not initialised");
                break;
            }
            frame += frameAt;
            ready += readyAt;
            cpu += cpuAt;
            ++rounds;
            form.close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainThread().ProcessPending();
        ClearAppPaths();
        state.ResumeTiming();
    }
    if (rounds > 0) {
        state.counters["frame_ms"] = frame / rounds;
        state.counters["ready_ms"] = ready / rounds;
        state.counters["main_cpu_ms"] = cpu / rounds;
    }
}
BENCHMARK(BM_StartupToFirstFrame)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return RunOffscreenBenchmarks(argc, argv); }
