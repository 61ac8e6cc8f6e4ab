/*
 * Runs small TLS, HTTP and SMTP servers on the loopback address, with a throwaway certificate made
 * by the openssl program. A TLoopbackServer thread owns the listening server, which wraps each
 * connection in a socket and passes it to the Serve method of the HTTP or SMTP class. From then on
 * readyRead handlers in that thread drive each connection, keeping its state in a shared pointer
 * held by the handler. The test's thread meets the server thread only at the tables and logs
 * guarded by fLock, and destroying fServer joins the thread.
 */
#include "testing/tlsstandin.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <cctype>

namespace dunel {

namespace {

// A file that cannot be opened gives an empty array, from which the certificate and key come out
// null; a server that never starts TLS still works with those.
QByteArray ReadAll(const QString& aFile) {
    QFile f(aFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hands every accepted descriptor to an encrypting socket.
class TSslTcpServer final : public QTcpServer {
public:
    // The files are read and parsed once here, and every connection reuses the result. QSsl::Ec
    // has to match the key type that MakeTestCertificate asks openssl for.
    TSslTcpServer(const TTestCertificate& aCertificate, bool aTls, TLoopbackServer::TAccept aAccept)
        : fCertificate(QSslCertificate(ReadAll(aCertificate.CertFile), QSsl::Pem)),
          fKey(ReadAll(aCertificate.KeyFile), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey),
          fTls(aTls),
          fAccept(std::move(aAccept)) {}

protected:
    void incomingConnection(qintptr aDescriptor) override {
        auto* socket = new QSslSocket(this);
        // A descriptor that cannot be adopted drops that one connection; the server goes on
        // listening.
        if (!socket->setSocketDescriptor(aDescriptor)) {
            delete socket;
            return;
        }
        // Set for plain connections too, since the SMTP side may start encryption later on the
        // same socket.
        socket->setLocalCertificate(fCertificate);
        socket->setPrivateKey(fKey);
        // Frees the socket soon after the peer leaves; those still open go with their parent, the
        // server.
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        // The handler runs before the handshake starts, so it can connect to encrypted and
        // readyRead without missing either. Whatever it writes at this point goes out in plain
        // text.
        fAccept(socket);
        if (fTls) socket->startServerEncryption();
    }

private:
    QSslCertificate fCertificate;
    QSslKey fKey;
    bool fTls;
    TLoopbackServer::TAccept fAccept;
};

// The lines of a socket's input, CR LF (or LF) stripped, as they complete.
bool TakeLine(QByteArray& aBuffer, QByteArray& aLine) {
    const qsizetype end = aBuffer.indexOf('\n');
    if (end < 0) return false;
    aLine = aBuffer.left(end);
    if (aLine.endsWith('\r')) aLine.chop(1);
    aBuffer.remove(0, end + 1);
    return true;
}

} // namespace

TTestCertificate MakeTestCertificate(const QString& aFolder, QString* aError) {
    TTestCertificate c;
    const QString cert = QDir(aFolder).filePath(QStringLiteral("cert.pem"));
    const QString key = QDir(aFolder).filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    // Merged so that openssl's own complaint, written to stderr, ends up in *aError.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
    // waitForFinished also returns false when the program could not be started; errorString then
    // carries the reason.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        if (aError) *aError = QStringLiteral("openssl: ") + openssl.errorString() + u' ' + QString::fromLocal8Bit(openssl.readAll());
        return {};
    }
    c.CertFile = cert;
    c.KeyFile = key;
    return c;
}

const TTestCertificate& SharedTestCertificate(QString* aError) {
    // The order of these statics matters: the certificate's initialiser uses the folder and the
    // error text. The folder is removed when the program exits. A failure is kept as well, so
    // later calls report the same error without running openssl again.
    static QTemporaryDir folder;
    static QString error;
    static const TTestCertificate certificate = MakeTestCertificate(folder.path(), &error);
    if (aError) *aError = error;
    return certificate;
}

// ---- TLoopbackServer ------------------------------------------------------------------------

TLoopbackServer::TLoopbackServer(TTestCertificate aCertificate, bool aTls, TAccept aAccept) {
    // Made and listening before the thread starts, then handed to it: the
    // port is known at once and nothing is shared while it runs.
    auto server = std::make_unique<TSslTcpServer>(aCertificate, aTls, std::move(aAccept));
    // Port 0 lets the system pick a free one; if listening fails, fPort stays 0.
    if (server->listen(QHostAddress::LocalHost, 0)) fPort = server->serverPort();
    server->moveToThread(this);
    fServer = server.release();
    start();
}

// Stops the event loop and waits for run to delete the server, so no accept handler is running
// once this returns.
TLoopbackServer::~TLoopbackServer() {
    quit();
    wait();
}

void TLoopbackServer::run() {
    exec();
    delete fServer; // with its connections, in the thread they belong to
}

// ---- THttpStandIn -----------------------------------------------------------------------------

THttpStandIn::THttpStandIn(const TTestCertificate& aCertificate, bool aTls)
    : fServer(std::make_unique<TLoopbackServer>(aCertificate, aTls, [this](QSslSocket* aSocket) { Serve(aSocket); })) {}

// Joins the server thread while the lock and tables that Serve uses still exist.
THttpStandIn::~THttpStandIn() { fServer.reset(); }

// Replaces an earlier reply for the same path. A request already being answered keeps the copy it
// took.
void THttpStandIn::SetReply(const QByteArray& aPath, TReply aReply) {
    std::lock_guard g(fLock);
    fReplies.insert(aPath, std::move(aReply));
}

// Includes paths that were answered with 404.
QList<QByteArray> THttpStandIn::RequestedPaths() const {
    std::lock_guard g(fLock);
    return fRequested;
}

void THttpStandIn::Serve(QSslSocket* aSocket) {
    auto buffer = std::make_shared<QByteArray>();
    // With aSocket as context the handler runs in the server's thread and goes, with its buffer,
    // when the socket does.
    QObject::connect(aSocket, &QIODevice::readyRead, aSocket, [this, aSocket, buffer] {
        buffer->append(aSocket->readAll());
        // What is no HTTP request (a TLS greeting, say) is answered as a
        // plain server does, so the client learns of it at once.
        if (!buffer->isEmpty() && !std::isupper(static_cast<unsigned char>(buffer->at(0)))) {
            aSocket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            aSocket->disconnectFromHost();
            return;
        }
        // The headers may come in several pieces; nothing is answered before the blank line that
        // ends them.
        if (!buffer->contains("\r\n\r\n")) return;
        // "GET /a?x=1 HTTP/1.1" splits into three parts, and the second, query included, is the
        // key looked up.
        const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
        const QByteArray path = requestLine.size() >= 2 ? requestLine[1] : QByteArray();
        TReply reply{404, "Not Found", "not found"};
        {
            // Logging and lookup share one lock, and the reply is copied, so the writing below
            // needs no lock.
            std::lock_guard g(fLock);
            fRequested << path;
            reply = fReplies.value(path, reply);
        }
        buffer->clear();
        // The length is that of the whole body even when it is sent slowly, so the client knows
        // that more is to come.
        const QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.Status) + ' ' + reply.Reason + "\r\nContent-Length: " +
                                QByteArray::number(reply.Body.size()) + "\r\nConnection: close\r\n\r\n";
        if (reply.DribbleMs <= 0 || reply.Body.isEmpty()) {
            aSocket->write(head + reply.Body);
            // Closes only after the pending bytes have been written.
            aSocket->disconnectFromHost();
            return;
        }
        aSocket->write(head);
        // The timer goes with the socket when the client hangs up.
        auto* timer = new QTimer(aSocket);
        auto sent = std::make_shared<qsizetype>(0);
        // Each tick sends one byte: a body of 3 bytes with DribbleMs 100 takes about 300 ms. The
        // body is captured by value, so it outlives this handler.
        QObject::connect(timer, &QTimer::timeout, aSocket, [aSocket, timer, sent, body = reply.Body] {
            aSocket->write(body.mid(*sent, 1));
            if (++*sent == body.size()) {
                timer->stop();
                aSocket->disconnectFromHost();
            }
        });
        timer->start(reply.DribbleMs);
    });
}

// ---- TSmtpStandIn -----------------------------------------------------------------------------

struct TSmtpStandIn::TSession {
    QByteArray Buffer;
    enum class TState { Command, AuthPlain, AuthLoginUser, AuthLoginPassword, Data } State = TState::Command;
    bool Authenticated = false;
    QByteArray User;
    TMessage Message;
};

// fServer is initialised last because its thread starts at once and Serve reads the members set
// before it.
TSmtpStandIn::TSmtpStandIn(const TTestCertificate& aCertificate, bool aImplicitTls, QByteArray aUser, QByteArray aPassword,
                           bool aOfferStartTls)
    : fUser(std::move(aUser)),
      fPassword(std::move(aPassword)),
      fImplicitTls(aImplicitTls),
      fOfferStartTls(aOfferStartTls),
      fServer(std::make_unique<TLoopbackServer>(aCertificate, aImplicitTls, [this](QSslSocket* aSocket) { Serve(aSocket); })) {}

// Ends the thread before the message list, the command log and their lock are destroyed.
TSmtpStandIn::~TSmtpStandIn() { fServer.reset(); }

std::vector<TSmtpStandIn::TMessage> TSmtpStandIn::Messages() const {
    std::lock_guard g(fLock);
    return fMessages;
}

QStringList TSmtpStandIn::Commands() const {
    std::lock_guard g(fLock);
    return fCommands;
}

void TSmtpStandIn::Serve(QSslSocket* aSocket) {
    auto session = std::make_shared<TSession>();
    auto reply = [aSocket](const QByteArray& aText) { aSocket->write(aText + "\r\n"); };
    // With implicit TLS the handshake has not begun yet, so a greeting written now would leave
    // unencrypted; it waits for encrypted instead.
    if (fImplicitTls)
        QObject::connect(aSocket, &QSslSocket::encrypted, aSocket, [reply] { reply("220 standin ESMTP"); });
    else
        reply("220 standin ESMTP");

    auto credentialsOk = [this](const QByteArray& aUser, const QByteArray& aPassword) {
        return aUser == fUser && aPassword == fPassword;
    };
    QObject::connect(aSocket, &QIODevice::readyRead, aSocket, [this, aSocket, session, reply, credentialsOk] {
        session->Buffer.append(aSocket->readAll());
        QByteArray line;
        // One read may bring several lines or part of one; an unfinished line stays in the buffer.
        while (TakeLine(session->Buffer, line)) {
            using TState = TSession::TState;
            // Asked for each line, as STARTTLS changes it in mid-connection.
            const bool encrypted = aSocket->isEncrypted();
            switch (session->State) {
            case TState::Data:
                if (line == ".") {
                    session->Message.Encrypted = encrypted;
                    {
                        // Stored before the 250 is sent, so a client that has seen the acceptance
                        // finds the message in Messages.
                        std::lock_guard g(fLock);
                        fMessages.push_back(session->Message);
                    }
                    // Keeps the recipients and text of this message out of the next one; the login
                    // stays valid.
                    session->Message = {};
                    session->State = TState::Command;
                    reply("250 accepted");
                } else {
                    // The sender doubles a leading dot so that text cannot look like the end mark:
                    // "..x" is stored as ".x".
                    session->Message.Data += (line.startsWith("..") ? line.mid(1) : line) + "\r\n";
                }
                continue;
            case TState::AuthPlain: {
                // The decoded answer is identity, user and password separated by NUL bytes; the
                // first part is ignored, but must be there, if only empty.
                const QList<QByteArray> parts = QByteArray::fromBase64(line).split('\0');
                session->State = TState::Command;
                session->Authenticated = parts.size() == 3 && credentialsOk(parts[1], parts[2]);
                reply(session->Authenticated ? "235 authenticated" : "535 authentication failed");
                continue;
            }
            case TState::AuthLoginUser:
                session->User = QByteArray::fromBase64(line);
                session->State = TState::AuthLoginPassword;
                reply("334 UGFzc3dvcmQ6");
                continue;
            case TState::AuthLoginPassword:
                session->State = TState::Command;
                session->Authenticated = credentialsOk(session->User, QByteArray::fromBase64(line));
                reply(session->Authenticated ? "235 authenticated" : "535 authentication failed");
                continue;
            case TState::Command:
                break;
            }
            // Upper case serves only to recognise commands. Arguments are cut from line, because
            // base64 and addresses would be spoilt by it.
            const QByteArray upper = line.toUpper();
            {
                // "AUTH PLAIN <secret>" is kept as "AUTH PLAIN".
                const QByteArray recorded = upper.startsWith("AUTH") ? upper.split(' ').mid(0, 2).join(' ') : line;
                // Only lines read as commands get here, so AUTH answers and message text never
                // enter the log.
                std::lock_guard g(fLock);
                fCommands << QString::fromLatin1(recorded);
            }
            if (upper.startsWith("EHLO") || upper.startsWith("HELO")) {
                QList<QByteArray> lines{"standin"};
                if (!encrypted && !fImplicitTls && fOfferStartTls) lines << "STARTTLS";
                if (encrypted) lines << "AUTH PLAIN LOGIN";
                lines << "8BITMIME";
                // A hyphen after the code marks that more lines follow. Before STARTTLS a client
                // sees "250-standin", "250-STARTTLS", "250 8BITMIME".
                for (qsizetype i = 0; i < lines.size(); ++i) reply((i + 1 < lines.size() ? "250-" : "250 ") + lines[i]);
            } else if (upper == "STARTTLS" && !encrypted && !fImplicitTls && fOfferStartTls) {
                reply("220 go ahead");
                // The go-ahead has to leave in plain text before the handshake takes over the
                // socket.
                aSocket->flush();
                aSocket->startServerEncryption();
            } else if (!encrypted && (upper.startsWith("AUTH") || upper.startsWith("MAIL"))) {
                reply("530 must issue STARTTLS first");
            } else if (upper.startsWith("AUTH PLAIN")) {
                // The credentials may follow on the same line; if not, an empty challenge asks for
                // them and the AuthPlain state takes the next line.
                const QByteArray initial = line.mid(10).trimmed();
                if (initial.isEmpty()) {
                    session->State = TSession::TState::AuthPlain;
                    reply("334 ");
                } else {
                    const QList<QByteArray> parts = QByteArray::fromBase64(initial).split('\0');
                    session->Authenticated = parts.size() == 3 && credentialsOk(parts[1], parts[2]);
                    reply(session->Authenticated ? "235 authenticated" : "535 authentication failed");
                }
            } else if (upper.startsWith("AUTH LOGIN")) {
                session->State = TSession::TState::AuthLoginUser;
                reply("334 VXNlcm5hbWU6");
            } else if (upper.startsWith("MAIL FROM:")) {
                if (!session->Authenticated) {
                    reply("530 authentication required");
                } else {
                    // Everything after the colon is kept, angle brackets and any parameters
                    // included.
                    session->Message.From = line.mid(10).trimmed();
                    reply("250 ok");
                }
            } else if (upper.startsWith("RCPT TO:")) {
                // Each RCPT adds one recipient to the message being built.
                session->Message.To << line.mid(8).trimmed();
                reply("250 ok");
            } else if (upper == "DATA") {
                session->State = TSession::TState::Data;
                reply("354 end with .");
            } else if (upper == "QUIT") {
                reply("221 bye");
                aSocket->disconnectFromHost();
            } else if (upper == "RSET" || upper == "NOOP") {
                reply("250 ok");
            } else {
                reply("502 not implemented");
            }
        }
    });
}

} // namespace dunel
