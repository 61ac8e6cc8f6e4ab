#pragma once
// The polling loop of one started work process. It asks the entries'
// sensors to read their whole data: the entries marked for the start once,
// then every read period the periodic entries whose step has come (the
// first periodic pass is step 2; a pass that takes longer than the period
// is not made up). It waits for each read as its entry says, at most the
// entry's own time-out and never more than the response time-out (5000 ms);
// a wait ends as soon as the read has ended.
// A pass that reads anything is bracketed in the tab's data index while
// history is recorded, so all values of one pass share one record.
//
// All its waits and times come from its clock, so tests run it on virtual
// time. Between passes it sleeps until the next one is due, or until it is
// asked to stop. A stop ends the pass under way at once: the read being
// waited for is cancelled (its reply, should it still come, is merged into
// the sensor all the same) and the entries after it are not read, so that a
// controller or relay that hangs never holds the stop.
// A pass that is due at once (period 0, or a pass longer than the period)
// follows the last one without a pause when that one read for a millisecond
// or more; a thread waiting for the read list takes it first.
//
// Threads: made and set up on the main thread before Start; OnReadError
// runs in the work thread, OnStartReaded is queued to the main thread. The
// read list is locked for a whole pass.

#include "block/workprocessintf.h"
#include "foundation/clock.h"
#include "generics/collections/thread.h"

#include <functional>
#include <mutex>
#include <vector>

namespace dunel {

class TInterfaceContainer;

class TWorkThread : public TThread {
public:
    static constexpr int32_t kResponseTimeout = 5000;
    static constexpr int32_t kDefaultReadPeriod = 250;

    using TReadErrorProc = std::function<void(TThread* aSender, const QString& aMessage)>;

    // The registry (the tab's, outliving the thread) is where the history
    // switch and the data index are found. A null clock is the system's.
    TWorkThread(TInterfaceContainer* aInterfaceContainer, ISensorReadListPtr aSensorReadList,
                std::shared_ptr<IClock> aClock = nullptr);
    ~TWorkThread() override;

    const ISensorReadListPtr& SensorReadList() const { return fSensorReadList; }
    int32_t ReadPeriod() const { return fReadPeriod; }
    void SetReadPeriod(int32_t aValue) { fReadPeriod = aValue; }
    void SetOnReadError(TReadErrorProc aValue) { fOnReadError = std::move(aValue); }
    void SetOnStartReaded(TThreadNotifyEvent aValue) { fOnStartReaded = std::move(aValue); }

protected:
    void Execute() override;
    void TerminateRequested() override;

private:
    void ReadAtStart() { ReadPass(true); }
    int32_t ReadStep() { return ReadPass(false); }
    // The number of entries read.
    int32_t ReadPass(bool aAtStart);
    void GiveWayToTheList();
    bool IsDue(const ISensorReadInfoPtr& aEntry, bool aAtStart);
    // Whether the read ended Done within the wait; failures are logged and
    // reported, never raised.
    bool ReadSensor(const ISensorPtr& aSensor, bool aWait, int32_t aWaitTimeout);
    void BeginAppend();
    void EndAppend();
    bool HistoryOn();

    TInterfaceContainer* const fic;
    const ISensorReadListPtr fSensorReadList;
    const std::shared_ptr<IClock> fClock;
    const int32_t fResponseTimeout = kResponseTimeout;
    uint32_t fReadStep = 0;
    int32_t fReadPeriod = kDefaultReadPeriod;
    TReadErrorProc fOnReadError;
    TThreadNotifyEvent fOnStartReaded;
    // Entries whose step 0 was reported already.
    std::vector<std::weak_ptr<ISensorReadInfo>> fNeverDueLogged;
    TWakeSignal fStop;
    std::mutex fWaitingLock; // guards fWaiting
    IReadDataRequestPtr fWaiting; // the read the thread waits for
    // Queued calls to the main thread are dropped once the thread is gone.
    const std::shared_ptr<int> fAlive = std::make_shared<int>(0);
};

} // namespace dunel
