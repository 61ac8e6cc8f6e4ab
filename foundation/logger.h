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
// reaches the caller. The plain forms write the text alone, unchanged.

#include "foundation/format.h"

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

} // namespace dunel
