/*
 * Wraps one libcurl easy handle: the constructor makes it, Apply sets the common options, the
 * caller adds its own through Handle(), and Perform runs the transfer. While it runs, libcurl
 * calls Progress, which asks the owner's callback whether to stop and remembers the answer for
 * WasCancelled. After a failure ErrorText gives the detail for the log and UserText a sentence for
 * the user. PeerText stands apart and cleans text received from outside before it is shown.
 */
#include "shell/updater/curlsession.h"

#include "foundation/format.h"

#include <QByteArray>
#include <QFile>
#include <mutex>

namespace dunel {

namespace {

// curl_global_init is not safe to race with other libcurl calls in every
// build of the library, so it runs once, before the first handle.
void EnsureCurlGlobal() {
    // call_once also makes a second thread wait until the first has finished the initialisation,
    // so no handle is made before it is complete.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

TCurlEasy::TCurlEasy() {
    EnsureCurlGlobal();
    fCurl = curl_easy_init();
    if (!fCurl) throw ECurlError(QStringLiteral("Не удалось инициализировать libcurl"));
    // libcurl keeps this pointer and writes into the member during transfers, so the object must
    // stay at its address as long as the handle lives.
    curl_easy_setopt(fCurl, CURLOPT_ERRORBUFFER, fErrorBuffer);
    // Signals cannot reach a worker thread safely.
    curl_easy_setopt(fCurl, CURLOPT_NOSIGNAL, 1L);
}

TCurlEasy::~TCurlEasy() {
    if (fCurl) curl_easy_cleanup(fCurl);
}

// Call it before Perform. A time-out of 0 in TimeoutSecs sets no overall deadline; the low-speed
// pair still ends a transfer that stays under one byte a second for LowSpeedTimeSecs.
void TCurlEasy::Apply(const TCurlOptions& aOptions, const char* aProtocols) {
    curl_easy_setopt(fCurl, CURLOPT_PROTOCOLS_STR, aProtocols);
    curl_easy_setopt(fCurl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(fCurl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(fCurl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!aOptions.CaFile.isEmpty()) {
        const QByteArray file = QFile::encodeName(aOptions.CaFile);
        curl_easy_setopt(fCurl, CURLOPT_CAINFO, file.constData()); // libcurl copies the text
    }
    curl_easy_setopt(fCurl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(aOptions.ConnectTimeoutSecs));
    curl_easy_setopt(fCurl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(fCurl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(aOptions.LowSpeedTimeSecs));
    curl_easy_setopt(fCurl, CURLOPT_TIMEOUT, static_cast<long>(aOptions.TimeoutSecs));
    fCancelled = aOptions.Cancelled;
    curl_easy_setopt(fCurl, CURLOPT_XFERINFOFUNCTION, &TCurlEasy::Progress);
    curl_easy_setopt(fCurl, CURLOPT_XFERINFODATA, this);
    // libcurl does not call the progress function by default; without this line Cancelled would
    // never be asked.
    curl_easy_setopt(fCurl, CURLOPT_NOPROGRESS, 0L);
}

int TCurlEasy::Progress(void* aSelf, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<TCurlEasy*>(aSelf);
    // Calling an empty std::function throws, so a missing callback is tested first and means "go
    // on".
    if (self->fCancelled && self->fCancelled()) {
        self->fCancelledSeen = true;
        return 1; // aborts the transfer with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

// Clears what the previous run left, because libcurl need not write the error buffer on every
// failure and ErrorText would then show an old message.
CURLcode TCurlEasy::Perform() {
    fErrorBuffer[0] = 0;
    fCancelledSeen = false;
    return curl_easy_perform(fCurl);
}

QString TCurlEasy::ErrorText(CURLcode aCode) const {
    const QString detail = QString::fromUtf8(fErrorBuffer).trimmed();
    return detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(aCode)) : detail;
}

// Goes by the code alone, so several codes may share one sentence. A code not listed here still
// gives a text, with its number in it.
QString TCurlEasy::UserText(CURLcode aCode) {
    switch (aCode) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("этот протокол не разрешён");
    case CURLE_URL_MALFORMAT:
        return QStringLiteral("неверный адрес сервера");
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("сервер не найден");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("не удалось подключиться к серверу");
    case CURLE_WEIRD_SERVER_REPLY:
        return QStringLiteral("сервер ответил не по протоколу");
    case CURLE_REMOTE_ACCESS_DENIED:
        return QStringLiteral("сервер отказал в доступе");
    case CURLE_OUT_OF_MEMORY:
        return QStringLiteral("недостаточно памяти");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("сервер не ответил вовремя");
    case CURLE_ABORTED_BY_CALLBACK:
        return QStringLiteral("передача прервана");
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("не удалось установить защищённое соединение");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return QStringLiteral("сертификат сервера не прошёл проверку");
    case CURLE_GOT_NOTHING:
        return QStringLiteral("сервер закрыл соединение, ничего не ответив");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return QStringLiteral("соединение с сервером прервано или сервер отказал");
    case CURLE_READ_ERROR:
    case CURLE_FILE_COULDNT_READ_FILE:
        return QStringLiteral("не удалось прочитать отправляемый файл");
    case CURLE_WRITE_ERROR:
        return QStringLiteral("не удалось сохранить полученные данные");
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("почтовый сервер не поддерживает шифрование (STARTTLS)");
    case CURLE_LOGIN_DENIED:
        return QStringLiteral("сервер не принял имя пользователя или пароль");
    case CURLE_AUTH_ERROR:
        return QStringLiteral("сервер не принял ни один из способов входа");
    default:
        return Format(QStringLiteral("ошибка сети (код %d)"), {static_cast<int32_t>(aCode)});
    }
}

// With aMax 100, a text of 150 characters becomes its first 100 and "…", 101 in all; if the 100th
// is the first half of a surrogate pair, 99 and "…". Control characters are replaced one for one,
// so the length still tells at the end whether anything was cut.
QString PeerText(const QString& aText, qsizetype aMax) {
    QString text = aText.size() > aMax ? aText.left(aMax) : aText;
    // A surrogate pair is never cut in two.
    if (text.size() < aText.size() && !text.isEmpty() && text.back().isHighSurrogate()) text.chop(1);
    for (QChar& c : text)
        if (c.unicode() < 32 || c.unicode() == 127) c = u' ';
    return text.size() < aText.size() ? text + u'…' : text;
}

} // namespace dunel
