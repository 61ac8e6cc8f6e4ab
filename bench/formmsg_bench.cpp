// The message window as its history grows: every screen of the program
// reports to it and it keeps every message of the run.
//
// BM_AddMessage/<held>/<shown>: one more message (a caption and a
// two-line description) added to a window whose history holds <held>
// messages, the window hidden (0) or open at its default size (1); the
// events the message leaves (the list's layout, a paint of the open
// window) are served before the next. Open, each message comes after a
// quiet spell (the list's pause over), so it is laid out and drawn at
// once. Reported: the main thread's CPU time per message (msg_ms), after
// one message has laid the list out at the window's size.
//
// BM_ShowWindow/<held>: the window opened over a history of <held>
// messages that came while it was hidden, until drawn (show_ms).
//
// BM_Notes/<count>: <count> messages added one after another to an empty
// open window, each served as above, as a fold's notes reach it, until the
// list shows the last one: the main thread's CPU time for all of them
// (total_ms).

#include "bench/benchsupport.h"
#include "controls/formmsg.h"
#include "testing/memorylogger.h"

#include <QApplication>

using namespace dunel;

namespace {

QString Description(int aIndex) {
    return QStringLiteral("Запись «%1» (клиент XTA210990D0000001, посещение 2024-03-05) не была сохранена до конца: "
                          "программа была прервана.\rЗапись восстановлена по её журналу: записей: %2.")
        .arg(aIndex, 4, 16, QLatin1Char('0'))
        .arg(3067499 + aIndex);
}

void Serve() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Until the open list has taken every message and its pause is over.
void ServeUntilQuiet(TFormMsg& aForm) {
    while (aForm.isVisible() && (aForm.ListPaused() || aForm.HeldBack() > 0))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Serve();
}

void AddOne(TFormMsg& aForm, int aIndex) {
    aForm.AddMsg(aIndex % 3 == 0 ? mhcWarning : mhcInfo, QStringLiteral("Запись восстановлена"), Description(aIndex),
                 msmNone);
    Serve();
}

// aHeld messages added without serving the events between them.
void Hold(TFormMsg& aForm, int aHeld) {
    for (int i = 0; i < aHeld; ++i) aForm.AddMsg(mhcInfo, QStringLiteral("Запись восстановлена"), Description(i), msmNone);
    Serve();
}

void BM_AddMessage(benchmark::State& aState) {
    TScopedMemoryLogger log;
    const int held = static_cast<int>(aState.range(0));
    TFormMsg form;
    if (aState.range(1) != 0) form.show();
    Hold(form, held);
    // The history's first layout at the window's size is the show's, not
    // a message's: one message takes it before the count starts.
    AddOne(form, held);
    int next = held + 1;
    double cpu = 0;
    int64_t added = 0;
    for (auto _ : aState) {
        aState.PauseTiming();
        ServeUntilQuiet(form);
        aState.ResumeTiming();
        const double start = ThreadCpuMs();
        AddOne(form, next++);
        cpu += ThreadCpuMs() - start;
        ++added;
    }
    aState.counters["msg_ms"] = cpu / static_cast<double>(added);
}
BENCHMARK(BM_AddMessage)
    ->ArgsProduct({{10, 100, 1000, 10000}, {0, 1}})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// The main thread's CPU time of aMeasured, per round, each round on a
// window of its own that aMade has prepared.
template <typename Made, typename Measured>
double PerRound(benchmark::State& aState, Made aMade, Measured aMeasured) {
    double cpu = 0;
    int64_t rounds = 0;
    for (auto _ : aState) {
        TFormMsg form;
        aMade(form);
        const double start = ThreadCpuMs();
        aMeasured(form);
        cpu += ThreadCpuMs() - start;
        ++rounds;
    }
    return cpu / static_cast<double>(rounds);
}

void BM_ShowWindow(benchmark::State& aState) {
    TScopedMemoryLogger log;
    const int held = static_cast<int>(aState.range(0));
    aState.counters["show_ms"] = PerRound(
        aState, [&](TFormMsg& aForm) { Hold(aForm, held); },
        [](TFormMsg& aForm) {
            aForm.show();
            Serve();
            aForm.repaint();
        });
}
BENCHMARK(BM_ShowWindow)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Notes(benchmark::State& aState) {
    TScopedMemoryLogger log;
    const int count = static_cast<int>(aState.range(0));
    aState.counters["total_ms"] = PerRound(
        aState,
        [](TFormMsg& aForm) {
            aForm.show();
            Serve();
        },
        [&](TFormMsg& aForm) {
            for (int i = 0; i < count; ++i) AddOne(aForm, i);
            ServeUntilQuiet(aForm);
        });
}
BENCHMARK(BM_Notes)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return RunOffscreenBenchmarks(argc, argv); }
