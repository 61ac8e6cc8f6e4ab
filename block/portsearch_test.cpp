// The port search: natural order of port names, and probes of simulated
// controllers on pseudo-terminals and of transports that hang or refuse.

#include "block/localcomport.h"
#include "block/portsearch.h"
#include "testing/linkfixture.h"
#include "testing/qtprint.h"
#include "testing/sessionscenarios.h"
#include "testing/simline.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>

using namespace dunel;

namespace {

// Collects the reports of a search; waits for final ones.
class TSearchLog {
public:
    // The procedure keeps a bare this, so the log must outlive the reports of the search.
    TPortProbeProc Proc() {
        return [this](const TPortProbeResult& aResult) {
            // The search delivers its reports one at a time, but the test thread reads the maps
            // meanwhile.
            std::lock_guard g(fLock);
            fLast[aResult.PortName] = aResult;
            fStates[aResult.PortName].push_back(aResult.State);
            fChanged.notify_all();
        };
    }
    // Counts ports, not reports: a name probed twice counts once, by its latest state. False when
    // the time runs out first.
    bool WaitFinal(size_t aCount, int aTimeoutMs = 30000) {
        std::unique_lock g(fLock);
        return fChanged.wait_for(g, std::chrono::milliseconds(aTimeoutMs), [&] {
            size_t final = 0;
            for (const auto& [name, r] : fLast)
                if (r.State != TPortProbeState::ppsWaiting && r.State != TPortProbeState::ppsProbing) ++final;
            return final >= aCount;
        });
    }
    bool WaitFor(const std::function<bool(const std::map<QString, TPortProbeResult>&)>& aTest, int aTimeoutMs = 30000) {
        std::unique_lock g(fLock);
        return fChanged.wait_for(g, std::chrono::milliseconds(aTimeoutMs), [&] { return aTest(fLast); });
    }
    TPortProbeResult Last(const QString& aName) {
        std::lock_guard g(fLock);
        // A name never reported gets a default entry here and so reads as ppsWaiting; WaitFinal
        // doesn't count such an entry.
        return fLast[aName];
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    std::map<QString, TPortProbeResult> fLast;
    std::map<QString, std::vector<TPortProbeState>> fStates;
};

// A transport whose open waits until the test lets it go (or fails).
class TGatePort final : public IComPort, public TInterfacedObject {
public:
    // Shared by the test and all ports of one search. Entered only grows, so it counts the opens
    // begun, not those waiting now.
    struct TGate {
        std::mutex Lock;
        std::condition_variable Changed;
        int Entered = 0;
        int Open = 0; // opens let through
        bool All = false;
    };
    explicit TGatePort(std::shared_ptr<TGate> aGate) : fGate(std::move(aGate)) {}
    // Closing returns at once and leaves the gate's counts alone.
    void SetActive(bool aValue) override {
        if (!aValue) return;
        std::unique_lock g(fGate->Lock);
        // Counted before the wait, so the test can tell that a probe is parked inside its open.
        ++fGate->Entered;
        fGate->Changed.notify_all();
        fGate->Changed.wait(g, [&] { return fGate->All || fGate->Open > 0; });
        // Each open uses up one pass: with Open at 1, notify_all wakes every waiter but only one
        // gets through. All lets everybody pass and uses up nothing.
        if (!fGate->All) --fGate->Open;
        // No open ever succeeds. As this isn't a TComPort, Probe finds no error code and reports
        // ppsFailed.
        throw EComPortError(QStringLiteral("Can't open port: gate"));
    }
    void Lock() override {}
    void Unlock() override {}
    // The members from here on are inert, apart from the stored props, since the port never
    // becomes active.
    bool Active() override { return false; }
    TComPortProps Props() override { return fProps; }
    void SetProps(const TComPortProps& aValue) override { fProps = aValue; }
    TComPortTimeouts Timeouts() override { return {}; }
    void SetTimeouts(const TComPortTimeouts&) override {}
    bool ClearAll() override { return true; }
    void SendBytes(const TBytes&) override {}
    TBytes ReceiveBytes(uint32_t) override { return {}; }
    TBytes ReceiveBytesWait(uint32_t, uint32_t) override { return {}; }
    TBytes ReceiveAllBytes() override { return {}; }
    uint32_t CheckInputBytes() override { return 0; }
    QStringList GetPortNames(const QStringList&, bool) override { return {}; }

private:
    // Shared ownership, because a probe given up by its runner may still wait on the gate.
    std::shared_ptr<TGate> fGate;
    TComPortProps fProps;
};

using PortSearch = TLinkTest;

} // namespace

TEST(PortNames, NaturalOrder) {
    struct TCase {
        const char* A;
        const char* B;
        int Result;
    };
    // COM against COM1 gives 0 because the loop ends with the shorter text, before the digit is
    // looked at. COM99999999999 doesn't fit an int32_t, so its run isn't compared as a number;
    // being the longer run it gives -1.
    const TCase cases[] = {
        {"COM2", "COM10", -1}, {"COM10", "COM2", 1}, {"COM3", "COM3", 0},    {"ttyUSB9", "ttyUSB10", -1},
        {"ttyS1", "ttyUSB0", -1}, {"COM", "COM1", 0}, {"A", "B", -1},        {"b", "a", 1},
        {"9", "10", -1},          {"COM99999999999", "COM1", -1},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CompareNaturalText(QString::fromUtf8(c.A), QString::fromUtf8(c.B)), c.Result) << c.A << " " << c.B;

    QStringList names = {QStringLiteral("COM10"), QStringLiteral("COM2"), QStringLiteral("COM1"),
                         QStringLiteral("COM11"), QStringLiteral("COM3")};
    SortStringList(names, CompareNaturalText);
    EXPECT_EQ(names, (QStringList{QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"),
                                  QStringLiteral("COM10"), QStringLiteral("COM11")}));
    // Without a routine: integers by value, other texts by character codes.
    QStringList plain = {QStringLiteral("10"), QStringLiteral("9"), QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("2")};
    // Digits have lower codes than letters, and 'B' (66) a lower one than 'b' (98), which puts the
    // numbers first and B before b.
    SortStringList(plain);
    EXPECT_EQ(plain, (QStringList{QStringLiteral("2"), QStringLiteral("9"), QStringLiteral("10"), QStringLiteral("B"),
                                  QStringLiteral("b")}));
    QStringList empty;
    // Must return without choosing a pivot, as there is no element to read.
    SortStringList(empty);
    EXPECT_TRUE(empty.isEmpty());
}

TEST_F(PortSearch, EachPortSaysWhatAnswersOnItOrWhyNothingDoes) {
    TSimController work = ExampleController();
    TSimController silent = ExampleController();
    silent.SetSilent(true);
    TSimController loader = ExampleController();
    loader.SetMode(TSimMode::smLoader);
    TSimPtyServer workServer(work), silentServer(silent), loaderServer(loader), busyServer(ExampleController());
    // The servers must be running before the ports are queued, as a probe can start within Add.
    for (TSimPtyServer* s : {&workServer, &silentServer, &loaderServer, &busyServer}) s->Start();
    // Another program holds this one.
    TComPort holder;
    holder.SetProps(TComPortProps(busyServer.SlavePath(), 57600, false));
    // Held until the end of the test, so the probe of this port fails in its open and never gets
    // to ask the controller.
    holder.SetActive(true);

    TSearchLog log;
    auto search = std::make_shared<TPortSearch>(PlainProbeOptions(), log.Proc());
    for (TSimPtyServer* s : {&workServer, &silentServer, &loaderServer, &busyServer}) search->Add(s->SlavePath());
    // It exists but is no serial line, which makes it the case for an error that is neither busy,
    // no access nor silence.
    search->Add(QStringLiteral("/dev/null"));
    // One final report for each of the five ports; the checks below would otherwise read
    // unfinished states.
    ASSERT_TRUE(log.WaitFinal(5));

    const TPortProbeResult found = log.Last(workServer.SlavePath());
    EXPECT_EQ(found.State, TPortProbeState::ppsFound);
    EXPECT_EQ(found.Mode, bmWork);
    EXPECT_TRUE(found.InfoText.contains(QStringLiteral("AB_D00042"))) << found.InfoText.toStdString();
    // A loader counts as an answer too but carries a text, as checked below; only ppsFound leaves
    // ErrorText empty.
    EXPECT_TRUE(found.ErrorText.isEmpty());
    const TPortProbeResult inLoader = log.Last(loaderServer.SlavePath());
    EXPECT_EQ(inLoader.State, TPortProbeState::ppsLoader);
    EXPECT_EQ(inLoader.Mode, bmLoader);
    EXPECT_EQ(inLoader.ErrorText, QStringLiteral("Блок в режиме загрузчика"));
    const TPortProbeResult quiet = log.Last(silentServer.SlavePath());
    EXPECT_EQ(quiet.State, TPortProbeState::ppsNoAnswer);
    EXPECT_EQ(quiet.ErrorText, QStringLiteral("Блок не отвечает"));
    EXPECT_EQ(log.Last(busyServer.SlavePath()).State, TPortProbeState::ppsBusy);
    EXPECT_EQ(log.Last(busyServer.SlavePath()).ErrorText, QStringLiteral("Порт занят другой программой"));
    EXPECT_EQ(log.Last(QStringLiteral("/dev/null")).State, TPortProbeState::ppsFailed);
    EXPECT_TRUE(search->WaitIdle(10000));

    // The probes let go of their ports: the chosen one opens at once.
    TComPort again;
    again.SetProps(TComPortProps(workServer.SlavePath(), 57600, false));
    // The busy case shows that a port held elsewhere refuses to open, so this would throw if the
    // probe still held it.
    EXPECT_NO_THROW(again.SetActive(true));
}

TEST_F(PortSearch, BoundedNumberOfProbesAtATime) {
    auto state = std::make_shared<TGatePort::TGate>();
    TPortSearchOptions options;
    options.MaxParallel = 2;
    // Longer than the 30 s waits below, so no parked probe is given up and frees its runner early.
    options.ProbeTimeoutMs = 60000;
    // A new port for each probe, all on the same gate.
    options.MakePort = [state] { return std::make_shared<TGatePort>(state); };
    TSearchLog log;
    auto search = std::make_shared<TPortSearch>(options, log.Proc());
    const QStringList names = {QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3"), QStringLiteral("p4"),
                               QStringLiteral("p5")};
    for (const QString& n : names) search->Add(n);
    // Waits for a total of opens begun since the start, so the argument grows from 2 to 3 as the
    // test goes on.
    auto entered = [&](int aCount) {
        std::unique_lock g(state->Lock);
        return state->Changed.wait_for(g, std::chrono::seconds(30), [&] { return state->Entered >= aCount; });
    };
    ASSERT_TRUE(entered(2));
    // Two probes hold their ports; the other three wait their turn.
    auto count = [&](TPortProbeState aState) {
        int n = 0;
        for (const QString& name : names) n += log.Last(name).State == aState ? 1 : 0;
        return n;
    };
    // Exact at this point: a runner reports ppsProbing before it starts the probe, so both reports
    // precede the two opens.
    EXPECT_EQ(count(TPortProbeState::ppsProbing), 2);
    EXPECT_EQ(count(TPortProbeState::ppsWaiting), 3);
    {
        std::lock_guard g(state->Lock);
        // A third open would mean that the limit of 2 was passed.
        EXPECT_EQ(state->Entered, 2);
        // One pass ends one probe; its runner then takes the next name, which brings Entered to 3.
        state->Open = 1;
    }
    state->Changed.notify_all();
    ASSERT_TRUE(entered(3));
    {
        std::lock_guard g(state->Lock);
        state->All = true;
    }
    state->Changed.notify_all();
    ASSERT_TRUE(log.WaitFinal(5));
    // Every gate open throws, so all five end as ppsFailed once let go.
    EXPECT_EQ(count(TPortProbeState::ppsFailed), 5);
    EXPECT_TRUE(search->WaitIdle(10000));
}

TEST_F(PortSearch, HangingPortIsGivenUpAndTheNextGoesAhead) {
    auto state = std::make_shared<TGatePort::TGate>();
    TPortSearchOptions options;
    // With a single runner h2 can only be probed after h1 has been given up, as the gate stays
    // shut until both are final.
    options.MaxParallel = 1;
    options.ProbeTimeoutMs = 100;
    options.MakePort = [state] { return std::make_shared<TGatePort>(state); };
    TSearchLog log;
    auto search = std::make_shared<TPortSearch>(options, log.Proc());
    search->Add(QStringLiteral("h1"));
    search->Add(QStringLiteral("h2"));
    ASSERT_TRUE(log.WaitFinal(2));
    for (const char* name : {"h1", "h2"}) {
        EXPECT_EQ(log.Last(QString::fromLatin1(name)).State, TPortProbeState::ppsNoAnswer);
        // The number in the text is ProbeTimeoutMs.
        EXPECT_EQ(log.Last(QString::fromLatin1(name)).ErrorText, QStringLiteral("Порт не ответил за 100 мс"));
    }
    // A round cleared meanwhile hears nothing of its late probes.
    search->Clear();
    {
        std::lock_guard g(state->Lock);
        // Now both parked opens throw and their probes end as ppsFailed, in results that no runner
        // reads any more.
        state->All = true;
    }
    state->Changed.notify_all();
    // The abandoned probes are still listed, so this waits for both; with the gate shut it would
    // time out and give false.
    EXPECT_TRUE(search->WaitIdle(10000));
    // The late ppsFailed must not have replaced the state reported at the timeout.
    EXPECT_EQ(log.Last(QStringLiteral("h1")).State, TPortProbeState::ppsNoAnswer);
}
