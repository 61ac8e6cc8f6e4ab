#pragma once
// TBlock, the connection to one controller (IBlock): it owns the session it
// is given, the settings, the connection thread while connected, and the
// event source through which the rest of the program hears of connection
// changes (0x1101), failed requests (3), controller restarts (0x1103),
// pushed data (0x1105), the controller read again after a gap (0x1102) and
// the end of the thread (0). Restarts that follow
// one another within 15 s are counted; from the third such one on the
// controller counts as bad (bsRestartError).
//
// Threads: Connect, Disconnect and destruction on the main thread; Request,
// QuickRequest, ConnectionState, Connected, RequestsCount and Status from
// any thread. The thread owner is swapped and read under fThreadSync, which
// is never held while a thread is stopped or a request is pushed. Events
// 0x1101, 3, 0x1103 and 0x1105 start on the connection thread, 0 on the
// main thread.
//
// Log lines carry the module name "block".

#include "block/blockintf.h"
#include "block/blockthread.h"
#include "foundation/clock.h"
#include "generics/collections/threadproxy.h"
#include "orn/model/legacysensors.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace dunel {

class TBlock : public virtual IBlock, public TInterfacedObject {
public:
    static constexpr int64_t kQuickRestartMs = 15000;
    static constexpr int32_t kBadRestartCount = 3;

    // ENotAssigned when aBlockOp is missing. The settings start with
    // "PortName" = "COM1" and "PortSpeed" = "57600".
    explicit TBlock(std::shared_ptr<IBlockOperate> aBlockOp);
    ~TBlock() override;

    std::shared_ptr<IConnectionInfo> ConnectionInfo() override { return fConnectionInfo; }
    std::shared_ptr<IBlockInfo> Info() override { return fBlockOp->Info(); }
    TBlockMode BlockMode() override { return fBlockOp->BlockMode(); }
    void SetBlockMode(TBlockMode aValue) override;
    TConnectionState ConnectionState() override;
    bool IsSerialNumberChanged() override { return fBlockOp->IsSerialNumberChanged(); }
    bool Connected() override { return ConnectionState() == TConnectionState::BlockConnected; }
    // The transport follows the settings ("RemoteURL": the relay, otherwise
    // a local port); a thread that still runs is stopped first.
    void Connect() override;
    void Disconnect() override;
    void Request(const std::shared_ptr<IRequest>& aRequest) override;
    int32_t RequestsCount() override;
    IEventsPtr<IBlock> Events() override { return fEvents; }
    void WriteFirmwareID(const QString& aFirmwareID) override;
    void WriteClientID(const QString& aClientID) override;
    int32_t BlockRestartCount() override { return fBlockOp->BlockRestartCount(); }
    bool IsBad() override;
    TBlockStatuses Status() override;
    uint32_t Generation() override { return fBlockOp->Generation(); }
    bool Known() override { return fBlockOp->Known(); }
    bool Held() override { return fBlockOp->Held(); }
    void TakeOn(uint32_t aGeneration) override { fBlockOp->TakeOn(aGeneration); }

    // As Request, into the quick queue.
    void QuickRequest(const std::shared_ptr<IRequest>& aRequest);
    // Restarts within 15 s of the one before, in a row.
    int32_t QuickRestartCount() const { return fQuickRestartCount; }
    // The time source of the restart counting; set before Connect.
    void SetClock(std::shared_ptr<IClock> aClock) { fClock = std::move(aClock); }
    // Makes the transport of the next Connect in place of the one the
    // settings name (tests give their own); the settings' line settings are
    // still applied to it. Set on the main thread, before Connect.
    void SetMakeTransport(std::function<std::shared_ptr<IComPort>()> aMake) { fMakeTransport = std::move(aMake); }

private:
    using TProxy = IThreadProxy<TComPortBlockThread>;

    void Push(TBlockRequestQueues::TLane aLane, const std::shared_ptr<IRequest>& aRequest);
    // The queues of a thread whose loop runs, or null.
    std::shared_ptr<TBlockRequestQueues> RunningQueues();
    bool OnConnectionThread();
    // Takes the thread owner out and stops its thread.
    void StopThread();
    std::shared_ptr<IComPort> MakeTransport();
    void ThreadEvent(const IEventPtr<TComPortBlockThread>& aEvent);
    void ThreadTerminated();
    void BlockRestarted();
    void DataReceived(uint8_t aCommand, const TBytes& aData);
    TUncounted<IBlock> Self() { return TUncounted<IBlock>::From(static_cast<IBlock*>(this)); }

    std::shared_ptr<IBlockOperate> fBlockOp;
    std::shared_ptr<IConnectionInfo> fConnectionInfo;
    std::mutex fThreadSync;
    std::shared_ptr<TProxy> fProxy;
    IEventsPtr<IBlock> fEvents;
    std::shared_ptr<IClock> fClock;
    std::function<std::shared_ptr<IComPort>()> fMakeTransport;
    // Written on the connection thread only.
    std::atomic<int32_t> fQuickRestartCount{0};
    std::optional<int64_t> fLastRestartTime;
};

// The older controller interface of the work tab: a marker that the sensors
// of older packages look up and never call.
class TLegacyBlockEmulator : public ILegacyBlock, public TInterfacedObject {};

} // namespace dunel
