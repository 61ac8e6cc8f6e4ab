#pragma once
// One HTTP GET through libcurl, its body handed to a sink in pieces and
// capped in size. Redirects are not followed. Off the main thread only.

#include "shell/updater/curlsession.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace dunel {

struct THttpGetOptions {
    TCurlOptions Curl;
    // Plain "http" is refused unless allowed; "https" always verifies the
    // server's certificate.
    bool AllowPlainHttp = false;
    // A body longer than this fails the request (Outcome TooLarge).
    int64_t MaxBodyBytes = 1024 * 1024;
};

struct THttpResponse {
    enum class TOutcome { Done, NoResponse, TimedOut, TooLarge, Cancelled };
    TOutcome Outcome = TOutcome::NoResponse;
    long Status = 0;   // with Done
    QString Reason;    // the status line's text after the code ("Not Found"); empty for HTTP/2
    QString Error;     // libcurl's text when there was no response (English, for the log)
};

// Receives the body in pieces; an exception it raises aborts the request
// and is raised again by HttpGet.
using THttpBodySink = std::function<void(const char* aData, size_t aSize)>;

// The sink sees only the body of the final response.
THttpResponse HttpGet(const QString& aUrl, const THttpGetOptions& aOptions, const THttpBodySink& aSink);

} // namespace dunel
