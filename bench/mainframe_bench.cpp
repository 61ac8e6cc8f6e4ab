// Loading a package into a main tab, from its file to the first drawn
// frame: a package of 500 parameters over one sensor, 100 rules and a
// dashboard of 300 simple displays (20 columns, 1280 x 800, offscreen),
// written by the program's saver. Each round opens a package of its own
// (saved and found by a scan beforehand, outside the time), so its file is
// read every time.
//
// The same with large dashboards, to see that loading grows in step with
// the displays: 1,000 and 4,000 displays in 40 columns, and displays that
// all name the first cell of a 1000 x 1000 grid (each goes to the first
// free cell).
//
// Reported per round:
//   ready_ms     from asking for the package until the tab has it
//                initialised (file read in a pool task, then the lists and
//                the dashboard built on the main thread);
//   frame_ms     until the first frame of the tab is drawn;
//   main_cpu_ms  the main thread's CPU time over the whole round.

#include "bench/benchsupport.h"
#include "testing/mainframetesting.h"
#include "testing/testfont.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <ctime>

using namespace dunel;

namespace {

void LoadRounds(benchmark::State& state, const TDashboardFixture& spec) {
    TMainFrameTestHost host;
    int round = 0;
    double ready = 0, frame = 0, cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString id = QStringLiteral("BIG%1").arg(++round);
        host.AddPackage(MakeDashboardFirmware(id, spec, QString::fromLatin1(kTestFontFamily)));
        auto* tab = host.NewTab();
        QCoreApplication::processEvents();
        double readyAt = -1;
        QElapsedTimer clock;
        tab->SetOnModInitialized([&] {
            if (tab->ModInitialized()) readyAt = clock.nsecsElapsed() / 1e6;
        });
        state.ResumeTiming();

        const double cpuStart = ThreadCpuMs();
        clock.start();
        tab->FirmwareLoadEx(id);
        if (!host.WaitLoaded(*tab) || !tab->ModInitialized()) {
            state.SkipWithError("the package did not load");
            break;
        }
        const QImage picture = tab->grab().toImage();
        benchmark::DoNotOptimize(picture.constBits());
        frame += clock.nsecsElapsed() / 1e6;
        cpu += ThreadCpuMs() - cpuStart;
        ready += readyAt;
        // The whole package arrived: the root panel, the displays and the sum.
        if (tab->IndicatorsList()->Count() != spec.Displays + 2 || tab->Parameters()->Count() != spec.Numbers + 1 ||
            tab->OrnRules()->RuleItems()->Count() != spec.Rules || !host.Log->Texts(etError).isEmpty()) {
            state.SkipWithError("the package loaded incompletely");
            break;
        }

        state.PauseTiming();
        delete tab;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainThread().ProcessPending();
        state.ResumeTiming();
    }
    if (round > 0) {
        state.counters["ready_ms"] = ready / round;
        state.counters["frame_ms"] = frame / round;
        state.counters["main_cpu_ms"] = cpu / round;
    }
}
void BM_LoadPackageIntoTab(benchmark::State& state) {
    LoadRounds(state, {.Numbers = 500, .Rules = 100, .Displays = 300, .Columns = 20});
}
BENCHMARK(BM_LoadPackageIntoTab)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadLargeDashboard(benchmark::State& state) {
    LoadRounds(state, {.Numbers = 500, .Rules = 100, .Displays = static_cast<int>(state.range(0)), .Columns = 40});
}
BENCHMARK(BM_LoadLargeDashboard)->Arg(1000)->Arg(4000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadStackedDashboard(benchmark::State& state) {
    LoadRounds(state, {.Numbers = 500, .Rules = 100, .Displays = static_cast<int>(state.range(0)), .Columns = 1000, .Rows = 1000,
                       .Stacked = true});
}
BENCHMARK(BM_LoadStackedDashboard)->Arg(250)->Arg(1000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return RunOffscreenBenchmarks(argc, argv); }
