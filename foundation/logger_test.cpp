/*
 * Checks the log from the call on the logger down to the files on disk. The LoggerFront tests put
 * a memory back end under TLyxQuickLogger and compare the lines and types that reach it; the
 * SpdLogBackend and QuickLogger tests write to a temporary folder, close or shut down the log, and
 * parse the files again with ReadLog. Reading before the close could miss lines still queued. The
 * installed logger, the diagnostic sink and the log level are program-wide, so tests that change
 * them put them back for those that follow.
 */
#include "foundation/clock.h"
#include "foundation/diag.h"
#include "foundation/interfacecontainer.h"
#include "foundation/logger.h"
#include "foundation/quicklogger.h"
#include "testing/exceptiontext.h"
#include "testing/memorylogger.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using namespace dunel;

namespace {

// One line as read back from a log file: the level word and the text, without the time stamp and
// the number between them, which differ from run to run.
struct RLine {
    QString Level;
    QString Text;
    bool operator==(const RLine&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a mismatch as "info:
// text" instead of raw bytes.
void PrintTo(const RLine& aLine, std::ostream* aStream) { *aStream << aLine.Level.toStdString() << ": " << aLine.Text.toStdString(); }

// Every line of the log files below aFolder, oldest file first. Checks that
// each day folder is named by the date stamped on its lines.
std::vector<RLine> ReadLog(const QString& aFolder) {
    static const QRegularExpression dayName(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    // Captures 1 to 4 are the date, the level, a number and the text. The level may be padded with
    // blanks before the number, hence " *" there.
    static const QRegularExpression line(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}) \\d{2}:\\d{2}:\\d{2}\\.\\d{3} (\\S+) *(\\d+) +(.*)$"));
    std::vector<RLine> result;
    const QDir root(aFolder);
    // Sorting by name is sorting by date, because the folder names are year, month and day with
    // leading zeros.
    for (const QString& day : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        EXPECT_TRUE(dayName.match(day).hasMatch()) << day.toStdString();
        QDir dir(root.filePath(day));
        QStringList files = dir.entryList({QStringLiteral("dunel*.log")}, QDir::Files);
        // dunel.N.log is older the larger N is; dunel.log is the newest.
        std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
            // The part between the first two dots is the age: "dunel.2.log" gives 2 and sorts
            // before "dunel.1.log" with 1, and dunel.log with 0 comes last.
            auto age = [](const QString& f) { return f == "dunel.log" ? 0 : f.section(u'.', 1, 1).toInt(); };
            return age(a) > age(b);
        });
        for (const QString& name : files) {
            QFile f(dir.filePath(name));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(f.readAll());
            for (const QString& l : text.split(u'\n', Qt::SkipEmptyParts)) {
                const auto m = line.match(l);
                EXPECT_TRUE(m.hasMatch()) << l.toStdString();
                // The expectation above records the failure without stopping, so the line is
                // skipped here rather than stored with empty captures.
                if (!m.hasMatch()) continue;
                EXPECT_EQ(m.captured(1), day);
                result.push_back({m.captured(2), m.captured(4)});
            }
        }
    }
    return result;
}

// Gives each test a fresh front end over a memory back end. fBackend must stay declared before
// fLogger, which is initialised from it.
class LoggerFront : public ::testing::Test {
protected:
    std::shared_ptr<TMemoryLogBackend> fBackend = std::make_shared<TMemoryLogBackend>();
    TLyxQuickLogger fLogger{fBackend};
};

} // namespace

TEST_F(LoggerFront, BuildsLinesAndMapsLevels) {
    // A call to make on the logger, and the one line and event type that must reach the back end
    // for it.
    struct RCase {
        std::function<void(ILyxLogger&)> call;
        QString line;
        TLogEventType type;
    };
    const QStringList m12{QStringLiteral("M1"), QStringLiteral("M2")};
    // The plain forms pass "%" through, as "Load 100%" shows, while the forms with arguments
    // substitute into module names and text together. Codes 5 and 255 lie outside the enumerators
    // but are valid values of an enum based on uint8_t, and arrive as etInfo.
    const std::vector<RCase> cases = {
        {[&](ILyxLogger& l) { l.Info(QStringLiteral("Read %d bytes"), {5}, m12); }, "[M1] [M2] Read 5 bytes", etInfo},
        {[](ILyxLogger& l) { l.Warn(QStringLiteral("Load 100%")); }, "Load 100%", etWarning},
        {[](ILyxLogger& l) { l.Trace(QStringLiteral("%s %d untouched")); }, "%s %d untouched", etTrace},
        {[](ILyxLogger& l) { l.Debug(QStringLiteral("d")); }, "d", etDebug},
        {[](ILyxLogger& l) { l.Error(QStringLiteral("e")); }, "e", etError},
        {[](ILyxLogger& l) { l.Info(QStringLiteral("i")); }, "i", etInfo},
        {[](ILyxLogger& l) { l.Trace(QStringLiteral("t %d"), {1}, {}); }, "t 1", etTrace},
        {[](ILyxLogger& l) { l.Debug(QStringLiteral("d"), {}, {QStringLiteral("M")}); }, "[M] d", etDebug},
        {[](ILyxLogger& l) { l.Error(QString(), {}, {QStringLiteral("M")}); }, "[M] ", etError},
        {[](ILyxLogger& l) { l.Warn(QStringLiteral("w %s"), {QStringLiteral("x")}, {}); }, "w x", etWarning},
        // A placeholder in a module name takes part in the substitution.
        {[](ILyxLogger& l) { l.Info(QStringLiteral("Read %d bytes"), {QStringLiteral("X"), 5}, {QStringLiteral("M%s")}); },
         "[MX] Read 5 bytes", etInfo},
        {[](ILyxLogger& l) { l.Info(QStringLiteral("Версия программы: %s"), {QStringLiteral("0.1.0")}, {}); },
         "Версия программы: 0.1.0", etInfo},
        // The log is a file: '.' as the decimal separator whatever the locale.
        {[](ILyxLogger& l) { l.Debug(QStringLiteral("x= %.3f | y= %f"), {20.0, 1.5}, {}); }, "x= 20.000 | y= 1.50", etDebug},
        {[](ILyxLogger& l) { l.Add(QStringLiteral("a"), {}, TLogTypeCode::Info, {}); }, "a", etInfo},
        {[](ILyxLogger& l) { l.Add(QStringLiteral("a"), {}, TLogTypeCode::Warning, {}); }, "a", etWarning},
        {[](ILyxLogger& l) { l.Add(QStringLiteral("a"), {}, TLogTypeCode::Error, {}); }, "a", etError},
        {[](ILyxLogger& l) { l.Add(QStringLiteral("a %d"), {3}, TLogTypeCode::Debug, {QStringLiteral("M")}); }, "[M] a 3", etDebug},
        {[](ILyxLogger& l) { l.Add(QStringLiteral("a"), {}, TLogTypeCode::Trace, {}); }, "a", etTrace},
        {[](ILyxLogger& l) { l.Add(QStringLiteral("a"), {}, static_cast<TLogTypeCode>(5), {}); }, "a", etInfo},
        {[](ILyxLogger& l) { l.Add(QStringLiteral("a"), {}, static_cast<TLogTypeCode>(255), {}); }, "a", etInfo},
        // A text of several lines is one line of the log: a bare "\r" would
        // run them together in a viewer, or hide the first on a terminal.
        {[](ILyxLogger& l) { l.Info(QStringLiteral("Режим: %s\rБлок: %s"), {QStringLiteral("Рабочий режим"), QStringLiteral("1.2")}, {}); },
         "Режим: Рабочий режим; Блок: 1.2", etInfo},
        {[](ILyxLogger& l) { l.Warn(QStringLiteral("Порт не найден.\r\nПодключите кабель\n\n")); }, "Порт не найден. Подключите кабель",
         etWarning},
        {[](ILyxLogger& l) { l.Error(QStringLiteral("Выражение: 1#2\rОшибка: нет"), {}, {QStringLiteral("M")}); },
         "[M] Выражение: 1#2; Ошибка: нет", etError},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        cases[i].call(fLogger);
        const auto lines = fBackend->Lines();
        // Lines add up over the cases, so case i must leave i + 1 of them: a call that logs
        // nothing or logs twice is caught here. The assertion also stops the test before back()
        // could be called on an empty list.
        ASSERT_EQ(lines.size(), i + 1) << "case " << i;
        EXPECT_EQ(lines.back().Text, cases[i].line) << "case " << i;
        EXPECT_EQ(lines.back().Type, cases[i].type) << "case " << i;
    }
}

// In the first case the whole line is "[M%s] Read %d", so the single argument 5 meets the "%s" of
// the module name instead of the "%d". The last case offers a floating-point value to a
// hexadecimal placeholder.
TEST_F(LoggerFront, SubstitutionErrorsReachTheCallerAndLogNothing) {
    // Module names and texts are never formats of their own: whatever they
    // hold, a placeholder without a fitting argument is an EConvertError.
    const std::vector<std::function<void()>> calls = {
        [&] { fLogger.Info(QStringLiteral("Read %d"), {5}, {QStringLiteral("M%s")}); },
        [&] { fLogger.Error(QStringLiteral("%s%s%s%n%p%x"), {}, {}); },
        [&] { fLogger.Warn(QStringLiteral("ok"), {}, {QStringLiteral("%d")}); },
        [&] { fLogger.Add(QStringLiteral("%.2X"), {1.5}, TLogTypeCode::Debug, {}); },
    };
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_THROW(calls[i](), EConvertError) << "case " << i;
    // Substitution comes before the hand-over to the back end, so a failed call leaves no
    // half-built line behind.
    EXPECT_TRUE(fBackend->Lines().empty());
}

// The level decides what reaches the back end (Trace until set); the
// program starts at Debug unless its option names another level.
TEST_F(LoggerFront, LevelsLeaveOutTheMoreDetailedLines) {
    // A level to set and the texts that must come through out of the same seven calls.
    struct TCase {
        TLogTypeCode Level;
        QStringList Lines;
    };
    const TCase cases[] = {
        {TLogTypeCode::Trace, {"i", "w", "e", "d", "t", "[M] d", "[M] t"}},
        {TLogTypeCode::Debug, {"i", "w", "e", "d", "[M] d"}},
        {TLogTypeCode::Info, {"i", "w", "e"}},
    };
    // Relies on no earlier test of this process having left another level set; the level is put
    // back after the loop for the same reason.
    EXPECT_EQ(LogLevel(), TLogTypeCode::Trace);
    for (const TCase& c : cases) {
        SetLogLevel(c.Level);
        // Without this the lines of the previous level would still be in the list compared below.
        fBackend->Clear();
        fLogger.Info(QStringLiteral("i"));
        fLogger.Warn(QStringLiteral("w"));
        fLogger.Error(QStringLiteral("e"));
        fLogger.Debug(QStringLiteral("d"));
        fLogger.Trace(QStringLiteral("t"));
        fLogger.Add(QStringLiteral("d"), {}, TLogTypeCode::Debug, {QStringLiteral("M")});
        fLogger.Add(QStringLiteral("t"), {}, TLogTypeCode::Trace, {QStringLiteral("M")});
        // At Debug the two trace lines are missing, "t" from the plain form and "[M] t" from Add,
        // which shows that both ways in obey the level.
        EXPECT_EQ(fBackend->Texts(), c.Lines) << static_cast<int>(c.Level);
    }
    SetLogLevel(TLogTypeCode::Trace);

    // A day of polling must not flood the log: detail only when asked for.
    EXPECT_EQ(ProgramLogLevel(QString()), TLogTypeCode::Info);
    // Letter case does not matter, and a word that names no level, such as "all", counts as no
    // wish and gives Info.
    EXPECT_EQ(ProgramLogLevel(QStringLiteral("TRACE")), TLogTypeCode::Trace);
    EXPECT_EQ(ProgramLogLevel(QStringLiteral("debug")), TLogTypeCode::Debug);
    EXPECT_EQ(ProgramLogLevel(QStringLiteral("all")), TLogTypeCode::Info);
}

// Inside a secret scope (and only there, on its own thread) byte dumps show
// "**" for every byte.
TEST(Logger, SecretScopesMaskByteDumpsOfTheirThread) {
    const TBytes pin = {0x4B, 0x7D};
    EXPECT_EQ(LoggedHex(pin), QStringLiteral("4B 7D"));
    EXPECT_EQ(LoggedHex(pin, true), QStringLiteral("** **"));
    {
        // An inactive scope leaves the thread's count at 0, so the dump stays readable until the
        // next scope raises it to 1.
        const TSecretLogScope plain(false);
        EXPECT_EQ(LoggedHex(pin), QStringLiteral("4B 7D"));
        const TSecretLogScope secret;
        EXPECT_EQ(LoggedHex(pin), QStringLiteral("** **"));
        QString other;
        // The count is thread-local and starts at 0 on the new thread, although the scope of this
        // thread is still open. Joining before the comparison makes reading the captured text free
        // of a race.
        std::thread([&] { other = LoggedHex(pin); }).join();
        EXPECT_EQ(other, QStringLiteral("4B 7D"));
    }
    EXPECT_EQ(LoggedHex(pin), QStringLiteral("4B 7D"));
}

TEST(Logger, GetLoggerAndReplacement) {
    // An earlier test may have left a logger installed, which would keep GetLogger from raising.
    RegisterLogger(nullptr);
    EXPECT_EQ(ExceptionText([] { GetLogger(); }), "Exception:Logger not initialized!");

    auto first = std::make_shared<TLyxQuickLogger>(std::make_shared<TMemoryLogBackend>());
    auto second = std::make_shared<TLyxQuickLogger>(std::make_shared<TMemoryLogBackend>());
    RegisterLogger(first);
    RegisterLogger(second); // replaces without a duplicate error
    EXPECT_EQ(GetLogger().get(), second.get());
    const TInterfaceRef registered = GlobalInterfaceContainer().Get(QStringLiteral("ILyxLogger"));
    // The cast compares addresses of the same base: the interface part of an object need not begin
    // where the object itself does.
    EXPECT_EQ(registered.Object().get(), static_cast<ILyxLogger*>(second.get()));

    RegisterLogger(nullptr);
    // Null must clear the registry entry as well as the pointer behind GetLogger, which the next
    // line checks.
    EXPECT_FALSE(GlobalInterfaceContainer().Exists(QStringLiteral("ILyxLogger")));
    EXPECT_THROW(GetLogger(), Exception);
}

TEST(SpdLogBackend, WritesLinesAsTheLoggerBuildsThem) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto backend = std::make_shared<TSpdLogBackend>(dir.path());
    TLyxQuickLogger logger(backend);

    logger.Info(QStringLiteral("Read %d bytes"), {5}, {QStringLiteral("M1"), QStringLiteral("M2")});
    logger.Warn(QStringLiteral("Load 100%"));
    logger.Add(QStringLiteral("Code %d"), {3}, TLogTypeCode::Debug, {});
    logger.Add(QStringLiteral("Code %d"), {1}, TLogTypeCode::Warning, {});
    // Code 9 is outside the enumerators and must be written with the level word "info", as the
    // memory back end tests expect for 5 and 255.
    logger.Add(QStringLiteral("Code %d"), {9}, static_cast<TLogTypeCode>(9), {});
    logger.Trace(QStringLiteral("%s stays"));
    logger.Error(QStringLiteral("Не удалось открыть порт %s"), {QStringLiteral("ttyUSB0")}, {QStringLiteral("Block")});
    // Close writes out what is queued, so the files are complete when they are read.
    backend->Close();

    const std::vector<RLine> expected = {
        {"info", "[M1] [M2] Read 5 bytes"},
        {"warning", "Load 100%"},
        {"debug", "Code 3"},
        {"warning", "Code 1"},
        {"info", "Code 9"},
        {"trace", "%s stays"},
        {"error", "[Block] Не удалось открыть порт ttyUSB0"},
    };
    EXPECT_EQ(ReadLog(dir.path()), expected);
}

TEST(SpdLogBackend, KeepsEveryLineFromManyThreads) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto backend = std::make_shared<TSpdLogBackend>(dir.path());
    TLyxQuickLogger logger(backend);
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Thread and line number make each text unique, so a lost or doubled line shows up in
            // the size of the set built below.
            for (int i = 0; i < kLines; ++i) logger.Info(QStringLiteral("thread %d line %d"), {t, i}, {QStringLiteral("T")});
        });
    for (auto& th : threads) th.join();
    backend->Close();
    logger.Info(QStringLiteral("written at once after closing")); // no queue any more

    const std::vector<RLine> lines = ReadLog(dir.path());
    // 4 threads of 500 lines and the one written after Close make 2001.
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines + 1));
    std::set<QString> texts;
    // The threads interleave in no fixed order, so their lines are compared as a set. The bound
    // leaves out the last line, which the main thread wrote after the others had ended.
    for (size_t i = 0; i + 1 < lines.size(); ++i) texts.insert(lines[i].Text);
    EXPECT_EQ(texts.size(), size_t(kThreads * kLines));
    EXPECT_EQ(*texts.begin(), "[T] thread 0 line 0");
    EXPECT_EQ(lines.back().Text, "written at once after closing");
}

TEST(SpdLogBackend, RotatesFilesWithinTheDayFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto backend = std::make_shared<TSpdLogBackend>(dir.path(), 2000, 2);
    // The texts alone come to 10 * 29 + 90 * 30 + 200 * 31 = 9190 characters, well past the 2000
    // given above, so the log has to change files more than once.
    for (int i = 0; i < 300; ++i) backend->Add(QStringLiteral("line %1 with some padding text").arg(i), etInfo);
    backend->Close();

    const QStringList days = QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_FALSE(days.isEmpty());
    // QDir sorts by name unless told otherwise, so the last folder is the latest day should the
    // test run across midnight.
    const QStringList files = QDir(dir.path() + u'/' + days.last()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{"dunel.1.log", "dunel.2.log", "dunel.log"}));
    const std::vector<RLine> kept = ReadLog(dir.path());
    ASSERT_FALSE(kept.empty());
    // The oldest lines may be gone with the files that were dropped; what has to survive is the
    // newest line, at the end of dunel.log.
    EXPECT_EQ(kept.back().Text, "line 299 with some padding text");
}

TEST(QuickLogger, InstallationRegistersAndReceivesDiagnostics) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Installs the file logger for GetLogger and also makes it the receiver of ReportDiag, which
    // the two reports below depend on.
    RegisterQuickLogger(dir.path());
    EXPECT_TRUE(GlobalInterfaceContainer().Exists(QStringLiteral("ILyxLogger")));

    GetLogger()->Info(QStringLiteral("Start %s"), {QStringLiteral("ok")}, {QStringLiteral("Main")});
    // Reported below the logger: written as is, no substitution.
    ReportDiag(TDiagLevel::Error, QStringLiteral("Lockers"), QStringLiteral("Unlock refused: 100% %s"));
    ReportDiag(TDiagLevel::Debug, QStringLiteral("Pool"), QStringLiteral("idle"));
    // Has to come before ReadLog, as the lines written above may still be queued.
    ShutdownQuickLogger();

    // Both are cleared so that later tests do not write through a logger whose folder is removed
    // with dir.
    SetDiagSink({});
    RegisterLogger(nullptr);
    const std::vector<RLine> expected = {
        {"info", "[Main] Start ok"},
        {"error", "[Lockers] Unlock refused: 100% %s"},
        {"debug", "[Pool] idle"},
    };
    EXPECT_EQ(ReadLog(dir.path()), expected);
}

// A line that comes again (same level, same text) within a minute of the
// one written is counted instead; the count is written with the line when it
// comes after that minute, a minute after a line stopped coming (with the
// next line of any kind), when lines leave the memory, and at the end.
TEST(RepeatedLines, AreWrittenOnceWithTheirCount) {
    const QString read = QStringLiteral("Датчик \"Текущие данные\" (часть: 0): чтение данных");
    const QString port = QStringLiteral("[Block] Порт \"ttyUSB0\" не открыт");
    // Builds the expected count line with the back end's own function, so the test fixes the
    // counts and seconds but not the wording.
    auto folded = [](const QString& aLine, int aCount, int aSeconds) {
        return TRepeatFoldingBackend::FoldedText(aLine, aCount, aSeconds);
    };
    using L = std::pair<QString, TLogEventType>;
    auto lines = [](const TMemoryLogBackend& aBackend) {
        std::vector<L> out;
        for (const auto& line : aBackend.Lines()) out.emplace_back(line.Text, line.Type);
        return out;
    };
    {
        // Polling four times a second with an error once a second, for 75 s.
        auto target = std::make_shared<TMemoryLogBackend>();
        auto clock = std::make_shared<TVirtualClock>();
        // The window is 60000 ms on the virtual clock and up to 4 different lines are remembered,
        // enough for the three used here.
        TRepeatFoldingBackend log(target, clock, 60000, 4);
        for (int tick = 0; tick < 300; ++tick) {
            log.Add(read, etInfo);
            if (tick % 4 == 0) log.Add(port, etError);
            clock->Advance(250);
        }
        // The same text at another level is a different line, so it is written at once and does
        // not join the count of the etInfo one.
        log.Add(read, etWarning);
        log.Flush();
        // 300 ticks of 250 ms are 75 s. Tick 0 is written; ticks 1 to 239 are counted, the last at
        // 59.75 s, giving 239 in 59 s when tick 240 arrives at 60 s. Ticks 241 to 299 leave 59 in
        // 14.75 s for Flush. The port line comes on whole seconds: 59 repeats up to 59 s, then 14
        // from 61 to 74 s.
        EXPECT_EQ(lines(*target), (std::vector<L>{{read, etInfo},
                                                  {port, etError},
                                                  {folded(read, 239, 59), etInfo},
                                                  {folded(port, 59, 59), etError},
                                                  {read, etWarning},
                                                  {folded(read, 59, 14), etInfo},
                                                  {folded(port, 14, 14), etError}}));
    }
    {
        // A line that stops, and lines beyond the memory's room.
        auto target = std::make_shared<TMemoryLogBackend>();
        auto clock = std::make_shared<TVirtualClock>();
        TRepeatFoldingBackend log(target, clock, 60000, 2);
        log.Add(QStringLiteral("A"), etInfo);
        clock->Advance(1000);
        log.Add(QStringLiteral("A"), etInfo);
        // The clock now stands at 62 s, 61 s after the last A, so the coming B first brings out
        // the pending count of A: 1 repeat in 1 s.
        clock->Advance(61000);
        log.Add(QStringLiteral("B"), etInfo);
        log.Add(QStringLiteral("C"), etInfo);
        log.Add(QStringLiteral("C"), etInfo);
        log.Add(QStringLiteral("D"), etInfo); // B leaves the memory
        log.Add(QStringLiteral("B"), etInfo);
        // The second B is written in full because B had been forgotten; had it still been
        // remembered, it would have been counted. The log is not flushed before this check, so the
        // repeat of C does not appear.
        EXPECT_EQ(lines(*target), (std::vector<L>{{QStringLiteral("A"), etInfo},
                                                  {folded(QStringLiteral("A"), 1, 1), etInfo},
                                                  {QStringLiteral("B"), etInfo},
                                                  {QStringLiteral("C"), etInfo},
                                                  {QStringLiteral("D"), etInfo},
                                                  {QStringLiteral("B"), etInfo}}));
    }
}

// The program's log folds repeated lines: a hundred the same are one line
// and its count, written at the end at the latest.
TEST(QuickLogger, RepeatedLinesAreWrittenOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RegisterQuickLogger(dir.path());
    // The first line is written and the other 99 are counted, which gives the two lines expected
    // below.
    for (int i = 0; i < 100; ++i) GetLogger()->Info(QStringLiteral("Датчик \"%s\": чтение данных"), {QStringLiteral("Т")}, {});
    ShutdownQuickLogger();
    RegisterLogger(nullptr);
    SetDiagSink({});
    const std::vector<RLine> kept = ReadLog(dir.path());
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], (RLine{"info", "Датчик \"Т\": чтение данных"}));
    // The comparison stops before the number of seconds, which depends on how long the loop took
    // in real time.
    EXPECT_TRUE(kept[1].Text.startsWith(QStringLiteral("Датчик \"Т\": чтение данных (ещё таких же строк: 99 за "))) << kept[1].Text.toStdString();
}

TEST(QuickLogger, ALogThatCannotBeWrittenIsReportedAtInstallation) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file stands where the log folder should be.
    const QString folder = dir.path() + QStringLiteral("/log");
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Starts from no logger, so that the Exists check after the failed installation tells whether
    // it left anything registered.
    RegisterLogger(nullptr);
    EXPECT_EQ(ExceptionText([&] { RegisterQuickLogger(folder); }),
              QStringLiteral("ELogOpenError:Не удалось открыть для записи журнал событий в каталоге \"") + folder +
                  QStringLiteral("\". Продолжение работы невозможно."));
    EXPECT_FALSE(GlobalInterfaceContainer().Exists(QStringLiteral("ILyxLogger")));
    // The back end raises on its own too, without the installation around it. ExceptionText puts
    // the class name before the first colon, and that part is compared.
    EXPECT_EQ(ExceptionText([&] { TSpdLogBackend backend(folder); }).section(u':', 0, 0), QStringLiteral("ELogOpenError"));
}

TEST(QuickLogger, NormalExitWritesEveryQueuedLine) {
    // The child process re-runs this test up to the statement below; it finds
    // the parent's folder in the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program anew for the child, so a local variable cannot
    // carry the folder over; an environment variable is inherited.
    const char* kEnv = "DUNEL_TEST_LOG_EXIT_FOLDER";
    std::unique_ptr<QTemporaryDir> dir;
    QString folder = qEnvironmentVariable(kEnv);
    // Empty in the parent, which creates the folder and publishes its path. In the child the path
    // is already set and dir stays null, so the child does not own the folder and cannot remove it
    // before the parent reads it.
    if (folder.isEmpty()) {
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
        folder = dir->path();
        qputenv(kEnv, folder.toUtf8());
    }
    EXPECT_EXIT(
        {
            RegisterQuickLogger(folder);
            std::vector<std::thread> threads;
            for (int t = 0; t < 2; ++t)
                threads.emplace_back([t] {
                    // The "%d:%d" texts are all different, so none is folded into a count. The
                    // child then leaves through std::exit without calling ShutdownQuickLogger, and
                    // what is still queued has to be written during the exit.
                    for (int i = 0; i < 2000; ++i) GetLogger()->Debug(QStringLiteral("%d:%d"), {t, i}, {});
                });
            for (auto& th : threads) th.join();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The child has ended inside the statement above and does not get here. The parent removes the
    // variable so that a repeated run of this test creates a new folder.
    qunsetenv(kEnv);
    // 2 threads of 2000 lines make 4000; a smaller number means that lines were lost at exit.
    EXPECT_EQ(ReadLog(folder).size(), 4000u);
}
