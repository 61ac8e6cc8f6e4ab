/*
 * Exchanges delimited lines, JSON values and raw bytes over a non-blocking stream socket. Line
 * reads collect bytes from Read in fBuffer, where TakeLine cuts them at fEOL; ReceiveBytes returns
 * what Read gives and does not look at fBuffer. The sending methods end in SendRaw, which loops
 * until the whole buffer is out. Waits for data, for room to send and for a connection go through
 * PollOne, so the abort descriptor can end them with EPortStopped. Connect must succeed before a
 * client socket can carry data.
 */
#include "block/linesocket.h"

#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/systemerror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dunel {

namespace {

using TClock = std::chrono::steady_clock;

int NewSocket(int aFamily) {
    // Both flags are set as the socket is created, so a program started by another thread at that
    // moment cannot inherit the descriptor.
    const int s = ::socket(aFamily, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        // errno is copied first because building the message may change it.
        const int error = errno;
        throw ESocketError(Format(QStringLiteral("Не удалось создать сокет: %s"), {SystemErrorWithCode(error)}));
    }
    return s;
}

// A time-out setting as a limit: below 1 there is none.
int32_t Limit(int32_t aTimeout) { return aTimeout < 1 ? kSocketInfinite : aTimeout; }

// Milliseconds left of aTimeout (kSocketInfinite: no limit) since aStart, for poll.
int PollWait(int32_t aTimeout, TClock::time_point aStart) {
    if (aTimeout < 0) return -1;
    const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - aStart).count();
    // With a limit of 500 ms and 180 ms passed, 320 remain; from 500 ms on the result is 0, which
    // makes poll look once without waiting.
    return passed >= aTimeout ? 0 : static_cast<int>(aTimeout - passed);
}

// poll on one descriptor, resumed after signals; the poll result. When
// aAbort (a descriptor, -1 for none) becomes readable the wait ends with
// EPortStopped.
int PollOne(int aSocket, short aEvents, int32_t aTimeout, short& aRevents, int aAbort = -1) {
    // The start is taken once, outside the loop, so repeated signals cannot stretch the limit.
    const auto start = TClock::now();
    for (;;) {
        pollfd p[2] = {{aSocket, aEvents, 0}, {aAbort, POLLIN, 0}};
        const int n = ::poll(p, aAbort >= 0 ? 2 : 1, PollWait(aTimeout, start));
        if (n < 0 && errno == EINTR) continue;
        // A stop wins even when the socket is ready as well. Without an abort descriptor poll is
        // given one entry, and the second keeps its zero revents.
        if (n > 0 && (p[1].revents & POLLIN) != 0)
            throw EPortStopped(PortStoppedText());
        aRevents = p[0].revents;
        return n;
    }
}

TNetEndpoint EndpointOf(const sockaddr_storage& aAddress) {
    char text[INET6_ADDRSTRLEN] = {};
    if (aAddress.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(aAddress);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        return {QString::fromLatin1(text), ntohs(a.sin_port)};
    }
    if (aAddress.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(aAddress);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        return {QString::fromLatin1(text), ntohs(a.sin6_port)};
    }
    // An address of another family gives the empty endpoint.
    return {};
}

} // namespace

TLyxSocket::TLyxSocket(char aEOL) : TLyxSocket(NewSocket(AF_INET), aEOL) {}

// Takes over an existing descriptor, which the destructor closes. A negative one leaves the object
// closed.
TLyxSocket::TLyxSocket(int aSocket, char aEOL) : fEOL(aEOL), fSocket(aSocket) {
    if (fSocket < 0) return;
    fcntl(fSocket, F_SETFL, fcntl(fSocket, F_GETFL) | O_NONBLOCK);
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // getpeername succeeds on a connected socket, so an accepted descriptor counts as connected at
    // once and a fresh one does not. The address itself is not used.
    fConnected = ::getpeername(fSocket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

TLyxSocket::~TLyxSocket() {
    if (fSocket >= 0) ::close(fSocket);
}

void TLyxSocket::RaiseSystemError(const QString& aWhat, int aError) {
    throw ESocketError(Format(QStringLiteral("%s: %s"), {aWhat, SystemErrorWithCode(aError)}));
}

// Puts a fresh, unconnected socket in place of the current one and forgets the old connection's
// state, including half-received lines. dup3 closes the old socket and reuses its number in one
// step. Close-on-exec has to be given again because a duplicate does not inherit it, while
// non-blocking mode belongs to the open socket and carries over.
void TLyxSocket::Renew(int aFamily) {
    const int fresh = NewSocket(aFamily);
    if (fSocket < 0) {
        fSocket = fresh;
    } else {
        // The handle keeps its number, so the log prefix stays the same.
        const int result = ::dup3(fresh, fSocket, O_CLOEXEC);
        // Saved before close can overwrite it; it has a meaning just when dup3 failed.
        const int error = errno;
        ::close(fresh);
        if (result < 0) RaiseSystemError(QStringLiteral("Не удалось создать сокет"), error);
    }
    fConnected = false;
    fPeerClosed = false;
    fBuffer.clear();
}

TNetEndpoint TLyxSocket::LocalEndpoint() {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (fSocket < 0 || ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    return EndpointOf(address);
}

TNetEndpoint TLyxSocket::RemoteEndpoint() {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (fSocket < 0 || ::getpeername(fSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    return EndpointOf(address);
}

QString TLyxSocket::LogPrefix() { return Format(QStringLiteral("%s[%.4X] "), {fLogPrefix, fSocket}); }

bool TLyxSocket::IsConnected() {
    if (fSocket < 0 || !fConnected || fPeerClosed) return false;
    short revents = 0;
    // A look without waiting. POLLRDHUP reports the peer's end without reading, so pending data
    // stays in place, and no abort handle is passed, so the question does not raise EPortStopped.
    const int n = PollOne(fSocket, POLLRDHUP, 0, revents);
    return n == 0 || (revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void TLyxSocket::Close(bool aForce) {
    if (fSocket < 0) return;
    if (aForce) {
        // Lingering for zero seconds makes close reset the connection and drop unsent data instead
        // of ending it in order.
        const linger reset{1, 0};
        ::setsockopt(fSocket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ::close(fSocket);
    fSocket = -1;
    fConnected = false;
    fBuffer.clear();
}

TWaitForDataResult TLyxSocket::WaitForData(int32_t aTimeout) {
    if (fSocket < 0) return TWaitForDataResult::wrError;
    short revents = 0;
    const int n = PollOne(fSocket, POLLIN, aTimeout < 0 ? kSocketInfinite : aTimeout, revents, fAbortHandle);
    if (n < 0 || (revents & POLLNVAL)) return TWaitForDataResult::wrError;
    if (n == 0) return TWaitForDataResult::wrTimeout;
    // An error or the peer's end is "readable" too: the next read reports it.
    return TWaitForDataResult::wrSignaled;
}

TWaitForDataResult TLyxSocket::WaitToReceiveData() {
    return WaitForData(Limit(fReceiveTimeout));
}

QByteArray TLyxSocket::Read(int32_t aWaitMs) {
    if (fSocket < 0) throw ESocketError(QStringLiteral("Не удалось принять данные: соединение закрыто"));
    // A wait of 0 skips poll and takes what is there. A wait that runs out gives an empty result,
    // not an exception.
    if (aWaitMs != 0 && WaitForData(aWaitMs) != TWaitForDataResult::wrSignaled) return {};
    QByteArray out;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::recv(fSocket, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            out.append(chunk, n);
            // A chunk that is not full means the queue was most likely drained, so no further recv
            // is made. The size test keeps a fast sender from holding the loop; the rest waits in
            // the system for the next call.
            if (static_cast<size_t>(n) < sizeof chunk || out.size() > kMaxLineLength) return out;
            continue;
        }
        // Zero is the peer's orderly end. Bytes gathered earlier in this call are still returned,
        // and the flag tells ReceiveLine to stop waiting.
        if (n == 0) {
            fPeerClosed = true;
            return out;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return out;
        const int error = errno;
        fPeerClosed = true;
        RaiseSystemError(QStringLiteral("Не удалось принять данные"), error);
    }
}

TBytes TLyxSocket::ReceiveBytes(bool aWait) {
    const QByteArray bytes = Read(aWait ? Limit(fReceiveTimeout) : 0);
    return TBytes(bytes.begin(), bytes.end());
}

std::optional<QByteArray> TLyxSocket::TakeLine() {
    const qsizetype end = fBuffer.indexOf(fEOL);
    // Covers a line end found too far along and a buffer that outgrew the limit without one. A
    // line of exactly kMaxLineLength bytes passes. Close also clears fBuffer, so no remainder is
    // taken for a new line.
    if (end > kMaxLineLength || (end < 0 && fBuffer.size() > kMaxLineLength)) {
        Close(false);
        throw ESocketError(Format(QStringLiteral("Принятая строка длиннее %d байт!"), {int64_t{kMaxLineLength}}));
    }
    if (end < 0) return std::nullopt;
    QByteArray line = fBuffer.left(end);
    // The line end is removed with the line. An empty line is therefore a present value of zero
    // bytes, distinct from nullopt.
    fBuffer.remove(0, end + 1);
    return line;
}

std::optional<QByteArray> TLyxSocket::ReceiveLine(bool aWait) {
    // One start for the whole line: pieces that trickle in share a single limit and do not renew
    // it.
    const auto start = TClock::now();
    const int32_t timeout = Limit(fReceiveTimeout);
    for (;;) {
        // A line already buffered is taken without waiting for more bytes.
        if (std::optional<QByteArray> line = TakeLine()) {
            if (LogLevelOn(TLogTypeCode::Trace))
                GetLogger()->Trace(QStringLiteral("%sReceived: %s"), {LogPrefix(), LoggedLine(QString::fromUtf8(*line))}, {});
            return line;
        }
        // Tested after TakeLine, so complete lines that came before the peer's end are still
        // handed out one by one.
        if (fPeerClosed) return std::nullopt; // nothing more can come
        const int32_t wait = aWait ? PollWait(timeout, start) : 0;
        const QByteArray bytes = Read(wait);
        if (!bytes.isEmpty()) {
            fBuffer.append(bytes);
            continue;
        }
        // Without a limit PollWait gives -1, not 0, so an empty read goes round again.
        if (!aWait || PollWait(timeout, start) == 0) return std::nullopt;
    }
}

QString TLyxSocket::ReceiveString(bool aWait) {
    const std::optional<QByteArray> line = ReceiveLine(aWait);
    return line ? QString::fromUtf8(*line) : QString();
}

QJsonValue TLyxSocket::ReceiveJSON(bool aWait) {
    const std::optional<QByteArray> line = ReceiveLine(aWait);
    // No line, an empty line and malformed JSON all give Undefined, so the caller cannot tell them
    // apart by the result.
    if (!line || line->isEmpty()) return QJsonValue(QJsonValue::Undefined);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*line, &error);
    if (error.error != QJsonParseError::NoError) return QJsonValue(QJsonValue::Undefined);
    if (document.isArray()) return document.array();
    return document.object();
}

// Returns when every byte has been handed to the system. If it throws, the first part of the bytes
// may already be on its way.
void TLyxSocket::SendRaw(const QByteArray& aBytes) {
    if (fSocket < 0) throw ESocketError(QStringLiteral("Не удалось передать данные: соединение закрыто"));
    const auto start = TClock::now();
    qsizetype done = 0;
    while (done < aBytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it SIGPIPE would
        // by default end the process.
        const ssize_t n = ::send(fSocket, aBytes.constData() + done, static_cast<size_t>(aBytes.size() - done),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The limit covers the whole buffer, not each piece. A socket error also ends the poll
            // with a positive result, and the next send then reports it.
            const int left = PollWait(Limit(fSendTimeout), start);
            short revents = 0;
            if (left != 0 && PollOne(fSocket, POLLOUT, left, revents, fAbortHandle) > 0) continue;
            RaiseSystemError(QStringLiteral("Не удалось передать данные"), ETIMEDOUT);
        }
        RaiseSystemError(QStringLiteral("Не удалось передать данные"), n < 0 ? errno : EPIPE);
    }
}

void TLyxSocket::Send(const TBytes& aBuf) {
    SendRaw(QByteArray(reinterpret_cast<const char*>(aBuf.data()), static_cast<qsizetype>(aBuf.size())));
}

void TLyxSocket::Send(const QString& aText) {
    QByteArray bytes = aText.toUtf8();
    // A text that already ends with the line end gets no second one, which would reach the peer as
    // an extra empty line.
    if (!bytes.endsWith(fEOL)) bytes.append(fEOL);
    SendRaw(bytes);
    if (LogLevelOn(TLogTypeCode::Trace)) GetLogger()->Trace(QStringLiteral("%sSended: %s"), {LogPrefix(), LoggedLine(aText)}, {});
}

QByteArray JSONValueText(const QJsonValue& aValue) {
    // Compact JSON escapes every control character, so no line end slips in.
    return QJsonDocument(QJsonArray{aValue}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
}

void TLyxSocket::Send(const QJsonValue& aValue) { Send(QString::fromUtf8(JSONValueText(aValue))); }

void TLyxSocket::Clear() {
    fBuffer.clear();
    // What has already arrived is read without waiting and dropped, up to the amount one Read
    // takes.
    if (fSocket >= 0 && fConnected && !fPeerClosed) (void)Read(0);
}

void TLyxClientSocket::Connect(const QString& aAddress, uint16_t aPort) {
    // A socket closed earlier needs a descriptor again before the log prefix can show it.
    if (Handle() < 0) Renew(AF_INET);
    auto logger = GetLogger();
    logger->Debug(QStringLiteral("%sConnecting to %s:%d ..."), {LogPrefix(), aAddress, aPort}, {});

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(aPort);
    const int resolved = ::getaddrinfo(aAddress.toUtf8().constData(), service.constData(), &hints, &found);
    if (resolved != 0) {
        QString reason;
        switch (resolved) {
        // For this code alone the reason is in errno; the others are the resolver's own.
        case EAI_SYSTEM: reason = SystemErrorText(errno); break;
        case EAI_NONAME: reason = QStringLiteral("узел не найден"); break;
        case EAI_AGAIN: reason = QStringLiteral("служба имён временно недоступна"); break;
        case EAI_FAIL: reason = QStringLiteral("служба имён не ответила"); break;
        default: reason = QString::fromLocal8Bit(gai_strerror(resolved));
        }
        throw ESocketError(Format(QStringLiteral("Не удалось найти адрес \"%s\": %s"), {aAddress, reason}));
    }
    // Freed however the loop ends: a stop ends the wait for the connection
    // with an exception.
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
    // The error reported if the loop tries no address; otherwise the last failed attempt replaces
    // it.
    int error = EADDRNOTAVAIL;
    bool connected = false;
    for (addrinfo* a = found; a && !connected; a = a->ai_next) {
        // Each address gets its own socket, since the family may differ and a socket whose connect
        // failed is not to be relied on for another try.
        Renew(a->ai_family);
        if (::connect(Handle(), a->ai_addr, a->ai_addrlen) == 0) {
            connected = true;
            break;
        }
        error = errno;
        // On a non-blocking socket EINPROGRESS is the usual answer, and after EINTR the attempt
        // also goes on in the background. Both are waited for; other errors move on to the next
        // address.
        if (error != EINPROGRESS && error != EINTR) continue;
        short revents = 0;
        // The send time-out applies to each address anew, so a name with three silent addresses
        // can take three times as long.
        const int n = PollOne(Handle(), POLLOUT, Limit(SendTimeout()), revents, AbortHandle());
        if (n == 0) {
            error = ETIMEDOUT;
            continue;
        }
        socklen_t length = sizeof error;
        // Writable means the attempt is over, not that it succeeded: SO_ERROR puts the outcome
        // into error, with 0 for success.
        if (n < 0 || ::getsockopt(Handle(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        connected = error == 0;
    }
    if (!connected) {
        // Leaves an unconnected socket under the same number, ready for another Connect.
        Renew(AF_INET);
        RaiseSystemError(Format(QStringLiteral("Не удалось подключиться к %s:%d"), {aAddress, aPort}), error);
    }
    // Turns off the delay that gathers small packets, so short lines leave at once.
    const int noDelay = 1;
    ::setsockopt(Handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // Comes after the loop because each Renew resets the flag.
    SetConnected(true);
    logger->Info(QStringLiteral("%sConnected to %s:%d"), {LogPrefix(), aAddress, aPort}, {});
}

} // namespace dunel
