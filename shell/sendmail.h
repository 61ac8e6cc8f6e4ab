#pragma once
// Sends one message with a file attached over SMTP (libcurl), to the
// developers' address. Server, account and addresses come from the INI file
// "sendmail.ini" beside the program, section "main", each value enciphered
// with the settings cipher: "u1" user name, "u2" password, "u3" server
// ("host" or "host:port"), "u4" sender, "u5" the one recipient.
//
// The connection always runs TLS with the server's certificate verified:
// port 465 speaks TLS from the start, any other port (587 when none is
// given) must offer STARTTLS or the send fails. No deciphered value is ever
// written to the log, except the server's name.
//
// SendMail blocks its thread for the whole exchange: never call it on the
// main thread.

#include <QString>

namespace dunel {

class TLyxIdSendMail {
public:
    static constexpr int kDefaultPort = 587;
    static constexpr int kImplicitTlsPort = 465;

    const QString& SendMailIniFileName() const { return fSendMailIniFileName; }
    void SetSendMailIniFileName(const QString& aValue) { fSendMailIniFileName = aValue; }
    // Authorities trusted for the server (PEM); empty = the system's.
    const QString& CaFile() const { return fCaFile; }
    void SetCaFile(const QString& aValue) { fCaFile = aValue; }

    // Raises ECurlError (what the server or the connection said) or
    // Exception when the settings name no server.
    void SendMail(const QString& aSubject, const QString& aBody, const QString& aAttachFileName);

    // The address libcurl is given for a server text ("host" or
    // "host:port"): "smtps://host:465" or "smtp://host:port".
    static QString ServerUrl(const QString& aServer);
    // A header value in RFC 2047 words (UTF-8, Base64) where it is not
    // plain ASCII; line ends never pass.
    static QString EncodeHeaderText(const QString& aText);

private:
    QString fSendMailIniFileName;
    QString fCaFile;
};

} // namespace dunel
