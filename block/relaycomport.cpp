#include "block/relaycomport.h"

#include "foundation/clock.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <chrono>
#include <cmath>
#include <limits>

namespace dunel {

namespace {

bool RequiredBool(const QJsonObject& aReply, const QString& aName) {
    return RequiredJSONMember(aReply, aName, QJsonValue::Bool).toBool();
}

const QString kClosedWithoutReply = QStringLiteral("Связь с сервером-посредником прервалась, ответ не получен!");

// A link that fails again is tried again after a pause that doubles from
// the first to the last; the last is no longer than the connection's
// looks while the link is down, so a relay that comes back is found at the
// next one, within a second.
constexpr int64_t kFirstRetryMs = 100;
constexpr int64_t kLastRetryMs = 500;
// While the remote port is open the connection thread looks at it this
// often when it has nothing else to do.
constexpr int32_t kIdleLookMs = 100;

// What the port's operations say when the agent reports a failure of the
// remote port, around the agent's own text.
const QString kOpenFailed = QStringLiteral("Не удалось открыть порт \"%s\" удалённого компьютера: %s");
const QString kClearFailed = QStringLiteral("Не удалось очистить порт \"%s\" удалённого компьютера: %s");
const QString kSendFailed = QStringLiteral("Не удалось передать данные в порт \"%s\" удалённого компьютера: %s");
const QString kReadFailed = QStringLiteral("Не удалось прочитать данные из порта \"%s\" удалённого компьютера: %s");
// The list is no port's: its failure keeps the agent's text the same way.
const QString kListFailed = QStringLiteral("Не удалось получить список портов удалённого компьютера: %s");

// A reply wait lengthened by aExtra without overflowing; below 1 stays unlimited.
int32_t Lengthened(int32_t aTimeout, int64_t aExtra) {
    if (aTimeout < 1) return aTimeout;
    return static_cast<int32_t>(std::min<int64_t>(aTimeout + aExtra, std::numeric_limits<int32_t>::max()));
}

} // namespace

TP2PComPort::TP2PComPort(QString aRemoteURL)
    : fRemoteURL(std::move(aRemoteURL)), fAbortHandle(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    DropConnection();
}

TP2PComPort::~TP2PComPort() {
    fClient.reset();
    if (fAbortHandle >= 0) ::close(fAbortHandle);
}

void TP2PComPort::Abort() {
    fAborted = true;
    const uint64_t one = 1;
    if (fAbortHandle >= 0) {
        // Only a full counter refuses, and then the handle is readable anyway.
        [[maybe_unused]] const ssize_t written = ::write(fAbortHandle, &one, sizeof one);
    }
}

TRelayAddress TP2PComPort::SplitRemoteURL(const QString& aRemoteURL) {
    const QStringList pieces = aRemoteURL.split(u'/');
    const QStringList server = pieces.value(0).split(u':');
    return {server.value(0), server.value(1), pieces.value(1)};
}

QString TP2PComPort::EncodeData(const TBytes& aBytes) {
    const QByteArray plain =
        QByteArray(reinterpret_cast<const char*>(aBytes.data()), static_cast<qsizetype>(aBytes.size())).toBase64();
    QString out;
    out.reserve(plain.size() + plain.size() / 76 * 2);
    for (qsizetype i = 0; i < plain.size(); i += 76) {
        if (i > 0) out += QStringLiteral("\r\n");
        out += QString::fromLatin1(plain.mid(i, 76));
    }
    return out;
}

TBytes TP2PComPort::DecodeData(const QJsonObject& aReply, uint32_t aLimit) {
    const QJsonValue data = aReply.value(QStringLiteral("data"));
    if (!data.isString()) return {};
    QByteArray text = data.toString().toLatin1();
    text.replace("\r", "").replace("\n", "");
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw Exception(QStringLiteral("Неверный формат ответа: данные не в кодировке base64!"));
    const qsizetype count = std::min<qsizetype>(decoded.decoded.size(), aLimit);
    return TBytes(decoded.decoded.begin(), decoded.decoded.begin() + count);
}

void TP2PComPort::DropConnection() {
    fClient = std::make_shared<TP2PTCPClient>();
    fClient->SetAbortHandle(fAbortHandle);
    fLinkUp = false;
    fEmptyLineSaid = false;
    fEmptyLookSaid = false;
    fNextReply.reset();
}

void TP2PComPort::LinkFailed(const QString& aText, bool aConnecting) {
    const int64_t now = SystemClock()->NowMs();
    if (fFailures.Count == 0) fFailures.FirstMs = now;
    ++fFailures.Count;
    // A connection that failed is tried again after a pause that grows; a
    // relay that kept silent has had its pause in the wait.
    if (aConnecting) {
        fFailures.RetryMs = fFailures.RetryMs == 0 ? kFirstRetryMs : std::min(fFailures.RetryMs * 2, kLastRetryMs);
        fFailures.NextAttemptMs = now + fFailures.RetryMs;
    }
    // Said once; what comes again is counted, and said when it ends.
    if (aText != fFailures.LastText) GetLogger()->Error(QStringLiteral("%s"), {aText}, {});
    fFailures.LastText = aText;
}

void TP2PComPort::LinkAnswered() {
    if (fFailures.Count == 0) return;
    GetLogger()->Info(QStringLiteral("Связь с сервером-посредником восстановлена; неудачных попыток: %d за %d с"),
                      {fFailures.Count, (SystemClock()->NowMs() - fFailures.FirstMs + 500) / 1000}, {});
    fFailures = {};
}

void TP2PComPort::ConnectRemote() {
    // A link that just failed is not tried again before its pause is over.
    if (fFailures.RetryMs > 0 && SystemClock()->NowMs() < fFailures.NextAttemptMs) throw ELinkDown(fFailures.LastText);
    auto logger = GetLogger();
    logger->Debug(QStringLiteral("Удалённое подключение"));
    try {
        const TRelayAddress address = SplitRemoteURL(fRemoteURL);
        bool valid = false;
        const int port = address.PortText.toInt(&valid);
        if (!valid || port < 0 || port > 0xFFFF)
            throw EConvertError(NotAnIntegerMessage(address.PortText));
        // The host handshake is waited for as long as a relay takes to join
        // a host, however short the port's own replies are waited for.
        fClient->SetReceiveTimeout(fReplyTimeout < 1 ? fReplyTimeout : std::max(fReplyTimeout, kSocketDefaultTimeout));
        if (!address.HostID.isEmpty()) {
            logger->Debug(QStringLiteral("Попытка подключения к %s:%s - %s"),
                          {address.Server, address.PortText, address.HostID}, {});
            fClient->ConnectToHost(address.Server, static_cast<uint16_t>(port), address.HostID);
            logger->Info(QStringLiteral("Успешно подключено к %s:%s - %s"), {address.Server, address.PortText, address.HostID},
                         {});
        } else {
            logger->Debug(QStringLiteral("Попытка подключения к %s:%s"), {address.Server, address.PortText}, {});
            fClient->Connect(address.Server, static_cast<uint16_t>(port));
            logger->Info(QStringLiteral("Успешно подключено к %s:%s"), {address.Server, address.PortText}, {});
        }
    } catch (const EPortStopped&) {
        DropConnection();
        throw;
    } catch (const EConvertError& e) {
        logger->Error(e.Message());
        DropConnection();
        throw;
    } catch (const ESocketError& e) {
        DropConnection();
        LinkFailed(Format(QStringLiteral("Нет связи с сервером-посредником: %s"), {e.Message()}), true);
        throw ELinkDown(fFailures.LastText);
    } catch (const Exception& e) {
        // The server was reached; the host handshake failed.
        DropConnection();
        LinkFailed(Format(QStringLiteral("Сервер-посредник не соединил с компьютером \"%s\": %s"),
                          {SplitRemoteURL(fRemoteURL).HostID, e.Message()}),
                   true);
        throw ELinkDown(fFailures.LastText);
    }
    LinkAnswered();
}

void TP2PComPort::EnsureConnected(bool aReopenPort) {
    if (fAborted) throw EPortStopped(PortStoppedText());
    if (fClient->IsConnected()) {
        // Nothing left over, as almost always: no read is needed to drop it.
        if (fClient->WaitForData(0) != TWaitForDataResult::wrSignaled) return;
        try {
            fClient->Clear(); // what is left over belongs to no request
        } catch (const Exception&) {
            // a broken connection: made anew below
        }
        if (fClient->IsConnected()) return;
    }
    // A link that went down by itself while the port was open may have taken
    // a reply with it, which nobody knows of yet.
    const bool lost = fLinkUp && fPortOpen;
    DropConnection();
    ConnectRemote();
    fLinkUp = true;
    if (aReopenPort && fPortOpen) OpenRemote();
    if (lost) throw ELinkRenewed(QStringLiteral("Связь с сервером-посредником прервалась и восстановлена, операция прервана"));
}

QJsonObject TP2PComPort::ReadReply(const TRelayReplyOptions& aOptions) {
    if (fNextReply) return CheckReply(*std::exchange(fNextReply, std::nullopt), aOptions);
    std::optional<QByteArray> line;
    const int32_t wait = Lengthened(fReplyTimeout, aOptions.ExtraWait);
    const auto start = std::chrono::steady_clock::now();
    auto waited = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    bool emptyLine = false;
    try {
        // Empty lines are passed over within the wait.
        for (;;) {
            const int64_t left = wait - waited();
            if (wait < 1 || left > 0) {
                fClient->SetReceiveTimeout(wait < 1 ? wait : static_cast<int32_t>(left));
                line = fClient->ReceiveLine(true);
            } else {
                line = fClient->ReceiveLine(false);
            }
            if (!line || !line->isEmpty()) break;
            emptyLine = true;
            if (!std::exchange(fEmptyLineSaid, true))
                GetLogger()->Warn(QStringLiteral("Сервер-посредник прислал пустую строку; ответ ожидается дальше"), {}, {});
        }
    } catch (const Exception&) {
        DropConnection();
        throw;
    }
    if (!line) {
        // A relay that closed the link instead of answering broke it under
        // the operation: a step without effects may simply ask again. One
        // that kept silent for most of the wait, whether or not it closed
        // the link then, does not answer: the link is down. One that sent
        // an empty line in place of its reply is there, and answered wrong.
        const bool closed = !fClient->IsConnected() && (wait < 1 || waited() < wait / 2);
        DropConnection();
        if (closed) throw ELinkBroken(kClosedWithoutReply);
        if (emptyLine) throw Exception(QStringLiteral("Неверный формат ответа: пустая строка вместо ответа!"));
        LinkFailed(Format(QStringLiteral("Сервер-посредник не ответил за %d мс: ответ не получен!"), {wait}), false);
        throw ELinkDown(fFailures.LastText);
    }
    const QJsonDocument reply = QJsonDocument::fromJson(*line);
    if (!reply.isObject()) {
        DropConnection();
        throw Exception(QStringLiteral("Неверный формат ответа: ожидался объект JSON!"));
    }
    LinkAnswered();
    const QJsonObject object = reply.object();
    if (emptyLine && aOptions.NextsReply && aOptions.NextsReply(object)) {
        if (!std::exchange(fEmptyLookSaid, true))
            GetLogger()->Warn(QStringLiteral("Сервер-посредник прислал пустую строку вместо ответа на просмотр порта: принятое "
                                             "портом к тому времени не прочитано"),
                              {}, {});
        fNextReply = object;
        return {};
    }
    return CheckReply(object, aOptions);
}

QJsonObject TP2PComPort::CheckReply(const QJsonObject& aReply, const TRelayReplyOptions& aOptions) {
    const QJsonObject& object = aReply;
    const QJsonValue error = object.value(QStringLiteral("err"));
    if (error.isString()) {
        // The agent's failure of the remote port is the port's, as a local
        // one's would be: said in our words, around the agent's own.
        const QString text = RelayPlainText(error.toString());
        if (!aOptions.PortFailure.isEmpty()) throw EComPortError(Format(aOptions.PortFailure, {fProps.PortName, text}));
        if (!aOptions.Failure.isEmpty()) throw Exception(Format(aOptions.Failure, {text}));
        throw Exception(text);
    }
    return object;
}

void TP2PComPort::SendLine(const QString& aText) {
    try {
        fClient->Send(aText);
    } catch (const Exception&) {
        DropConnection();
        throw;
    }
}

QJsonObject TP2PComPort::Execute(const TRelayRequest& aRequest, const TRelayReplyOptions& aOptions) {
    EnsureConnected(aOptions.ReopenPort);
    SendLine(aRequest.Text());
    return ReadReply(aOptions);
}

QJsonObject TP2PComPort::OpenRemote() {
    fPortOpen = false;
    const QJsonObject reply = Execute(TRelayRequest(QStringLiteral("connect"))
                                          .Add(QStringLiteral("props"), fProps.ToJSON(),
                                               {QStringLiteral("name"), QStringLiteral("speed"), QStringLiteral("mirror")}),
                                      {.ReopenPort = false, .PortFailure = kOpenFailed});
    if (!RequiredBool(reply, QStringLiteral("active")))
        throw EComPortError(Format(QStringLiteral("Не удалось подключиться к порту \"%s\" удалённого компьютера!"), {fProps.PortName}));
    fPortOpen = true;
    return reply;
}

bool TP2PComPort::Active() { return fPortOpen && fLinkUp; }

bool TP2PComPort::WaitForInputOrWake(int32_t aMs, int aWakeHandle) {
    // The relay is not waited on: a request that waits holds the link until
    // its reply comes, and a request pushed meanwhile would wait behind it.
    // While the port is open the line is looked at again soon instead.
    const int32_t wait = std::max(Active() ? std::min(aMs, kIdleLookMs) : aMs, 0);
    pollfd fds[2] = {{aWakeHandle, POLLIN, 0}, {fAbortHandle, POLLIN, 0}};
    if (aWakeHandle < 0) fds[0].fd = -1;
    ::poll(fds, 2, wait);
    return true;
}

void TP2PComPort::SetActive(bool aValue) {
    if (aValue) {
        OpenRemote();
        return;
    }
    fPortOpen = false;
    EnsureConnected(false);
    SendLine(TRelayRequest(QStringLiteral("disconnect")).Text());
    fClient->Close(false);
    DropConnection();
}

bool TP2PComPort::ClearAll() {
    return RequiredBool(Execute(TRelayRequest(QStringLiteral("clear")), {.PortFailure = kClearFailed}), QStringLiteral("result"));
}

TBytes TP2PComPort::ReceiveAllBeforeSend() {
    EnsureConnected(true);
    // The agent's "clear" would drop whatever reaches its port between the
    // look and the clear (a restart's notice among it), and the agent sends
    // at once what it is given: the look is all, and what comes after it is
    // read with the reply. The count of bytes waiting goes with it only so
    // that an empty line in place of the look's reply is told from a reply
    // still to come.
    SendLine(TRelayRequest(QStringLiteral("recv_all")).Text() + u'\n' + TRelayRequest(QStringLiteral("in_waiting")).Text());
    std::exception_ptr failure;
    TBytes pending;
    // The count's reply holds a size; the look's carries data.
    auto countsReply = [](const QJsonObject& aReply) {
        return aReply.contains(QStringLiteral("size")) && !aReply.contains(QStringLiteral("data"));
    };
    try {
        pending = DecodeData(ReadReply({.PortFailure = kReadFailed, .NextsReply = countsReply}),
                             std::numeric_limits<uint32_t>::max());
    } catch (const Exception&) {
        if (!fLinkUp) throw; // the link went with it, and the second reply too
        failure = std::current_exception();
    }
    ReadReply({.PortFailure = kReadFailed});
    if (failure) std::rethrow_exception(failure);
    return pending;
}

void TP2PComPort::SendBytes(const TBytes& aBytes) {
    const QJsonObject reply =
        Execute(TRelayRequest(QStringLiteral("send")).Add(QStringLiteral("data"), EncodeData(aBytes)), {.PortFailure = kSendFailed});
    if (!RequiredBool(reply, QStringLiteral("result"))) throw Exception(QStringLiteral("Ошибка при передаче данных в порт!"));
}

TBytes TP2PComPort::ReceiveBytes(uint32_t aNeedSize) {
    return DecodeData(
        Execute(TRelayRequest(QStringLiteral("recv")).Add(QStringLiteral("need"), qint64{aNeedSize}), {.PortFailure = kReadFailed}),
        aNeedSize);
}

TBytes TP2PComPort::ReceiveBytesWait(uint32_t aNeedSize, uint32_t aTimeout) {
    // The agent answers only after its own wait: the reply is waited for that much longer.
    const TRelayRequest request = TRelayRequest(QStringLiteral("recv"))
                                      .Add(QStringLiteral("need"), qint64{aNeedSize})
                                      .Add(QStringLiteral("wait"), qint64{aTimeout});
    return DecodeData(Execute(request, {.ExtraWait = static_cast<int32_t>(std::min<uint32_t>(aTimeout, 0x7FFFFFFF)),
                                        .PortFailure = kReadFailed}),
                      aNeedSize);
}

TBytes TP2PComPort::ReceiveAllBytes() {
    return DecodeData(Execute(TRelayRequest(QStringLiteral("recv_all")), {.PortFailure = kReadFailed}),
                      std::numeric_limits<uint32_t>::max());
}

uint32_t TP2PComPort::CheckInputBytes() {
    const QJsonValue size =
        Execute(TRelayRequest(QStringLiteral("in_waiting")), {.PortFailure = kReadFailed}).value(QStringLiteral("size"));
    if (!size.isDouble()) return 0;
    const double count = size.toDouble();
    if (!(count > 0)) return 0;
    return count >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(count);
}

QStringList TP2PComPort::GetPortNames(const QStringList& aExcludePatterns, bool) {
    const QJsonObject reply = Execute(
        TRelayRequest(QStringLiteral("get_port_names")).Add(QStringLiteral("excludes"), QJsonArray::fromStringList(aExcludePatterns)),
        {.Failure = kListFailed});
    const QJsonValue ports = reply.value(QStringLiteral("ports"));
    if (!ports.isArray()) throw Exception(QStringLiteral("Неверный формат ответа: отсутствует массив \"ports\"!"));
    QStringList out;
    for (const QJsonValue& name : ports.toArray())
        if (name.isString()) out << name.toString();
    return out;
}

} // namespace dunel
