/*
 * Runs one GET on a fresh handle and turns libcurl's result into an outcome. The two callbacks
 * share a THttpTransfer on HttpGet's stack: the body callback enforces the size limit and feeds
 * the sink, the header callback keeps the reason text. Since an abort by a callback reaches
 * HttpGet only as a general libcurl error, the flags left in that struct are read before the code
 * is.
 */
#include "shell/updater/httpget.h"

#include <QByteArray>
#include <QList>
#include <exception>

namespace dunel {

namespace {

struct THttpTransfer {
    const THttpBodySink* Sink = nullptr;
    int64_t MaxBytes = 0;
    int64_t Received = 0;
    bool TooLarge = false;
    std::exception_ptr SinkError;
    QString Reason;
};

size_t HttpBodyWrite(char* aData, size_t aSize, size_t aCount, void* aUser) {
    auto* t = static_cast<THttpTransfer*>(aUser);
    const size_t n = aSize * aCount;
    // Tested before the piece is handed on, so the sink never gets more than MaxBytes. A body of
    // exactly MaxBytes passes: with a limit of 1000 and 900 received, a piece of 100 is taken and
    // one of 101 refused.
    if (t->Received + static_cast<int64_t>(n) > t->MaxBytes) {
        t->TooLarge = true;
        return 0; // a short count aborts the transfer
    }
    t->Received += static_cast<int64_t>(n);
    try {
        (*t->Sink)(aData, n);
    } catch (...) {
        // An exception must not unwind through libcurl's C code, so it is kept here and raised
        // again once Perform has returned.
        t->SinkError = std::current_exception();
        return 0;
    }
    return n;
}

// Keeps the reason text of the last status line ("HTTP/1.1 404 Not Found").
size_t HttpHeaderLine(char* aData, size_t aSize, size_t aCount, void* aUser) {
    auto* t = static_cast<THttpTransfer*>(aUser);
    const size_t n = aSize * aCount;
    const QByteArray line = QByteArray(aData, static_cast<qsizetype>(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        const QList<QByteArray> parts = line.split(' ');
        QByteArray reason;
        // Parts 0 and 1 are the version and the code; the rest is joined again with blanks, giving
        // "Not Found". A line without a text after the code gives an empty reason.
        for (qsizetype i = 2; i < parts.size(); ++i) reason += (i > 2 ? " " : "") + parts[i];
        t->Reason = QString::fromLatin1(reason);
    }
    return n;
}

// A time-out is the whole transfer's deadline, not a connection that never
// came or a stall.
bool PastDeadline(CURL* aHandle, int aTimeoutSecs) {
    // The 50 ms of slack allow for a timer that fires slightly early: with 60 s, any total from
    // 59.95 s on counts as the deadline.
    curl_off_t totalUs = 0;
    curl_easy_getinfo(aHandle, CURLINFO_TOTAL_TIME_T, &totalUs);
    return aTimeoutSecs > 0 && totalUs >= curl_off_t(aTimeoutSecs) * 1000000 - 50000;
}

} // namespace

THttpResponse HttpGet(const QString& aUrl, const THttpGetOptions& aOptions, const THttpBodySink& aSink) {
    TCurlEasy curl;
    curl.Apply(aOptions.Curl, aOptions.AllowPlainHttp ? "http,https" : "https");
    THttpTransfer transfer;
    transfer.Sink = &aSink;
    transfer.MaxBytes = aOptions.MaxBodyBytes;
    const QByteArray url = aUrl.toUtf8();
    CURL* h = curl.Handle();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // A body announced as too large is refused before it comes.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(aOptions.MaxBodyBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpBodyWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    const CURLcode code = curl.Perform();

    THttpResponse response;
    // Comes first: a failing sink ends the transfer with a write error, which would otherwise be
    // reported as NoResponse.
    if (transfer.SinkError) std::rethrow_exception(transfer.SinkError);
    if (curl.WasCancelled()) {
        response.Outcome = THttpResponse::TOutcome::Cancelled;
    } else if (transfer.TooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        response.Outcome = THttpResponse::TOutcome::TooLarge;
    } else if (code == CURLE_OPERATION_TIMEDOUT && PastDeadline(h, aOptions.Curl.TimeoutSecs)) {
        response.Outcome = THttpResponse::TOutcome::TimedOut;
        response.Error = curl.ErrorText(code);
    } else if (code != CURLE_OK) {
        response.Outcome = THttpResponse::TOutcome::NoResponse;
        response.Error = curl.ErrorText(code);
    } else {
        response.Outcome = THttpResponse::TOutcome::Done;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.Status);
        response.Reason = transfer.Reason;
    }
    return response;
}

} // namespace dunel
