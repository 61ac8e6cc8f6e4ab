#pragma once
// Stand-ins for the servers that the program's HTTPS and SMTP clients talk
// to, for their tests: each listens on 127.0.0.1 only and serves in a thread
// of its own (so a test may wait on its main thread in any way), with a
// certificate made for the test by the openssl program. They are written
// from the protocols alone and share no code with the program's clients.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QSslSocket;
class QTcpServer;

namespace dunel {

struct TTestCertificate {
    QString CertFile; // PEM, self-signed for "localhost" and 127.0.0.1: a client trusts it as its authority
    QString KeyFile;  // PEM
    bool Valid() const { return !CertFile.isEmpty(); }
};

// Makes a key and a certificate valid for two days in aFolder (package
// openssl). Empty file names and the reason in *aError when it fails.
TTestCertificate MakeTestCertificate(const QString& aFolder, QString* aError = nullptr);
// One certificate for the whole test program, made at its first use in a
// temporary folder; *aError tells why when it could not be made.
const TTestCertificate& SharedTestCertificate(QString* aError = nullptr);

// The listening part: accepts on 127.0.0.1 (a free port), gives every
// connection the certificate and, with aTls, starts TLS at once. aAccept runs
// in the server's thread with the new socket, which the server owns.
class TLoopbackServer : public QThread {
public:
    using TAccept = std::function<void(QSslSocket* aSocket)>;
    TLoopbackServer(TTestCertificate aCertificate, bool aTls, TAccept aAccept);
    ~TLoopbackServer() override;
    quint16 Port() const { return fPort; }

protected:
    void run() override;

private:
    QTcpServer* fServer = nullptr;
    quint16 fPort = 0;
};

// An HTTP/1.1 server (TLS or plain) answering GET requests from a table of
// paths; other paths get "404 Not Found". Each connection serves one request.
class THttpStandIn {
public:
    struct TReply {
        int Status = 200;
        QByteArray Reason = "OK";
        QByteArray Body;
        // A slow server: the body goes one byte every DribbleMs (0: at once).
        int DribbleMs = 0;
    };
    THttpStandIn(const TTestCertificate& aCertificate, bool aTls);
    ~THttpStandIn();
    quint16 Port() const { return fServer->Port(); }
    // Any thread.
    void SetReply(const QByteArray& aPath, TReply aReply);
    QList<QByteArray> RequestedPaths() const;

private:
    void Serve(QSslSocket* aSocket);

    mutable std::mutex fLock;
    QHash<QByteArray, TReply> fReplies;
    QList<QByteArray> fRequested;
    std::unique_ptr<TLoopbackServer> fServer;
};

// An SMTP submission server: with aImplicitTls the whole connection is TLS,
// otherwise it offers STARTTLS (unless aOfferStartTls is false: a server
// that cannot encrypt) and refuses AUTH and MAIL until TLS runs. It takes
// AUTH PLAIN or LOGIN with one user and password and keeps every message it
// accepts.
class TSmtpStandIn {
public:
    struct TMessage {
        QByteArray From;
        QList<QByteArray> To;
        QByteArray Data;       // the message as sent, dot-unstuffed, lines ending in CR LF
        bool Encrypted = false; // the DATA came over TLS
    };
    TSmtpStandIn(const TTestCertificate& aCertificate, bool aImplicitTls, QByteArray aUser, QByteArray aPassword,
                 bool aOfferStartTls = true);
    ~TSmtpStandIn();
    quint16 Port() const { return fServer->Port(); }
    std::vector<TMessage> Messages() const;
    // Every command line received, in order (AUTH arguments left out).
    QStringList Commands() const;

private:
    struct TSession;
    void Serve(QSslSocket* aSocket);

    QByteArray fUser;
    QByteArray fPassword;
    bool fImplicitTls;
    bool fOfferStartTls;
    mutable std::mutex fLock;
    std::vector<TMessage> fMessages;
    QStringList fCommands;
    std::unique_ptr<TLoopbackServer> fServer;
};

} // namespace dunel
