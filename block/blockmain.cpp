#include "block/blockmain.h"

#include "block/localcomport.h"
#include "block/relaycomport.h"
#include "block/requestdefaults.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/logger.h"
#include "foundation/utils.h"

namespace dunel {

namespace {

const QStringList kBlockModules = {QStringLiteral("block")};
const QString kNotConnected = QStringLiteral("Error on push request: not connected!");

} // namespace

TBlock::TBlock(std::shared_ptr<IBlockOperate> aBlockOp)
    : fBlockOp(std::move(aBlockOp)), fClock(SystemClock()) {
    CheckAssigned(fBlockOp, QStringLiteral("TBlock"), QStringLiteral("aBlockOp"));
    fEvents = std::make_shared<TEvents<IBlock>>(static_cast<IBlock*>(this), TComPortBlockThread::EventCodes());
    fConnectionInfo = std::make_shared<TBlockConnectionInfo>();
    fConnectionInfo->SetValue(QStringLiteral("PortName"), QStringLiteral("COM1"));
    fConnectionInfo->SetValue(QStringLiteral("PortSpeed"), QStringLiteral("57600"));
    fBlockOp->SetConnectionInfo(fConnectionInfo);
    fBlockOp->SetOnBlockRestart([this] { BlockRestarted(); });
    fBlockOp->SetOnDataReceived([this](uint8_t aCommand, const TBytes& aData) { DataReceived(aCommand, aData); });
}

TBlock::~TBlock() {
    const bool fromThread = OnConnectionThread();
    try {
        Disconnect();
    } catch (const std::exception& e) {
        GetLogger()->Error(QStringLiteral("%s"), {ExceptionMessage(e)}, kBlockModules);
    }
    // The session may outlive this connection; but a handler that runs on
    // the connection thread may be inside one of these callbacks now.
    if (!fromThread) {
        fBlockOp->SetOnBlockRestart(nullptr);
        fBlockOp->SetOnDataReceived(nullptr);
    }
}

bool TBlock::OnConnectionThread() {
    std::lock_guard lock(fThreadSync);
    return fProxy && fProxy->Thread() && fProxy->Thread()->IsCurrentThread();
}

std::shared_ptr<TBlockRequestQueues> TBlock::RunningQueues() {
    std::lock_guard lock(fThreadSync);
    if (!fProxy || !fProxy->Started()) return nullptr;
    TComPortBlockThread* thread = fProxy->Thread();
    if (!thread || !thread->Running()) return nullptr;
    return thread->Queues();
}

TConnectionState TBlock::ConnectionState() {
    std::lock_guard lock(fThreadSync);
    if (!fProxy || !fProxy->Started()) return TConnectionState::NotConnected;
    TComPortBlockThread* thread = fProxy->Thread();
    if (!thread || !thread->Running()) return TConnectionState::NotConnected;
    return thread->ConnectionState();
}

int32_t TBlock::RequestsCount() {
    const auto queues = RunningQueues();
    return queues ? queues->Count(TBlockRequestQueues::rqNormal) : 0;
}

void TBlock::StopThread() {
    std::shared_ptr<TProxy> proxy;
    {
        std::lock_guard lock(fThreadSync);
        proxy.swap(fProxy);
    }
    // Outside the lock: the thread's last handlers may ask for the state.
    if (!proxy) return;
    if (TComPortBlockThread* thread = proxy->Thread()) {
        // Wakes the thread from its idle wait: the stop is seen at once.
        thread->Terminate();
        thread->Queues()->Close();
    }
    // A transport that hangs (a relay that does not answer) lets the
    // thread go at once instead of at the end of its waits.
    if (const std::shared_ptr<IComPort> port = fBlockOp->Port()) port->Abort();
    proxy->Stop();
}

std::shared_ptr<IComPort> TBlock::MakeTransport() {
    if (fMakeTransport) return fMakeTransport();
    QString url;
    if (fConnectionInfo->TryGetValue(QStringLiteral("RemoteURL"), url)) return std::make_shared<TP2PComPort>(url);
    return std::make_shared<TComPort>();
}

void TBlock::Connect() {
    QStringList pairs;
    for (const auto& pair : fConnectionInfo->ToArray())
        pairs << Format(QStringLiteral("%s = \"%s\""), {pair.Key, pair.Value});
    GetLogger()->Debug(QStringLiteral("Connecting... %s"), {pairs.join(QStringLiteral(", "))}, kBlockModules);

    // The session belongs to one thread at a time: the old one ends before
    // the port under it changes.
    StopThread();
    const std::shared_ptr<IComPort> port = MakeTransport();
    fBlockOp->SetPort(port);
    const QString name = fConnectionInfo->GetValue(QStringLiteral("PortName"));
    const int32_t speed = StrToInt(fConnectionInfo->GetValue(QStringLiteral("PortSpeed")));
    port->SetProps(TComPortProps(name, static_cast<uint32_t>(speed), false));

    auto proxy = std::make_shared<TThreadProxy<TComPortBlockThread>>(std::make_unique<TComPortBlockThread>(fBlockOp));
    TComPortBlockThread* thread = proxy->Thread();
    // No subscriber is held for the handler: a delivery that held this
    // connection could drop its last reference on the connection thread,
    // which cannot wait for itself and would outlive the owner. The thread
    // is stopped before this object goes, so the handler never finds it gone.
    thread->Events()->SubscribeFunc(
        nullptr, [this](const IEventPtr<TComPortBlockThread>& aEvent) { ThreadEvent(aEvent); }, {}, TCallType::Sync);
    thread->SetOnTerminate([this](TThread*) { ThreadTerminated(); });
    {
        std::lock_guard lock(fThreadSync);
        fProxy = proxy;
    }
    proxy->Start();
}

void TBlock::Disconnect() {
    const bool fromThread = OnConnectionThread();
    StopThread();
    // A handler on the connection thread that disconnects leaves the port to
    // the session, which is still using it; the next Connect replaces it.
    if (!fromThread) fBlockOp->SetPort(nullptr);
}

void TBlock::Push(TBlockRequestQueues::TLane aLane, const std::shared_ptr<IRequest>& aRequest) {
    CheckAssigned(aRequest, QStringLiteral("TBlock.Request"), QStringLiteral("aRequest"));
    if (aRequest->NeedConnected() && !Connected()) throw Exception(kNotConnected);
    // Made for the controller the record holds now.
    aRequest->SetMadeFor(fBlockOp->TakenOn());
    // No running thread means no queue: such a request would never run.
    const auto queues = RunningQueues();
    if (!queues || !queues->Push(aLane, aRequest)) throw Exception(kNotConnected);
}

void TBlock::Request(const std::shared_ptr<IRequest>& aRequest) { Push(TBlockRequestQueues::rqNormal, aRequest); }

void TBlock::QuickRequest(const std::shared_ptr<IRequest>& aRequest) { Push(TBlockRequestQueues::rqQuick, aRequest); }

void TBlock::SetBlockMode(TBlockMode aValue) { Request(std::make_shared<TBlockModeRequest>(aValue)); }

void TBlock::WriteFirmwareID(const QString& aFirmwareID) {
    Request(std::make_shared<TWriteFirmwareIDRequest>(aFirmwareID));
}

void TBlock::WriteClientID(const QString& aClientID) { Request(std::make_shared<TWriteClientIDRequest>(aClientID)); }

TBlockStatuses TBlock::Status() {
    TBlockStatuses status = fBlockOp->BlockStatus();
    if (fQuickRestartCount >= kBadRestartCount) status.Include(bsRestartError);
    return status;
}

bool TBlock::IsBad() {
    const TBlockStatuses status = Status();
    return status.Contains(bsProgError) || status.Contains(bsBootError) || status.Contains(bsRestartError);
}

void TBlock::ThreadEvent(const IEventPtr<TComPortBlockThread>& aEvent) {
    if (aEvent->Code() == EVENT_CODE_MESSAGE) {
        const auto message = std::dynamic_pointer_cast<TMessageEvent<TComPortBlockThread>>(aEvent);
        fEvents->Call(std::make_shared<TMessageEvent<IBlock>>(Self(), EVENT_CODE_MESSAGE,
                                                              message ? message->Text() : QString()));
        return;
    }
    if (aEvent->Code() == EVENT_CODE_CONTROLLER_KNOWN) {
        // On the connection thread, right after the read: what it found.
        fEvents->Call(std::make_shared<TBlockKnownEvent>(Self(), fBlockOp->Generation(), fBlockOp->Held()));
        return;
    }
    fEvents->Call(aEvent->Code());
}

void TBlock::ThreadTerminated() {
    GetLogger()->Debug(QStringLiteral("Block thread terminated"), {}, kBlockModules);
    fEvents->Call(EVENT_CODE_DESTROY);
}

void TBlock::BlockRestarted() {
    fBlockOp->Info()->SetBlockRestartData(fBlockOp->BlockRestartData());
    const int64_t now = fClock->NowMs();
    if (fLastRestartTime && now - *fLastRestartTime < kQuickRestartMs) ++fQuickRestartCount;
    else fQuickRestartCount = 0;
    fLastRestartTime = now;
    fEvents->Call(EVENT_CODE_BLOCK_RESTARTED);
}

void TBlock::DataReceived(uint8_t aCommand, const TBytes& aData) {
    fEvents->Call(std::make_shared<TBlockReceivedDataEvent>(Self(), aCommand, aData));
}

} // namespace dunel
