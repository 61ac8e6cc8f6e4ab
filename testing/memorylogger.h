#pragma once
// A logger for tests that keeps every line in memory, with its level, so a
// test can check what was written (and what never was).

#include "foundation/logger.h"
#include "foundation/quicklogger.h"

#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

namespace dunel {

class TMemoryLogBackend : public ILogBackend {
public:
    struct TLine {
        QString Text;
        TLogEventType Type;
    };

    void Add(const QString& aLine, TLogEventType aType) noexcept override {
        std::lock_guard g(fLock);
        fLines.push_back({aLine, aType});
    }
    std::vector<TLine> Lines() const {
        std::lock_guard g(fLock);
        return fLines;
    }
    // The texts of the lines of one level, or of every level.
    QStringList Texts() const {
        QStringList out;
        for (const TLine& l : Lines()) out << l.Text;
        return out;
    }
    QStringList Texts(TLogEventType aType) const {
        QStringList out;
        for (const TLine& l : Lines())
            if (l.Type == aType) out << l.Text;
        return out;
    }
    bool Contains(const QString& aText) const {
        for (const TLine& l : Lines())
            if (l.Text.contains(aText)) return true;
        return false;
    }
    // How many lines hold the text.
    int Count(const QString& aText) const {
        int n = 0;
        for (const TLine& l : Lines())
            if (l.Text.contains(aText)) ++n;
        return n;
    }
    void Clear() {
        std::lock_guard g(fLock);
        fLines.clear();
    }

private:
    mutable std::mutex fLock;
    std::vector<TLine> fLines;
};

// A back end that drops every line (fuzzers and benchmarks, where the log
// would only grow).
class TNullLogBackend final : public ILogBackend {
public:
    void Add(const QString&, TLogEventType) noexcept override {}
};

// Installs a logger writing into a new memory back end, which it returns.
inline std::shared_ptr<TMemoryLogBackend> InstallMemoryLogger() {
    auto backend = std::make_shared<TMemoryLogBackend>();
    RegisterLogger(std::make_shared<TLyxQuickLogger>(backend));
    return backend;
}

// A memory logger for the life of a test; the logger installed before (or
// none) comes back afterwards.
class TScopedMemoryLogger {
public:
    TScopedMemoryLogger() {
        try {
            fPrevious = GetLogger();
        } catch (...) {
        }
        fBackend = InstallMemoryLogger();
    }
    ~TScopedMemoryLogger() { RegisterLogger(fPrevious); }
    TScopedMemoryLogger(const TScopedMemoryLogger&) = delete;
    TScopedMemoryLogger& operator=(const TScopedMemoryLogger&) = delete;
    TMemoryLogBackend* operator->() const { return fBackend.get(); }
    TMemoryLogBackend& operator*() const { return *fBackend; }

private:
    std::shared_ptr<ILyxLogger> fPrevious;
    std::shared_ptr<TMemoryLogBackend> fBackend;
};

} // namespace dunel
