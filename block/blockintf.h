#pragma once
// The program's handle on one controller. The work tab keeps one in its
// service registry, sensors push their requests through it and the port
// search makes one per candidate port. It owns the protocol session, the
// connection settings, the connection thread while connected, and an event
// source for connection changes (0x1101), failed requests (3, a message
// event), controller restarts (0x1103), data the controller sent by itself
// (0x1105, TBlockReceivedDataEvent) and the end of the thread (0).

#include "block/blockinfo.h"
#include "block/blockoperate.h"
#include "block/blocktypes.h"
#include "block/connectioninfo.h"
#include "block/request.h"
#include "generics/events/events.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace dunel {

class IBlock {
public:
    static constexpr const char* InterfaceName = "IBlock";
    virtual ~IBlock() = default;
    virtual std::shared_ptr<IConnectionInfo> ConnectionInfo() = 0;
    virtual std::shared_ptr<IBlockInfo> Info() = 0;
    virtual TBlockMode BlockMode() = 0;
    // Queues a mode change through Request.
    virtual void SetBlockMode(TBlockMode aValue) = 0;
    virtual TConnectionState ConnectionState() = 0;
    virtual bool IsSerialNumberChanged() = 0;
    // ConnectionState is BlockConnected.
    virtual bool Connected() = 0;
    // Called on the main thread.
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    // Queues a normal request from any thread; waits while the queue is full.
    // "Error on push request: not connected!" when it cannot be queued.
    virtual void Request(const std::shared_ptr<IRequest>& aRequest) = 0;
    // Requests in the normal queue; 0 while no thread runs.
    virtual int32_t RequestsCount() = 0;
    virtual IEventsPtr<IBlock> Events() = 0;
    virtual void WriteFirmwareID(const QString& aFirmwareID) = 0;
    virtual void WriteClientID(const QString& aClientID) = 0;
    virtual int32_t BlockRestartCount() = 0;
    // Status holds bsProgError, bsBootError or bsRestartError.
    virtual bool IsBad() = 0;
    virtual TBlockStatuses Status() = 0;
};

using IBlockPtr = std::shared_ptr<IBlock>;

// Event 0x1105: a packet the controller sent without being asked.
class TBlockReceivedDataEvent : public TEvent<IBlock> {
public:
    TBlockReceivedDataEvent(TUncounted<IBlock> aPublisher, uint8_t aCommand, TBytes aData)
        : TEvent<IBlock>(std::move(aPublisher), EVENT_CODE_BLOCK_DATA_RECEIVED), fCommand(aCommand),
          fData(std::move(aData)) {}
    uint8_t Command() const { return fCommand; }
    const TBytes& Data() const { return fData; }

private:
    uint8_t fCommand;
    TBytes fData;
};

} // namespace dunel
