#include "clients/recordwrites.h"

#include "clients/clientfiles.h"
#include "foundation/exceptions.h"
#include "foundation/guard.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/streams.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace dunel {

namespace {

bool OnTheMainThread() {
    const auto service = InstalledMainThreadService();
    return service && service->IsMainThread();
}

class TRecordWriter {
public:
    static TRecordWriter& Instance() {
        static TRecordWriter writer;
        return writer;
    }

    ~TRecordWriter() {
        {
            std::lock_guard g(fSync);
            fStopping = true;
        }
        fCond.notify_all();
        if (fThread.joinable()) fThread.join();
    }

    void Push(const QString& aFileName, TRecordWrite aWrite) {
        TJob job{std::move(aWrite), AnnounceFileWrite(aFileName), 0};
        {
            std::lock_guard g(fSync);
            job.Number = ++fAsked;
            fJobs.push_back(std::move(job));
            if (!fThread.joinable()) fThread = std::thread([this] { Loop(); });
        }
        fCond.notify_all();
    }

    bool OnItsThread() {
        std::lock_guard g(fSync);
        return fThread.joinable() && std::this_thread::get_id() == fThread.get_id();
    }

    // The number of the last write asked.
    uint64_t Asked() {
        std::lock_guard g(fSync);
        return fAsked;
    }

    // Every write up to aNumber has run aStep.
    bool Done(TRecordStep aStep, uint64_t aNumber) {
        std::lock_guard g(fSync);
        return DoneLocked(aStep, aNumber);
    }
    // Every write asked so far has run aStep.
    bool Done(TRecordStep aStep) {
        std::lock_guard g(fSync);
        return DoneLocked(aStep, fAsked);
    }

    void WaitDone(TRecordStep aStep, uint64_t aNumber) {
        std::unique_lock lock(fSync);
        fCond.wait(lock, [&] { return DoneLocked(aStep, aNumber); });
    }

    void Say(std::function<void()> aSay) {
        const auto service = InstalledMainThreadService();
        if (!service) {
            RunLogged(aSay);
            return;
        }
        {
            std::lock_guard g(fSync);
            ++fUnsaid;
        }
        service->Queue([this, say = std::move(aSay)] {
            RunLogged(say);
            std::lock_guard g(fSync);
            --fUnsaid;
            fCond.notify_all();
        });
    }

private:
    struct TJob {
        TRecordWrite Write;
        std::shared_ptr<void> Announced;
        uint64_t Number;
    };

    bool DoneLocked(TRecordStep aStep, uint64_t aNumber) const {
        return fDone[static_cast<size_t>(aStep)] >= aNumber && (aStep != TRecordStep::rsFile || fUnsaid == 0);
    }

    void Loop() {
        std::unique_lock lock(fSync);
        for (;;) {
            fCond.wait(lock, [&] { return fStopping || !fJobs.empty(); });
            if (fJobs.empty()) return;
            TJob job = std::move(fJobs.front());
            fJobs.pop_front();
            lock.unlock();
            Step(job.Number, TRecordStep::rsValues, job.Write.Values);
            Step(job.Number, TRecordStep::rsIndex, job.Write.Index);
            Run(job.Write.File);
            // The file is no longer announced once its write has ended, and
            // before the write counts as done: who waited for it finds
            // nothing of it pending.
            const uint64_t number = job.Number;
            job = {};
            MarkDone(number, TRecordStep::rsFile);
            lock.lock();
        }
    }

    void Step(uint64_t aNumber, TRecordStep aStep, const std::function<void()>& aRun) {
        Run(aRun);
        MarkDone(aNumber, aStep);
    }

    static void Run(const std::function<void()>& aRun) {
        if (!aRun) return;
        try {
            aRun();
        } catch (const std::exception& e) {
            if (const auto logger = FindLogger()) logger->Error(QStringLiteral("%s"), {ExceptionMessage(e)}, {QStringLiteral("Clients")});
        }
    }

    void MarkDone(uint64_t aNumber, TRecordStep aStep) {
        {
            std::lock_guard g(fSync);
            fDone[static_cast<size_t>(aStep)] = aNumber;
        }
        fCond.notify_all();
        if (const auto service = InstalledMainThreadService()) service->Wake();
    }

    std::mutex fSync;
    std::condition_variable fCond;
    std::deque<TJob> fJobs;
    uint64_t fAsked = 0;
    std::array<uint64_t, 3> fDone{}; // per step: the number of the last write that has run it
    int fUnsaid = 0;                 // said by a write, not yet on the main thread
    bool fStopping = false;
    std::thread fThread;
};

} // namespace

bool RecordWritesGoAway() { return CommitsAwayAllowed() && OnTheMainThread(); }

bool RunRecordWriteAway(const QString& aFileName, TRecordWrite aWrite) {
    if (!RecordWritesGoAway()) return false;
    TRecordWriter::Instance().Push(aFileName, std::move(aWrite));
    return true;
}

void SayAfterRecordWrite(std::function<void()> aSay) { TRecordWriter::Instance().Say(std::move(aSay)); }

void WaitForRecordWrites(TRecordStep aStep) {
    TRecordWriter& writer = TRecordWriter::Instance();
    if (writer.OnItsThread()) return;
    if (writer.Done(aStep)) return;
    // The calls served meanwhile may ask writes too (the session writes its
    // points in queued calls): the wait ends once those have run as well,
    // or they would run beside what the caller reads next.
    if (OnTheMainThread())
        MainThread().WaitServing([&] { return writer.Done(aStep); });
    else
        writer.WaitDone(aStep, writer.Asked());
}

void WaitForRecordWritesAndCommits() {
    TRecordWriter& writer = TRecordWriter::Instance();
    do {
        WaitForRecordWrites();
        WaitForCommitsAway();
    } while (!writer.Done(TRecordStep::rsFile) || !PendingCommitFiles().isEmpty());
}

} // namespace dunel
