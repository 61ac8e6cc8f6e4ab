#pragma once
// libcurl as the program's HTTP and SMTP clients use it: one process-wide
// initialisation, an easy handle that frees itself, and the options every
// connection of the program takes: certificate verification on (the
// system's authorities, or a file of them), only the protocols the caller
// names, no redirects, time-outs, and an abort as soon as the owner asks
// to stop.
//
// A transfer blocks the thread that runs it: never call Perform on the main
// thread. One handle, one thread.

#include "foundation/exceptions.h"

#include <QString>
#include <curl/curl.h>
#include <functional>

namespace dunel {

// A transfer that failed; the message says what and where.
DUNEL_DECLARE_EXCEPTION(ECurlError, Exception);

struct TCurlOptions {
    // Authorities whose certificates are trusted (PEM); empty = the system's.
    QString CaFile;
    int ConnectTimeoutSecs = 30;
    // A transfer slower than one byte a second for this long fails.
    int LowSpeedTimeSecs = 60;
    // The whole transfer's deadline; 0: none.
    int TimeoutSecs = 0;
    // Polled while a transfer runs; true aborts it.
    std::function<bool()> Cancelled;
};

class TCurlEasy {
public:
    // ECurlError when libcurl cannot be set up.
    TCurlEasy();
    ~TCurlEasy();
    TCurlEasy(const TCurlEasy&) = delete;
    TCurlEasy& operator=(const TCurlEasy&) = delete;

    CURL* Handle() const { return fCurl; }
    // The common options; aProtocols is libcurl's list ("https", "smtp,smtps").
    void Apply(const TCurlOptions& aOptions, const char* aProtocols);
    // Runs the transfer and returns libcurl's result.
    CURLcode Perform();
    // libcurl's text of the last failure of this handle (English, for the
    // log).
    QString ErrorText(CURLcode aCode) const;
    // What failed, in words for the user ("сервер не ответил вовремя").
    static QString UserText(CURLcode aCode);
    // True when the last Perform ended because Cancelled answered true.
    bool WasCancelled() const { return fCancelledSeen; }

private:
    static int Progress(void* aSelf, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    CURL* fCurl = nullptr;
    char fErrorBuffer[CURL_ERROR_SIZE] = {};
    std::function<bool()> fCancelled;
    bool fCancelledSeen = false;
};

// Text that came from a peer (a status text, a name from a list), fit to
// be shown: control characters become blanks, and beyond aMax characters
// it is cut with "…".
QString PeerText(const QString& aText, qsizetype aMax = 100);

} // namespace dunel
