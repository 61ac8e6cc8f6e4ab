#include "shell/updater/curlsession.h"

#include <QByteArray>
#include <QFile>
#include <mutex>

namespace dunel {

namespace {

// curl_global_init is not safe to race with other libcurl calls in every
// build of the library, so it runs once, before the first handle.
void EnsureCurlGlobal() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

TCurlEasy::TCurlEasy() {
    EnsureCurlGlobal();
    fCurl = curl_easy_init();
    if (!fCurl) throw ECurlError(QStringLiteral("Не удалось инициализировать libcurl"));
    curl_easy_setopt(fCurl, CURLOPT_ERRORBUFFER, fErrorBuffer);
    // Signals cannot reach a worker thread safely.
    curl_easy_setopt(fCurl, CURLOPT_NOSIGNAL, 1L);
}

TCurlEasy::~TCurlEasy() {
    if (fCurl) curl_easy_cleanup(fCurl);
}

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
    fCancelled = aOptions.Cancelled;
    curl_easy_setopt(fCurl, CURLOPT_XFERINFOFUNCTION, &TCurlEasy::Progress);
    curl_easy_setopt(fCurl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(fCurl, CURLOPT_NOPROGRESS, 0L);
}

int TCurlEasy::Progress(void* aSelf, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<TCurlEasy*>(aSelf);
    if (self->fCancelled && self->fCancelled()) {
        self->fCancelledSeen = true;
        return 1; // aborts the transfer with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

CURLcode TCurlEasy::Perform() {
    fErrorBuffer[0] = 0;
    fCancelledSeen = false;
    return curl_easy_perform(fCurl);
}

QString TCurlEasy::ErrorText(CURLcode aCode) const {
    const QString detail = QString::fromUtf8(fErrorBuffer).trimmed();
    return detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(aCode)) : detail;
}

} // namespace dunel
