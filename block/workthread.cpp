#include "block/workthread.h"

#include "foundation/interfacecontainer.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/tabstate.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace dunel {

namespace {

const QString kWorkThreadModule = QStringLiteral("TWorkThread");

bool SameEntry(const std::weak_ptr<ISensorReadInfo>& aLeft, const ISensorReadInfoPtr& aRight) {
    return !aLeft.owner_before(aRight) && !aRight.owner_before(aLeft);
}

} // namespace

TWorkThread::TWorkThread(TInterfaceContainer* aInterfaceContainer, ISensorReadListPtr aSensorReadList,
                         std::shared_ptr<IClock> aClock)
    : fic(aInterfaceContainer), fSensorReadList(std::move(aSensorReadList)),
      fClock(aClock ? std::move(aClock) : SystemClock()) {
    CheckAssigned(fic, QStringLiteral("TWorkThread"), QStringLiteral("aInterfaceContainer"));
    CheckAssigned(fSensorReadList, QStringLiteral("TWorkThread"), QStringLiteral("aSensorReadList"));
}

TWorkThread::~TWorkThread() {
    // Execute uses this object's members: stop before they go (a thread
    // that frees itself has ended already).
    if (IsCurrentThread()) return;
    Terminate();
    WaitFor();
}

void TWorkThread::TerminateRequested() {
    fStop.Signal();
    std::lock_guard lock(fWaitingLock);
    if (fWaiting) fWaiting->Cancel();
}

void TWorkThread::Execute() {
    const int64_t started = fClock->NowMs();
    ReadAtStart();
    if (fOnStartReaded) {
        MainThread().Queue(
            [this, alive = std::weak_ptr<int>(fAlive)] {
                if (!alive.expired() && fOnStartReaded) fOnStartReaded(this);
            },
            fAlive);
    }
    fReadStep = 1;
    int64_t last = started;
    for (;;) {
        // Noted before Terminated is looked at: a stop after the look moves
        // the count on and ends the pause at once.
        const uint64_t stop = fStop.Count();
        if (Terminated()) break;
        const int64_t now = fClock->NowMs();
        bool gapless = false;
        if (now - last >= fReadPeriod) {
            ++fReadStep;
            const int32_t reads = ReadStep();
            last = now;
            // Back-to-back passes need no pause of their own when a pass took
            // its time reading; one that read nothing still gets the
            // millisecond.
            gapless = reads > 0 && fClock->NowMs() - now >= 1;
            GiveWayToTheList();
        }
        const int64_t due = last + fReadPeriod - fClock->NowMs();
        if (gapless && due <= 0) continue;
        // At least a millisecond, so that passes of a period 0 leave room.
        fClock->WaitForSignal(fStop, stop, static_cast<int32_t>(std::clamp<int64_t>(due, 1, std::numeric_limits<int32_t>::max())));
    }
}

void TWorkThread::GiveWayToTheList() {
    // A thread that waits for the list (the main thread editing it) takes it
    // before the next pass; otherwise a pass that follows at once could
    // take it back first, pass after pass. The wait lasts until that
    // thread is scheduled and has the list.
    fSensorReadList->WaitForWaiters();
}

bool TWorkThread::IsDue(const ISensorReadInfoPtr& aEntry, bool aAtStart) {
    const TSensorReadKinds kinds = aEntry->ReadKinds();
    if (aAtStart) return kinds.Contains(srkAtStart);
    if (!kinds.Contains(srkPeriodically)) return false;
    const int64_t step = aEntry->ReadOnStep();
    if (step != 0) return int64_t{fReadStep} % step == 0;
    // Step 0 is never due; said once per entry.
    if (std::none_of(fNeverDueLogged.begin(), fNeverDueLogged.end(),
                     [&](const std::weak_ptr<ISensorReadInfo>& aLogged) { return SameEntry(aLogged, aEntry); })) {
        fNeverDueLogged.push_back(aEntry);
        const ISensorPtr sensor = aEntry->Sensor();
        GetLogger()->Warn(QStringLiteral("Датчик \"%s\": шаг чтения 0, периодическое чтение не выполняется"),
                          {sensor ? sensor->Name() : QString()}, {kWorkThreadModule});
    }
    return false;
}

int32_t TWorkThread::ReadPass(bool aAtStart) {
    int32_t reads = 0;
    std::exception_ptr failure;
    const std::shared_ptr<IList<ISensorReadInfo>> entries = fSensorReadList->LockList();
    try {
        for (const ISensorReadInfoPtr& entry : entries->ToArray()) {
            if (Terminated()) break;
            if (!IsDue(entry, aAtStart)) continue;
            const ISensorPtr sensor = entry->Sensor();
            if (!sensor) continue;
            if (reads == 0) BeginAppend();
            ReadSensor(sensor, entry->WaitForComplete(), entry->WaitForCompleteTimeout());
            ++reads;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Unlocked and the bracket closed also when the pass failed.
    fSensorReadList->UnlockList();
    if (reads > 0) EndAppend();
    if (failure) std::rethrow_exception(failure);
    return reads;
}

bool TWorkThread::ReadSensor(const ISensorPtr& aSensor, bool aWait, int32_t aWaitTimeout) {
    try {
        const IReadDataRequestPtr request = aSensor->ReadData({TDataPart::Empty()}, false);
        if (!request) return false;
        if (aWait) {
            // Given up once more than the limit has passed; a negative
            // limit gives up at once. Noted before Terminated is looked at:
            // a stop after the look cancels the read and ends the wait.
            {
                std::lock_guard lock(fWaitingLock);
                fWaiting = request;
            }
            struct TForget {
                TWorkThread& Thread;
                ~TForget() {
                    std::lock_guard lock(Thread.fWaitingLock);
                    Thread.fWaiting.reset();
                }
            } forget{*this};
            const int32_t limit = aWaitTimeout != 0 ? std::min(aWaitTimeout, fResponseTimeout) : fResponseTimeout;
            if (!Terminated()) request->WaitFor(std::max(limit + 1, 0), *fClock);
        }
        return request->State() == TOperationResult::Done;
    } catch (const std::exception& e) {
        const QString message = ExceptionMessage(e);
        GetLogger()->Error(QStringLiteral("Ошибка чтения датчика \"%s\": %s"), {aSensor->Name(), message},
                           {kWorkThreadModule});
        if (fOnReadError) fOnReadError(this, message);
        return false;
    }
}

bool TWorkThread::HistoryOn() { return Get<IHistoryEnabled>(*fic)->Value(); }

void TWorkThread::BeginAppend() {
    if (HistoryOn()) Get<IDataIndexProvider>(*fic)->BeginAppend();
}

void TWorkThread::EndAppend() {
    if (!HistoryOn()) return;
    const auto dataIndex = Get<IDataIndexProvider>(*fic);
    if (dataIndex->IsAppending()) dataIndex->EndAppend();
}

} // namespace dunel
