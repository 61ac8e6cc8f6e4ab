// Polling over a pseudo-terminal: the simulated controller answers at 57600
// baud in both directions (a request's bytes take their time to arrive, the
// answer goes out byte by byte). Sensor reads per second through the whole
// road (work process, sensor, queue, connection thread, session, serial
// code) beside the bare session reading the same blocks in a loop, and the
// program's CPU time while it polls at the default period.
//
// Counters: reads_per_s; errors, the reads that failed (the bare session);
// bound_per_s, the rate that the wire time of request
// and reply plus the session's own wait (1 ms after its line time) allow;
// share_of_bound; cpu_pct, the program's CPU time (the simulated
// controller's thread left out) per wall time, in percent of one core.
//
// BM_PollingCpuPerRead polls one sensor ten times a second through a local
// port and through the relay stand-in (whose threads, like the simulated
// controller's, are not the program's): the program's CPU time per read.

#include "block/blockmain.h"
#include "block/localcomport.h"
#include "block/newblocksensors.h"
#include "block/packetcrypt.h"
#include "block/workprocess.h"
#include "block/workthread.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/quicklogger.h"
#include "block/relaycomport.h"
#include "testing/modeltab.h"
#include "testing/relaystandin.h"
#include "testing/simline.h"
#include "testing/simpty.h"
#include "testing/testbytes.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace dunel;

namespace {

constexpr uint32_t kBaud = 57600;
constexpr uint8_t kRead = 0x20;
constexpr uint8_t kReadContinue = 0x21;
constexpr int kRoadSensors = 8;

std::set<QString> ThreadIds() {
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return {ids.begin(), ids.end()};
}

// A thread's time on the CPU, from the scheduler's count in nanoseconds
// (the tick counts of "stat" move in steps of 10 ms).
double ThreadCpuSeconds(const QString& aTid) {
    std::ifstream file(("/proc/self/task/" + aTid + "/schedstat").toStdString());
    double nanoseconds = 0;
    file >> nanoseconds;
    return nanoseconds / 1e9;
}

double ThreadsCpuSeconds(const std::set<QString>& aTids) {
    double sum = 0;
    for (const QString& tid : aTids) sum += ThreadCpuSeconds(tid);
    return sum;
}

std::set<QString> NewThreads(const std::set<QString>& aBefore) {
    std::set<QString> out;
    for (const QString& id : ThreadIds())
        if (!aBefore.count(id)) out.insert(id);
    return out;
}

QString ThreadName(const QString& aTid) {
    std::ifstream file(("/proc/self/task/" + aTid + "/comm").toStdString());
    std::string name;
    std::getline(file, name);
    return QString::fromStdString(name);
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The simulated controller on its pseudo-terminal, and the thread that
// serves it, whose CPU time is not the program's. With a code table it
// enciphers.
class TPacedController {
public:
    explicit TPacedController(const TBytes& aTable = {})
        : fServer(Controller(aTable), TSimPtyOptions{.PaceBaud = kBaud, .IdleMs = 20, .PaceInbound = true}) {
        const std::set<QString> before = ThreadIds();
        fServer.Start();
        for (const QString& id : ThreadIds())
            if (!before.count(id)) fServerThread = id;
    }
    QString Path() const { return fServer.SlavePath(); }
    double ServerCpuSeconds() const { return ThreadCpuSeconds(fServerThread); }
    bool IsServerThread(const QString& aTid) const { return aTid == fServerThread; }
    // Runs aFn with the model (see TSimPtyServer::Access); while it runs the
    // controller stands still.
    template <typename F>
    auto Access(F&& aFn) {
        return fServer.Access(std::forward<F>(aFn));
    }

private:
    static TSimController Controller(const TBytes& aTable) {
        TSimController sim(aTable);
        TBytes block(240);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i % 0x50); // nothing to escape
        sim.DefineBlock(kRead, kReadContinue, block);
        return sim;
    }

    TSimPtyServer fServer;
    QString fServerThread;
};

// The program's CPU time from construction on, per wall time.
class TCpuMeter {
public:
    explicit TCpuMeter(const TPacedController& aController)
        : fController(aController), fCpu(Cpu()), fWall(std::chrono::steady_clock::now()) {}
    double Percent() const {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - fWall).count();
        return 100.0 * (Cpu() - fCpu) / wall;
    }

private:
    double Cpu() const { return ProcessCpuSeconds() - fController.ServerCpuSeconds(); }

    const TPacedController& fController;
    double fCpu;
    std::chrono::steady_clock::time_point fWall;
};

// Request (offset, count) and reply (the bytes) on the wire, plus the
// session's own wait: the wait after sending is 1 ms longer than the
// request's and reply's line time (the drain before each request takes no
// time when nothing is pending).
double BoundPerSecond(int aSize) {
    const size_t request = PacketToBytesForSend(TPacketRec(kRead, {0, static_cast<uint8_t>(aSize)}), nullptr).size();
    const size_t reply = 7 + static_cast<size_t>(aSize);
    const double seconds = static_cast<double>(request + reply) * 10.0 / kBaud + 0.001;
    return 1.0 / seconds;
}

void SetRateCounters(benchmark::State& aState, int aSize, double aSeconds, const TCpuMeter& aCpu) {
    const double rate = static_cast<double>(aState.iterations()) / aSeconds;
    aState.counters["reads_per_s"] = rate;
    aState.counters["bound_per_s"] = BoundPerSecond(aSize);
    aState.counters["share_of_bound"] = rate / BoundPerSecond(aSize);
    aState.counters["cpu_pct"] = aCpu.Percent();
}

// Lines are formatted as in the program, at its default level, and then
// dropped.
void UseNullLogger() {
    RegisterLogger(std::make_shared<TLyxQuickLogger>(std::make_shared<TNullLogBackend>()));
    SetLogLevel(ProgramLogLevel(QString()));
}

std::shared_ptr<TNewBlockOperate> PlainSession() {
    auto op = std::make_shared<TNewBlockOperate>();
    op->SetConnectionInfo(std::make_shared<TBlockConnectionInfo>());
    op->PacketCrypt()->SetEnabled(false);
    return op;
}

// A session with the code table of an enciphering controller, waiting for
// replies as the program does.
std::shared_ptr<TNewBlockOperate> EncipheredSession(const TBytes& aTable) {
    auto op = std::make_shared<TNewBlockOperate>();
    op->SetConnectionInfo(std::make_shared<TBlockConnectionInfo>());
    op->PacketCrypt()->SetCodeTable(aTable);
    return op;
}

// The session alone on its own port, reading the block on the calling thread.
class TBareSession {
public:
    explicit TBareSession(const TPacedController& aController, int aSize) : fSize(aSize), fOp(PlainSession()) {
        UseNullLogger();
        auto port = std::make_shared<TComPort>();
        port->SetProps(TComPortProps{aController.Path(), static_cast<int32_t>(kBaud), false});
        fOp->SetPort(port);
        // On a loaded machine the first request may time out: it is asked again.
        for (int attempt = 1;; ++attempt) {
            try {
                fOp->RequestInfo(false);
                break;
            } catch (const EReceiveTimeout&) {
                if (attempt >= 5) throw;
            }
        }
    }
    // A read that fails (a time-out on a loaded machine) counts as an error
    // of its own and as a read that took its time.
    void Read() {
        try {
            benchmark::DoNotOptimize(fOp->RequestData(kRead, kReadContinue, static_cast<uint16_t>(fSize)));
        } catch (const Exception&) {
            ++Errors;
        }
    }
    int64_t Errors = 0;

private:
    const int fSize;
    const std::shared_ptr<TNewBlockOperate> fOp;
};

// The session alone reads the block in a loop on the calling thread.
void BM_BareSession(benchmark::State& aState) {
    const int size = static_cast<int>(aState.range(0));
    TPacedController controller;
    TBareSession session(controller, size);
    const TCpuMeter cpu(controller);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : aState) session.Read();
    SetRateCounters(aState, size, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpu);
    aState.counters["errors"] = static_cast<double>(session.Errors);
}

// A work tab: sensors over the connection, polled by one work process.
class TPollingRoad {
public:
    // aRelay: through the relay stand-in at this address; empty: a local
    // port. aTable: the code table of an enciphering controller.
    TPollingRoad(const TPacedController& aController, int aSize, int aSensors, int32_t aPeriod, bool aWait = true,
                 const QString& aRelay = {}, const TBytes& aTable = {})
        : fBlock(std::make_shared<TBlock>(aTable.empty() ? PlainSession() : EncipheredSession(aTable))),
          fTab({.Parts = {tpSensors}, .Connection = fBlock}) {
        UseNullLogger(); // in place of the tab's memory logger
        fBlock->ConnectionInfo()->SetValue(QStringLiteral("PortName"), aController.Path());
        if (!aRelay.isEmpty()) fBlock->SetMakeTransport([aRelay] { return std::make_shared<TP2PComPort>(aRelay); });
        const std::set<QString> before = ThreadIds();
        fBlock->Connect();
        while (!fBlock->Connected()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ConnectionThreads = NewThreads(before);

        fProcesses = fTab.Services->WorkProcesses();
        const IWorkProcessPtr process = fProcesses->NewWorkProcess();
        process->SetReadPeriod(aPeriod);
        for (int i = 0; i < aSensors; ++i) {
            auto sensor = fTab.Add<TNewBlockSensor>(QStringLiteral("s%1").arg(i));
            sensor->Props().SetPropValue(QStringLiteral("sz"), QString::number(aSize));
            sensor->Props().SetPropValue(QStringLiteral("r"), QStringLiteral("20"));
            sensor->Props().SetPropValue(QStringLiteral("rc"), QStringLiteral("21"));
            // Counted where the read completes; the waiter is woken only at
            // the read it waits for, so no thread of the benchmark's own runs
            // between two reads (the program has none on its road).
            sensor->Events()->SubscribeFunc(fSubscriber, [this](const IEventPtr<ISensor>&) {
                bool wake = false;
                {
                    std::lock_guard g(fLock);
                    wake = ++fReads == fTarget;
                    if (wake) fTargetAt = std::chrono::steady_clock::now();
                }
                if (wake) fCond.notify_all();
            });
            process->NewSensorReadinfo(sensor, TSensorReadKinds{srkPeriodically}, 1)->SetWaitForComplete(aWait);
        }
    }
    ~TPollingRoad() {
        fProcesses->StopAll();
        fProcesses->Clear();
        fBlock->Disconnect();
    }

    void Start() {
        const std::set<QString> before = ThreadIds();
        fProcesses->StartAll();
        WorkThreads = NewThreads(before);
    }
    // Stops polling and returns once the connection has gone quiet: a read
    // that was under way when the work thread stopped still completes.
    void Stop(std::chrono::milliseconds aQuiet) {
        fProcesses->StopAll();
        std::unique_lock g(fLock);
        do {
            fTarget = fReads + 1;
        } while (fCond.wait_for(g, aQuiet, [&] { return fReads >= fTarget; }));
    }

    TBlock& Block() { return *fBlock; }

    // The threads that Connect and Start made (the connection thread, the
    // work thread).
    std::set<QString> ConnectionThreads;
    std::set<QString> WorkThreads;
    using TTime = std::chrono::steady_clock::time_point;
    // Waits for the next read; returns its number and when it completed.
    std::pair<int64_t, TTime> WaitForNextRead() {
        std::unique_lock g(fLock);
        return {fReads + 1, WaitFor(g, fReads + 1)};
    }
    // Waits for the aCount-th read; returns when it completed (or now, when
    // it had already).
    TTime WaitForRead(int64_t aCount) {
        std::unique_lock g(fLock);
        return WaitFor(g, aCount);
    }
    int64_t Reads() {
        std::lock_guard g(fLock);
        return fReads;
    }

private:
    TTime WaitFor(std::unique_lock<std::mutex>& aLock, int64_t aCount) {
        if (fReads >= aCount) return std::chrono::steady_clock::now();
        fTarget = aCount;
        fCond.wait(aLock, [&] { return fReads >= aCount; });
        return fTargetAt;
    }

    const std::shared_ptr<TBlock> fBlock;
    TModelTab fTab;
    std::shared_ptr<TWorkProcesses> fProcesses;
    const std::shared_ptr<int> fSubscriber = std::make_shared<int>(0);
    std::mutex fLock;
    std::condition_variable fCond;
    int64_t fReads = 0;
    int64_t fTarget = 0; // the read a waiter waits for
    TTime fTargetAt;     // when it completed
};

// The same reads through the whole road: eight sensors in one process
// polled back to back (period 0), each read waited for (the default), or
// with the entries' waits off, so the reads queue up behind each other.
void BM_WholeRoad(benchmark::State& aState) {
    const int size = static_cast<int>(aState.range(0));
    TPacedController controller;
    TPollingRoad road(controller, size, kRoadSensors, 0, aState.range(1) != 0);
    road.Start();
    // All reads in one batch, timed from the completion of the road's first
    // read to that of the last.
    const auto [first, start] = road.WaitForNextRead();
    const TCpuMeter cpu(controller);
    auto end = start;
    while (aState.KeepRunningBatch(aState.max_iterations)) end = road.WaitForRead(first + aState.max_iterations);
    SetRateCounters(aState, size, std::chrono::duration<double>(end - start).count(), cpu);
}

// Other work on the same cores, as on a shared machine: two threads, each
// busy for 1 ms at a time and idle between, so that together they keep
// aPercent of two cores busy (none at 0).
class TContention {
public:
    explicit TContention(int aPercent) {
        if (aPercent <= 0) return;
        const auto idle = std::chrono::microseconds(1000 * (100 - aPercent) / aPercent);
        for (int i = 0; i < 2; ++i)
            fThreads.emplace_back([this, idle] {
                while (!fStop.load(std::memory_order_relaxed)) {
                    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
                    while (std::chrono::steady_clock::now() < end) {
                    }
                    std::this_thread::sleep_for(idle);
                }
            });
    }
    ~TContention() {
        fStop = true;
        for (std::thread& thread : fThreads) thread.join();
    }

private:
    std::atomic<bool> fStop{false};
    std::vector<std::thread> fThreads;
};

// The bare session and the whole road (each read waited for) in turns of
// short slices within one run, each on its own simulated controller, so that
// both meet the same moments of a shared machine; the separate benchmarks
// above measure them seconds apart. Each iteration is one slice of each,
// aState.range(1) reads, in turns of order (session first, then road first).
// Each slice begins with one read that is not counted: the session's first
// after a pause, the road's first after its start (as in BM_WholeRoad). The
// road is stopped between its slices. With aState.range(2) 0 the entries'
// waits are off, as in BM_WholeRoad/N/0. aState.range(3) is the share of
// two cores that other work keeps busy meanwhile (TContention).
void BM_RoadBesideBare(benchmark::State& aState) {
    const int size = static_cast<int>(aState.range(0));
    const int64_t slice = aState.range(1);
    const TContention contention(static_cast<int>(aState.range(3)));
    TPacedController bareController;
    TBareSession session(bareController, size);
    TPacedController roadController;
    TPollingRoad road(roadController, size, kRoadSensors, 0, aState.range(2) != 0);
    // Longer than a read takes: nothing came for that long, the road is idle.
    const auto quiet = std::chrono::milliseconds(static_cast<int64_t>(2000.0 / BoundPerSecond(size)) + 10);
    using TSeconds = std::chrono::duration<double>;
    auto bareSlice = [&] {
        session.Read();
        const auto start = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < slice; ++i) session.Read();
        return TSeconds(std::chrono::steady_clock::now() - start).count();
    };
    auto roadSlice = [&] {
        road.Start();
        const auto [first, start] = road.WaitForNextRead();
        const double seconds = TSeconds(road.WaitForRead(first + slice) - start).count();
        road.Stop(quiet);
        return seconds;
    };
    double bareSeconds = 0;
    double roadSeconds = 0;
    std::vector<double> ratios;
    bool bareFirst = true;
    for (auto _ : aState) {
        double bare = 0;
        double roadTime = 0;
        if (bareFirst) {
            bare = bareSlice();
            roadTime = roadSlice();
        } else {
            roadTime = roadSlice();
            bare = bareSlice();
        }
        bareFirst = !bareFirst;
        bareSeconds += bare;
        roadSeconds += roadTime;
        ratios.push_back(bare / roadTime);
    }
    const double reads = static_cast<double>(aState.iterations() * slice);
    aState.counters["bare_per_s"] = reads / bareSeconds;
    aState.counters["road_per_s"] = reads / roadSeconds;
    aState.counters["road_of_bare"] = bareSeconds / roadSeconds;
    // A stall of the machine falls into one slice of one side: the median of
    // the pairs' ratios leaves it out, where the totals keep it.
    std::sort(ratios.begin(), ratios.end());
    const size_t half = ratios.size() / 2;
    aState.counters["pairs_median"] = ratios.size() % 2 != 0 ? ratios[half] : (ratios[half - 1] + ratios[half]) / 2;
    aState.counters["errors"] = static_cast<double>(session.Errors);
}

// The program connected and polling at the default period, measured over
// ten seconds; with no sensor it is the connection thread alone.
void BM_PollingCpu(benchmark::State& aState) {
    const int sensors = static_cast<int>(aState.range(0));
    TPacedController controller;
    TPollingRoad road(controller, 64, sensors, TWorkThread::kDefaultReadPeriod);
    road.Start();
    const TCpuMeter cpu(controller);
    const double connection = ThreadsCpuSeconds(road.ConnectionThreads);
    const double work = ThreadsCpuSeconds(road.WorkThreads);
    const int64_t before = road.Reads();
    for (auto _ : aState) std::this_thread::sleep_for(std::chrono::seconds(10));
    aState.counters["cpu_pct"] = cpu.Percent();
    aState.counters["connection_thread_pct"] = 100.0 * (ThreadsCpuSeconds(road.ConnectionThreads) - connection) / 10.0;
    aState.counters["work_thread_pct"] = 100.0 * (ThreadsCpuSeconds(road.WorkThreads) - work) / 10.0;
    aState.counters["reads"] = static_cast<double>(road.Reads() - before);
}

// The CPU time of the program's own threads, each from the scheduler's
// count: the simulated controller's thread and the relay stand-in's are
// left out (they stand for other machines).
class TProgramThreadsCpu {
public:
    explicit TProgramThreadsCpu(const TPacedController& aController) : fController(aController) { fStart = Take(); }
    double Seconds() const {
        double sum = 0;
        for (const auto& [tid, seconds] : Take()) sum += seconds - (fStart.count(tid) ? fStart.at(tid) : 0.0);
        return sum;
    }

private:
    std::map<QString, double> Take() const {
        std::map<QString, double> out;
        for (const QString& tid : ThreadIds())
            if (!fController.IsServerThread(tid) && ThreadName(tid) != QStringLiteral("relay-standin")) out[tid] = ThreadCpuSeconds(tid);
        return out;
    }

    const TPacedController& fController;
    std::map<QString, double> fStart;
};

// One sensor of 16 bytes polled ten times a second for twenty seconds,
// through a local port (aState.range(0) 0) or the relay stand-in (1): the
// program's CPU time per read and per wall time, and how many relay
// requests a read took.
void BM_PollingCpuPerRead(benchmark::State& aState) {
    const bool relayed = aState.range(0) != 0;
    TPacedController controller;
    TRelayStandIn relay;
    if (relayed) relay.Start();
    TPollingRoad road(controller, 16, 1, 100, true, relayed ? relay.Address() : QString());
    road.Start();
    road.WaitForNextRead();
    relay.ClearRequests();
    const TProgramThreadsCpu cpu(controller);
    const int64_t reads = road.Reads();
    for (auto _ : aState) std::this_thread::sleep_for(std::chrono::seconds(20));
    const double seconds = cpu.Seconds();
    const double count = static_cast<double>(road.Reads() - reads);
    aState.counters["cpu_pct"] = 100.0 * seconds / 20.0;
    aState.counters["reads"] = count;
    aState.counters["cpu_ms_per_read"] = 1000.0 * seconds / count;
    if (relayed) aState.counters["relay_requests_per_read"] = static_cast<double>(relay.Requests().size()) / count;
}

// Counts, of the lines the program writes, the failed sensor reads and what
// says the controller restarted (heard, or a reply refused as from one that
// restarted unheard); the lines themselves are dropped.
class TLinkLinesCounted final : public ILogBackend {
public:
    void Add(const QString& aLine, TLogEventType aType) noexcept override {
        if (aType == etError && aLine.startsWith(QStringLiteral("Датчик \""))) ++FailedReads;
        if (aLine.contains(QStringLiteral("рестартовал")) || aLine.contains(QStringLiteral("перезапустился"))) ++Restarts;
    }
    std::atomic<int64_t> FailedReads{0};
    std::atomic<int64_t> Restarts{0};

    // A counter that is the program's logger from now on, at its level.
    static std::shared_ptr<TLinkLinesCounted> Install() {
        auto lines = std::make_shared<TLinkLinesCounted>();
        RegisterLogger(std::make_shared<TLyxQuickLogger>(lines));
        SetLogLevel(ProgramLogLevel(QString()));
        return lines;
    }
};

// Polling through a relay over a slow network for a minute: every reply of
// the relay comes 0-80 ms late at random and every 25th one 300 ms late
// (aState.range(0) 1), or none does (0). Four 16-byte sensors of an
// enciphering controller at the default period, the session waiting for the
// controller as the program does. Counters: reads_per_s, failed_reads,
// restarts (said as heard or refused as unheard; the controller never
// restarts).
void BM_RelayJitter(benchmark::State& aState) {
    const bool jitter = aState.range(0) != 0;
    const TBytes table = RandomTable(91);
    TPacedController controller(table);
    TRelayStandIn relay;
    relay.Start();
    TPollingRoad road(controller, 16, 4, TWorkThread::kDefaultReadPeriod, true, relay.Address(), table);
    const auto lines = TLinkLinesCounted::Install();
    road.Start();
    road.WaitForNextRead();
    if (jitter) {
        constexpr int kAll = 1 << 30;
        relay.InjectFault({.Kind = TRelayFaultKind::rfLate, .Count = kAll, .Every = 25, .DelayMs = 300});
        relay.InjectFault({.Kind = TRelayFaultKind::rfLate, .Count = kAll, .DelayMs = 0, .JitterMs = 80});
    }
    relay.ClearRequests();
    const int64_t reads = road.Reads();
    const int64_t failed = lines->FailedReads;
    const int64_t restarts = lines->Restarts;
    for (auto _ : aState) std::this_thread::sleep_for(std::chrono::seconds(60));
    aState.counters["reads_per_s"] = static_cast<double>(road.Reads() - reads) / 60.0;
    aState.counters["relay_requests_per_read"] = static_cast<double>(relay.Requests().size()) / static_cast<double>(road.Reads() - reads);
    aState.counters["failed_reads"] = static_cast<double>(lines->FailedReads - failed);
    aState.counters["restarts"] = static_cast<double>(lines->Restarts - restarts);
    relay.ClearFaults();
    UseNullLogger();
}

// One lost reply on a busy machine, the manual run of what the session's
// test shows on the virtual clock: the controller stands still for 1.5 s
// while four sensors are polled at the default period through a local port;
// run it beside busy loops on the same cores. Counters: changes, the
// connection's state changes from the freeze on (none is a "Блок
// отключён"); in_step_ms, from the controller's return to the first read
// that brought its bytes; failed_reads.
void BM_QuietLine(benchmark::State& aState) {
    const TBytes table = RandomTable(92);
    TPacedController controller(table);
    controller.Access([](TSimController& aSim) { aSim.SetAcceptsIndexZero(true); });
    TPollingRoad road(controller, 16, 4, TWorkThread::kDefaultReadPeriod, true, {}, table);
    const auto lines = TLinkLinesCounted::Install();
    road.Start();
    road.WaitForNextRead();
    std::atomic<int> changes{0};
    const auto subscriber = std::make_shared<int>(0);
    road.Block().Events()->SubscribeFunc(subscriber, [&](const IEventPtr<IBlock>& aEvent) {
        if (aEvent->Code() == EVENT_CODE_CONNECTION_CHANGED) ++changes;
    });
    const int64_t failed = lines->FailedReads;
    for (auto _ : aState) {
        controller.Access([](TSimController&) { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
        const auto back = std::chrono::steady_clock::now();
        const auto inStep = road.WaitForNextRead().second - back;
        aState.counters["in_step_ms"] = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(inStep).count());
        // What the lost reply leaves behind has its time to show.
        std::this_thread::sleep_for(std::chrono::seconds(10));
    }
    aState.counters["changes"] = changes.load();
    aState.counters["failed_reads"] = static_cast<double>(lines->FailedReads - failed);
    UseNullLogger();
}

} // namespace

// Iterations chosen for about three seconds of reading each.
BENCHMARK(BM_BareSession)->Arg(1)->Iterations(600)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRoad)->Args({1, 1})->Args({1, 0})->Iterations(600)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSession)->Arg(16)->Iterations(400)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRoad)->Args({16, 1})->Args({16, 0})->Iterations(400)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSession)->Arg(64)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRoad)->Args({64, 1})->Args({64, 0})->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSession)->Arg(240)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRoad)->Args({240, 1})->Args({240, 0})->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);
// Slices of about a tenth of a second; for 1 byte four times the reads of
// the separate benchmarks, so that a few slow reads move the ratio less,
// also with a quarter of two cores busy with other work.
BENCHMARK(BM_RoadBesideBare)->Args({1, 24, 1, 0})->Args({1, 24, 0, 0})->Args({1, 24, 1, 25})->Args({1, 24, 0, 25})->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoadBesideBare)->Args({16, 16, 1, 0})->Iterations(25)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoadBesideBare)->Args({64, 8, 1, 0})->Iterations(25)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoadBesideBare)->Args({240, 3, 1, 0})->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollingCpu)->Arg(0)->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollingCpuPerRead)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayJitter)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuietLine)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    UseNullLogger();
    RegisterDunelVersion(3);
    MainThread(); // this thread serves the threads' calls to the main thread
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
