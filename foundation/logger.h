#pragma once
// The program log: the interface every component writes through, and the one
// installed logger that GetLogger hands out.
//
//   GetLogger()->Info(QStringLiteral("Read %d bytes"), {count}, {QStringLiteral("Block")});
//     writes "[Block] Read 5 bytes"
//
// The forms with arguments put each module name in square brackets before
// the text and substitute the arguments into the whole line with Format, so a
// "%s" in a module name takes part; a substitution error (EConvertError)
// reaches the caller. Numbers take the fixed settings ('.' as the decimal
// separator): the log is a file, the same whatever the locale. The plain
// forms write the text alone, unchanged.

#include "foundation/format.h"
#include "foundation/types.h"

#include <QStringList>
#include <cstdint>
#include <memory>

namespace dunel {

enum class TLogTypeCode : uint8_t { Info = 0, Warning = 1, Error = 2, Debug = 3, Trace = 4 };

class ILyxLogger {
public:
    static constexpr const char* InterfaceName = "ILyxLogger";
    virtual ~ILyxLogger() = default;

    virtual void Trace(const QString& aText) = 0;
    virtual void Trace(const QString& aText, FormatArgs aParams, const QStringList& aModuleNames) = 0;
    virtual void Debug(const QString& aText) = 0;
    virtual void Debug(const QString& aText, FormatArgs aParams, const QStringList& aModuleNames) = 0;
    virtual void Info(const QString& aText) = 0;
    virtual void Info(const QString& aText, FormatArgs aParams, const QStringList& aModuleNames) = 0;
    virtual void Error(const QString& aText) = 0;
    virtual void Error(const QString& aText, FormatArgs aParams, const QStringList& aModuleNames) = 0;
    virtual void Warn(const QString& aText) = 0;
    virtual void Warn(const QString& aText, FormatArgs aParams, const QStringList& aModuleNames) = 0;
    // A code above Trace logs as Info.
    virtual void Add(const QString& aText, FormatArgs aParams, TLogTypeCode aCode, const QStringList& aModuleNames) = 0;
};

// Installs aLogger as the one logger and registers it in the process-wide
// registry, replacing an earlier one in both. Null uninstalls.
void RegisterLogger(std::shared_ptr<ILyxLogger> aLogger);
// The installed logger; Exception "Logger not initialized!" when none is.
std::shared_ptr<ILyxLogger> GetLogger();
// The installed logger, or null: for code that reports also without a log.
std::shared_ptr<ILyxLogger> FindLogger();

// How much the log takes in: Info, Warning and Error lines always, Debug
// lines from level Debug on, Trace lines (the byte dumps of the controller
// link) at level Trace only. Trace until set; the program starts at Info, so
// that a day of polling does not flood the log, and goes to Debug or Trace
// when asked.
void SetLogLevel(TLogTypeCode aLevel);
TLogTypeCode LogLevel();
bool LogLevelOn(TLogTypeCode aCode);
// "info", "debug" or "trace" in any letter case; false for another text.
bool ParseLogLevel(const QString& aText, TLogTypeCode& aLevel);
// The program's level for the value of its option "-LOGLEVEL": the level it
// names, Info when it is empty or names none.
TLogTypeCode ProgramLogLevel(const QString& aOption);

// Bytes of a secret value (a PIN) pass through layers that do not know
// what they carry: a session, a port, the relay link. While a scope made
// with true lives on a thread, every byte dump that thread writes to the
// log (LoggedHex, and what is built on it) shows "**" for each byte.
class TSecretLogScope {
public:
    explicit TSecretLogScope(bool aActive = true);
    ~TSecretLogScope();
    TSecretLogScope(const TSecretLogScope&) = delete;
    TSecretLogScope& operator=(const TSecretLogScope&) = delete;

private:
    const bool fActive;
};
bool InSecretLogScope();
// The bytes as two upper-case hex digits each joined by " ", or as "**"
// each inside a secret scope (or when aSecret is set).
QString LoggedHex(const uint8_t* aBytes, int64_t aCount, bool aSecret = false);
inline QString LoggedHex(const TBytes& aBytes, bool aSecret = false) {
    return LoggedHex(aBytes.data(), static_cast<int64_t>(aBytes.size()), aSecret);
}

} // namespace dunel
