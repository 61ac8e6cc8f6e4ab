#pragma once
// A controller connection for tests that runs every request at once, in the
// pushing thread, on a protocol session bound to the simulated controller
// on a virtual line. No connection thread exists: the test decides whether
// the controller counts as connected, and what pushing refuses. As on a
// connection that has connected, the controller has been read once (what
// that sent is not among the controller's Received).

#include "block/blockintf.h"
#include "foundation/format.h"
#include "testing/memorylogger.h"
#include "testing/simline.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace dunel {

class TInstantBlock : public IBlock, public TInterfacedObject {
public:
    explicit TInstantBlock(TSimController aSim)
        : Session(std::move(aSim)),
          fEvents(std::make_shared<TEvents<IBlock>>(static_cast<IBlock*>(this),
                                                    std::vector<int32_t>(kBlockEventCodes.begin(), kBlockEventCodes.end()))) {
        Session.Op->SetOnDataReceived([this](uint8_t aCommand, const TBytes& aData) {
            fEvents->Call(std::make_shared<TBlockReceivedDataEvent>(TUncounted<IBlock>::From(static_cast<IBlock*>(this)),
                                                                    aCommand, aData));
        });
        {
            // Made before the test's logger may be.
            const TScopedMemoryLogger quiet;
            RegisterDunelVersion();
            Session.Op->RequestInfo(false);
        }
        Session.Sim().ClearReceived();
    }

    TSimSession Session;
    std::atomic<bool> IsConnected{true};
    // Requests that reached the session.
    std::atomic<int> Executed{0};
    // Overrides the session's restart count when set.
    std::optional<int32_t> RestartCount;
    // While set, pushed requests wait in Held (with the stamp of their push)
    // until RunHeld.
    std::atomic<bool> Hold{false};
    std::function<int64_t()> Stamp;
    // Runs before each request, on the requesting thread (a read that
    // takes its time).
    std::function<void()> BeforeExecute;

    std::vector<int64_t> HeldAt() {
        std::lock_guard g(fLock);
        return fHeldAt;
    }
    void RunHeld() {
        std::vector<std::shared_ptr<IRequest>> held;
        {
            std::lock_guard g(fLock);
            held.swap(fHeld);
        }
        for (const auto& request : held) Execute(request);
    }

    std::shared_ptr<IConnectionInfo> ConnectionInfo() override { return Session.Settings; }
    std::shared_ptr<IBlockInfo> Info() override { return Session.Op->Info(); }
    TBlockMode BlockMode() override { return Session.Op->BlockMode(); }
    void SetBlockMode(TBlockMode) override {}
    TConnectionState ConnectionState() override {
        return IsConnected ? TConnectionState::BlockConnected : TConnectionState::NotConnected;
    }
    bool IsSerialNumberChanged() override { return false; }
    bool Connected() override { return IsConnected; }
    void Connect() override { IsConnected = true; }
    void Disconnect() override { IsConnected = false; }
    void Request(const std::shared_ptr<IRequest>& aRequest) override {
        if (aRequest->NeedConnected() && !Connected())
            throw Exception(QStringLiteral("Error on push request: not connected!"));
        if (Hold) {
            std::lock_guard g(fLock);
            fHeld.push_back(aRequest);
            fHeldAt.push_back(Stamp ? Stamp() : 0);
            return;
        }
        Execute(aRequest);
    }
    int32_t RequestsCount() override { return 0; }
    IEventsPtr<IBlock> Events() override { return fEvents; }
    void WriteFirmwareID(const QString&) override {}
    void WriteClientID(const QString&) override {}
    int32_t BlockRestartCount() override { return RestartCount ? *RestartCount : Session.Op->BlockRestartCount(); }
    bool IsBad() override { return false; }
    TBlockStatuses Status() override { return {}; }
    uint32_t Generation() override { return Session.Op->Generation(); }
    bool Known() override { return Session.Op->Known(); }
    bool Held() override { return Session.Op->Held(); }
    void TakeOn(uint32_t aGeneration) override { Session.Op->TakeOn(aGeneration); }

    // A connection check, which hands on what the controller sent by itself.
    TConnectionState CheckConnection() {
        std::lock_guard g(fRunLock);
        return Session.Op->CheckConnection();
    }

private:
    void Execute(const std::shared_ptr<IRequest>& aRequest) {
        if (BeforeExecute) BeforeExecute();
        std::lock_guard g(fRunLock);
        ++Executed;
        aRequest->Execute(Session.Op);
    }

    std::mutex fRunLock; // one request at a time, as on the connection thread
    std::mutex fLock;
    std::vector<std::shared_ptr<IRequest>> fHeld;
    std::vector<int64_t> fHeldAt;
    const IEventsPtr<IBlock> fEvents;
};

} // namespace dunel
