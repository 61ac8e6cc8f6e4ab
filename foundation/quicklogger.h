#pragma once
// The logger behind ILyxLogger: TLyxQuickLogger builds each line (module
// names, argument substitution) in the caller's thread and hands the finished
// text to a back end. The back end of the program is spdlog writing rotating
// files into the log folder, one subfolder per day:
//
//   <log folder>/yyyy-mm-dd/dunel.log   (then dunel.1.log … when it grows)
//
// Lines are queued to one writer thread, so a caller never waits for the
// disk; every line is flushed as soon as it is written, and a normal exit
// writes out whatever is still queued. The file of the day is opened when
// the back end is made, so a log that cannot be written stops the start
// with a message for the user (ELogOpenError) instead of losing every line.

#include "foundation/clock.h"
#include "foundation/exceptions.h"
#include "foundation/logger.h"

#include <cstddef>
#include <memory>

namespace dunel {

// The log cannot be written; the message is for the user.
DUNEL_DECLARE_EXCEPTION(ELogOpenError, Exception);

// The back end's event types.
enum class TLogEventType : uint8_t { etInfo, etWarning, etError, etDebug, etTrace };
using enum TLogEventType;

class ILogBackend {
public:
    virtual ~ILogBackend() = default;
    // Writes or queues one finished line; never throws.
    virtual void Add(const QString& aLine, TLogEventType aType) noexcept = 0;
};

class TLyxQuickLogger : public ILyxLogger {
public:
    explicit TLyxQuickLogger(std::shared_ptr<ILogBackend> aBackend);

    void Trace(const QString& aText) override;
    void Trace(const QString& aText, FormatArgs aParams, const QStringList& aModuleNames) override;
    void Debug(const QString& aText) override;
    void Debug(const QString& aText, FormatArgs aParams, const QStringList& aModuleNames) override;
    void Info(const QString& aText) override;
    void Info(const QString& aText, FormatArgs aParams, const QStringList& aModuleNames) override;
    void Error(const QString& aText) override;
    void Error(const QString& aText, FormatArgs aParams, const QStringList& aModuleNames) override;
    void Warn(const QString& aText) override;
    void Warn(const QString& aText, FormatArgs aParams, const QStringList& aModuleNames) override;
    void Add(const QString& aText, FormatArgs aParams, TLogTypeCode aCode, const QStringList& aModuleNames) override;

    // "[M1] [M2] text"; the text alone without module names.
    static QString FormatMsg(const QString& aText, const QStringList& aModuleNames);
    // One line of the log for a text of several ("\r", "\n" or "\r\n"
    // between them): the lines joined by "; ", or by a blank after a line
    // that ends in a stop mark.
    static QString OneLine(const QString& aText);
    static TLogEventType EventType(TLogTypeCode aCode);

private:
    void Write(const QString& aText, FormatArgs aParams, TLogEventType aType, const QStringList& aModuleNames);

    std::shared_ptr<ILogBackend> fBackend;
};

// Folds lines that come again, so that a day of polling or a port that is
// not there does not flood the log: a line the same as one written (same
// level, same text) within the last aWindowMs is counted instead of
// written. The count is written after the line's text (FoldedText) with the
// line when it comes once the window has passed, a window after the line
// stopped coming (looked at with the next line of any kind), when the line
// leaves the memory (the aMaxLines most recently seen are kept), and at
// Flush.
//
// Any thread; one lock around the memory and the writes to aTarget.
class TRepeatFoldingBackend final : public ILogBackend {
public:
    static constexpr int64_t kDefaultWindowMs = 60000;
    static constexpr size_t kDefaultMaxLines = 256;

    explicit TRepeatFoldingBackend(std::shared_ptr<ILogBackend> aTarget, std::shared_ptr<IClock> aClock = nullptr,
                                   int64_t aWindowMs = kDefaultWindowMs, size_t aMaxLines = kDefaultMaxLines);
    ~TRepeatFoldingBackend() override;
    TRepeatFoldingBackend(const TRepeatFoldingBackend&) = delete;
    TRepeatFoldingBackend& operator=(const TRepeatFoldingBackend&) = delete;

    void Add(const QString& aLine, TLogEventType aType) noexcept override;
    // Writes the counts still held.
    void Flush() noexcept;

    // "<line> (ещё таких же строк: <count> за <seconds> с)".
    static QString FoldedText(const QString& aLine, int64_t aCount, int64_t aSeconds);

private:
    struct Impl;
    std::unique_ptr<Impl> fImpl;
};

class TSpdLogBackend : public ILogBackend {
public:
    static constexpr size_t kDefaultMaxFileSize = 4 * 1024 * 1024;
    static constexpr size_t kDefaultMaxFiles = 4; // rotated files kept beside dunel.log

    // Raises ELogOpenError when the file of the day cannot be opened.
    explicit TSpdLogBackend(const QString& aLogFolder, size_t aMaxFileSize = kDefaultMaxFileSize,
                            size_t aMaxFiles = kDefaultMaxFiles);
    ~TSpdLogBackend() override; // closes
    TSpdLogBackend(const TSpdLogBackend&) = delete;
    TSpdLogBackend& operator=(const TSpdLogBackend&) = delete;

    void Add(const QString& aLine, TLogEventType aType) noexcept override;
    // Writes every queued line and stops the writer thread; later lines are
    // written synchronously by their callers.
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> fImpl;
};

// Start-up: installs a TLyxQuickLogger over a TRepeatFoldingBackend in front
// of a TSpdLogBackend writing into aLogFolder (the application's log
// folder), registers it (RegisterLogger),
// routes ReportDiag into the log and arranges for ShutdownQuickLogger at exit.
// A second call replaces the first installation. Raises ELogOpenError (and
// installs nothing) when the log cannot be written.
void RegisterQuickLogger(const QString& aLogFolder);
// Writes the counts of folded lines and every queued line of the installed
// back end; logging goes on synchronously. Runs at a normal exit by itself.
void ShutdownQuickLogger();

} // namespace dunel
