#include "block/blockthread.h"

#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/utils.h"

#include <mutex>

namespace dunel {

namespace {

const QStringList kThreadModules = {QStringLiteral("block"), QStringLiteral("thread")};
constexpr int32_t kIdlePauseMs = 1;

} // namespace

TComPortBlockThread::TComPortBlockThread(std::shared_ptr<IBlockOperate> aBlockOp)
    : fBlockOp(std::move(aBlockOp)), fQueues(std::make_shared<TBlockRequestQueues>()) {
    CheckAssigned(fBlockOp, QStringLiteral("TComPortBlockThread"), QStringLiteral("aBlockOp"));
    fEvents = std::make_shared<TEvents<TComPortBlockThread>>(this, EventCodes());
}

std::vector<int32_t> TComPortBlockThread::EventCodes() { return {kBlockEventCodes.begin(), kBlockEventCodes.end()}; }

TComPortBlockThread::~TComPortBlockThread() {
    // The loop uses this object's members: it must have ended first. A
    // thread that frees itself when it ends has ended already.
    if (!IsCurrentThread()) {
        Terminate();
        // Wakes the loop from its idle wait at once.
        fQueues->Close();
        WaitFor();
    }
    fQueues->Close();
}

TConnectionState TComPortBlockThread::ConnectionState() const {
    std::shared_lock lock(fSync);
    return fConnectionState;
}

void TComPortBlockThread::Execute() {
    struct TEndOnExit {
        TComPortBlockThread& Thread;
        ~TEndOnExit() {
            Thread.fRunning = false;
            Thread.fQueues->Close();
        }
    } end{*this};
    GetLogger()->Debug(QStringLiteral("Block thread started"), {}, kThreadModules);
    while (!Terminated()) {
        CheckConnection();
        while (!Terminated()) {
            const std::shared_ptr<IRequest> request = fQueues->TryPop(TBlockRequestQueues::rqQuick);
            if (!request) break;
            RunRequest(request);
        }
        if (!Terminated()) {
            if (const std::shared_ptr<IRequest> request = fQueues->TryPop(TBlockRequestQueues::rqNormal))
                RunRequest(request);
        }
        if (!Terminated()) Idle();
    }
}

void TComPortBlockThread::Idle() {
    if (!fQueues->ResetWake()) return;
    // While the line is quiet and nothing is queued the thread sleeps until
    // the connection check is due, a byte arrives, or a request is pushed
    // (a stop closes the queues, which wakes it too). Pushed data wakes the
    // wait at its first byte; the usual pause then lets the frame come in
    // before the next turn's drain reads it.
    const std::shared_ptr<IComPort> port = fBlockOp->Port();
    if (port && fQueues->WakeHandle() >= 0 &&
        port->WaitForInputOrWake(fBlockOp->CheckConnectionDueMs(), fQueues->WakeHandle()))
        return;
    fQueues->WaitForWork(kIdlePauseMs);
}

void TComPortBlockThread::CheckConnection() {
    TConnectionState state = TConnectionState::NotConnected;
    try {
        // A request that runs next looks at the line in its own exchange.
        const bool requestNext =
            fQueues->Count(TBlockRequestQueues::rqQuick) > 0 || fQueues->Count(TBlockRequestQueues::rqNormal) > 0;
        state = requestNext ? fBlockOp->CheckConnectionBeforeRequest() : fBlockOp->CheckConnection();
    } catch (const EPortStopped& e) {
        // The connection is being closed: no check failed, and the state
        // stays what it was until the thread has ended.
        GetLogger()->Info(QStringLiteral("Проверка соединения остановлена: %s"), {e.Message()}, kThreadModules);
        return;
    } catch (const std::exception& e) {
        DoMessage(Format(QStringLiteral("Ошибка проверки соединения: %s"), {ExceptionMessage(e)}), false);
        state = TConnectionState::NotConnected;
    }
    // A controller found other than it was known is announced once, with
    // the state's change when there is one.
    const bool infoChanged = fBlockOp->TakeInfoChanged();
    if (!SetConnectionState(state) && infoChanged && state == TConnectionState::BlockConnected) NotifyChanged();
    NotifyKnownAgain();
}

void TComPortBlockThread::NotifyKnownAgain() {
    if (fBlockOp->TakeKnownAgain()) fEvents->Call(EVENT_CODE_CONTROLLER_KNOWN);
}

bool TComPortBlockThread::SetConnectionState(TConnectionState aState) {
    {
        std::shared_lock lock(fSync);
        if (fConnectionState == aState) return false;
    }
    {
        std::unique_lock lock(fSync);
        fConnectionState = aState;
    }
    GetLogger()->Debug(QStringLiteral("Соединение с блоком: %s"), {ConnectionStateToString(aState)}, kThreadModules);
    NotifyChanged();
    return true;
}

void TComPortBlockThread::RunRequest(const std::shared_ptr<IRequest>& aRequest) {
    try {
        ExecuteRequest(aRequest);
    } catch (const EPortStopped& e) {
        // Cut short by the connection's close: no failure of the controller.
        GetLogger()->Info(QStringLiteral("Запрос остановлен: %s"), {e.Message()}, kThreadModules);
    } catch (const std::exception& e) {
        DoMessage(ExceptionMessage(e), true);
    }
}

void TComPortBlockThread::ExecuteRequest(const std::shared_ptr<IRequest>& aRequest) {
    const TBlockMode mode = fBlockOp->BlockMode();
    aRequest->Execute(fBlockOp);
    const bool infoChanged = fBlockOp->TakeInfoChanged();
    if (aRequest->ConnectionChanged() || infoChanged || fBlockOp->BlockMode() != mode) NotifyChanged();
    NotifyKnownAgain();
}

void TComPortBlockThread::NotifyChanged() { fEvents->Call(EVENT_CODE_CONNECTION_CHANGED); }

void TComPortBlockThread::DoMessage(const QString& aText, bool aPublish) {
    GetLogger()->Error(QStringLiteral("%s"), {aText}, kThreadModules);
    if (aPublish)
        fEvents->Call(std::make_shared<TMessageEvent<TComPortBlockThread>>(TUncounted<TComPortBlockThread>::From(this),
                                                                          EVENT_CODE_MESSAGE, aText));
}

} // namespace dunel
