#pragma once
// The log of the demonstration's tools: its warnings and errors kept, so
// the check can say what went wrong, and shown on the diagnostic channel as
// they come when asked. The logger installed before
// (or none) comes back when the scope ends.
//
// Threads: lines may come from any thread; the scope is the main thread's.

#include "foundation/logger.h"
#include "foundation/quicklogger.h"

#include <QStringList>
#include <cstdio>
#include <memory>
#include <mutex>

namespace dunel {

enum class TDemoLogEcho { None, Problems };

class TDemoLogBackend final : public ILogBackend {
public:
    explicit TDemoLogBackend(TDemoLogEcho aEcho) : fEcho(aEcho) {}

    void Add(const QString& aLine, TLogEventType aType) noexcept override {
        const bool problem = aType == etWarning || aType == etError;
        std::lock_guard g(fLock);
        if (problem) fProblems << aLine;
        if (problem && fEcho == TDemoLogEcho::Problems) std::fprintf(stderr, "%s\n", aLine.toUtf8().constData());
    }
    // The warnings and errors.
    QStringList Problems() const {
        std::lock_guard g(fLock);
        return fProblems;
    }

private:
    const TDemoLogEcho fEcho;
    mutable std::mutex fLock;
    QStringList fProblems;
};

class TScopedDemoLog {
public:
    explicit TScopedDemoLog(TDemoLogEcho aEcho) : fBackend(std::make_shared<TDemoLogBackend>(aEcho)) {
        try {
            fPrevious = GetLogger();
        } catch (const std::exception&) {
            // None installed: none comes back.
        }
        RegisterLogger(std::make_shared<TLyxQuickLogger>(fBackend));
    }
    ~TScopedDemoLog() { RegisterLogger(fPrevious); }
    TScopedDemoLog(const TScopedDemoLog&) = delete;
    TScopedDemoLog& operator=(const TScopedDemoLog&) = delete;

    TDemoLogBackend& Backend() const { return *fBackend; }

private:
    std::shared_ptr<ILyxLogger> fPrevious;
    std::shared_ptr<TDemoLogBackend> fBackend;
};

} // namespace dunel
