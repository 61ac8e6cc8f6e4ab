/*
 * Joins a client to one host through the relay server, and supplies the text helpers for that
 * exchange. The join connects, sends a single request built member by member, then takes one reply
 * line, which decides between a usable link and an exception. Text the relay sends as an error is
 * flattened to one short line before it goes into the exception, while request text gets its JSON
 * escaping as each member is added.
 */
#include "block/relayclient.h"

#include "foundation/format.h"
#include "foundation/logger.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <poll.h>

namespace dunel {

namespace {

const QString kClientPrefix = QStringLiteral("[@client] ");

} // namespace

// The opening brace stays unclosed in fText; Text() adds the closing one to a copy, so members can
// still be added afterwards.
TRelayRequest::TRelayRequest(const QString& aCommand) : fText("{") { Add(QStringLiteral("cmd"), aCommand); }

TRelayRequest& TRelayRequest::Add(const QString& aName, const QJsonValue& aValue) {
    if (fText.size() > 1) fText += ',';
    fText += JSONValueText(aName) + ':' + JSONValueText(aValue);
    return *this;
}

// Names in aOrder that the object lacks are skipped, and members it doesn't name follow in key
// order. With order name, speed and an object holding mirror, name, speed, the result is name,
// speed, mirror.
TRelayRequest& TRelayRequest::Add(const QString& aName, const QJsonObject& aValue, const QStringList& aOrder) {
    QByteArray inner = "{";
    auto member = [&inner](const QString& aKey, const QJsonValue& aMember) {
        if (inner.size() > 1) inner += ',';
        inner += JSONValueText(aKey) + ':' + JSONValueText(aMember);
    };
    for (const QString& key : aOrder)
        if (aValue.contains(key)) member(key, aValue.value(key));
    for (auto it = aValue.begin(); it != aValue.end(); ++it)
        if (!aOrder.contains(it.key())) member(it.key(), it.value());
    if (fText.size() > 1) fText += ',';
    fText += JSONValueText(aName) + ':' + inner + '}';
    return *this;
}

QString RelayPlainText(const QString& aText) {
    QString out;
    out.reserve(std::min(aText.size(), kRelayTextLength));
    // A blank is only remembered here and written before the next visible character, so none lead
    // or trail a short text: "\r\n a\t\tb " gives "a b".
    bool blank = false;
    for (const QChar c : aText) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
        if (control || c.isSpace()) {
            blank = !out.isEmpty();
            continue;
        }
        if (blank) out += u' ';
        blank = false;
        // Checked after the pending blank is added, so out can reach 201 characters; the final
        // left() cuts it back to 200.
        if (out.size() >= kRelayTextLength) break;
        out += c;
    }
    return out.left(kRelayTextLength);
}

QString TP2PTCPClient::LoggedLine(const QString& aLine) const {
    if (!InSecretLogScope()) return aLine;
    // Base64 holds no quote, and escapes keep the line ends out of it.
    static const QRegularExpression data(QStringLiteral("(\"data\"\\s*:\\s*\")[^\"]*\""));
    // Works on a copy, and the captured key and opening quote are put back: "data":"QUJD" is
    // logged as "data":"**".
    QString line = aLine;
    return line.replace(data, QStringLiteral("\\1**\""));
}

void TP2PTCPClient::ConnectToHost(const QString& aP2PServerAddress, uint16_t aP2PServerPort, const QString& aHostID) {
    SetLogPrefix(kClientPrefix);
    auto logger = GetLogger();
    logger->Debug(QStringLiteral("[@client] Connecting to P2P server %s:%d ..."), {aP2PServerAddress, aP2PServerPort}, {});
    Connect(aP2PServerAddress, aP2PServerPort);
    logger->Info(QStringLiteral("[@client] Connected to P2P server %s:%d"), {aP2PServerAddress, aP2PServerPort}, {});

    Send(TRelayRequest(QStringLiteral("conn")).Add(QStringLiteral("host"), aHostID).Text());
    const std::optional<QByteArray> line = ReceiveLine(true);
    if (!line) throw Exception(Format(QStringLiteral("[@client] Error on connect to host \"%s\" - timeout"), {aHostID}));
    // Malformed JSON yields an empty object, which has neither member and so ends in the refusal
    // below.
    const QJsonObject reply = QJsonDocument::fromJson(*line).object();
    // Tested before "connected" so that the relay's own reason wins over the general message.
    if (reply.value(QStringLiteral("err")).isString())
        throw Exception(kClientPrefix + RelayPlainText(reply.value(QStringLiteral("err")).toString()));
    // Only a reply that says it joined counts; a line that is no object, or
    // "connected" as anything but true, is a refusal.
    if (reply.value(QStringLiteral("connected")) != QJsonValue(true))
        throw Exception(Format(QStringLiteral("[@client] Error on connect to host \"%s\""), {aHostID}));
    logger->Info(QStringLiteral("[@client] Connected to host \"%s\""), {aHostID}, {});
    // The agent's moment to take the port, which a stop does not wait for.
    pollfd abort{AbortHandle(), POLLIN, 0};
    ::poll(&abort, AbortHandle() >= 0 ? 1 : 0, 10);
}

} // namespace dunel
