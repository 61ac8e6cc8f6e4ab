#pragma once
// The relay client: a line socket that, once connected to the relay server,
// asks it to join the connection to a host (the agent of a remote PC). After
// that, every line goes to and comes from that host, one JSON object per
// line. The link is plain TCP without authentication, as the relay speaks it.
//
// Handshake: {"cmd":"conn","host":<host>} is sent; the reply must be a JSON
// object with "connected" true. A reply {"err":<text>} fails with that text;
// anything else, and no reply within the receive time-out, fail with the
// connect error. The socket stays open after a failure; its owner discards it.
//
// Log lines of the relay client begin with "[@client] ".
//
// One thread at a time uses a client; it takes no lock.

#include "block/linesocket.h"

#include <QJsonObject>
#include <QStringList>
#include <initializer_list>

namespace dunel {

class IP2PTCPClient : public virtual IClientSocket {
public:
    virtual void ConnectToHost(const QString& aP2PServerAddress, uint16_t aP2PServerPort, const QString& aHostID) = 0;
};

class TP2PTCPClient : public TLyxClientSocket, public virtual IP2PTCPClient {
public:
    // Lines end with a line feed.
    TP2PTCPClient() : TLyxClientSocket('\n') {}
    void ConnectToHost(const QString& aP2PServerAddress, uint16_t aP2PServerPort, const QString& aHostID) override;

protected:
    // Inside a secret scope the port's bytes ("data") show as "**".
    QString LoggedLine(const QString& aLine) const override;
};

// A JSON object written with its members in the order they are added
// (QJsonObject alone would sort them), the way relay requests go out.
class TRelayRequest {
public:
    // The first member, "cmd".
    explicit TRelayRequest(const QString& aCommand);
    TRelayRequest& Add(const QString& aName, const QJsonValue& aValue);
    // An object member whose own members named in aOrder come first, in that order.
    TRelayRequest& Add(const QString& aName, const QJsonObject& aValue, const QStringList& aOrder);
    QString Text() const { return QString::fromUtf8(fText + '}'); }

private:
    QByteArray fText;
};

// A text from the relay as it may be shown: control characters and line
// breaks become blanks, runs of blanks one, cut to kRelayTextLength
// characters. It is never taken as markup.
QString RelayPlainText(const QString& aText);
constexpr qsizetype kRelayTextLength = 200;

} // namespace dunel
