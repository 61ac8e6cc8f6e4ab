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
//    without effects may simply do again; a relay that keeps silent longer,
//    whether or not it closes the link then, does not answer ("Ответ не
//    получен!").
// A reply {"err": text} fails its operation with the text as plain text.
//
// Failures are plain exceptions (Exception, ESocketError), never
// EComPortError: the session does not close this port for them. Once the
// port is aborted every operation fails with EPortStopped.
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
#include <memory>

namespace dunel {

struct TRelayAddress {
    QString Server;
    QString PortText;
    QString HostID; // empty: no host handshake
};

class TP2PComPort : public IComPort, public TInterfacedObject {
public:
    // Does not connect yet.
    explicit TP2PComPort(QString aRemoteURL);
    ~TP2PComPort() override;
    TP2PComPort(const TP2PComPort&) = delete;
    TP2PComPort& operator=(const TP2PComPort&) = delete;

    QString RemoteURL() const { return fRemoteURL; }
    void SetRemoteURL(const QString& aValue) { fRemoteURL = aValue; }
    // How long a reply is waited for, ms (3000); a receive that waits for
    // bytes adds its own wait.
    int32_t ReplyTimeout() const { return fReplyTimeout; }
    void SetReplyTimeout(int32_t aValue) { fReplyTimeout = aValue; }

    void Lock() override { fSync.Lock(); }
    void Unlock() override { fSync.Unlock(); }
    // "get_active": whether the remote port is open.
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
    void SendBytes(const TBytes& aBytes) override;
    // The bytes received are never more than asked for.
    TBytes ReceiveBytes(uint32_t aNeedSize) override;
    TBytes ReceiveBytesWait(uint32_t aNeedSize, uint32_t aTimeout) override;
    TBytes ReceiveAllBytes() override;
    uint32_t CheckInputBytes() override;
    // aCheck is not sent.
    QStringList GetPortNames(const QStringList& aExcludePatterns, bool aCheck) override;
    void Abort() override;

    static TRelayAddress SplitRemoteURL(const QString& aRemoteURL);
    // The base64 of the bytes with a line break (CR LF) after every 76 characters.
    static QString EncodeData(const TBytes& aBytes);
    // The bytes of a reply's "data", at most aLimit of them; none when it is
    // missing or no string, an error when it is no base64.
    static TBytes DecodeData(const QJsonObject& aReply, uint32_t aLimit);

private:
    void EnsureConnected(bool aReopenPort);
    void ConnectRemote();
    // A new relay client, not connected.
    void DropConnection();
    // Sends the request and reads its reply; aExtraWait lengthens the wait.
    QJsonObject Execute(const TRelayRequest& aRequest, int32_t aExtraWait = 0, bool aReopenPort = true);
    QJsonObject ReadReply(int32_t aExtraWait);
    QJsonObject OpenRemote();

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
    std::atomic<bool> fAborted{false};
    const int fAbortHandle; // an eventfd, readable once aborted
};

} // namespace dunel
