#pragma once
// A TCP client socket that talks in text lines: bytes received are kept
// until a line end arrives, a line goes out with its line end, and a JSON
// value travels as one line. Every wait (connecting, sending, a line to
// arrive) is a poll on the calling thread bounded by the socket's time-outs,
// so the socket works on any thread and needs no event loop.
//
// A line longer than kMaxLineLength is refused and closes the connection, so
// a peer cannot make the buffer grow without bound. A peer that has closed
// its side ends every wait for a line at once.
//
// A wait ends at once with EPortStopped when the abort handle given to the
// socket becomes readable: its owner is being stopped.
//
// Log lines carry no module name; they begin with LogPrefix(). The lines
// that pass are written at Trace level, as LoggedLine shows them.
//
// One thread at a time uses a socket; it takes no lock.

#include "block/comport.h"
#include "foundation/exceptions.h"
#include "foundation/interfaced.h"
#include "foundation/types.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <optional>

namespace dunel {

// The platform failed to resolve, connect, send or receive.
DUNEL_DECLARE_EXCEPTION(ESocketError, ELinkBroken);

enum class TWaitForDataResult { wrSignaled, wrTimeout, wrError };

struct TNetEndpoint {
    QString Address;
    uint16_t Port = 0;
};

constexpr int32_t kSocketDefaultTimeout = 3000;
// A time-out without limit.
constexpr int32_t kSocketInfinite = -1;
constexpr qsizetype kMaxLineLength = qsizetype{1} << 20;

// The compact JSON text of any value, control characters escaped.
QByteArray JSONValueText(const QJsonValue& aValue);

class ISocket {
public:
    virtual ~ISocket() = default;
    // Milliseconds; below 1 a line is waited for without limit.
    virtual int32_t ReceiveTimeout() = 0;
    virtual int32_t SendTimeout() = 0;
    virtual void SetReceiveTimeout(int32_t aValue) = 0;
    // Also bounds connecting; below 1 no limit.
    virtual void SetSendTimeout(int32_t aValue) = 0;
    virtual TNetEndpoint LocalEndpoint() = 0;
    virtual TNetEndpoint RemoteEndpoint() = 0;
    virtual QString RemoteAddress() = 0;
    virtual void SetLogPrefix(const QString& aValue) = 0;
    // The stored prefix and the handle: "<prefix>[01A4] ".
    virtual QString LogPrefix() = 0;
    // Connected, and the peer has not closed its side.
    virtual bool IsConnected() = 0;
    virtual int Handle() = 0;
    // aForce drops the connection at once (a reset) instead of closing it.
    virtual void Close(bool aForce) = 0;
    // Readable (data, or the peer's end) within aTimeout ms (kSocketInfinite: no limit).
    virtual TWaitForDataResult WaitForData(int32_t aTimeout) = 0;
    virtual TWaitForDataResult WaitToReceiveData() = 0;
    // With aWait nothing when the socket does not become readable within the
    // receive time-out; otherwise the bytes that have arrived.
    virtual TBytes ReceiveBytes(bool aWait) = 0;
    // One line without its line end, or empty text: nothing complete within
    // the receive time-out (aWait), or nothing complete now (no aWait).
    virtual QString ReceiveString(bool aWait) = 0;
    // One line without its line end, as ReceiveString; none where that
    // gives empty text for want of a line, so an empty line can be told.
    virtual std::optional<QByteArray> ReceiveLine(bool aWait) = 0;
    // One line parsed as JSON; undefined for an empty or unparsable line.
    virtual QJsonValue ReceiveJSON(bool aWait) = 0;
    virtual void Send(const TBytes& aBuf) = 0;
    // One line: the line end is added unless the text ends with it.
    virtual void Send(const QString& aText) = 0;
    // The value as compact JSON (control characters escaped) on one line.
    virtual void Send(const QJsonValue& aValue) = 0;
    // Drops what is buffered and whatever has arrived and not been read.
    virtual void Clear() = 0;
    // A descriptor (-1 for none) whose readability ends every wait of the
    // socket with EPortStopped; the caller keeps it open.
    virtual void SetAbortHandle(int aHandle) = 0;
};

class IClientSocket : public virtual ISocket {
public:
    // aAddress: a host name or a numeric address.
    virtual void Connect(const QString& aAddress, uint16_t aPort) = 0;
};

class TLyxSocket : public virtual ISocket, public TInterfacedObject {
public:
    // A new TCP socket.
    explicit TLyxSocket(char aEOL);
    // Takes over aSocket (a connected stream socket, or -1).
    TLyxSocket(int aSocket, char aEOL);
    ~TLyxSocket() override;
    TLyxSocket(const TLyxSocket&) = delete;
    TLyxSocket& operator=(const TLyxSocket&) = delete;

    int32_t ReceiveTimeout() override { return fReceiveTimeout; }
    int32_t SendTimeout() override { return fSendTimeout; }
    void SetReceiveTimeout(int32_t aValue) override { fReceiveTimeout = aValue; }
    void SetSendTimeout(int32_t aValue) override { fSendTimeout = aValue; }
    TNetEndpoint LocalEndpoint() override;
    TNetEndpoint RemoteEndpoint() override;
    QString RemoteAddress() override { return RemoteEndpoint().Address; }
    void SetLogPrefix(const QString& aValue) override { fLogPrefix = aValue; }
    QString LogPrefix() override;
    bool IsConnected() override;
    int Handle() override { return fSocket; }
    void Close(bool aForce) override;
    TWaitForDataResult WaitForData(int32_t aTimeout) override;
    TWaitForDataResult WaitToReceiveData() override;
    TBytes ReceiveBytes(bool aWait) override;
    QString ReceiveString(bool aWait) override;
    std::optional<QByteArray> ReceiveLine(bool aWait) override;
    QJsonValue ReceiveJSON(bool aWait) override;
    void Send(const TBytes& aBuf) override;
    void Send(const QString& aText) override;
    void Send(const QJsonValue& aValue) override;
    void Clear() override;
    void SetAbortHandle(int aHandle) override { fAbortHandle = aHandle; }

protected:
    int AbortHandle() const { return fAbortHandle; }
    // A line as the log shows it; unchanged here.
    virtual QString LoggedLine(const QString& aLine) const { return aLine; }
    // Makes a fresh socket of aFamily under the same handle.
    void Renew(int aFamily);
    void SetConnected(bool aValue) { fConnected = aValue; }
    [[noreturn]] static void RaiseSystemError(const QString& aWhat, int aError);

private:
    // Bytes that arrive within aWaitMs (0: those there now; kSocketInfinite: no limit).
    QByteArray Read(int32_t aWaitMs);
    std::optional<QByteArray> TakeLine();
    void SendRaw(const QByteArray& aBytes);

    QByteArray fBuffer;
    char fEOL;
    QString fLogPrefix;
    int fSocket = -1;
    int32_t fReceiveTimeout = kSocketDefaultTimeout;
    int32_t fSendTimeout = kSocketDefaultTimeout;
    bool fConnected = false;
    bool fPeerClosed = false;
    int fAbortHandle = -1;
};

class TLyxClientSocket : public TLyxSocket, public virtual IClientSocket {
public:
    using TLyxSocket::TLyxSocket;
    // Tries each address the name resolves to, each within the send time-out.
    void Connect(const QString& aAddress, uint16_t aPort) override;
};

} // namespace dunel
