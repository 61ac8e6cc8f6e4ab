/*
 * Answers newline-ended JSON requests on a loopback TCP port, carries them out on a local device
 * and spoils chosen answers on demand. Start opens the listener and an accepting thread, which
 * gives each client its own thread in Serve. There a line goes to Handle, which records it, picks
 * a fault and gets the answer from Reply; Emit then queues it until its time. Requests, faults and
 * the connection list are shared under fMutex, while a connection's queue and descriptors belong
 * to its thread. Stop wakes the threads through fWake and joins them before closing what they
 * poll.
 */
#include "testing/relaystandin.h"

#include "foundation/exceptions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace dunel {

namespace {

using TClock = std::chrono::steady_clock;

constexpr qsizetype kLineLimit = 8 << 20; // a client line longer than this ends the connection

int64_t MsSince(TClock::time_point aStart) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - aStart).count();
}

// Base64 broken into lines of 76 characters by CR LF, as the agent sends it.
QString Base64Lines(const QByteArray& aBytes) {
    // 60 bytes make 80 characters: a line of 76, CR LF, then 4. The break goes between lines only,
    // so empty input gives an empty string.
    const QByteArray plain = aBytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < plain.size(); i += 76) {
        if (i) out += "\r\n";
        out += plain.mid(i, 76);
    }
    return QString::fromLatin1(out);
}

// Compact JSON holds no raw line break, so an object is exactly one line; the caller adds the
// '\n'. It is never empty either, which leaves an empty reply free to mean "no answer".
QByteArray Line(const QJsonObject& aObject) { return QJsonDocument(aObject).toJson(QJsonDocument::Compact); }

// Linux takes at most 15 characters for a thread name and refuses a longer one.
void NameThread(std::thread& aThread) { pthread_setname_np(aThread.native_handle(), "relay-standin"); }

// The agent's text of a port failure: the system's message and its code.
QString PortErrorText(const char* aWhat, const QString& aName, int aError) {
    // strerrordesc_np gives the untranslated message, so the text does not change with the locale.
    return QStringLiteral("%1 \"%2\", error: %3 (код: %4)")
        .arg(QString::fromLatin1(aWhat), aName, QString::fromLatin1(strerrordesc_np(aError)))
        .arg(aError);
}

// Bytes ready to read now. A failed query counts as 0, so a lost device looks like a quiet one.
int Waiting(int aDevice) {
    int count = 0;
    return ioctl(aDevice, FIONREAD, &count) == 0 ? count : 0;
}

// Returns up to aCount bytes and may return fewer: the device is opened non-blocking, so an empty
// one ends the loop instead of stalling it.
QByteArray ReadDevice(int aDevice, int aCount) {
    QByteArray out;
    while (out.size() < aCount) {
        char chunk[4096];
        // Never asks for more than is still wanted; the bytes beyond stay in the device for the
        // next command.
        const ssize_t n = ::read(aDevice, chunk, std::min<size_t>(sizeof chunk, static_cast<size_t>(aCount - out.size())));
        if (n > 0) out.append(chunk, n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    return out;
}

// 0 when written; otherwise the error (EAGAIN: the device took too long).
int WriteDevice(int aDevice, const QByteArray& aBytes) {
    qsizetype done = 0;
    const auto start = TClock::now();
    while (done < aBytes.size()) {
        const ssize_t n = ::write(aDevice, aBytes.constData() + done, static_cast<size_t>(aBytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing without an error is reported as EIO, so 0 keeps meaning
        // success.
        const int error = n < 0 ? errno : EIO;
        pollfd p{aDevice, POLLOUT, 0};
        // A full device is polled in steps of 50 ms. The 1000 ms run from the start of the whole
        // write, not from the last progress, and part of the bytes may be out when EAGAIN is
        // returned.
        if (error == EAGAIN && MsSince(start) < 1000 && ::poll(&p, 1, 50) >= 0) continue;
        return error;
    }
    return 0;
}

} // namespace

// Owned jointly by fConnections and the thread that serves it, so it outlives whichever lets go
// first. Once the thread runs, only that thread touches the descriptors, Held and Out.
struct TRelayStandIn::TConnection {
    int Socket = -1;
    int Device = -1;
    QString DeviceName; // as "connect" named it
    // Whole lines with their '\n', put in front of whatever the next answered request sends.
    QByteArray Held; // late replies
    // What is to go out, and when; in order.
    std::deque<std::pair<TClock::time_point, QByteArray>> Out;
    // Stays joinable after the client has gone, until Stop joins it.
    std::thread Thread;
};

TRelayStandIn::TRelayStandIn(TRelayStandInOptions aOptions) : fOptions(std::move(aOptions)) {}

// The threads use this object, so they must have ended before its members go.
TRelayStandIn::~TRelayStandIn() { Stop(); }

// Does nothing while already running. With port 0 the system picks a free one, which fPort then
// tells. Throws EOSError when it cannot listen, leaving no socket behind.
void TRelayStandIn::Start(uint16_t aPort) {
    if (fAcceptThread.joinable()) return;
    fListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Lets a restart take the same port while connections of the earlier run still linger in
    // TIME_WAIT.
    const int reuse = 1;
    if (fListen >= 0) ::setsockopt(fListen, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(aPort);
    socklen_t length = sizeof address;
    if (fListen < 0 || ::bind(fListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fListen, 16) != 0 || ::getsockname(fListen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Kept before close, which may overwrite errno.
        const int error = errno;
        if (fListen >= 0) ::close(fListen);
        fListen = -1;
        throw EOSError(QStringLiteral("Relay stand-in: cannot listen: ") + QString::fromLocal8Bit(std::strerror(error)));
    }
    // getsockname has replaced the requested port with the one really bound.
    fPort = ntohs(address.sin_port);
    fWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Cleared before the thread starts; left over from an earlier Stop it would end the loop at
    // once.
    fStop = false;
    fAcceptThread = std::thread([this] { AcceptLoop(); });
    NameThread(fAcceptThread);
}

// The order matters: fStop is set before the wake, so a woken thread sees it, and the accepting
// thread is joined first, so no connection can be added after the list is taken.
void TRelayStandIn::Stop() {
    if (!fAcceptThread.joinable()) return;
    fStop = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fWake, &one, sizeof one); // never read: it wakes every thread
    fAcceptThread.join();
    std::vector<std::shared_ptr<TConnection>> connections;
    {
        // Only the swap is done under the lock. A connection thread may need fMutex to finish its
        // request, so joining while holding it would deadlock.
        std::lock_guard lock(fMutex);
        connections.swap(fConnections);
    }
    for (const auto& c : connections) c->Thread.join();
    ::close(fListen);
    ::close(fWake);
    fListen = fWake = -1;
}

QString TRelayStandIn::Address(const QString& aHostID) const {
    QString out = QStringLiteral("127.0.0.1:%1").arg(fPort);
    if (!aHostID.isEmpty()) out += u'/' + aHostID;
    return out;
}

// Faults are tried in the order they were injected.
void TRelayStandIn::InjectFault(const TRelayFault& aFault) {
    std::lock_guard lock(fMutex);
    fFaults.push_back({aFault});
}

void TRelayStandIn::ClearFaults() {
    std::lock_guard lock(fMutex);
    fFaults.clear();
}

// Counts entries, not uses: a fault with a Count of 5 is one until its last use.
size_t TRelayStandIn::PendingFaults() const {
    std::lock_guard lock(fMutex);
    return fFaults.size();
}

std::vector<QByteArray> TRelayStandIn::Requests() const {
    std::lock_guard lock(fMutex);
    return fRequests;
}

// One entry per recorded line, empty where a line has no "cmd", so the indices of empty looks
// still fit. With lines recv_all, send, recv_all and an empty look at 0 the marked list is
// "recv_all:empty", "send", "recv_all".
QStringList TRelayStandIn::Commands(bool aMarkEmptyLooks) const {
    std::vector<QByteArray> requests;
    std::vector<size_t> empty;
    {
        // Both lists are copied under one lock, since the indices mean something only for the
        // requests of the same moment; parsing is done outside it.
        std::lock_guard lock(fMutex);
        requests = fRequests;
        empty = fEmptyLooks;
    }
    QStringList out;
    for (const QByteArray& line : requests)
        out << QJsonDocument::fromJson(line).object().value(QStringLiteral("cmd")).toString();
    if (aMarkEmptyLooks)
        for (const size_t i : empty)
            if (i < static_cast<size_t>(out.size())) out[static_cast<qsizetype>(i)] += QStringLiteral(":empty");
    return out;
}

// The two go together, as fEmptyLooks holds positions in fRequests.
void TRelayStandIn::ClearRequests() {
    std::lock_guard lock(fMutex);
    fRequests.clear();
    fEmptyLooks.clear();
}

QJsonObject TRelayStandIn::LastProps() const {
    std::lock_guard lock(fMutex);
    return fLastProps;
}

// Finds the first fault that fits this command and the one after it, copies it to aFault and uses
// it up by one. An empty Command or Before fits anything.
bool TRelayStandIn::TakeFault(const QString& aCommand, const QString& aNextCommand, TRelayFault& aFault) {
    std::lock_guard lock(fMutex);
    for (auto it = fFaults.begin(); it != fFaults.end(); ++it) {
        TRelayFault& fault = it->Fault;
        if (!fault.Command.isEmpty() && fault.Command != aCommand) continue;
        if (!fault.Before.isEmpty() && fault.Before != aNextCommand) continue;
        // With Every = 3 the first two fitting requests only raise Seen and go on to later faults;
        // the third takes this one and Seen starts again from 0.
        if (fault.Every > 0 && ++it->Seen < fault.Every) continue;
        it->Seen = 0;
        aFault = fault;
        if (fault.JitterMs > 0) {
            // xorshift: the same delays in every run
            fRandom ^= fRandom << 13;
            fRandom ^= fRandom >> 17;
            fRandom ^= fRandom << 5;
            // Adds 0 to JitterMs inclusive: a jitter of 20 takes the remainder by 21. Only the
            // copy is changed, so delays do not pile up in the stored fault.
            aFault.DelayMs += static_cast<int>(fRandom % static_cast<uint32_t>(fault.JitterMs + 1));
        }
        // The erase ends the life of both fault and it, hence the copy above and the return right
        // after.
        if (--fault.Count <= 0) fFaults.erase(it);
        return true;
    }
    return false;
}

void TRelayStandIn::AcceptLoop() {
    while (!fStop) {
        pollfd fds[2] = {{fWake, POLLIN, 0}, {fListen, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fStop) break;
        // The listener is non-blocking: if the client has gone since poll, or a signal woke it,
        // accept4 fails and the loop just polls again.
        const int socket = ::accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (socket < 0) continue;
        auto connection = std::make_shared<TConnection>();
        connection->Socket = socket;
        ++fAccepted;
        ++fOpen;
        std::lock_guard lock(fMutex);
        fConnections.push_back(connection);
        // The lambda holds its own shared_ptr, so the connection lives as long as its thread runs.
        connection->Thread = std::thread([this, connection] { Serve(connection); });
        NameThread(connection->Thread);
    }
}

// Runs one client from its first byte to the closing of its descriptors.
void TRelayStandIn::Serve(const std::shared_ptr<TConnection>& aConnection) {
    QByteArray buffer;
    bool open = true;
    while (open && !fStop) {
        pollfd fds[2] = {{fWake, POLLIN, 0}, {aConnection->Socket, POLLIN, 0}};
        // The time-out is the time to the next queued reply, so a delayed one goes out even if the
        // client sends nothing more.
        if (::poll(fds, 2, NextDueMs(*aConnection)) < 0 && errno != EINTR) break;
        if (fStop || !WriteDue(*aConnection)) break;
        char chunk[65536];
        const ssize_t n = ::recv(aConnection->Socket, chunk, sizeof chunk, 0);
        // EAGAIN is normal here, as poll also returns when a reply falls due; 0 means the client
        // closed its side.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (n > 0) buffer.append(chunk, n);
        // One read may bring several lines or part of one. The unfinished rest stays in buffer,
        // and once Handle returns false the remaining lines are dropped.
        for (qsizetype end; open && (end = buffer.indexOf('\n')) >= 0;) {
            const QByteArray line = buffer.left(end);
            buffer.remove(0, end + 1);
            // The command of a whole line that came with it, if one did.
            const qsizetype nextEnd = buffer.indexOf('\n');
            // Known only if the next line has already arrived whole: with "clear" and "send" in
            // one packet, "send" is next while "clear" is handled.
            const QString next = nextEnd < 0 ? QString()
                                             : QJsonDocument::fromJson(buffer.left(nextEnd)).object().value(QStringLiteral("cmd")).toString();
            open = Handle(*aConnection, line, next);
        }
        // Measured after the whole lines are taken out, so it is the unfinished tail that counts.
        if (buffer.size() > kLineLimit) break;
    }
    // What the relay still had on its way goes out before it closes.
    while (!fStop && !aConnection->Out.empty()) {
        // Only fWake is watched, which makes this a sleep that Stop can cut short.
        pollfd wake{fWake, POLLIN, 0};
        ::poll(&wake, 1, NextDueMs(*aConnection));
        if (!WriteDue(*aConnection)) break;
    }
    // The agent lets the port go with its client.
    if (aConnection->Device >= 0) ::close(aConnection->Device);
    ::close(aConnection->Socket);
    // Lowered last, so a connection no longer counted has its port and socket closed already.
    --fOpen;
}

bool TRelayStandIn::Write(TConnection& aConnection, const QByteArray& aBytes) {
    qsizetype done = 0;
    while (done < aBytes.size() && !fStop) {
        // MSG_NOSIGNAL turns a client that has gone into an error; without it SIGPIPE would end
        // the process.
        const ssize_t n = ::send(aConnection.Socket, aBytes.constData() + done, static_cast<size_t>(aBytes.size() - done),
                                 MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // A client that does not read is given 5 seconds for each stall. A wake by Stop also
            // continues, and the loop condition then ends it with false.
            pollfd fds[2] = {{fWake, POLLIN, 0}, {aConnection.Socket, POLLOUT, 0}};
            if (::poll(fds, 2, 5000) > 0) continue;
        }
        return false;
    }
    return done == aBytes.size();
}

// Queues the bytes and sends at once whatever is due. False means that the connection failed.
bool TRelayStandIn::Emit(TConnection& aConnection, const QByteArray& aBytes, int aDelayMs) {
    if (aBytes.isEmpty()) return true;
    auto due = TClock::now() + std::chrono::milliseconds(aDelayMs);
    // Never due before what is already queued: if a reply waits another 100 ms, one emitted now
    // without delay waits as long, which keeps the order of the answers.
    if (!aConnection.Out.empty()) due = std::max(due, aConnection.Out.back().first);
    aConnection.Out.emplace_back(due, aBytes);
    return WriteDue(aConnection);
}

// Looks at the front alone, which suffices because Emit keeps the times in order. An entry leaves
// the queue only after it is written whole.
bool TRelayStandIn::WriteDue(TConnection& aConnection) {
    const auto now = TClock::now();
    while (!aConnection.Out.empty() && aConnection.Out.front().first <= now) {
        if (!Write(aConnection, aConnection.Out.front().second)) return false;
        aConnection.Out.pop_front();
    }
    return true;
}

int TRelayStandIn::NextDueMs(const TConnection& aConnection) {
    if (aConnection.Out.empty()) return -1;
    // Rounded up: 0.4 ms cut to 0 would make poll return at once, over and over, until the time
    // came. Overdue entries give 0, since a negative number means waiting without end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(aConnection.Out.front().first - TClock::now()).count();
    return static_cast<int>(std::max<int64_t>(left, 0));
}

// Returns false when the connection is to close. The line is recorded before all else, so requests
// that get no answer show up in Requests too.
bool TRelayStandIn::Handle(TConnection& aConnection, const QByteArray& aLine, const QString& aNextCommand) {
    size_t index = 0;
    {
        std::lock_guard lock(fMutex);
        index = fRequests.size();
        fRequests.push_back(aLine);
    }
    // Holds for all connections: they stay open and are read, but nothing is carried out and no
    // fault is used up.
    if (fFrozen) return true;
    const QJsonObject request = QJsonDocument::fromJson(aLine).object();
    TRelayFault fault;
    const bool faulty = TakeFault(request.value(QStringLiteral("cmd")).toString(), aNextCommand, fault);
    if (faulty && fault.Kind == TRelayFaultKind::rfFreeze) {
        fFrozen = true;
        return true;
    }
    // Freezing and the two closings come before Reply, so the command never reaches the device.
    // The remaining faults spoil only the answer; the command has been carried out by then.
    if (faulty && fault.Kind == TRelayFaultKind::rfCloseConnection) return false;
    if (faulty && fault.Kind == TRelayFaultKind::rfSilentClose) {
        pollfd wake{fWake, POLLIN, 0};
        ::poll(&wake, 1, fault.DelayMs);
        return false;
    }
    const QByteArray reply = Reply(aConnection, request);
    // "disconnect" has no answer; held replies go on waiting for a request that has one.
    if (reply.isEmpty()) return true;
    // Judged by the true reply, before a fault alters it. An "err" reply has no "data" and so
    // counts as empty as well.
    if (request.value(QStringLiteral("cmd")).toString() == QLatin1String("recv_all") &&
        QJsonDocument::fromJson(reply).object().value(QStringLiteral("data")).toString().isEmpty()) {
        std::lock_guard lock(fMutex);
        // A clear in between makes the index meaningless.
        if (index < fRequests.size() && fRequests[index] == aLine) fEmptyLooks.push_back(index);
    }

    // Late replies go ahead of this one and are cleared from the connection in the same step.
    QByteArray out = std::exchange(aConnection.Held, {});
    if (!faulty) {
        out += reply + '\n';
    } else {
        switch (fault.Kind) {
        // Only this reply is lost; late ones held earlier still go out.
        case TRelayFaultKind::rfNoAnswer: break;
        case TRelayFaultKind::rfLateAnswer: aConnection.Held = out + reply + '\n'; return true;
        case TRelayFaultKind::rfGarbageLine: out += fault.Text + '\n' + reply + '\n'; break;
        case TRelayFaultKind::rfReplace: out += fault.Text + '\n'; break;
        // Without its '\n' the reply runs together with the next one on the same line.
        case TRelayFaultKind::rfWithoutEnd: out += reply; break;
        case TRelayFaultKind::rfOverlongLine: out += QByteArray((1 << 20) + 16, 'x') + '\n'; break;
        // This kind and the next two have returned above.
        case TRelayFaultKind::rfCloseConnection: break;
        case TRelayFaultKind::rfSilentClose: break;
        case TRelayFaultKind::rfFreeze: break;
        // Returning false does not lose the reply: Serve sends what is queued before closing.
        case TRelayFaultKind::rfCloseAfterAnswer: Emit(aConnection, out + reply + '\n'); return false;
        case TRelayFaultKind::rfLate: return Emit(aConnection, out + reply + '\n', fault.DelayMs);
        case TRelayFaultKind::rfHoldUntilInput: {
            out += reply + '\n';
            if (!Emit(aConnection, out)) return false;
            fHolding = true;
            // Blocks this connection, with further requests unread, until the device has input,
            // DelayMs is over or Stop wakes it. poll ignores a negative descriptor, so with no
            // port open only the last two count.
            pollfd fds[2] = {{fWake, POLLIN, 0}, {aConnection.Device, POLLIN, 0}};
            ::poll(fds, 2, fault.DelayMs);
            fHolding = false;
            return true;
        }
        case TRelayFaultKind::rfSplit: {
            out += reply + '\n';
            const int pieces = std::max(fault.Pieces, 1);
            // Rounded up so that the pieces cover everything: 10 bytes in 4 pieces go as 3, 3, 3
            // and 1, each DelayMs after the one before. Pieces past the end are empty, and Emit
            // skips them.
            const qsizetype size = (out.size() + pieces - 1) / pieces;
            bool written = true;
            for (int i = 0; i < pieces && written; ++i) written = Emit(aConnection, out.mid(i * size, size), i * fault.DelayMs);
            return written;
        }
        }
    }
    return Emit(aConnection, out);
}

// Carries out one request and returns its answer without the '\n', or nothing when none is due.
QByteArray TRelayStandIn::Reply(TConnection& aConnection, const QJsonObject& aRequest) {
    const QString command = aRequest.value(QStringLiteral("cmd")).toString();
    const int device = aConnection.Device;
    auto error = [](const QString& aText) { return Line({{QStringLiteral("err"), aText}}); };

    if (command == QLatin1String("conn")) {
        const QString host = aRequest.value(QStringLiteral("host")).toString();
        if (host == fOptions.HostID) return Line({{QStringLiteral("connected"), true}});
        return error(QStringLiteral("Хост \"%1\" не в сети").arg(host));
    }
    if (command == QLatin1String("connect")) {
        const QJsonObject props = aRequest.value(QStringLiteral("props")).toObject();
        {
            std::lock_guard lock(fMutex);
            fLastProps = props;
        }
        // An open port stays as it is, however it fares.
        if (device >= 0) return Line({{QStringLiteral("active"), true}});
        const QString name = props.value(QStringLiteral("name")).toString();
        aConnection.DeviceName = name;
        const QString path = name.startsWith(u'/') ? name : QStringLiteral("/dev/") + name;
        // O_NONBLOCK keeps open from waiting for a carrier and lets reads end when the device is
        // empty; O_NOCTTY keeps the port from becoming the controlling terminal.
        aConnection.Device = name.isEmpty() ? -1 : ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (aConnection.Device >= 0) {
            termios tio{};
            if (tcgetattr(aConnection.Device, &tio) == 0) {
                // Raw mode passes bytes unchanged, without echo, line editing or CR and LF
                // translation.
                cfmakeraw(&tio);
                tcsetattr(aConnection.Device, TCSANOW, &tio);
            }
            // A serial port opened afresh holds nothing that came before;
            // a pseudo-terminal would keep it.
            tcflush(aConnection.Device, TCIFLUSH);
        }
        // A port that cannot be opened is told by a false "active", not by an "err".
        return Line({{QStringLiteral("active"), aConnection.Device >= 0}});
    }
    if (command == QLatin1String("disconnect")) {
        if (device >= 0) ::close(device);
        aConnection.Device = -1;
        return {};
    }
    if (command == QLatin1String("get_active")) return Line({{QStringLiteral("active"), device >= 0}});
    if (command == QLatin1String("get_port_names")) {
        QJsonArray ports;
        const QJsonArray excludes = aRequest.value(QStringLiteral("excludes")).toArray();
        // A pattern may match anywhere in the name: "ttyS" drops "ttyS0" unless it is anchored
        // otherwise.
        for (const QString& name : fOptions.PortNames) {
            bool excluded = false;
            for (const QJsonValue& pattern : excludes)
                excluded = excluded || QRegularExpression(pattern.toString()).match(name).hasMatch();
            if (!excluded) ports.append(name);
        }
        return Line({{QStringLiteral("ports"), ports}});
    }

    static const QStringList portCommands = {QStringLiteral("clear"), QStringLiteral("send"), QStringLiteral("recv"),
                                             QStringLiteral("recv_all"), QStringLiteral("in_waiting")};
    // Checked before the port, so an unknown command is called unknown even with no port open.
    // What passes both checks has a device, and only "recv" is left at the end.
    if (!portCommands.contains(command)) return error(QStringLiteral("Неизвестная команда"));
    if (device < 0) return error(QStringLiteral("Порт не открыт"));
    if (command == QLatin1String("clear")) return Line({{QStringLiteral("result"), tcflush(device, TCIOFLUSH) == 0}});
    if (command == QLatin1String("in_waiting")) return Line({{QStringLiteral("size"), Waiting(device)}});
    if (command == QLatin1String("recv_all")) return Line({{QStringLiteral("data"), Base64Lines(ReadDevice(device, Waiting(device)))}});
    if (command == QLatin1String("send")) {
        QByteArray text = aRequest.value(QStringLiteral("data")).toString().toLatin1();
        // The line breaks must go first, as the strict decoding refuses any character outside
        // Base64.
        text.replace("\r\n", "");
        const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return error(QStringLiteral("Неверные данные"));
        const int failure = WriteDevice(device, decoded.decoded);
        // A device that stayed full is not an "err": it gives a false "result" below.
        if (failure != 0 && failure != EAGAIN) return error(PortErrorText("Can't write data to port", aConnection.DeviceName, failure));
        return Line({{QStringLiteral("result"), failure == 0}});
    }
    // recv: with "wait", all the bytes asked for or none; without it, what
    // comes within a serial read time-out (200 ms and 2 ms a byte).
    const int need = aRequest.value(QStringLiteral("need")).toInt();
    const bool exact = aRequest.contains(QStringLiteral("wait"));
    // Without "wait", 10 bytes are given 200 + 2 * 10 = 220 ms.
    const int limit = exact ? aRequest.value(QStringLiteral("wait")).toInt() : 200 + 2 * need;
    const auto start = TClock::now();
    while (Waiting(device) < need && MsSince(start) < limit && !fStop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int count = std::min(need, Waiting(device));
    // When "wait" runs out too early nothing is read, so the bytes that did come stay in the
    // device for a later request.
    const QByteArray data = exact && count < need ? QByteArray() : ReadDevice(device, count);
    return Line({{QStringLiteral("data"), Base64Lines(data)}});
}

} // namespace dunel
