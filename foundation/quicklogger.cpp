/*
 * Turns log calls into finished single lines and carries them through two back ends to dated
 * files. A text is checked against the log level, has any arguments substituted and its line
 * breaks joined, then reaches the folding back end, which remembers recent lines under one lock
 * and passes on new lines and repeat counts. From there it enters the spdlog queue, whose single
 * writer thread feeds the sink that changes folders with the day. Installation builds the whole
 * chain before swapping it in, and closing must flush the folding back end before the file back
 * end.
 */
#include "foundation/quicklogger.h"

#include "foundation/datetime.h"
#include "foundation/diag.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/utils.h"

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <string_view>

namespace dunel {

// ---- TLyxQuickLogger ----------------------------------------------------------

TLyxQuickLogger::TLyxQuickLogger(std::shared_ptr<ILogBackend> aBackend) : fBackend(std::move(aBackend)) {
    // Checks the member, not the parameter, which the move above has already emptied.
    CheckAssigned(fBackend, QStringLiteral("TLyxQuickLogger"), QStringLiteral("aBackend"));
}

namespace {

// Only Debug and Trace can be switched off. The other types, and a value outside the enumeration,
// pass without asking LogLevelOn.
bool Wanted(TLogEventType aType) {
    switch (aType) {
    case etDebug: return LogLevelOn(TLogTypeCode::Debug);
    case etTrace: return LogLevelOn(TLogTypeCode::Trace);
    case etInfo:
    case etWarning:
    case etError: break;
    }
    return true;
}

} // namespace

// The overloads without arguments do no substitution, so a percent sign in the text is written as
// it stands.
void TLyxQuickLogger::Trace(const QString& aText) {
    if (Wanted(etTrace)) fBackend->Add(OneLine(aText), etTrace);
}
void TLyxQuickLogger::Debug(const QString& aText) {
    if (Wanted(etDebug)) fBackend->Add(OneLine(aText), etDebug);
}
// These three skip Wanted because it returns true for their types; if one of them becomes
// switchable there, it needs the test here too.
void TLyxQuickLogger::Info(const QString& aText) { fBackend->Add(OneLine(aText), etInfo); }
void TLyxQuickLogger::Error(const QString& aText) { fBackend->Add(OneLine(aText), etError); }
void TLyxQuickLogger::Warn(const QString& aText) { fBackend->Add(OneLine(aText), etWarning); }

void TLyxQuickLogger::Trace(const QString& aText, FormatArgs aParams, const QStringList& aModuleNames) {
    Write(aText, aParams, etTrace, aModuleNames);
}
void TLyxQuickLogger::Debug(const QString& aText, FormatArgs aParams, const QStringList& aModuleNames) {
    Write(aText, aParams, etDebug, aModuleNames);
}
void TLyxQuickLogger::Info(const QString& aText, FormatArgs aParams, const QStringList& aModuleNames) {
    Write(aText, aParams, etInfo, aModuleNames);
}
void TLyxQuickLogger::Error(const QString& aText, FormatArgs aParams, const QStringList& aModuleNames) {
    Write(aText, aParams, etError, aModuleNames);
}
void TLyxQuickLogger::Warn(const QString& aText, FormatArgs aParams, const QStringList& aModuleNames) {
    Write(aText, aParams, etWarning, aModuleNames);
}
// The code is mapped first and then filtered in Write like the named methods, so a Debug code is
// dropped whenever Debug is off.
void TLyxQuickLogger::Add(const QString& aText, FormatArgs aParams, TLogTypeCode aCode,
                          const QStringList& aModuleNames) {
    Write(aText, aParams, EventType(aCode), aModuleNames);
}

void TLyxQuickLogger::Write(const QString& aText, FormatArgs aParams, TLogEventType aType,
                            const QStringList& aModuleNames) {
    // A line below the log's level is not even built.
    if (!Wanted(aType)) return;
    // Substituted here, in the caller's thread, so that an error reaches it.
    // The log is a file: its numbers read the same whatever the locale.
    fBackend->Add(OneLine(Format(FormatMsg(aText, aModuleNames), aParams, FixedFormatSettings())), aType);
}

// A text without breaks is returned untouched, outer blanks included; otherwise each piece is
// trimmed and empty ones are dropped. "Failed:\r\n  no port\r\nretry" gives the pieces "Failed:",
// "no port" and "retry", and so "Failed: no port; retry". A text of nothing but breaks becomes
// empty.
QString TLyxQuickLogger::OneLine(const QString& aText) {
    if (!aText.contains(u'\r') && !aText.contains(u'\n')) return aText;
    // A reader of the log sees one entry a line; a bare "\r" would even
    // hide the text before it on a terminal.
    QString line;
    for (QString part : aText.split(u'\n')) {
        for (QString piece : part.split(u'\r')) {
            piece = piece.trimmed();
            if (piece.isEmpty()) continue;
            if (!line.isEmpty()) line += QStringLiteral(".!?:;,").contains(line.back()) ? QStringLiteral(" ") : QStringLiteral("; ");
            line += piece;
        }
    }
    return line;
}

QString TLyxQuickLogger::FormatMsg(const QString& aText, const QStringList& aModuleNames) {
    QStringList parts;
    parts.reserve(aModuleNames.size() + 1);
    for (const QString& name : aModuleNames) parts.append(u'[' + name + u']');
    parts.append(aText);
    return JoinStrings(parts, QStringLiteral(" "));
}

// Info and a value outside the enumeration both end as etInfo.
TLogEventType TLyxQuickLogger::EventType(TLogTypeCode aCode) {
    switch (aCode) {
    case TLogTypeCode::Warning: return etWarning;
    case TLogTypeCode::Error: return etError;
    case TLogTypeCode::Debug: return etDebug;
    case TLogTypeCode::Trace: return etTrace;
    case TLogTypeCode::Info: break;
    }
    return etInfo;
}

// ---- TRepeatFoldingBackend ---------------------------------------------------------

struct TRepeatFoldingBackend::Impl {
    // Times are clock milliseconds. The line written at Since is not part of Folded, so an entry
    // with Folded at 0 owes the log nothing.
    struct TSeen {
        int64_t Since = 0;  // when it was last written
        int64_t Last = 0;   // when it last came
        int64_t Folded = 0; // how often it came since it was written
    };
    using TKey = std::pair<TLogEventType, QString>;

    std::shared_ptr<ILogBackend> Target;
    std::shared_ptr<IClock> Clock;
    int64_t WindowMs = 0;
    size_t MaxLines = 0;
    std::mutex Lock;
    // Keyed by type and text together: the same text as a warning and as an error makes two
    // entries with separate counts.
    std::map<TKey, TSeen> Seen;
    int64_t LastSweep = 0;

    // The caller holds Lock. Seconds are cut to whole ones: repeats whose last came 1900 ms after
    // Since are reported over 1 s.
    void WriteCount(const TKey& aKey, const TSeen& aSeen) {
        if (aSeen.Folded > 0) Target->Add(FoldedText(aKey.second, aSeen.Folded, (aSeen.Last - aSeen.Since) / 1000), aKey.first);
    }
    // Lines that have not come for a whole window are done with.
    void Sweep(int64_t aNow) {
        // Sweep walks the whole map, so it runs at most once a second however fast lines arrive.
        if (aNow - LastSweep < 1000) return;
        LastSweep = aNow;
        for (auto it = Seen.begin(); it != Seen.end();) {
            // Measured from Last, not Since: a line that keeps coming stays in the map, and its
            // count is written by Add when the window since its last writing has passed.
            if (aNow - it->second.Last < WindowMs) {
                ++it;
                continue;
            }
            WriteCount(it->first, it->second);
            it = Seen.erase(it);
        }
    }
    // Drops the entries not seen for the longest time, writing their counts first so that no
    // repeats vanish unreported. A dropped line that comes again is written as new.
    void MakeRoom() {
        while (Seen.size() > MaxLines) {
            auto oldest = std::min_element(Seen.begin(), Seen.end(),
                                           [](const auto& aA, const auto& aB) { return aA.second.Last < aB.second.Last; });
            WriteCount(oldest->first, oldest->second);
            Seen.erase(oldest);
        }
    }
};

TRepeatFoldingBackend::TRepeatFoldingBackend(std::shared_ptr<ILogBackend> aTarget, std::shared_ptr<IClock> aClock,
                                             int64_t aWindowMs, size_t aMaxLines)
    : fImpl(std::make_unique<Impl>()) {
    CheckAssigned(aTarget, QStringLiteral("TRepeatFoldingBackend"), QStringLiteral("aTarget"));
    fImpl->Target = std::move(aTarget);
    fImpl->Clock = ClockOrSystem(std::move(aClock));
    fImpl->WindowMs = aWindowMs;
    // With a limit of 0, MakeRoom would drop each line right after it was remembered and nothing
    // would ever be folded.
    fImpl->MaxLines = std::max<size_t>(aMaxLines, 1);
    fImpl->LastSweep = fImpl->Clock->NowMs();
}

// The target is still there for the last counts, as fImpl is destroyed only after this body.
TRepeatFoldingBackend::~TRepeatFoldingBackend() { Flush(); }

void TRepeatFoldingBackend::Add(const QString& aLine, TLogEventType aType) noexcept {
    try {
        Impl& d = *fImpl;
        // Held across the writes to Target as well, so that lines and counts reach it in the order
        // in which they were decided. Target must therefore not call back into this object.
        std::lock_guard guard(d.Lock);
        const int64_t now = d.Clock->NowMs();
        // Must come before the lookup, since it can erase the entry of this very line. Its count
        // is then written first and the line follows as a new one.
        d.Sweep(now);
        Impl::TKey key{aType, aLine};
        const auto found = d.Seen.find(key);
        if (found == d.Seen.end()) {
            // Written before it is remembered: if storing the entry throws, the line is already in
            // the log.
            d.Target->Add(aLine, aType);
            d.Seen.emplace(std::move(key), Impl::TSeen{now, now, 0});
            d.MakeRoom();
            return;
        }
        Impl::TSeen& seen = found->second;
        // With a window of 60000 ms, a line written at 0 and seen at 10000 and 20000 has Folded 2.
        // Coming again at 65000, it is written with "2" and "20": the count covers the earlier
        // repeats, and the new arrival is the written line itself.
        if (now - seen.Since < d.WindowMs) {
            ++seen.Folded;
            seen.Last = now;
            return;
        }
        // A window has passed: the line again, with what came meanwhile.
        if (seen.Folded > 0) d.Target->Add(FoldedText(aLine, seen.Folded, (seen.Last - seen.Since) / 1000), aType);
        else d.Target->Add(aLine, aType);
        // The window starts again from this writing, with nothing folded yet.
        seen = {now, now, 0};
    } catch (...) {
        // Nothing can be reported from the log itself.
    }
}

void TRepeatFoldingBackend::Flush() noexcept {
    try {
        std::lock_guard guard(fImpl->Lock);
        // Counts come out in key order, by type and then text, not in order of time.
        for (const auto& [key, seen] : fImpl->Seen) fImpl->WriteCount(key, seen);
        // Without this a second Flush would write the same counts again. Lines that come later
        // start as new ones.
        fImpl->Seen.clear();
    } catch (...) {
    }
}

// The arguments are filled into the suffix before it is joined to aLine, so a "%1" inside the
// logged text is left alone.
QString TRepeatFoldingBackend::FoldedText(const QString& aLine, int64_t aCount, int64_t aSeconds) {
    return aLine + QStringLiteral(" (ещё таких же строк: %1 за %2 с)").arg(aCount).arg(aSeconds);
}

// ---- TSpdLogBackend -------------------------------------------------------------

namespace {

// Time, level, thread, text.
constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e %-7l %-6t %v";
// Counted in queued messages, not bytes.
constexpr size_t kQueueSize = 8192;
constexpr const char* kLoggerName = "dunel";
constexpr const char* kFileName = "dunel.log";

spdlog::level::level_enum SpdLevel(TLogEventType aType) {
    switch (aType) {
    case etWarning: return spdlog::level::warn;
    case etError: return spdlog::level::err;
    case etDebug: return spdlog::level::debug;
    case etTrace: return spdlog::level::trace;
    case etInfo: break;
    }
    return spdlog::level::info;
}

// Levels are already filtered by Wanted. spdlog's own default level would drop debug and trace
// lines, so the logger lets all through, and flushing from trace up covers every line.
void Configure(spdlog::logger& aLogger) {
    aLogger.set_level(spdlog::level::trace);
    aLogger.flush_on(spdlog::level::trace);
}

// Rotating files in a subfolder named by the local date of each line, so
// that the log of a day is one folder however long the program runs.
class TDatedFolderSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    TDatedFolderSink(std::filesystem::path aFolder, size_t aMaxFileSize, size_t aMaxFiles)
        : fFolder(std::move(aFolder)), fMaxFileSize(aMaxFileSize), fMaxFiles(aMaxFiles) {}

    // Opens the file of the current day; throws as OpenDay does.
    void OpenNow() {
        // The base class takes this mutex around its own calls to the methods below; OpenNow comes
        // from outside and must take it itself, as OpenDay replaces fFile.
        std::lock_guard lock(mutex_);
        OpenDay(std::time(nullptr));
    }

protected:
    void sink_it_(const spdlog::details::log_msg& aMessage) override {
        const std::time_t t = spdlog::log_clock::to_time_t(aMessage.time);
        // The time is that of the message, not of the writing. A line stamped 23:59:59 but written
        // after one from 00:00:01 is before fDayStart, so the sink goes back to the earlier folder
        // for it.
        if (!fFile || t < fDayStart || t >= fDayEnd) OpenDay(t);
        fFile->log(aMessage);
    }
    void flush_() override {
        if (fFile) fFile->flush();
    }
    void set_pattern_(const std::string& aPattern) override {
        base_sink::set_pattern_(aPattern);
        // The open file formats lines itself and owns its formatter, so it gets a clone. Before
        // the first OpenDay there is no file, and OpenDay passes the formatter on.
        if (fFile) fFile->set_formatter(formatter_->clone());
    }
    void set_formatter_(std::unique_ptr<spdlog::formatter> aFormatter) override {
        base_sink::set_formatter_(std::move(aFormatter));
        if (fFile) fFile->set_formatter(formatter_->clone());
    }

private:
    // Throws when the file cannot be opened; spdlog reports that line as
    // lost and the next line tries again.
    void OpenDay(std::time_t aTime) {
        // Emptied first: if anything below throws, fFile stays empty and the next line calls
        // OpenDay again.
        fFile.reset();
        // The local day through the guarded place of local time, as lines
        // come from any thread.
        const TDateTime day = DateOf(UnixMSecsToLocal(int64_t{aTime} * 1000));
        int year, month, dayOfMonth;
        DecodeDate(day, year, month, dayOfMonth);
        char name[48];
        std::snprintf(name, sizeof name, "%04d-%02d-%02d", year, month, dayOfMonth);
        const std::time_t dayStart = static_cast<std::time_t>(LocalToUnixMSecs(day) / 1000);
        // Taken from the next local midnight instead of adding 86400 seconds, so a day of 23 or 25
        // hours at a clock change still ends at the right moment.
        const std::time_t dayEnd = static_cast<std::time_t>(LocalToUnixMSecs(day + 1) / 1000);

        const std::filesystem::path dir = fFolder / name;
        std::error_code ec;
        // True only when the folder was newly made, so the permissions of an existing one are left
        // alone. Errors in ec are not looked at: an unusable folder shows when the file is opened.
        if (std::filesystem::create_directories(dir, ec))
            std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
        auto file = std::make_unique<spdlog::sinks::rotating_file_sink_st>((dir / kFileName).string(), fMaxFileSize,
                                                                           fMaxFiles);
        file->set_formatter(formatter_->clone());
        fFile = std::move(file);
        fDayStart = dayStart;
        fDayEnd = dayEnd;
    }

    const std::filesystem::path fFolder;
    const size_t fMaxFileSize;
    const size_t fMaxFiles;
    // The single-threaded variant is enough, because each use happens under the mutex of the base
    // class.
    std::unique_ptr<spdlog::sinks::rotating_file_sink_st> fFile;
    // Unix seconds of the open file's day, from fDayStart up to but not including fDayEnd; they
    // mean something only while fFile is set.
    std::time_t fDayStart = 0;
    std::time_t fDayEnd = 0;
};

} // namespace

struct TSpdLogBackend::Impl {
    std::shared_ptr<TDatedFolderSink> Sink;
    std::shared_ptr<spdlog::details::thread_pool> Pool;
    // Held shared while a line is handed over, exclusively while closing, so
    // that Close knows no line is on its way into the queue.
    std::shared_mutex SwitchLock;
    std::shared_ptr<spdlog::logger> Active;
    bool Closed = false;
};

TSpdLogBackend::TSpdLogBackend(const QString& aLogFolder, size_t aMaxFileSize, size_t aMaxFiles)
    : fImpl(std::make_unique<Impl>()) {
    // Tested before the sink is made, so that a bad argument is not reported as a log that cannot
    // be opened.
    if (aMaxFileSize == 0 || aMaxFiles > 1000)
        throw EArgumentOutOfRangeException(QStringLiteral("Argument out of range"));
    fImpl->Sink = std::make_shared<TDatedFolderSink>(QFile::encodeName(aLogFolder).toStdString(), aMaxFileSize,
                                                 aMaxFiles);
    fImpl->Sink->set_pattern(kPattern);
    try {
        // Opened here in the caller's thread, where a failure can still be thrown; once lines are
        // queued, the writer thread would meet it.
        fImpl->Sink->OpenNow();
    } catch (const spdlog::spdlog_ex&) {
        throw ELogOpenError(Format(QStringLiteral("Не удалось открыть для записи журнал событий в каталоге \"%s\". Продолжение работы невозможно."),
                                   {aLogFolder}));
    }
    // One thread only, so that lines are written in the order in which they were queued.
    fImpl->Pool = std::make_shared<spdlog::details::thread_pool>(kQueueSize, 1);
    // A full queue makes the caller wait for room rather than lose lines.
    auto logger = std::make_shared<spdlog::async_logger>(kLoggerName, fImpl->Sink, fImpl->Pool,
                                                         spdlog::async_overflow_policy::block);
    Configure(*logger);
    fImpl->Active = std::move(logger);
}

TSpdLogBackend::~TSpdLogBackend() {
    try {
        Close();
    } catch (...) {
    }
}

void TSpdLogBackend::Add(const QString& aLine, TLogEventType aType) noexcept {
    try {
        const QByteArray text = aLine.toUtf8();
        std::shared_lock lock(fImpl->SwitchLock);
        // The line is passed as an argument, not as the format, so braces in it are plain text.
        // spdlog copies the formatted text into the queue, so the view need not outlive the call.
        fImpl->Active->log(SpdLevel(aType), "{}", std::string_view(text.constData(), static_cast<size_t>(text.size())));
    } catch (...) {
        // spdlog reports its own failures; nothing else can be done here.
    }
}

// Waits for callers that are handing over a line, even those blocked on a full queue; the writer
// thread does not take SwitchLock and goes on making room. New lines wait until the queue is
// written, so they land behind it in the file.
void TSpdLogBackend::Close() {
    std::unique_lock lock(fImpl->SwitchLock);
    if (fImpl->Closed) return;
    // Shares the sink with the queued logger, so later lines continue in the same file.
    auto direct = std::make_shared<spdlog::logger>(kLoggerName, fImpl->Sink);
    Configure(*direct);
    std::shared_ptr<spdlog::logger> queued = std::exchange(fImpl->Active, std::move(direct));
    // The writer thread writes everything queued before it ends.
    fImpl->Pool.reset();
    queued.reset(); // released here, after the writer thread has ended
    fImpl->Closed = true;
}

// ---- installation -----------------------------------------------------------------

namespace {

// Left allocated on purpose: ShutdownQuickLogger runs at exit, when static objects may already be
// destroyed.
std::mutex& InstallMutex() {
    static auto* const m = new std::mutex();
    return *m;
}

// Never freed, like the registry that holds the logger.
struct TInstalled {
    std::shared_ptr<TSpdLogBackend> Files;
    std::shared_ptr<TRepeatFoldingBackend> Folding; // in front of Files
};
TInstalled& InstalledBackend() {
    static auto* const backend = new TInstalled();
    return *backend;
}

// Folding first: its counts still go through the queue, which closing Files then writes out. Both
// are null when nothing was installed before.
void Close(const TInstalled& aBackend) {
    if (aBackend.Folding) aBackend.Folding->Flush();
    if (aBackend.Files) aBackend.Files->Close();
}

TLogEventType DiagEventType(TDiagLevel aLevel) {
    switch (aLevel) {
    case TDiagLevel::Error: return etError;
    case TDiagLevel::Warning: return etWarning;
    case TDiagLevel::Debug: return etDebug;
    }
    return etError;
}

} // namespace

// Both back ends are built before anything shared is touched, so an exception from opening the log
// leaves an earlier installation at work.
void RegisterQuickLogger(const QString& aLogFolder) {
    TInstalled installed;
    installed.Files = std::make_shared<TSpdLogBackend>(aLogFolder);
    installed.Folding = std::make_shared<TRepeatFoldingBackend>(installed.Files);
    TInstalled previous;
    {
        std::lock_guard lock(InstallMutex());
        previous = std::exchange(InstalledBackend(), installed);
    }
    const std::shared_ptr<ILogBackend> backend = installed.Folding;
    RegisterLogger(std::make_shared<TLyxQuickLogger>(backend));
    // Diagnostic texts are written as they are: no substitution that could fail.
    SetDiagSink([backend](TDiagLevel aLevel, const QString& aModule, const QString& aText) {
        backend->Add(TLyxQuickLogger::OneLine(TLyxQuickLogger::FormatMsg(aText, {aModule})), DiagEventType(aLevel));
    });
    // Closed only now that the logger and the diagnostic sink lead to the new back end. A caller
    // still holding the old logger can go on, as its lines are then written directly.
    try {
        Close(previous);
    } catch (...) {
    }
    static std::once_flag atExit;
    // Registered once however often the logger is replaced; the handler looks up the installation
    // current at exit.
    std::call_once(atExit, [] { std::atexit(ShutdownQuickLogger); });
}

void ShutdownQuickLogger() {
    TInstalled backend;
    {
        std::lock_guard lock(InstallMutex());
        // Copied, not taken out: the installation stays in place for later lines, and the mutex is
        // not held while the queue is written. A second call finds Files closed and only writes
        // counts gathered since.
        backend = InstalledBackend();
    }
    try {
        Close(backend);
    } catch (...) {
    }
}

} // namespace dunel
