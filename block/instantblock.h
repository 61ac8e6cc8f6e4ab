#pragma once
// A controller connection for tests that runs every request at once, in the
// pushing thread, on a protocol session bound to the simulated controller
// on a virtual line. No connection thread exists: the test decides whether
// the controller counts as connected, and what pushing refuses.

#include "block/blockintf.h"
#include "foundation/format.h"
#include "testing/simline.h"

#include <atomic>
#include <mutex>
#include <optional>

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
    }

    TSimSession Session;
    std::atomic<bool> IsConnected{true};
    // Requests that reached the session.
    std::atomic<int> Executed{0};
    // Overrides the session's restart count when set.
    std::optional<int32_t> RestartCount;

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
        std::lock_guard g(fLock);
        ++Executed;
        aRequest->Execute(Session.Op);
    }
    int32_t RequestsCount() override { return 0; }
    IEventsPtr<IBlock> Events() override { return fEvents; }
    void WriteFirmwareID(const QString&) override {}
    void WriteClientID(const QString&) override {}
    int32_t BlockRestartCount() override { return RestartCount ? *RestartCount : Session.Op->BlockRestartCount(); }
    bool IsBad() override { return false; }
    TBlockStatuses Status() override { return {}; }

    // A connection check, which hands on what the controller sent by itself.
    TConnectionState CheckConnection() {
        std::lock_guard g(fLock);
        return Session.Op->CheckConnection();
    }

private:
    std::mutex fLock; // one request at a time, as on the connection thread
    const IEventsPtr<IBlock> fEvents;
};

} // namespace dunel
