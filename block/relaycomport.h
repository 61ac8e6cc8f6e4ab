#pragma once
// A serial port of another PC, reached through the relay server (IComPort).
// Every port operation is one JSON request on the relay connection and,
// except closing, one JSON reply; bytes travel in base64. Everything above
// the port (the session, the connection) runs over it unchanged.
//
// The relay address is "server:port/hostID"; without "/hostID" the
// connection talks to the server itself, without the host handshake. The
// relay connection is made by the first operation that needs it and kept.
//
// Replies carry no identifier, so no two requests may ever share one:
//  - before each request, input left on the connection is dropped;
//  - a failed reply (none within the time-out, a line that is no JSON
//    object, a line without its end, an overlong line, a broken connection)
//    drops the relay connection. The next operation connects again and, when
//    the remote port was open, opens it again before its own request; a late
//    reply dies with the old connection.
//  - a connection that went down by itself (the relay closed it after a
//    reply) while the remote port was open is made again, the port opened
//    again, and the operation that found it fails with ELinkRenewed before
//    it is sent: what was on its way may be lost, and the session does the
//    operation again (a request at the same code index) rather than wait
//    for a reply that will not come.
//  - a link the relay closes instead of answering (soon, within half the
//    reply's wait) fails the operation with ELinkBroken, which a step
//    without effects may simply do again.
// The link is down (ELinkDown) when the relay cannot be reached, refuses
// the host handshake, or keeps silent for the reply's wait: nothing is
// gained by asking it again at once. The failure is said once in the log;
// further connections are tried after pauses that double from 0.1 s to
// 0.5 s, and failures that come again are counted and said with their
// count when the relay answers again.
// A reply {"err": text} to a command of the remote port (opening,
// clearing, sending, receiving) is that port's failure, as a local port's
// would be: EComPortError, a sentence of ours saying what failed with the
// agent's own words in it, and the session opens the port anew. To other
// commands it fails the operation with the text as plain text.
//
// An empty line is no reply, nor a sign that the relay is down: one before
// a reply is passed over (said once per link); one in its place, with
// nothing after it within the wait, fails the operation as a malformed
// reply does. One in place of the look's reply in the paired look-and-clear,
// followed by the clear's reply, is a look that brought nothing readable
// (what was there went with the clear): said once per link, no failure.
//
// Other failures are plain exceptions (Exception, ESocketError): the
// session does not close the port for them. Once the port is aborted every
// operation fails with EPortStopped.
//
// One thread at a time uses the port (the connection thread, or the port
// search while it lists names); Lock and Unlock bracket sequences for callers.
// Abort may come from any other thread: it ends the waits of the relay
// connection at once (a connection being stopped must not wait for a relay
// that hangs), and every operation fails from then on.

#include "block/comport.h"
#include "block/relayclient.h"
#include "foundation/lockers.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace dunel {

struct TRelayAddress {
    QString Server;
    QString PortText;
    QString HostID; // empty: no host handshake
};

// How a relay port's operation reads its reply.
struct TRelayReplyOptions {
    int32_t ExtraWait = 0;    // lengthens the wait for the reply
    bool ReopenPort = true;   // a new link opens the remote port again first
    QString PortFailure = {}; // "err" is the remote port's failure, said so (port name, text)
    QString Failure = {};     // otherwise "err" is said so (text)
    // The reply of the request sent right after this one (the count after
    // the look): after an empty line it shows that the line stood in place
    // of this reply, and is kept for that request.
    std::function<bool(const QJsonObject&)> NextsReply = {};
};

class TP2PComPort : public IComPort, public TInterfacedObject {
public:
    // Does not connect yet.
    explicit TP2PComPort(QString aRemoteURL);
    ~TP2PComPort() override;
    TP2PComPort(const TP2PComPort&) = delete;
    TP2PComPort& operator=(const TP2PComPort&) = delete;

    QString RemoteURL() const { return fRemoteURL; }
    // Another address starts without the failures of the last one.
    void SetRemoteURL(const QString& aValue) {
        fRemoteURL = aValue;
        fFailures = {};
    }
    // How long a reply is waited for, ms (3000); a receive that waits for
    // bytes adds its own wait.
    int32_t ReplyTimeout() const { return fReplyTimeout; }
    void SetReplyTimeout(int32_t aValue) { fReplyTimeout = aValue; }

    void Lock() override { fSync.Lock(); }
    void Unlock() override { fSync.Unlock(); }
    // Whether the remote port is open, as the port knows it (opened, and
    // neither closed, failed nor lost with its link since); the relay is not
    // asked.
    bool Active() override;
    // True: "connect" with the settings, every time; false: "disconnect"
    // and the relay connection is closed.
    void SetActive(bool aValue) override;
    TComPortProps Props() override { return fProps; }
    void SetProps(const TComPortProps& aValue) override { fProps = aValue; }
    // Kept, never sent: the remote port has time-outs of its own.
    TComPortTimeouts Timeouts() override { return fTimeouts; }
    void SetTimeouts(const TComPortTimeouts& aValue) override { fTimeouts = aValue; }
    bool ClearAll() override;
    // "recv_all" and "in_waiting" sent together, both replies read; no
    // "clear": the agent's would drop what reaches its port in between.
    TBytes ReceiveAllBeforeSend() override;
    void SendBytes(const TBytes& aBytes) override;
    // The bytes received are never more than asked for.
    TBytes ReceiveBytes(uint32_t aNeedSize) override;
    TBytes ReceiveBytesWait(uint32_t aNeedSize, uint32_t aTimeout) override;
    TBytes ReceiveAllBytes() override;
    uint32_t CheckInputBytes() override;
    // aCheck is not sent.
    QStringList GetPortNames(const QStringList& aExcludePatterns, bool aCheck) override;
    // Waits on the handle (and a stop) only: the relay is looked at again
    // after at most kIdleLookMs while the remote port is open.
    bool WaitForInputOrWake(int32_t aMs, int aWakeHandle) override;
    void Abort() override;
    bool LooksAreRoundTrips() override { return true; }

    static TRelayAddress SplitRemoteURL(const QString& aRemoteURL);
    // The base64 of the bytes with a line break (CR LF) after every 76 characters.
    static QString EncodeData(const TBytes& aBytes);
    // The bytes of a reply's "data", at most aLimit of them; none when it is
    // missing or no string, an error when it is no base64.
    static TBytes DecodeData(const QJsonObject& aReply, uint32_t aLimit);

private:
    // Failures of the link in a row (the relay not reached or silent): said
    // once each, counted, and said again with their count when it answers.
    struct TLinkFailures {
        int Count = 0;
        QString LastText;
        int64_t FirstMs = 0;       // monotonic
        int64_t RetryMs = 0;       // the pause before the next connection; 0: none failed
        int64_t NextAttemptMs = 0; // no connection is tried before
    };

    void EnsureConnected(bool aReopenPort);
    void ConnectRemote();
    // A new relay client, not connected.
    void DropConnection();
    void SendLine(const QString& aText);
    // Sends the request and reads its reply.
    QJsonObject Execute(const TRelayRequest& aRequest, const TRelayReplyOptions& aOptions = {});
    QJsonObject ReadReply(const TRelayReplyOptions& aOptions);
    // The reply, or the failure its "err" says.
    QJsonObject CheckReply(const QJsonObject& aReply, const TRelayReplyOptions& aOptions);
    QJsonObject OpenRemote();
    // aConnecting: a connection failed, the next waits for its pause.
    void LinkFailed(const QString& aText, bool aConnecting);
    void LinkAnswered();

    TRecursiveLock fSync;
    std::shared_ptr<IP2PTCPClient> fClient;
    TComPortProps fProps;
    TComPortTimeouts fTimeouts;
    QString fRemoteURL;
    int32_t fReplyTimeout = kSocketDefaultTimeout;
    // The remote port was opened and has not been closed since, so a new
    // relay connection opens it again.
    bool fPortOpen = false;
    // The relay connection was made and not dropped by this port since.
    bool fLinkUp = false;
    // An empty line from the relay was said on this link; one in place of
    // a look's reply.
    bool fEmptyLineSaid = false;
    bool fEmptyLookSaid = false;
    // A reply read ahead for the next request of a pair.
    std::optional<QJsonObject> fNextReply;
    TLinkFailures fFailures;
    std::atomic<bool> fAborted{false};
    const int fAbortHandle; // an eventfd, readable once aborted
};

} // namespace dunel
