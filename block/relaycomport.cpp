#include "block/relaycomport.h"

#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/logger.h"

#include <QJsonArray>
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
}

void TP2PComPort::ConnectRemote() {
    auto logger = GetLogger();
    logger->Debug(QStringLiteral("Удалённое подключение"));
    try {
        const TRelayAddress address = SplitRemoteURL(fRemoteURL);
        bool valid = false;
        const int port = address.PortText.toInt(&valid);
        if (!valid || port < 0 || port > 0xFFFF)
            throw EConvertError(NotAnIntegerMessage(address.PortText));
        fClient->SetReceiveTimeout(fReplyTimeout);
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
    } catch (const Exception& e) {
        logger->Error(e.Message());
        DropConnection();
        throw;
    }
}

void TP2PComPort::EnsureConnected(bool aReopenPort) {
    if (fAborted) throw EPortStopped(PortStoppedText());
    if (fClient->IsConnected()) {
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

QJsonObject TP2PComPort::ReadReply(int32_t aExtraWait) {
    QJsonValue reply;
    const int32_t wait = Lengthened(fReplyTimeout, aExtraWait);
    const auto start = std::chrono::steady_clock::now();
    try {
        fClient->SetReceiveTimeout(wait);
        reply = fClient->ReceiveJSON(true);
    } catch (const Exception&) {
        DropConnection();
        throw;
    }
    if (reply.isUndefined()) {
        // A relay that closed the link instead of answering broke it under
        // the operation: a step without effects may simply ask again. One
        // that kept silent for most of the wait before it closed the link
        // does not answer: asking again would only wait as long once more.
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const bool closed = !fClient->IsConnected() && (wait < 1 || waited.count() < wait / 2);
        DropConnection();
        if (closed) throw ELinkBroken(kClosedWithoutReply);
        throw Exception(QStringLiteral("Ответ не получен!"));
    }
    if (!reply.isObject()) {
        DropConnection();
        throw Exception(QStringLiteral("Неверный формат ответа: ожидался объект JSON!"));
    }
    const QJsonObject object = reply.toObject();
    const QJsonValue error = object.value(QStringLiteral("err"));
    if (error.isString()) throw Exception(RelayPlainText(error.toString()));
    return object;
}

QJsonObject TP2PComPort::Execute(const TRelayRequest& aRequest, int32_t aExtraWait, bool aReopenPort) {
    EnsureConnected(aReopenPort);
    try {
        fClient->Send(aRequest.Text());
    } catch (const Exception&) {
        DropConnection();
        throw;
    }
    return ReadReply(aExtraWait);
}

QJsonObject TP2PComPort::OpenRemote() {
    fPortOpen = false;
    const QJsonObject reply = Execute(TRelayRequest(QStringLiteral("connect"))
                                          .Add(QStringLiteral("props"), fProps.ToJSON(),
                                               {QStringLiteral("name"), QStringLiteral("speed"), QStringLiteral("mirror")}),
                                      0, false);
    if (!RequiredBool(reply, QStringLiteral("active"))) throw Exception(QStringLiteral("Не удалось подключиться к порту!"));
    fPortOpen = true;
    return reply;
}

bool TP2PComPort::Active() { return RequiredBool(Execute(TRelayRequest(QStringLiteral("get_active"))), QStringLiteral("active")); }

void TP2PComPort::SetActive(bool aValue) {
    if (aValue) {
        OpenRemote();
        return;
    }
    fPortOpen = false;
    EnsureConnected(false);
    try {
        fClient->Send(TRelayRequest(QStringLiteral("disconnect")).Text());
    } catch (const Exception&) {
        DropConnection();
        throw;
    }
    fClient->Close(false);
    DropConnection();
}

bool TP2PComPort::ClearAll() { return RequiredBool(Execute(TRelayRequest(QStringLiteral("clear"))), QStringLiteral("result")); }

void TP2PComPort::SendBytes(const TBytes& aBytes) {
    const QJsonObject reply = Execute(TRelayRequest(QStringLiteral("send")).Add(QStringLiteral("data"), EncodeData(aBytes)));
    if (!RequiredBool(reply, QStringLiteral("result"))) throw Exception(QStringLiteral("Ошибка при передаче данных в порт!"));
}

TBytes TP2PComPort::ReceiveBytes(uint32_t aNeedSize) {
    return DecodeData(Execute(TRelayRequest(QStringLiteral("recv")).Add(QStringLiteral("need"), qint64{aNeedSize})),
                      aNeedSize);
}

TBytes TP2PComPort::ReceiveBytesWait(uint32_t aNeedSize, uint32_t aTimeout) {
    // The agent answers only after its own wait: the reply is waited for that much longer.
    const TRelayRequest request = TRelayRequest(QStringLiteral("recv"))
                                      .Add(QStringLiteral("need"), qint64{aNeedSize})
                                      .Add(QStringLiteral("wait"), qint64{aTimeout});
    return DecodeData(Execute(request, static_cast<int32_t>(std::min<uint32_t>(aTimeout, 0x7FFFFFFF))), aNeedSize);
}

TBytes TP2PComPort::ReceiveAllBytes() {
    return DecodeData(Execute(TRelayRequest(QStringLiteral("recv_all"))), std::numeric_limits<uint32_t>::max());
}

uint32_t TP2PComPort::CheckInputBytes() {
    const QJsonValue size = Execute(TRelayRequest(QStringLiteral("in_waiting"))).value(QStringLiteral("size"));
    if (!size.isDouble()) return 0;
    const double count = size.toDouble();
    if (!(count > 0)) return 0;
    return count >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(count);
}

QStringList TP2PComPort::GetPortNames(const QStringList& aExcludePatterns, bool) {
    const QJsonObject reply = Execute(
        TRelayRequest(QStringLiteral("get_port_names")).Add(QStringLiteral("excludes"), QJsonArray::fromStringList(aExcludePatterns)));
    const QJsonValue ports = reply.value(QStringLiteral("ports"));
    if (!ports.isArray()) throw Exception(QStringLiteral("Неверный формат ответа: отсутствует массив \"ports\"!"));
    QStringList out;
    for (const QJsonValue& name : ports.toArray())
        if (name.isString()) out << name.toString();
    return out;
}

} // namespace dunel
