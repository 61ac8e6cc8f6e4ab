/*
 * Sends one mail, with an optional attachment, through libcurl's SMTP support. SendMail reads the
 * encrypted server, account and addresses from an ini file, turns the server into a URL, then
 * builds the envelope, the headers and the MIME body on one curl handle before performing the
 * transfer. The helpers above it turn settings and texts into the forms that SMTP and mail headers
 * accept. The lists and the MIME tree are owned by locals, so they outlive the transfer and are
 * freed on exceptions too.
 */
#include "shell/sendmail.h"

#include "foundation/datetime.h"
#include "foundation/format.h"
#include "foundation/inifile.h"
#include "foundation/logger.h"
#include "foundation/settingscipher.h"
#include "shell/updater/curlsession.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <memory>

namespace dunel {

namespace {

const QStringList kMailModules{QStringLiteral("sendmail")};

// Keeps a value on a single header line: a line break left inside it would end the header and
// start another one.
QString WithoutLineEnds(QString aText) {
    aText.replace(u'\r', u' ');
    aText.replace(u'\n', u' ');
    return aText.trimmed();
}

// The bare address of "Name <a@b>" or "a@b", in angle brackets.
QByteArray AngleAddress(const QString& aAddress) {
    // The last brackets count, so a "<" within the display name does no harm. For "Name <a@b>"
    // open is 5 and close is 9, which takes the 3 characters "a@b"; text without brackets is used
    // whole.
    QString address = WithoutLineEnds(aAddress);
    const qsizetype open = address.lastIndexOf(u'<');
    const qsizetype close = address.lastIndexOf(u'>');
    if (open >= 0 && close > open) address = address.mid(open + 1, close - open - 1).trimmed();
    return "<" + address.toUtf8() + ">";
}

struct TCurlSlistFree {
    void operator()(curl_slist* aList) const { curl_slist_free_all(aList); }
};
struct TCurlMimeFree {
    void operator()(curl_mime* aMime) const { curl_mime_free(aMime); }
};
using TSlist = std::unique_ptr<curl_slist, TCurlSlistFree>;

// curl_slist_append returns the head of the list, usually the same pointer as before. Hence
// release() before reset(): reset(next) alone would free the list just extended. On failure the
// old list is untouched and aList still owns it.
void Append(TSlist& aList, const QByteArray& aLine) {
    curl_slist* next = curl_slist_append(aList.get(), aLine.constData());
    if (!next) throw ECurlError(QStringLiteral("Недостаточно памяти"));
    aList.release();
    aList.reset(next);
}

QByteArray MailDate() { return CurrentLocalQDateTime().toString(Qt::RFC2822Date).toLatin1(); }

} // namespace

QString TLyxIdSendMail::ServerUrl(const QString& aServer) {
    QString host = WithoutLineEnds(aServer);
    int port = kDefaultPort;
    // For "mail:2525" the only colon is at 4, so the host becomes "mail" and the port 2525.
    const qsizetype colon = host.lastIndexOf(u':');
    // "[::1]:25" has its port after the bracket; a bare IPv6 address has none.
    if (colon > 0 && (host.startsWith(u'[') ? host.at(colon - 1) == u']' : host.indexOf(u':') == colon)) {
        bool ok = false;
        const int given = host.mid(colon + 1).toInt(&ok);
        if (ok && given > 0 && given < 65536) {
            port = given;
            host = host.left(colon);
        }
    }
    // With smtps TLS starts at connection; with smtp the session starts plain and is upgraded by
    // STARTTLS, which SendMail makes mandatory.
    return (port == kImplicitTlsPort ? QStringLiteral("smtps://") : QStringLiteral("smtp://")) + host + u':' +
           QString::number(port);
}

// Printable ASCII passes unchanged; other text becomes encoded words joined by spaces, which mail
// readers drop when decoding. With its 12 characters of framing, a full word takes 72, within the
// limit of 75. Cyrillic letters take 2 bytes each, so 22 fit (44 bytes) and the 23rd opens a new
// word.
QString TLyxIdSendMail::EncodeHeaderText(const QString& aText) {
    const QString text = WithoutLineEnds(aText);
    bool ascii = true;
    for (const QChar c : text)
        if (c.unicode() < 32 || c.unicode() > 126) ascii = false;
    if (ascii) return text;
    // Words of at most 45 bytes of UTF-8 (60 of Base64), cut between characters.
    QStringList words;
    QString word;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair moves as one piece, since half of it has no valid UTF-8 form.
        const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString piece = text.mid(i, n);
        if ((word + piece).toUtf8().size() > 45) {
            words << QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(word.toUtf8().toBase64()) + QStringLiteral("?=");
            word.clear();
        }
        word += piece;
        i += n - 1;
    }
    if (!word.isEmpty()) words << QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(word.toUtf8().toBase64()) + QStringLiteral("?=");
    return words.join(u' ');
}

void TLyxIdSendMail::SendMail(const QString& aSubject, const QString& aBody, const QString& aAttachFileName) {
    const TIniFile ini(fSendMailIniFileName);
    TLyxSettingsCipher cipher;
    auto setting = [&](const char* aKey) {
        return cipher.DecryptString(ini.ReadString(QStringLiteral("main"), QString::fromLatin1(aKey)));
    };
    const QString user = setting("u1");
    const QString password = setting("u2");
    const QString server = setting("u3").trimmed();
    const QString from = setting("u4");
    const QString to = setting("u5");
    if (server.isEmpty())
        throw Exception(Format(QStringLiteral("В файле \"%s\" не указан почтовый сервер"), {fSendMailIniFileName}));

    const QString url = ServerUrl(server);
    GetLogger()->Info(QStringLiteral("Отправка письма через сервер %s"), {url}, kMailModules);

    TCurlEasy curl;
    TCurlOptions options;
    options.CaFile = fCaFile;
    curl.Apply(options, "smtp,smtps");
    CURL* h = curl.Handle();
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray userBytes = user.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    const QByteArray fromBytes = AngleAddress(from);
    curl_easy_setopt(h, CURLOPT_URL, urlBytes.constData());
    // Without TLS the transfer fails instead of going on in clear text.
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    // An empty user means sending without a login.
    if (!user.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, userBytes.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, passwordBytes.constData());
    }
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, fromBytes.constData());
    // libcurl keeps only the pointer to this list, as it does for the headers below, so both must
    // live until Perform returns.
    TSlist recipients;
    Append(recipients, AngleAddress(to));
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());

    TSlist headers;
    Append(headers, "Date: " + MailDate());
    Append(headers, "From: " + fromBytes);
    Append(headers, "To: " + AngleAddress(to));
    Append(headers, "Subject: " + EncodeHeaderText(aSubject).toUtf8());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const std::unique_ptr<curl_mime, TCurlMimeFree> mime(curl_mime_init(h));
    curl_mimepart* text = curl_mime_addpart(mime.get());
    const QByteArray body = aBody.toUtf8();
    curl_mime_data(text, body.constData(), static_cast<size_t>(body.size()));
    curl_mime_type(text, "text/plain; charset=utf-8");
    curl_mime_encoder(text, "base64");
    if (!aAttachFileName.isEmpty()) {
        curl_mimepart* file = curl_mime_addpart(mime.get());
        if (curl_mime_filedata(file, QFile::encodeName(aAttachFileName).constData()) != CURLE_OK)
            throw ECurlError(Format(QStringLiteral("Не удалось прочитать файл \"%s\""), {aAttachFileName}));
        // Must follow curl_mime_filedata, which sets a file name of its own from the path; this
        // one replaces it with the name in UTF-8.
        curl_mime_filename(file, QFileInfo(aAttachFileName).fileName().toUtf8().constData());
        curl_mime_type(file, "application/zip");
        curl_mime_encoder(file, "base64");
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());

    const CURLcode code = curl.Perform();
    if (code != CURLE_OK) {
        // libcurl's own words (and the server's, within them) go to the log.
        GetLogger()->Warn(QStringLiteral("%s: %s"), {url, PeerText(curl.ErrorText(code), 300)}, kMailModules);
        throw ECurlError(Format(QStringLiteral("Ошибка отправки письма: %s"), {TCurlEasy::UserText(code)}));
    }
}

} // namespace dunel
