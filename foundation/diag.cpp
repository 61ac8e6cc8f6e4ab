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

void SetDiagSink(TDiagSink sink) {
    std::lock_guard<std::mutex> g(SinkMutex());
    Sink() = std::move(sink);
}

void ReportDiag(TDiagLevel level, const QString& module, const QString& text) {
    TDiagSink sink;
    {
        std::lock_guard<std::mutex> g(SinkMutex());
        sink = Sink();
    }
    if (sink) {
        sink(level, module, text);
        return;
    }
    if (level == TDiagLevel::Debug) return;
    std::fprintf(stderr, "[%s] %s\n", module.toUtf8().constData(), text.toUtf8().constData());
}

} // namespace dunel
