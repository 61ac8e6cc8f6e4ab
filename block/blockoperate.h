#pragma once
// The protocol session with one controller over one byte transport. It owns
// the packet cipher, the information record, the controller's mode and
// status, the restart counter and the connection-check state, and turns a
// request packet into the controller's replies: send, wait, collect, sort
// out the echo and the replies, retry, follow the cipher's code index and
// raise the protocol's errors. On top of that exchange sit the controller's
// commands. Only the connection thread calls a session; the mode, the
// restart counter and the information record are read by others behind
// their own locks.
//
// Every log line carries the module names "block" and "op".

#include "block/blockinfo.h"
#include "block/comport.h"
#include "block/connectioninfo.h"
#include "block/packet.h"
#include "block/packetcrypt.h"
#include "block/packetreceiver.h"
#include "foundation/clock.h"
#include "foundation/dataparts.h"
#include "foundation/logger.h"
#include "generics/collections/sync.h"

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dunel {

using TBlockRestartProc = std::function<void()>;
// A packet the controller sent by itself: its command (6 bits) and data.
using TDataReceivedProc = std::function<void(uint8_t aCommand, const TBytes& aData)>;

class IBlockOperate {
public:
    virtual ~IBlockOperate() = default;
    virtual std::shared_ptr<IConnectionInfo> ConnectionInfo() = 0;
    virtual void SetConnectionInfo(std::shared_ptr<IConnectionInfo> aValue) = 0;
    virtual TBlockRestartProc OnBlockRestart() = 0;
    virtual void SetOnBlockRestart(TBlockRestartProc aValue) = 0;
    virtual TBlockRestartData BlockRestartData() = 0;
    virtual TDataReceivedProc OnDataReceived() = 0;
    virtual void SetOnDataReceived(TDataReceivedProc aValue) = 0;
    virtual std::shared_ptr<IComPort> Port() = 0;
    virtual void SetPort(std::shared_ptr<IComPort> aValue) = 0;
    virtual TBlockMode BlockMode() = 0;
    virtual std::shared_ptr<IBlockInfo> Info() = 0;
    virtual bool IsSerialNumberChanged() = 0;
    // The state of the connection, asking the controller when it is due. A
    // restart heard meanwhile is handled (said once at info level, the
    // controller read whole again at once) and is no failure of the check;
    // a relay that is down is NotConnected at once; a controller that
    // answered a moment ago and misses a check keeps its state until it has
    // answered nothing for a while.
    virtual TConnectionState CheckConnection() = 0;
    // The check that a request follows at once: the request's exchange
    // looks at the line itself, so the check need not (a look through the
    // relay is a round trip).
    virtual TConnectionState CheckConnectionBeforeRequest() { return CheckConnection(); }
    // Milliseconds until CheckConnection has work of its own again (the
    // controller to ask, the port to open); 0 when it has now. Bytes that
    // arrive meanwhile are not counted: they are for the caller to notice.
    virtual int32_t CheckConnectionDueMs() = 0;
    virtual void WriteEEPROM(uint16_t aAddress, const TBytes& aData) = 0;
    virtual TBytes RequestData(uint8_t aCmdStart, uint8_t aCmdContinue, uint16_t aNeedSize) = 0;
    virtual void SendCommand(uint8_t aCommand, const TBytes& aData) = 0;
    virtual void GoToLoader() = 0;
    virtual void GoToWork() = 0;
    virtual int32_t BlockRestartCount() = 0;
    virtual TBlockStatuses BlockStatus() = 0;
    virtual void SetBlockStatus(TBlockStatuses aValue) = 0;
    // Reads the controller's information; whole when aReset, when the
    // controller is another or its session is new to the program, and when
    // it restarted or was lost since it was last read whole.
    virtual void RequestInfo(bool aReset) = 0;
    // True once after an information request the program did not ask to
    // reset found the controller other than it was known (its serial
    // number, client identifier, package, channels or status): it
    // restarted, was lost or started anew meanwhile. The connection
    // announces such a change, as it does one of its state.
    virtual bool TakeInfoChanged() = 0;
    virtual void InitSession() = 0;
    virtual void WriteFirmwareID(const QString& aFirmwareID) = 0;
    virtual void WriteClientID(const QString& aClientID) = 0;
    virtual TBytes ReceiveAllData() = 0;

    // ---- the controller the record holds (see IBlock, where the program
    // meets it). Generation, Known and Held may be read from any thread.
    virtual uint32_t Generation() = 0;
    virtual bool Known() = 0;
    virtual bool Held() = 0;
    virtual void TakeOn(uint32_t aGeneration) = 0;
    // Controllers taken on so far (a TakeOn that let a held one go): a
    // request is stamped with it when queued, so that one made for the
    // record before is not run for another controller taken on since.
    virtual uint32_t TakenOn() = 0;
    // Runs aOperation, a request's reads or writes, for the controller the
    // record holds: one unknown since a gap is read again first, and a gap
    // met within the operation has the controller read again before anything
    // more goes out. EControllerUnknown when it cannot be read, when it is
    // held (found other, not taken on yet), or when aMadeFor (TakenOn when
    // the request was queued) is older than the controller taken on since:
    // nothing more is sent, nothing read is given out. Returns the
    // generation the operation's result was read in.
    virtual uint32_t RunForKnown(const std::function<void()>& aOperation, std::optional<uint32_t> aMadeFor) = 0;
    // True once after the controller was read whole again after a gap
    // (EVENT_CODE_CONTROLLER_KNOWN).
    virtual bool TakeKnownAgain() = 0;
};

class INewBlockOperate : public virtual IBlockOperate {
public:
    virtual TPacketRec LastResponsePacket() = 0;
    virtual void WriteFirmwareALLDone() = 0;
    virtual void WriteFirmwarePageDone() = 0;
    virtual void WriteFirmwareBlock(uint8_t aCodeIndex, const TBytes& aHeaderData, const TBytes& aData) = 0;
    virtual void ResetALARM() = 0;
    virtual void CalibrateADC() = 0;
    virtual TDataPartValuePairs ReadFlashData(uint8_t aCommand, uint16_t aAddr, uint16_t aNeedSize,
                                              const TDataParts& aDataParts, uint8_t aBufSize) = 0;
    virtual TBytes RequestVarSizeData(uint8_t aCmdStart, uint8_t aCmdContinue, uint8_t aBufSize) = 0;
    virtual TBytes RequestFixedData(uint8_t aCmd, uint16_t aExpectedSize) = 0;
    virtual TDataPartValuePairs WriteFlashData(uint8_t aCommandRead, uint8_t aCommandWrite, uint16_t aAddr,
                                               const TDataPartValuePairs& aWriteTo, uint8_t aBufSize) = 0;
    virtual TPacketRecs ReceivePackets(int32_t aReceiveTimeout, bool aAutoDetectCodeIndex) = 0;
    virtual TPacketRec RestartPacket() = 0;
    virtual void SendRequest(const TPacketRec& aRequestPacket) = 0;
};

// Bit 7 of the result byte of the session-start reply set: the controller is
// ready. (The one meaning used everywhere.)
inline bool IsSessionStartReady(const TPacketRec& aReply) { return (aReply.bREZ & 0x80) != 0; }

// A range that would wrap past the 16-bit address is refused
// (EArgumentOutOfRangeException) rather than read or written at the start of
// memory.
void CheckBlockArea(int64_t aAddr, int64_t aCount);

// Commands and fixed places of the controller.
namespace blockcmd {
constexpr uint8_t kInfo = 0;
constexpr uint8_t kFirmwareHeader = 1; // BWR_ROM1
constexpr uint8_t kFirmwareData = 2;   // BWR_ROM2
constexpr uint8_t kPageDone = 3;       // BWR_ROM3
constexpr uint8_t kAllDone = 4;
constexpr uint8_t kGoToWork = 5;
constexpr uint8_t kSessionStart = 6;
constexpr uint8_t kFlashRead = 10;
constexpr uint8_t kFlashWrite = 11;
constexpr uint8_t kEepromWrite = 13;
constexpr uint8_t kResetAlarm = 24;
constexpr uint8_t kGoToLoader = 25;
constexpr uint8_t kCalibrateAdc = 26;

constexpr uint16_t kClientIdAddress = 0x3A00;
constexpr uint16_t kClientIdSize = 18;
constexpr uint16_t kFirmwareIdAddress = 0x3AE0;   // read from flash
constexpr uint16_t kFirmwareIdEeprom = 0x1CE0;    // written to the EEPROM
constexpr uint16_t kFirmwareIdSize = 16;
constexpr uint16_t kChannelsAddress = 0x103D;
} // namespace blockcmd

class TNewBlockOperate : public INewBlockOperate, public TInterfacedObject {
public:
    static constexpr int32_t kAttempts = 3;
    static constexpr int32_t kDefaultReceiveTimeout = 50;
    // While requests keep the connection check away, the controller's
    // session is still looked at this often (one information request): a
    // restart whose notices were lost is found within it.
    static constexpr int64_t kSessionCheckIntervalMs = 2000;
    // A controller that does not answer a connection check counts as lost
    // only once it has answered nothing for this long: a reply or two that
    // go missing on a busy machine, or a line quiet for a moment, cost no
    // connection.
    static constexpr int64_t kLostAfterMs = 3000;

    // The cipher gets the program's code table; no session yet.
    TNewBlockOperate();

    // ---- IBlockOperate
    std::shared_ptr<IConnectionInfo> ConnectionInfo() override { return fConnectionInfo; }
    // "CryptIndex" of the settings (0 when not a number, modulo 256) becomes
    // the cipher's code index.
    void SetConnectionInfo(std::shared_ptr<IConnectionInfo> aValue) override;
    TBlockRestartProc OnBlockRestart() override { return fOnBlockRestart; }
    void SetOnBlockRestart(TBlockRestartProc aValue) override { fOnBlockRestart = std::move(aValue); }
    TBlockRestartData BlockRestartData() override;
    TDataReceivedProc OnDataReceived() override { return fOnDataReceived; }
    void SetOnDataReceived(TDataReceivedProc aValue) override { fOnDataReceived = std::move(aValue); }
    std::shared_ptr<IComPort> Port() override { return fPort; }
    // A new port may lead to another controller (a gap): its first check
    // asks instead of repeating what the old port's last check found, and
    // reads the controller whole.
    void SetPort(std::shared_ptr<IComPort> aValue) override;
    TBlockMode BlockMode() override { return fBlockMode->Value(); }
    std::shared_ptr<IBlockInfo> Info() override { return fInfo; }
    bool IsSerialNumberChanged() override { return fIsSerialNumberChanged; }
    TConnectionState CheckConnection() override { return Check(true); }
    TConnectionState CheckConnectionBeforeRequest() override { return Check(false); }
    int32_t CheckConnectionDueMs() override;
    void WriteEEPROM(uint16_t aAddress, const TBytes& aData) override;
    TBytes RequestData(uint8_t aCmdStart, uint8_t aCmdContinue, uint16_t aNeedSize) override;
    void SendCommand(uint8_t aCommand, const TBytes& aData) override;
    void GoToLoader() override;
    void GoToWork() override;
    int32_t BlockRestartCount() override { return fBlockRestartCount->Value(); }
    TBlockStatuses BlockStatus() override { return fBlockStatus->Value(); }
    void SetBlockStatus(TBlockStatuses aValue) override { fBlockStatus->SetValue(aValue); }
    void RequestInfo(bool aReset) override;
    bool TakeInfoChanged() override { return std::exchange(fInfoChanged, false); }
    void InitSession() override;
    void WriteFirmwareID(const QString& aFirmwareID) override;
    void WriteClientID(const QString& aClientID) override;
    TBytes ReceiveAllData() override;
    uint32_t Generation() override { return fGeneration; }
    bool Known() override { return fInfo->UpToDate(); }
    bool Held() override { return fHeld; }
    void TakeOn(uint32_t aGeneration) override;
    uint32_t TakenOn() override { return fTakenOn; }
    uint32_t RunForKnown(const std::function<void()>& aOperation, std::optional<uint32_t> aMadeFor) override;
    bool TakeKnownAgain() override { return std::exchange(fKnownAgain, false); }

    // ---- INewBlockOperate
    TPacketRec LastResponsePacket() override { return fLastResponsePacket; }
    void WriteFirmwareALLDone() override;
    void WriteFirmwarePageDone() override;
    void WriteFirmwareBlock(uint8_t aCodeIndex, const TBytes& aHeaderData, const TBytes& aData) override;
    void ResetALARM() override;
    void CalibrateADC() override;
    TDataPartValuePairs ReadFlashData(uint8_t aCommand, uint16_t aAddr, uint16_t aNeedSize, const TDataParts& aDataParts,
                                      uint8_t aBufSize) override;
    TBytes RequestVarSizeData(uint8_t aCmdStart, uint8_t aCmdContinue, uint8_t aBufSize) override;
    TBytes RequestFixedData(uint8_t aCmd, uint16_t aExpectedSize) override;
    TDataPartValuePairs WriteFlashData(uint8_t aCommandRead, uint8_t aCommandWrite, uint16_t aAddr,
                                       const TDataPartValuePairs& aWriteTo, uint8_t aBufSize) override;
    TPacketRecs ReceivePackets(int32_t aReceiveTimeout, bool aAutoDetectCodeIndex) override;
    TPacketRec RestartPacket() override { return fRestartPacket; }
    void SendRequest(const TPacketRec& aRequestPacket) override;

    // ---- the exchange
    // Sends the request and returns the controller's replies; aSize is the
    // number of bytes the reply should carry (it sets the wait), aExtraWait
    // a further wait in milliseconds. What the controller sent by itself is
    // no reply: packets pending before the first send, and those beside a
    // reply with the request's command, go to OnDataReceived (notices stay
    // among the replies). Replies still owed to an earlier exchange's sends
    // are waited for their time first and dropped; were they not all heard,
    // the exchange resynchronises before its request goes out, so a reply
    // however late never completes another request. What the port holds
    // when it is cleared before a send is read first: notices in it are
    // heard. A port that could not be opened fails with EComPortError
    // saying why; a stop of the port's user with EPortStopped; a relay that
    // is down ends it at once with ELinkDown (the connection counts as lost
    // at once); a reply that came only after the code index fell back to 0
    // from a controller that has lost the program's session (it restarted
    // unheard) with ESessionLost, the record out of date, or with
    // EControllerUnknown when the question about its session went
    // unanswered; a reply that came but could not be read costs one attempt,
    // at any code index, and is never taken for the controller's silence
    // (which falls back to index 0 once, and ends the exchange at index 0); a
    // restart heard while the request is on the line leaves the exchange out
    // of step, since the restarted controller may still answer it; a
    // time-out names the program's code table problem, when its cipher
    // stands in for a table that did not load.
    TPacketRecs ExchangePackets(const TPacketRec& aRequest, int32_t aSize, int32_t aExtraWait);
    // The first reply, kept as LastResponsePacket.
    TPacketRec Exchange(const TPacketRec& aRequest, int32_t aSize, int32_t aExtraWait);
    void SendPacket(const TPacketRec&) {}
    // Last reply none, no session, mode unknown.
    void ResetSession();

    uint8_t CryptIndex() { return fPacketCrypt->CodeIndex(); }
    void SetCryptIndex(uint8_t aValue) { fPacketCrypt->SetCodeIndex(aValue); }
    const std::shared_ptr<TPacketCrypt>& PacketCrypt() const { return fPacketCrypt; }
    uint8_t SessionID() const { return fSessionID; }

    // The time source of every wait (tests run it on a virtual clock).
    void SetClock(std::shared_ptr<IClock> aClock);
    // Idle time-out of a reply: the receive ends when the line has been
    // silent this long, and a frame waits as long before its code-index
    // search. 50 ms; tests over a loaded machine's real lines raise it.
    int32_t ReceiveTimeout() const { return fReceiveTimeout; }
    void SetReceiveTimeout(int32_t aValue) { fReceiveTimeout = aValue; }

protected:
    TBytes ReadFlashRange(uint8_t aCommand, uint32_t aAddr, uint8_t aBufSize, uint32_t aCount);
    void WriteFlashRange(uint8_t aCommand, uint32_t aAddr, uint8_t aBufSize, const TBytes& aData);
    TBytes WriteFlashDataBits(uint8_t aCommandRead, uint8_t aCommandWrite, uint32_t aAddr, const TBytes& aValue,
                              const TBytes& aBits, uint8_t aBufSize);
    // Reads the client, the firmware name and the channel count into aInfo.
    void RequestExtraInfo(TBlockInfoData& aInfo);
    // The client identifier in flash, as a text the records keep
    // (ControllerText).
    QString ReadClientID();

private:
    struct TSorted {
        TPacketRecs Replies;
        TPacketRecs Complaints;
    };

    // Sends of one request that no reply answered when its exchange ended:
    // the controller answers every request it got, in order, and may still
    // answer these. Their replies are nobody's and are dropped.
    struct TUnanswered {
        TPacketRec Request;
        int32_t Count = 0;
        int64_t UntilMs = 0; // the replies are waited for until then
    };

    IComPort& CheckedPort();
    TPacketRecs ExchangeAttempts(const TPacketRec& aRequest, int32_t aSize, int32_t aExtraWait);
    TReceiveTimes ReceiveTimes(int32_t aReceiveTimeout);
    // The packets in the bytes the port held when it was cleared; a restart
    // among them propagates as any receive's does. A frame the clear cut
    // short is finished from the line, where its rest is still on its way.
    TPacketRecs ReceivePending(const TBytes& aBytes);
    TPacketRecs Receive(int32_t aReceiveTimeout, bool aAutoDetectCodeIndex, const TPacketReceiver::TReplyTest& aIsReply);
    // aSource: where the bytes come from; the port's ReceiveAllBytes when
    // none. aCarry: see TPacketReceiver::ReceivePackets.
    TPacketRecs Receive(const TReceiveTimes& aTimes, bool aAutoDetectCodeIndex, const TPacketReceiver::TReplyTest& aIsReply,
                        bool aTimeoutIsError, const std::function<TBytes()>& aSource = {}, TBytes* aCarry = nullptr);
    // Receives until a packet that aIsReply accepts has come, or until the
    // monotonic time aUntilMs; never a time-out error. Between the bytes it
    // waits on the port's own receive, so a relay is asked a few times, not
    // every millisecond.
    TPacketRecs ReceiveUntil(int64_t aUntilMs, const TPacketReceiver::TReplyTest& aIsReply);
    // While replies may still come for sends that were given up, packets to
    // the PC with the command of such a send are stale, and so, within a
    // resynchronisation, are those with the request's command aOwn that
    // aAnswers does not accept: they are dropped, neither taken as a reply
    // nor passed on as data the controller sent by itself (the two cannot be
    // told apart). Notices and checksum complaints stay.
    void DropStale(TPacketRecs& aPackets, const TPacketReceiver::TReplyTest& aAnswers = {}, int aOwn = -1);
    // The replies of sends with this command may come later than anything
    // waits for them.
    void MarkOutOfStep(uint8_t aCommand);
    bool OutOfStep() const { return fStaleCommands != 0; }
    // Runs aLook, which hears the line between exchanges: a restart it meets
    // is handled and passed on, as is a stop; any other failure is logged
    // (what was not heard then may still come).
    template <typename F>
    void LookAtLine(F&& aLook);
    // Takes the replies of fUnanswered out of aPackets (all but the notices
    // while out of step); a restart or an initialisation notice says the
    // controller will answer none of them.
    void DropLateReplies(TPacketRecs& aPackets);
    // Before a new request goes out: waits for the replies of fUnanswered
    // (until they came or their time is over) and drops them. What has not
    // come by then may come later still: the exchange is out of step.
    void AwaitLateReplies();
    // Brings the exchange back in step after sends whose replies may still
    // come, however late: the controller answers in order, so once it has
    // answered a request sent after them, nothing of theirs can follow. The
    // request is a new session followed by the info request, whose reply
    // carries the new session's identifier and so cannot be an older one;
    // with the cipher on, replies under the old code index no longer decode
    // either. Everything before that reply is dropped.
    void Resynchronise();
    // After an exchange whose request was answered only once the code index
    // fell back to 0: whether the controller still holds the program's
    // session, as its information reply says. A controller that restarted
    // has lost it; one that lost a request or answered late has not. None
    // when the question goes unanswered.
    std::optional<bool> SessionKept(const TPacketRec& aRequest);
    TSorted SortReplies(const TPacketRec& aRequest, const TPacketRecs& aReceived);
    // Packets the controller sent by itself: an initialisation notice makes
    // the next connection check talk to the controller; data packets to the
    // PC go to OnDataReceived. True when an initialisation notice was seen.
    bool HandleUnasked(const TPacketRecs& aPackets);
    void DeliverPushed(const TPacketRec& aPacket);
    void HandleBlockRestart();
    // A gap: the controller restarted (its notice was heard) or may have
    // gone (sends given up, a check that did not reach it, the port opened
    // anew): what the record holds is what it said before, and the
    // generation moves on; the next information request reads it whole.
    // After a restart the next connection check asks at once.
    void Outdate(bool aCheckAtOnce);
    // Opens the port when it is not open. One opened anew after it failed
    // (a device that went and came back, the remote port's failure) may lead
    // to another controller: a gap, and an operation for the controller the
    // record holds ends there (EControllerUnknown), before anything is sent.
    // A relay's link made anew is none: its agent kept the line.
    void OpenPort(IComPort& aPort);
    // Reads the controller again when a gap made it unknown; EControllerUnknown
    // when that fails, or when the controller is held.
    void EnsureKnown();
    // The last check found the controller, whose record is out of date
    // since: the next check reads it at once.
    bool OutdatedWhileConnected();
    // aLook: the line is looked at (drained) first.
    TConnectionState Check(bool aLook);
    void SetCheckConnectionResult(TConnectionState aState);
    // The link to a remote port is down (ELinkDown): the connection is lost
    // now, not a check's interval later, and looked for again in half of one.
    TConnectionState LinkLost();
    // Connected, asking on checks, and the session not looked at for
    // kSessionCheckIntervalMs.
    bool SessionCheckDue();
    bool RequestInfoOnCheck();
    TPacketRec ExchangeInfo();
    // true: the switch to the loader was confirmed; false: another restart.
    bool LoaderRestartSeen(uint8_t aCode);
    void Log(TLogTypeCode aCode, const QString& aText, FormatArgs aArgs = {});

    TPacketRec fLastResponsePacket;
    std::shared_ptr<IConnectionInfo> fConnectionInfo;
    std::shared_ptr<TSyncInteger> fBlockRestartCount;
    int32_t fReceiveTimeout = kDefaultReceiveTimeout;
    uint8_t fSessionID = 0;
    std::shared_ptr<IComPort> fPort;
    std::shared_ptr<TNewBlockInfo> fInfo;
    std::shared_ptr<TSync<TBlockMode>> fBlockMode;
    TConnectionState fCheckConnectionLastResult = TConnectionState::NotConnected;
    int64_t fCheckConnectionLastTime = std::numeric_limits<int64_t>::min() / 2; // long ago
    int32_t fCheckConnectionIntervalMS = 1000;
    int64_t fSessionCheckedAt = std::numeric_limits<int64_t>::min() / 2; // an information request answered
    int64_t fAnsweredAt = std::numeric_limits<int64_t>::min() / 2; // an exchange answered
    TBlockRestartProc fOnBlockRestart;
    TPacketRec fRestartPacket;
    std::shared_ptr<TPacketCrypt> fPacketCrypt;
    bool fIsSerialNumberChanged = false;
    // The controller's status when it was last read whole, and whether an
    // information request found it changed since (TakeInfoChanged).
    TBlockStatuses fKnownStatus;
    bool fInfoChanged = false;
    std::shared_ptr<TSync<TBlockStatuses>> fBlockStatus;
    TDataReceivedProc fOnDataReceived;
    std::shared_ptr<IClock> fClock;
    // Seen outside a connection check: an initialisation notice, or a
    // restart; the next check talks to the controller at once.
    bool fCheckAtOnce = false;
    // The controller answered while the last check found it not connected:
    // the next check asks at once instead of repeating that result.
    bool fAnsweredUnconnected = false;
    bool fChecking = false; // the connection check is talking to the controller
    // The last check did not reach a controller that still counts as there:
    // it is asked again at the check's interval, not at once.
    bool fUnreached = false;
    TUnanswered fUnanswered;
    // The commands (one bit each) of sends that were given up whose replies
    // may still come, later than anything waits for them. While there are
    // any the exchange is out of step: Resynchronise before the next request.
    uint64_t fStaleCommands = 0;
    bool fResynchronising = false;
    // The session identifier the info reply of Resynchronise must carry.
    std::optional<uint8_t> fFenceSession;
    // Gaps so far; changed with the record's up-to-date mark and fHeld
    // under fKnownSync, read anywhere.
    std::mutex fKnownSync;
    std::atomic<uint32_t> fGeneration{0};
    // The controller was read again after a gap and found other than the
    // record held before it; not taken on yet.
    std::atomic<bool> fHeld{false};
    // Held controllers taken on; changed under fKnownSync, read anywhere.
    std::atomic<uint32_t> fTakenOn{0};
    bool fKnownAgain = false;
    // Within RunForKnown: the generation its operation goes to.
    std::optional<uint32_t> fKnownFor;
    // The port was closed for its failure: opening it again is a gap.
    bool fPortFailed = false;
    // Data the controller sent by itself while unknown, given out once it
    // has been read again and found the one it was.
    static constexpr size_t kMaxPushedWhileUnknown = 16;
    TPacketRecs fPushedWhileUnknown;
};

} // namespace dunel
