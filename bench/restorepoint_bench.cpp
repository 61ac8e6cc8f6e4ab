// Restore points of many values.
//
// BM_SetRestorePointValues/<values>/<client>: a restore point takes
// <values> values ("Величина <i>") and is saved. With <client> 0 it is a
// point of its own (its values and its file only); with 1 or 2 it is the
// newest point of the client's newest visit, as the session writes one, and
// the client's record follows its values (its file "data" and its index):
// with 1 each later point holds the values the client has (as the
// controller's settings stay, the common case), with 2 every value changes
// at each point. Reported: the main thread's CPU time of it for the first
// point (first_ms: the values new to the client, names and rows made in its
// index) and per later point (set_ms).
//
// A restore point written by the work session over a package whose values
// it keeps: the session's tab services and its connection to the simulated
// controller (in this process, on a pseudo-terminal), polling, and a client
// in the archive whose record follows its newest restore point.
//
// BM_WriteRestorePoint/<values>: a package of <values> values kept in
// restore points (two-byte numbers over one block, see WorkPackageOfValues).
// Each round every value changes in the controller; once the session shows
// the last one, the session writes the restore point as it does after a read
// of the settings: the values looked up among the package's parameters, set
// on the point and given to the client (its file and its index), the point
// saved. Reported: the main thread's CPU time of that write (write_ms) and
// its wall time (write_wall_ms); and, once per case, the session's start
// from the connection to the visit's first restore point with its values
// in the client (start_s, wall time).
//
// The files are put in place as the program puts them (AllowCommitsAway).

#include "bench/benchsupport.h"
#include "clients/clients.h"
#include "clients/clientsintf.h"
#include "clients/restorepoints.h"
#include "foundation/streams.h"
#include "shell/worksession.h"
#include "testing/memorylogger.h"
#include "testing/pump.h"
#include "testing/simline.h"
#include "testing/simpty.h"
#include "testing/worksessiontesting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

using namespace dunel;

namespace {

void BM_SetRestorePointValues(benchmark::State& aState) {
    const int values = static_cast<int>(aState.range(0));
    const bool feedsClient = aState.range(1) != 0;
    const bool changing = aState.range(1) != 1;
    TScopedMemoryLogger log;
    QTemporaryDir folder;
    QDir().mkpath(folder.filePath(QStringLiteral("storage")));
    const std::shared_ptr<TClients> clients = TClients::Create(folder.filePath(QStringLiteral("storage/")));
    const IClientPtr client = clients->NewClient(QStringLiteral("XTA210990D0000001"), QStringLiteral("1001"), true);
    const IVisitPtr visit = client->SelectOrCreateLastVisit();
    int round = 0;
    // One point written: the main thread's CPU time.
    const auto write = [&] {
        std::vector<RNameValue> set;
        set.reserve(static_cast<size_t>(values));
        for (int i = 0; i < values; ++i)
            set.emplace_back(QStringLiteral("Величина %1").arg(i), QString::number((changing ? round : 0) * 100000 + i));
        ++round;
        IRestorePointPtr point;
        if (feedsClient) {
            point = visit->CreateRestorePointFile();
        } else {
            point = std::make_shared<TRestorePoint>(std::weak_ptr<IRestorePoints>(), visit->Folder());
            point->SetsFileName(QStringLiteral("alone.rep"));
        }
        point->SetFirmwareID(QStringLiteral("FW1"));
        const double before = ThreadCpuMs();
        point->SetParamValues(set);
        point->Save();
        return ThreadCpuMs() - before;
    };
    // The first point's values are new to the client (names and rows made in
    // its index); later ones change values it has.
    aState.counters["first_ms"] = write();
    double cpu = 0;
    int64_t rounds = 0;
    for (auto _ : aState) {
        cpu += write();
        ++rounds;
    }
    aState.counters["set_ms"] = cpu / static_cast<double>(rounds);
}
BENCHMARK(BM_SetRestorePointValues)
    ->ArgsProduct({{3000, 10000, 30000}, {0, 1, 2}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_WriteRestorePoint(benchmark::State& aState) {
    const int values = static_cast<int>(aState.range(0));
    RegisterDunelVersion(3);
    TMainFrameTestHost host;
    const QString id = QStringLiteral("FWV%1").arg(values);
    host.AddPackage(WorkPackageOfValues(id, values));
    QTemporaryDir linkDir;
    TWorkSessionFixture work(host, {}, {}, kPatientReceiveTimeout);
    TSimController sim = WorkController(QStringLiteral("Клиент-%1").arg(values));
    sim.SetFirmwareID(id);
    sim.DefineBlock(0x20, 0x21, TBytes(static_cast<size_t>(ValuesBlockSize(values)), 1));
    TSimPtyServer server(std::move(sim), {.LinkPath = linkDir.filePath(QStringLiteral("ttyUSB-sim"))});
    QElapsedTimer start;
    start.start();
    work.Connect(server);
    const IClientPtr* client = &work.View.CurrentClient;
    if (!PumpUntil([&] { return *client && (*client)->ParamCount() == values; }, 3600000)) {
        aState.SkipWithError("the first restore point did not reach the client");
        return;
    }
    aState.counters["start_s"] = static_cast<double>(start.elapsed()) / 1000;

    const QString last = QStringLiteral("P%1").arg(values - 1);
    double cpu = 0, wall = 0;
    int64_t rounds = 0;
    uint8_t fill = 2;
    for (auto _ : aState) {
        aState.PauseTiming();
        ++fill;
        server.Access([fill](TSimController& aSim) { std::fill(aSim.Block(0x20).begin(), aSim.Block(0x20).end(), fill); });
        const double shown = fill * 0x101;
        if (!PumpUntil([&] { return work.Value(last) == shown; }, 600000)) {
            aState.SkipWithError("the values did not change");
            return;
        }
        aState.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        const double before = ThreadCpuMs();
        work.Session->SaveForRestore();
        cpu += ThreadCpuMs() - before;
        wall += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        ++rounds;
    }
    aState.counters["write_ms"] = cpu / static_cast<double>(rounds);
    aState.counters["write_wall_ms"] = wall / static_cast<double>(rounds);
}
BENCHMARK(BM_WriteRestorePoint)->Arg(3000)->Arg(10000)->Arg(30000)->Iterations(12)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    AllowCommitsAway();
    return RunOffscreenBenchmarks(argc, argv);
}
