/*
 * Hands low-level fault texts to one process-wide sink that can be replaced at run time, or to
 * standard error while none is set.
 */
#include "foundation/diag.h"

#include <cstdio>
#include <mutex>

namespace dunel {

namespace {
std::mutex& SinkMutex() {
    static std::mutex m;
    return m;
}
TDiagSink& Sink() {
    static TDiagSink sink;
    return sink;
}
} // namespace

void SetDiagSink(TDiagSink aSink) {
    std::lock_guard<std::mutex> g(SinkMutex());
    Sink() = std::move(aSink);
}

void ReportDiag(TDiagLevel aLevel, const QString& aModule, const QString& aText) {
    TDiagSink sink;
    {
        std::lock_guard<std::mutex> g(SinkMutex());
        // Copied under the lock but called outside it, so a sink that reports again does not
        // deadlock.
        sink = Sink();
    }
    if (sink) {
        sink(aLevel, aModule, aText);
        return;
    }
    if (aLevel == TDiagLevel::Debug) return;
    std::fprintf(stderr, "[%s] %s\n", aModule.toUtf8().constData(), aText.toUtf8().constData());
}

} // namespace dunel
