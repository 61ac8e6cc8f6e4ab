/*
 * Holds the installed logger, the log level and a per-thread count of secret scopes.
 * RegisterLogger puts a logger both into an atomic pointer, which FindLogger and GetLogger read
 * without a registry lookup, and into the process-wide registry. LogLevelOn compares codes by
 * their detail, and LoggedHex masks bytes while the calling thread's count is above 0.
 */
#include "foundation/logger.h"

#include "foundation/dataparts.h"
#include "foundation/interfacecontainer.h"

#include <QStringList>
#include <algorithm>
#include <atomic>

namespace dunel {

namespace {

// Never freed: components may still log while statics are destroyed at exit.
std::atomic<std::shared_ptr<ILyxLogger>>& InstalledLogger() {
    static auto* const logger = new std::atomic<std::shared_ptr<ILyxLogger>>();
    return *logger;
}

std::atomic<TLogTypeCode> gLogLevel{TLogTypeCode::Trace};
thread_local int tSecretScopes = 0;

// Least to most detailed.
int Detail(TLogTypeCode aCode) {
    switch (aCode) {
    case TLogTypeCode::Debug: return 1;
    case TLogTypeCode::Trace: return 2;
    case TLogTypeCode::Info:
    case TLogTypeCode::Warning:
    case TLogTypeCode::Error: break;
    }
    // Info, Warning and Error share the lowest rank, so a level of Error still lets Info lines
    // through; a code outside the enum ranks the same.
    return 0;
}

} // namespace

void SetLogLevel(TLogTypeCode aLevel) { gLogLevel = aLevel; }

TLogTypeCode LogLevel() { return gLogLevel; }

bool LogLevelOn(TLogTypeCode aCode) { return Detail(aCode) <= Detail(gLogLevel); }

bool ParseLogLevel(const QString& aText, TLogTypeCode& aLevel) {
    const QString text = aText.trimmed().toLower();
    if (text == QStringLiteral("info")) aLevel = TLogTypeCode::Info;
    else if (text == QStringLiteral("debug")) aLevel = TLogTypeCode::Debug;
    else if (text == QStringLiteral("trace")) aLevel = TLogTypeCode::Trace;
    else return false;
    return true;
}

TLogTypeCode ProgramLogLevel(const QString& aOption) {
    TLogTypeCode level = TLogTypeCode::Info;
    // The check of the result matters for an empty or unknown option, which gives Info.
    return ParseLogLevel(aOption, level) ? level : TLogTypeCode::Info;
}

TSecretLogScope::TSecretLogScope(bool aActive) : fActive(aActive) {
    if (fActive) ++tSecretScopes;
}

TSecretLogScope::~TSecretLogScope() {
    if (fActive) --tSecretScopes;
}

bool InSecretLogScope() { return tSecretScopes > 0; }

QString LoggedHex(const uint8_t* aBytes, int64_t aCount, bool aSecret) {
    // One mask per byte, so 3 secret bytes give "** ** **"; a negative count gives an empty text.
    if (aSecret || InSecretLogScope()) return QStringList(static_cast<qsizetype>(std::max<int64_t>(aCount, 0)), QStringLiteral("**")).join(u' ');
    return HexDump(aBytes, aCount);
}

void RegisterLogger(std::shared_ptr<ILyxLogger> aLogger) {
    TInterfaceContainer& registry = GlobalInterfaceContainer();
    const QString key = QString::fromLatin1(ILyxLogger::InterfaceName);
    // The old entry goes first so that Reg meets no duplicate key. The pointer is stored before
    // the move below empties aLogger.
    registry.Unreg(key);
    InstalledLogger().store(aLogger);
    if (aLogger) registry.Reg(key, TInterfaceRef(std::move(aLogger)));
}

std::shared_ptr<ILyxLogger> FindLogger() { return InstalledLogger().load(); }

std::shared_ptr<ILyxLogger> GetLogger() {
    std::shared_ptr<ILyxLogger> logger = FindLogger();
    if (!logger) throw Exception(QStringLiteral("Logger not initialized!"));
    return logger;
}

} // namespace dunel
