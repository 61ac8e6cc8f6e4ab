#pragma once
// The program's handle on one controller. The work tab keeps one in its
// service registry, sensors push their requests through it and the port
// search makes one per candidate port. It owns the protocol session, the
// connection settings, the connection thread while connected, and an event
// source for connection changes (0x1101), failed requests (3, a message
// event), controller restarts (0x1103), data the controller sent by itself
// (0x1105, TBlockReceivedDataEvent), the controller read whole again after
// a gap (0x1102, TBlockKnownEvent) and the end of the thread (0).
//
// The controller the record holds. A gap in the link (a reply or a
// connection check missed, a restart heard, the port opened anew, a
// reconnect) makes the controller unknown: it may have restarted into
// another package, or another controller may answer on that port now. Each
// gap advances Generation. Until the controller has been read whole again
// (its identity and its session) nothing read from the line is given out
// (replies to requests, data it sent by itself) and nothing is written into
// it: a request is preceded by that read, and meets EControllerUnknown when
// it fails. Read again and found as it was, the controller goes on as it
// was (a change of its status or mode alone is announced, 0x1101). Found
// another (its serial number, client, package or channels other than the
// record of before the gap), it is announced (0x1101) and held: requests
// meet EControllerUnknown until the program has acted on what it
// says and takes it on (TakeOn with the generation it read the record in;
// the work session does it when its connect workflow has settled on the
// controller). A request queued before that take-on was made for the record
// before (the old package's polling) and meets EControllerUnknown for good,
// unsent. The first controller a connection reads follows no record
// and is not held. The link's own steps (reading the controller,
// switching its mode, programming, writing its identifiers) are not held.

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

    // ---- the controller the record holds (any thread)
    // Advanced by every gap.
    virtual uint32_t Generation() = 0;
    // Read whole since the last gap.
    virtual bool Known() = 0;
    // Known, found other than it was before the gap, and not taken on.
    virtual bool Held() = 0;
    // The program acts for the controller read in aGeneration from now on:
    // a held one is let go. Nothing when a gap has come since.
    virtual void TakeOn(uint32_t aGeneration) = 0;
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

// Event 0x1102: the controller has been read whole again after a gap, in
// Generation; Held when it was found other than it was.
class TBlockKnownEvent : public TEvent<IBlock> {
public:
    TBlockKnownEvent(TUncounted<IBlock> aPublisher, uint32_t aGeneration, bool aHeld)
        : TEvent<IBlock>(std::move(aPublisher), EVENT_CODE_CONTROLLER_KNOWN), fGeneration(aGeneration), fHeld(aHeld) {}
    uint32_t Generation() const { return fGeneration; }
    bool Held() const { return fHeld; }

private:
    uint32_t fGeneration;
    bool fHeld;
};

} // namespace dunel
