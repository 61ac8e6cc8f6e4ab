#include "foundation/timer.h"

#include "foundation/diag.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimerEvent>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace dunel {

namespace {

struct TTimerProcRecord {
    QString ID; // the instance-made ID of a named timer, empty for an event timer
    TTimerProc Proc;
    TTimerEvent Event;
    bool RepeatTimer = false;
    int32_t Interval = 0;
    uint64_t Owner = 0; // serial of the TLyxTimer that started it
    uint64_t Seq = 0;   // start order
};

void HandleTimerTick(int aTimerId);

// The window-less timer source: one object in the application's thread whose
// Qt timers stand for the platform timers.
class TTimerTicker final : public QObject {
protected:
    void timerEvent(QTimerEvent* aEvent) override { HandleTimerTick(aEvent->timerId()); }
};

// A callback being run, with the record it came from.
struct TRunningTick {
    int TimerId = 0;
    TTimerProcRecord Record;
};

// Never freed: timers may still be cancelled while statics are destroyed.
struct TTimerTable {
    std::mutex Mutex;
    std::map<int, TTimerProcRecord> Records; // by Qt timer id
    // Callbacks running now (nested ones too, when a callback runs an event
    // loop), in the order they began.
    std::vector<TRunningTick> Running;
    std::condition_variable TickEnded;
    uint64_t NextSeq = 0;
    TTimerTicker* Ticker = nullptr; // made on the application's thread
};

TTimerTable& Timers() {
    static auto* const table = new TTimerTable;
    return *table;
}

[[noreturn]] void RaiseOutOfTimers() { throw EOutOfResources(QStringLiteral("Not enough timers available")); }

bool OnTickerThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

TTimerTicker* Ticker() {
    TTimerTable& table = Timers();
    if (!table.Ticker) table.Ticker = new TTimerTicker;
    return table.Ticker;
}

// Runs aProc on the application's thread and waits for it.
void OnMainThread(const std::function<void()>& aProc) {
    if (!QCoreApplication::instance()) RaiseOutOfTimers();
    if (OnTickerThread())
        aProc();
    else
        MainThread().Synchronize(aProc);
}

// Off the application's thread the Qt timer cannot be killed; the record is
// gone, so its next tick finds nothing and kills it there.
void KillPlatformTimer(int aTimerId) {
    if (OnTickerThread() && Timers().Ticker) Timers().Ticker->killTimer(aTimerId);
}

// Removes the records that match and kills their timers. Off the ticker
// thread it then waits until no callback of theirs runs any more; on it, a
// running callback is further up this very stack and cannot be waited for.
template <typename Pred>
void StopWhere(Pred&& aMatch, bool aFirstOnly) {
    TTimerTable& table = Timers();
    std::vector<int> ids;
    {
        std::unique_lock lock(table.Mutex);
        for (auto it = table.Records.begin(); it != table.Records.end();) {
            if (aMatch(it->second)) {
                ids.push_back(it->first);
                it = table.Records.erase(it);
                if (aFirstOnly) break;
            } else {
                ++it;
            }
        }
        if (!OnTickerThread()) {
            // A single-shot timer has left the table before its callback, so
            // the running callbacks are matched by their records as well.
            table.TickEnded.wait(lock, [&] {
                return std::none_of(table.Running.begin(), table.Running.end(), [&](const TRunningTick& aTick) {
                    return aMatch(aTick.Record) || std::find(ids.begin(), ids.end(), aTick.TimerId) != ids.end();
                });
            });
        }
    }
    for (int id : ids) KillPlatformTimer(id);
}

template <typename Pred>
bool AnyWhere(Pred&& aMatch) {
    TTimerTable& table = Timers();
    std::lock_guard lock(table.Mutex);
    return std::any_of(table.Records.begin(), table.Records.end(), [&](const auto& aP) { return aMatch(aP.second); });
}

// Starts a platform timer for aRecord after stopping the one aSame finds.
template <typename Pred>
void RunTimer(TTimerProcRecord aRecord, Pred&& aSame) {
    OnMainThread([&] {
        StopWhere(aSame, true);
        const int id = Ticker()->startTimer(std::max<int32_t>(aRecord.Interval, 0));
        if (id == 0) RaiseOutOfTimers();
        TTimerTable& table = Timers();
        std::lock_guard lock(table.Mutex);
        aRecord.Seq = ++table.NextSeq;
        table.Records[id] = std::move(aRecord);
    });
}

void LogTimerError(const QString& aText) {
    try {
        GetLogger()->Error(QStringLiteral("Ошибка в обработчике таймера: %s"), {aText}, {QStringLiteral("Timer")});
    } catch (...) {
        ReportDiag(TDiagLevel::Error, QStringLiteral("Timer"), aText);
    }
}

// Marks a callback as running from the moment its record is taken until it
// has returned, so that a stop from another thread can wait for it.
class TTickScope {
public:
    TTickScope(TTimerTable& aTable, int aTimerId, const TTimerProcRecord& aRecord) : fTable(aTable), fTimerId(aTimerId) {
        fTable.Running.push_back({aTimerId, aRecord});
    }
    ~TTickScope() {
        {
            std::lock_guard lock(fTable.Mutex);
            for (auto it = fTable.Running.end(); it != fTable.Running.begin();) {
                --it;
                if (it->TimerId == fTimerId) {
                    fTable.Running.erase(it);
                    break;
                }
            }
        }
        fTable.TickEnded.notify_all();
    }
    TTickScope(const TTickScope&) = delete;
    TTickScope& operator=(const TTickScope&) = delete;

private:
    TTimerTable& fTable;
    int fTimerId;
};

void HandleTimerTick(int aTimerId) {
    TTimerTable& table = Timers();
    std::optional<TTimerProcRecord> record;
    std::optional<TTickScope> running;
    {
        std::lock_guard lock(table.Mutex);
        auto it = table.Records.find(aTimerId);
        if (it != table.Records.end()) {
            record = it->second;
            // A single-shot timer leaves the table before its callback runs.
            if (!record->RepeatTimer) table.Records.erase(it);
            running.emplace(table, aTimerId, *record);
        }
    }
    if (!record || !record->RepeatTimer) KillPlatformTimer(aTimerId);
    if (!record) return;
    try {
        if (record->Proc)
            record->Proc();
        else if (record->Event)
            record->Event();
    } catch (const std::exception& e) {
        LogTimerError(ExceptionMessage(e));
    } catch (...) {
        LogTimerError(QStringLiteral("Unknown exception"));
    }
}

std::atomic<uint64_t> gNextTimerSerial{0};

class TLyxTimer final : public ILyxTimer {
public:
    TLyxTimer() : fSerial(++gNextTimerSerial) {}
    ~TLyxTimer() override {
        const uint64_t serial = fSerial;
        StopWhere([serial](const TTimerProcRecord& aR) { return aR.Owner == serial; }, false);
    }

    void Run(const QString& aID, TTimerProc aProc, int32_t aInterval, bool aRepeat) override {
        TTimerProcRecord rec;
        rec.ID = MakeTimerID(aID);
        rec.Proc = std::move(aProc);
        rec.RepeatTimer = aRepeat;
        rec.Interval = aInterval;
        rec.Owner = fSerial;
        RunTimer(std::move(rec), SameID(aID));
    }

    void Run(const TTimerEvent& aEvent, int32_t aInterval, bool aRepeat) override {
        TTimerProcRecord rec;
        rec.Event = aEvent;
        rec.RepeatTimer = aRepeat;
        rec.Interval = aInterval;
        rec.Owner = fSerial;
        RunTimer(std::move(rec), SameEvent(aEvent));
    }

    void Cancel(const QString& aID) override { StopWhere(SameID(aID), true); }
    void Cancel(const TTimerEvent& aEvent) override { StopWhere(SameEvent(aEvent), true); }

    void CancelLast() override {
        TTimerTable& table = Timers();
        std::optional<uint64_t> last;
        {
            std::lock_guard lock(table.Mutex);
            for (const auto& [id, r] : table.Records)
                if (r.Owner == fSerial && (!last || r.Seq > *last)) last = r.Seq;
        }
        if (last) StopWhere([this, seq = *last](const TTimerProcRecord& aR) { return aR.Owner == fSerial && aR.Seq == seq; }, true);
    }

    bool Exists(const QString& aID) override { return AnyWhere(SameID(aID)); }
    bool Exists(const TTimerEvent& aEvent) override { return AnyWhere(SameEvent(aEvent)); }

    void StopAll() override {
        StopWhere([this](const TTimerProcRecord& aR) { return aR.Owner == fSerial; }, false);
    }

private:
    // Two instances can use the same name without meeting.
    QString MakeTimerID(const QString& aID) const { return Format(QStringLiteral("%x-%s"), {fSerial, aID}); }

    std::function<bool(const TTimerProcRecord&)> SameID(const QString& aID) const {
        return [id = MakeTimerID(aID)](const TTimerProcRecord& aR) { return aR.ID == id && aR.Proc; };
    }
    static std::function<bool(const TTimerProcRecord&)> SameEvent(const TTimerEvent& aEvent) {
        return [aEvent](const TTimerProcRecord& aR) { return aR.Event && aR.Event.SameAs(aEvent); };
    }

    const uint64_t fSerial;
};

} // namespace

std::shared_ptr<ILyxTimer> CreateLyxTimer() { return std::make_shared<TLyxTimer>(); }

} // namespace dunel
