// The program as the technician's computer runs and ends it: the real
// program (build/shell/dunel) started with "-P" from a folder of the
// demonstration, on the simulated controller in its own process, recording,
// and ended by a signal as a logout, a shutdown or Ctrl+C ends it.

#include "clients/clients.h"
#include "clients/datafiles.h"
#include "clients/journalformat.h"
#include "foundation/xml/xmldocument.h"
#include "orn/model/historystream.h"
#include "shell/desktop.h"
#include "testing/memorylogger.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

constexpr int kStartWait = 180000;

QStringList FilesBelow(const QString& aFolder, const QString& aPattern) {
    QStringList files;
    QDirIterator it(aFolder, {aPattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    return files;
}

QByteArray ReadAll(const QString& aFile) {
    QFile file(aFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A program folder of the demonstration (the program, its package and data
// folder) with the simulated controller running for it. The program starts
// there with "-P", offscreen, with a runtime folder of its own and the
// record probe, which records once it polls and says how many records the
// recording holds.
class TDemoProgram {
public:
    TDemoProgram() {
        QProcess make;
        make.start(QStringLiteral(DUNEL_DEMODATA),
                   {QStringLiteral("--sources"), QStringLiteral(DUNEL_DEMO_SOURCES), QStringLiteral("--out"), fOut.path(),
                    QStringLiteral("--link"), fOut.filePath(QStringLiteral("ttyDEMO"))});
        if (!make.waitForFinished(kStartWait) || make.exitCode() != 0) {
            ADD_FAILURE() << "demonstration data: " << make.readAllStandardError().toStdString();
            return;
        }
        fProgram = fOut.filePath(QStringLiteral("dunel"));
        if (!QFile::copy(QStringLiteral(DUNEL_PROGRAM), fProgram)) ADD_FAILURE() << "no program copy";
        StartController();
    }
    ~TDemoProgram() { StopController(); }

    QString Folder() const { return fOut.path(); }
    // The documents of the manual beside the program, as a copy of the
    // program comes with them: its first start shows the change list.
    void AddDocuments() const {
        const QDir built = QFileInfo(QStringLiteral(DUNEL_PROGRAM)).absoluteDir();
        for (const QString& name : built.entryList({QStringLiteral("*.md"), QStringLiteral("*.html"), QStringLiteral("*.css")}, QDir::Files))
            if (!QFile::copy(built.filePath(name), fOut.filePath(name))) ADD_FAILURE() << "no copy of " << name.toStdString();
    }
    QString Data() const { return fOut.filePath(QStringLiteral("data")); }
    // What the probe reads the test's commands from.
    QString Commands() const { return fOut.filePath(QStringLiteral("probe-commands")); }

    // The simulated controller of the demonstration serves the port; aArgs
    // are added to its options (a later option overrides an earlier one).
    void StartController(const QStringList& aArgs = {}) {
        const QStringList simArgs =
            QString::fromUtf8(ReadAll(fOut.filePath(QStringLiteral("sim/args")))).split(u'\n', Qt::SkipEmptyParts);
        fSim.start(QStringLiteral(DUNEL_SIMCONTROLLER_PROGRAM), simArgs + aArgs);
        if (!PumpUntil([&] { return fSim.canReadLine() || fSim.state() == QProcess::NotRunning; }, kStartWait) ||
            fSim.state() != QProcess::Running)
            ADD_FAILURE() << "simulated controller: " << fSim.readAllStandardError().toStdString();
    }
    // The controller goes with its port, as a pulled cable takes it.
    void StopController() {
        fSim.terminate();
        fSim.waitForFinished();
    }

    // The program started; aEnv is added to its environment. The probe's
    // commands start anew unless aKeepCommands (a start beside one that runs).
    std::unique_ptr<QProcess> Start(const QStringList& aEnv = {}, bool aKeepCommands = false) {
        auto dunel = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), fRuntime.path());
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(DUNEL_RECORDPROBE));
        env.insert(QStringLiteral("DUNEL_PROBE_COMMANDS"), Commands());
        if (!aKeepCommands) QFile::remove(Commands());
        for (const QString& pair : aEnv) env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        dunel->setProcessEnvironment(env);
        dunel->start(fProgram, {QStringLiteral("-P")});
        return dunel;
    }
    // A line for the probe (see testing/recordprobe.cpp): "close",
    // "hold", "release", "display".
    void Command(const char* aLine) const {
        QFile file(Commands());
        if (file.open(QIODevice::Append)) file.write(QByteArray(aLine) + '\n');
    }
    // The lines of the program's log so far.
    QByteArray Log() const {
        QByteArray lines;
        for (const QString& file : FilesBelow(Data() + QStringLiteral("/log"), QStringLiteral("dunel*.log"))) lines += ReadAll(file);
        return lines;
    }

private:
    QTemporaryDir fOut;
    QTemporaryDir fRuntime;
    QString fProgram;
    QProcess fSim;
};

// What the probe said so far, read from the program's error stream.
struct TProbeLines {
    QString Said;

    // Waits until the probe has said aText (or the program has ended).
    bool WaitFor(QProcess& aProgram, const QString& aText) {
        PumpUntil(
            [&] {
                Said += QString::fromLocal8Bit(aProgram.readAllStandardError());
                return Said.contains(aText) || aProgram.state() == QProcess::NotRunning;
            },
            kStartWait);
        return Said.contains(aText);
    }

    // Waits until the recording holds at least aRecords records (the count
    // the probe said then), or the program has ended (-1).
    int WaitForRecords(QProcess& aProgram, int aRecords) {
        int records = -1;
        PumpUntil(
            [&] {
                Said += QString::fromLocal8Bit(aProgram.readAllStandardError());
                const qsizetype at = Said.lastIndexOf(QStringLiteral("DUNEL-PROBE: recording "));
                records = at < 0 ? -1 : Said.mid(at).section(u' ', 2, 2).section(u'\n', 0, 0).toInt();
                return records >= aRecords || aProgram.state() == QProcess::NotRunning;
            },
            kStartWait);
        return records >= aRecords ? records : -1;
    }
};

// Ends aProgram with aSignal; false when it does not end.
bool End(QProcess& aProgram, int aSignal) {
    ::kill(static_cast<pid_t>(aProgram.processId()), aSignal);
    return PumpUntil([&] { return aProgram.state() == QProcess::NotRunning; }, kStartWait);
}

// A start of the program that records until the probe says aRecords
// records, then is ended by aSignal: the records said (-1: it never got
// there, or did not end); aSaid gets all the probe said.
int RecordAndEnd(TDemoProgram& aDemo, int aRecords, int aSignal, QString* aSaid = nullptr) {
    TProbeLines probe;
    const std::unique_ptr<QProcess> dunel = aDemo.Start();
    const int records = probe.WaitForRecords(*dunel, aRecords);
    if (records < 0) ADD_FAILURE() << probe.Said.toStdString();
    const bool ended = End(*dunel, aSignal);
    probe.Said += QString::fromLocal8Bit(dunel->readAllStandardError());
    if (aSaid) *aSaid = probe.Said;
    return ended ? records : -1;
}

// A data file read as the archive reads it: every history whole, and the
// count of records the data reaches.
struct TStoredRecording {
    int32_t TotalCount = -1;
    int32_t Records = 0;    // the last data index of any history, plus one
    bool Whole = true;      // no history ends inside a record
    std::vector<double> Times; // the time parameter's records, in seconds
};

// The name of the demonstration package's time parameter (its sources say).
QString DemoTimeParameter() {
    const QString props = QString::fromUtf8(ReadAll(QStringLiteral(DUNEL_DEMO_SOURCES "/package/props.xml")));
    return props.section(QStringLiteral("<TimeParameter>"), 1).section(QStringLiteral("</TimeParameter>"), 0, 0);
}

TStoredRecording ReadRecording(const QString& aFile) {
    const QString timeName = DemoTimeParameter();
    TStoredRecording stored;
    TDataFile file(std::weak_ptr<IDataFiles>(), QFileInfo(aFile).path() + u'/');
    file.LoadFromFile(aFile);
    stored.TotalCount = file.TotalCount();
    for (const char* streamName : {"sensors", "params"}) {
        std::vector<TNamedData> records;
        ReadStorageStream(*file.Storage(), QString::fromLatin1(streamName), aFile,
                          [&](TStream& aS) { records = ReadHistoryRecords(aS); });
        for (const TNamedData& record : records) {
            THistoryStream history;
            // The header's flag: records that carry their own size.
            const TBytes& data = record.Data;
            history.SetDataSizeVariable(!data.empty() && data.size() > 1u + data[0] && data[1u + data[0]] == 1);
            TMemoryStream bytes(data);
            history.LoadFromStream(bytes);
            // A cut record would be dropped: the stream would come back shorter.
            if (history.GetStream()->Size() != static_cast<int64_t>(data.size())) stored.Whole = false;
            if (history.Count() > 0) stored.Records = std::max(stored.Records, history.GetDataIndex(history.Count() - 1) + 1);
            if (timeName.isEmpty() || record.Name != timeName) continue;
            for (int32_t i = 0; i < history.Count(); ++i) {
                int32_t index = 0;
                TBytes data;
                if (history.Read(i, index, data) && data.size() == 8) {
                    double value = 0;
                    std::memcpy(&value, data.data(), 8);
                    stored.Times.push_back(value);
                }
            }
        }
    }
    return stored;
}

QStringList RecordedFiles(const QString& aData) {
    QStringList files = FilesBelow(aData, QStringLiteral("*.d"));
    files.sort();
    return files;
}

} // namespace

// SIGTERM reaches the program while it records: it closes as its window's
// close does, so the desktop (with the port), the configuration, the log's
// last line and the recording with every record it had are on disk.
TEST(ProgramProcess, EndedBySignalWhileRecordingKeepsEverything) {
    TDemoProgram demo;
    const std::unique_ptr<QProcess> dunel = demo.Start();
    TProbeLines probe;
    const int records = probe.WaitForRecords(*dunel, 5);
    ASSERT_GE(records, 5) << probe.Said.toStdString();

    ASSERT_TRUE(End(*dunel, SIGTERM));
    EXPECT_EQ(dunel->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(dunel->exitCode(), 0);

    const QString data = demo.Data();
    TScopedMemoryLogger log;
    auto desktop = std::make_shared<TDunelDesktop>();
    desktop->Load(std::make_shared<TDesktopFileLoader>(data + QStringLiteral("/dunel.desktop.xml")));
    EXPECT_EQ(desktop->XMLDocument()->Root()->GetValueByPath(QStringLiteral("DefaultFrames/TWorkMainFrame/block/PortName")),
              QDir(demo.Folder()).filePath(QStringLiteral("ttyDEMO")));
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/dunel.config.xml")));
    const QStringList logs = FilesBelow(data + QStringLiteral("/log"), QStringLiteral("dunel*.log"));
    ASSERT_FALSE(logs.isEmpty());
    QByteArray lines;
    for (const QString& file : logs) lines += ReadAll(file);
    EXPECT_TRUE(lines.contains(QStringLiteral("Главное окно закрыто").toUtf8()));

    EXPECT_FALSE(FilesBelow(data, QStringLiteral("visit.ini")).isEmpty());
    const QStringList recorded = RecordedFiles(data);
    ASSERT_EQ(recorded.size(), 1) << recorded.join(u' ').toStdString();
    const TStoredRecording stored = ReadRecording(recorded[0]);
    // The pass under way when the probe counted may not have had its data
    // yet; the file counts only records with data.
    EXPECT_GE(stored.TotalCount, records - 1);
    EXPECT_EQ(stored.TotalCount, stored.Records);
    EXPECT_TRUE(stored.Whole);
}

// SIGKILL (as a crash or a power cut ends it) at several moments of a
// recording: the next start finds each recording as a whole file with the
// count of records it holds, lacking at most about the last second (the
// demonstration polls four times a second), and nothing of the recording
// is left beside it.
TEST(ProgramProcess, KilledWhileRecordingLosesAtMostTheLastSecond) {
    constexpr int kOneSecond = 4;
    TDemoProgram demo;
    std::vector<int> told;
    // What the probe said in each start, the message window's lines too.
    QStringList said;
    for (const int moment : {5, 14, 30}) {
        said << QString();
        told.push_back(RecordAndEnd(demo, moment, SIGKILL, &said.back()));
        ASSERT_GE(told.back(), moment);
    }
    // The next start records again, into a file of its own.
    said << QString();
    ASSERT_GE(RecordAndEnd(demo, 5, SIGTERM, &said.back()), 5);

    const QStringList recorded = RecordedFiles(demo.Data());
    ASSERT_EQ(recorded.size(), told.size() + 1) << recorded.join(u' ').toStdString();
    for (size_t i = 0; i < told.size(); ++i) {
        SCOPED_TRACE(recorded[static_cast<int>(i)].toStdString());
        const TStoredRecording stored = ReadRecording(recorded[static_cast<int>(i)]);
        EXPECT_TRUE(stored.Whole);
        EXPECT_EQ(stored.TotalCount, stored.Records);
        EXPECT_GE(stored.TotalCount, told[i] - kOneSecond - 1) << "said " << told[i];
        // The next start listed the visit when it began to record, and the
        // technician read there what came back.
        const QString next = said[static_cast<int>(i) + 1];
        const QString name = QFileInfo(recorded[static_cast<int>(i)]).completeBaseName();
        const QString message = QStringLiteral("DUNEL-PROBE: message Запись восстановлена: Запись «%1» (клиент ").arg(name);
        const qsizetype at = next.indexOf(message);
        ASSERT_GE(at, 0) << next.toStdString();
        const QString line = next.mid(at).section(u'\n', 0, 0);
        EXPECT_TRUE(line.contains(QStringLiteral("не была сохранена до конца: программа была прервана. Запись восстановлена по её "
                                                 "журналу: записей: %1, время записи: ")
                                      .arg(stored.TotalCount)))
            << line.toStdString();
    }
    const QStringList left = FilesBelow(demo.Data(), QStringLiteral("*.d.*"));
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
}

// "Остановить", then "Запись" again after a pause, and then a crash: the
// next start gives back the one file of the recording, and its time jumps
// by the pause (at least the time the probe waited) where the recording
// went on, as the charts need it to mark the break; it never goes back.
TEST(ProgramProcess, APauseOfTheRecordingIsCountedInItsTime) {
    constexpr int kPauseMs = 3000;
    TDemoProgram demo;
    TProbeLines probe;
    const std::unique_ptr<QProcess> dunel = demo.Start(
        {QStringLiteral("DUNEL_PROBE_PAUSE_AT=8"), QStringLiteral("DUNEL_PROBE_PAUSE_MS=%1").arg(kPauseMs)});
    ASSERT_GE(probe.WaitForRecords(*dunel, 8), 8) << probe.Said.toStdString();
    ASSERT_TRUE(PumpUntil(
        [&] {
            probe.Said += QString::fromLocal8Bit(dunel->readAllStandardError());
            return probe.Said.contains(QStringLiteral("DUNEL-PROBE: resumed")) || dunel->state() == QProcess::NotRunning;
        },
        kStartWait));
    ASSERT_TRUE(probe.Said.contains(QStringLiteral("DUNEL-PROBE: resumed 1"))) << probe.Said.toStdString();
    const int resumed = probe.WaitForRecords(*dunel, 0);
    ASSERT_GE(probe.WaitForRecords(*dunel, resumed + 8), resumed + 8) << probe.Said.toStdString();
    ASSERT_TRUE(End(*dunel, SIGKILL));
    ASSERT_GE(RecordAndEnd(demo, 5, SIGTERM), 5);

    const QStringList recorded = RecordedFiles(demo.Data());
    ASSERT_EQ(recorded.size(), 2) << recorded.join(u' ').toStdString();
    const TStoredRecording stored = ReadRecording(recorded[0]);
    EXPECT_TRUE(stored.Whole);
    EXPECT_GE(stored.TotalCount, resumed + 8 - 5);
    ASSERT_GE(stored.Times.size(), 10u);
    double longest = 0;
    for (size_t i = 1; i < stored.Times.size(); ++i) {
        EXPECT_GE(stored.Times[i], stored.Times[i - 1]) << i;
        longest = std::max(longest, stored.Times[i] - stored.Times[i - 1]);
    }
    EXPECT_GE(longest, kPauseMs / 1000.0 - 0.01) << ::testing::PrintToString(stored.Times);
}

namespace {

// How a close comes: the window's close button, a logout's or a shutdown's
// SIGTERM, a second SIGTERM 50 ms after the first (an impatient supervisor,
// or two of them), or a second one when the program is about to end (its
// exit held up).
enum class TCloseWay { cwWindow, cwSignal, cwSignalTwice, cwSignalWhileEnding };

// What runs when the close comes: the controller was lost and is back; a
// controller without a package has opened the package selection; or the
// close is under way (the desktop's save is slow) when the controller is
// lost and comes back without a package, which would open the selection.
enum class TCloseMoment { cmReconnected, cmSelectionOpen, cmBackDuringClose };

struct TCloseCase {
    TCloseMoment Moment;
    TCloseWay Way;
};

std::ostream& operator<<(std::ostream& aOut, const TCloseCase& aCase) {
    static const char* const moments[] = {"reconnected", "selection open", "controller back during the close"};
    static const char* const ways[] = {"window", "SIGTERM", "SIGTERM twice", "SIGTERM, again while ending"};
    return aOut << moments[static_cast<int>(aCase.Moment)] << ", " << ways[static_cast<int>(aCase.Way)];
}

// A close ends the program in this time whatever is open or due, with
// everything saved.
constexpr int kCloseBoundMs = 10000;
// How long the controller has to come back and be found while the close is
// held; the program is to do nothing with it, so this is how long nothing
// is to open.
constexpr int kHeldCloseMs = 3000;

// Starts the close that way.
void BeginClose(TDemoProgram& aDemo, QProcess& aProgram, TProbeLines& aProbe, TCloseWay aWay) {
    const auto pid = static_cast<pid_t>(aProgram.processId());
    switch (aWay) {
    case TCloseWay::cwWindow: aDemo.Command("close"); break;
    case TCloseWay::cwSignal: ::kill(pid, SIGTERM); break;
    case TCloseWay::cwSignalTwice:
        ::kill(pid, SIGTERM);
        // The second comes after the first has been taken.
        EXPECT_TRUE(PumpUntil([&] { return aDemo.Log().contains(QStringLiteral("Получен сигнал 15: программа закрывается").toUtf8()); },
                              kCloseBoundMs));
        PumpFor(50);
        if (aProgram.state() != QProcess::NotRunning) ::kill(pid, SIGTERM);
        break;
    case TCloseWay::cwSignalWhileEnding:
        aDemo.Command("hold exit");
        ::kill(pid, SIGTERM);
        EXPECT_TRUE(aProbe.WaitFor(aProgram, QStringLiteral("DUNEL-PROBE: held exit"))) << aProbe.Said.toStdString();
        ::kill(pid, SIGTERM);
        aDemo.Command("release");
        break;
    }
}

// True when the program ends within the bound (else it is killed).
bool EndsWithinBound(QProcess& aProgram) {
    const bool ended = PumpUntil([&] { return aProgram.state() == QProcess::NotRunning; }, kCloseBoundMs);
    if (!ended) {
        ::kill(static_cast<pid_t>(aProgram.processId()), SIGKILL);
        aProgram.waitForFinished();
    }
    return ended;
}

// The pass under way when the probe counted may not have its data yet, and
// a controller that goes takes what it had not answered (about the last
// second: the demonstration polls four times a second): the file counts
// only records with data.
constexpr int kUnderWay = 1;
constexpr int kUnansweredAtLoss = 4 + kUnderWay;

// The program ends within the bound as a close ends it (status 0, the
// close logged to its end, or, when a second signal came while the close
// waited for the disk and aSecondSignalEnds, ended by it without waiting
// any more), with the recording of at least aAtLeast records whole on disk
// and nothing of it left beside it.
void ExpectClosedWithTheRecording(const TDemoProgram& aDemo, QProcess& aProgram, TProbeLines& aProbe, int aAtLeast,
                                  bool aSecondSignalEnds = false) {
    EXPECT_TRUE(EndsWithinBound(aProgram));
    aProbe.Said += QString::fromLocal8Bit(aProgram.readAllStandardError());
    EXPECT_EQ(aProgram.exitStatus(), QProcess::NormalExit) << aProbe.Said.toStdString();
    EXPECT_EQ(aProgram.exitCode(), 0) << aProbe.Said.toStdString();
    const QByteArray log = aDemo.Log();
    EXPECT_TRUE(log.contains(QStringLiteral("Главное окно закрыто").toUtf8()) ||
                (aSecondSignalEnds &&
                 log.contains(QStringLiteral("Программа закрыта, не дождавшись записи на диск (Получен повторный сигнал 15)").toUtf8())));
    const QStringList recorded = RecordedFiles(aDemo.Data());
    ASSERT_EQ(recorded.size(), 1) << recorded.join(u' ').toStdString();
    const TStoredRecording stored = ReadRecording(recorded[0]);
    EXPECT_TRUE(stored.Whole);
    EXPECT_EQ(stored.TotalCount, stored.Records);
    EXPECT_GE(stored.TotalCount, aAtLeast);
    EXPECT_TRUE(FilesBelow(aDemo.Data(), QStringLiteral("*.d.*")).isEmpty());
}

// Whether aSaid tells of a window that opened besides the close's own
// (which says what the close waits for).
bool OpenedAWindow(const QString& aSaid) {
    for (const QString& line : aSaid.split(u'\n'))
        if (line.startsWith(QStringLiteral("DUNEL-PROBE: dialog ")) && !line.endsWith(QStringLiteral(" Закрытие программы")) &&
            !line.startsWith(QStringLiteral("DUNEL-PROBE: dialog text ")) && !line.startsWith(QStringLiteral("DUNEL-PROBE: dialog gone ")))
            return true;
    return false;
}

class ProgramClose : public ::testing::TestWithParam<TCloseCase> {};

} // namespace

// A close while the connection's steps are under way: right after the
// controller came back, while the package selection of a controller without
// a package is open, and while the close itself is held up and the
// controller comes back without a package (its steps are due then).
// Whatever is open or due, nothing opens once the close has begun, the
// program ends soon with status 0, also after a second signal, and the
// recording made before is whole on disk.
TEST_P(ProgramClose, EndsSoonWithEverythingSaved) {
    const TCloseCase closeCase = GetParam();
    TDemoProgram demo;
    const std::unique_ptr<QProcess> dunel = demo.Start();
    TProbeLines probe;
    const int records = probe.WaitForRecords(*dunel, 10);
    ASSERT_GE(records, 10) << probe.Said.toStdString();
    const QStringList noPackage = {QStringLiteral("--firmware"), QString()};
    const auto loseController = [&] {
        demo.StopController();
        ASSERT_TRUE(probe.WaitFor(*dunel, QStringLiteral("DUNEL-PROBE: message Блок отключён"))) << probe.Said.toStdString();
    };

    qsizetype saidBeforeClose = 0;
    switch (closeCase.Moment) {
    case TCloseMoment::cmReconnected:
        loseController();
        demo.StartController();
        ASSERT_TRUE(probe.WaitFor(*dunel, QStringLiteral("DUNEL-PROBE: message Восстановлено соединение с блоком")))
            << probe.Said.toStdString();
        saidBeforeClose = probe.Said.size();
        BeginClose(demo, *dunel, probe, closeCase.Way);
        break;
    case TCloseMoment::cmSelectionOpen:
        loseController();
        demo.StartController(noPackage);
        ASSERT_TRUE(probe.WaitFor(*dunel, QStringLiteral("DUNEL-PROBE: dialog Выбор прошивки"))) << probe.Said.toStdString();
        saidBeforeClose = probe.Said.size();
        BeginClose(demo, *dunel, probe, closeCase.Way);
        break;
    case TCloseMoment::cmBackDuringClose:
        demo.Command("hold dunel.desktop.xml");
        saidBeforeClose = probe.Said.size();
        BeginClose(demo, *dunel, probe, closeCase.Way);
        ASSERT_TRUE(probe.WaitFor(*dunel, QStringLiteral("DUNEL-PROBE: held"))) << probe.Said.toStdString();
        demo.StopController();
        demo.StartController(noPackage);
        PumpUntil(
            [&] {
                probe.Said += QString::fromLocal8Bit(dunel->readAllStandardError());
                return OpenedAWindow(probe.Said.mid(saidBeforeClose));
            },
            kHeldCloseMs);
        demo.Command("release");
        break;
    }

    // The controller was lost after the count. A second signal while the
    // close waits on the disk (the desktop's save held) ends it 3 s later.
    ExpectClosedWithTheRecording(demo, *dunel, probe, records - kUnansweredAtLoss,
                                 closeCase.Moment == TCloseMoment::cmBackDuringClose && closeCase.Way == TCloseWay::cwSignalTwice);
    EXPECT_FALSE(OpenedAWindow(probe.Said.mid(saidBeforeClose)))
        << probe.Said.mid(saidBeforeClose).toStdString();
    // A second signal while the close runs is the close under way, and the
    // log says so (one when the process ends after its log is ignored).
    if (closeCase.Way != TCloseWay::cwSignalWhileEnding) {
        EXPECT_EQ(demo.Log().contains(QStringLiteral("Получен сигнал 15: программа уже закрывается").toUtf8()),
                  closeCase.Way == TCloseWay::cwSignalTwice);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , ProgramClose,
    ::testing::Values(TCloseCase{TCloseMoment::cmReconnected, TCloseWay::cwWindow},
                      TCloseCase{TCloseMoment::cmReconnected, TCloseWay::cwSignal},
                      TCloseCase{TCloseMoment::cmReconnected, TCloseWay::cwSignalWhileEnding},
                      // The main window takes no close while a modal window is open.
                      TCloseCase{TCloseMoment::cmSelectionOpen, TCloseWay::cwSignal},
                      TCloseCase{TCloseMoment::cmSelectionOpen, TCloseWay::cwSignalTwice},
                      TCloseCase{TCloseMoment::cmBackDuringClose, TCloseWay::cwWindow},
                      TCloseCase{TCloseMoment::cmBackDuringClose, TCloseWay::cwSignal},
                      TCloseCase{TCloseMoment::cmBackDuringClose, TCloseWay::cwSignalTwice}));

namespace {

// An X server of the test's own (Xvfb, which picks a free display number).
class TXServer {
public:
    TXServer() {
        fServer.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                               QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                               QStringLiteral("tcp")});
        if (!PumpUntil([&] { return fServer.canReadLine() || fServer.state() == QProcess::NotRunning; }, kStartWait) ||
            !fServer.canReadLine()) {
            ADD_FAILURE() << "Xvfb (scripts/install-deps.sh installs it): " << fServer.readAllStandardError().toStdString();
            return;
        }
        fDisplay = u':' + QString::fromLatin1(fServer.readLine().trimmed());
    }
    ~TXServer() { Kill(); }

    QString Display() const { return fDisplay; }
    // The server goes at once, as when a remote session drops.
    void Kill() {
        if (fServer.state() == QProcess::NotRunning) return;
        fServer.kill();
        fServer.waitForFinished();
    }

private:
    QProcess fServer;
    QString fDisplay;
};

} // namespace

// The display goes while the program records on it: alone, as when a
// remote session drops, and at the same moment as the controller and with
// a SIGTERM, as a logout may end them; and alone while a step of the close
// still reaches the display through Xlib (the probe's round trip before the
// desktop file is saved), whose handler would end the process. The program
// closes as a close does: status 0, the close logged to its end, the
// recording saved whole with no journal of it left.
TEST(ProgramProcess, ADisplayThatGoesEndsTheProgramAsACloseDoes) {
    struct TCase {
        const char* Name;
        bool WithTheRest;
        bool CloseReachesDisplay;
    };
    for (const TCase& c : {TCase{"display", false, false}, TCase{"display, controller and SIGTERM", true, false},
                           TCase{"display, the close reaching it", false, true}}) {
        SCOPED_TRACE(c.Name);
        const bool withTheRest = c.WithTheRest;
        TDemoProgram demo;
        TXServer display;
        ASSERT_FALSE(display.Display().isEmpty());
        const std::unique_ptr<QProcess> dunel =
            demo.Start({QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DISPLAY=") + display.Display()});
        if (c.CloseReachesDisplay) demo.Command("display dunel.desktop.xml");
        TProbeLines probe;
        const int records = probe.WaitForRecords(*dunel, 10);
        ASSERT_GE(records, 10) << probe.Said.toStdString();

        if (withTheRest) ::kill(static_cast<pid_t>(dunel->processId()), SIGTERM);
        display.Kill();
        if (withTheRest) demo.StopController();

        ExpectClosedWithTheRecording(demo, *dunel, probe, records - (withTheRest ? kUnansweredAtLoss : kUnderWay));
        if (c.CloseReachesDisplay) {
            EXPECT_TRUE(probe.Said.contains(QStringLiteral("DUNEL-PROBE: display asked before"))) << probe.Said.toStdString();
        }
    }
}

namespace {

// The stretches the probe said (DUNEL_PROBE_STRETCHES) after aFrom of
// what it said: each "<ms> ms at <ms since the start>".
QStringList StretchesAfter(const QString& aSaid, qsizetype aFrom) {
    QStringList stretches;
    for (const QString& line : aSaid.mid(aFrom).split(u'\n'))
        if (line.startsWith(QStringLiteral("DUNEL-PROBE: stretch "))) stretches << line;
    return stretches;
}

// A stretch of the main thread this long is a window that waits on the
// disk (a loaded machine's scheduling gives a few tens of milliseconds).
constexpr int kFrozenMs = 1000;

} // namespace

// The disk hangs while the program closes (its renames held, as on a disk
// that does not answer): the close saves the recording, and the window
// stays served meanwhile, saying what it waits for and for how long, with
// the way to close without waiting. Closed by its window, it ends with
// everything once the disk answers. Ended by SIGTERM, a later start hands
// nothing over to it but waits; a second SIGTERM ends it within seconds
// without waiting, and the later start runs and folds back what the kill
// of the wait cut short.
TEST(ProgramProcess, ACloseWhileTheDiskHangsKeepsTheWindowAnswering) {
    for (const TCloseWay way : {TCloseWay::cwWindow, TCloseWay::cwSignalTwice}) {
        SCOPED_TRACE(way == TCloseWay::cwWindow ? "window" : "SIGTERM twice");
        TDemoProgram demo;
        TXServer display;
        ASSERT_FALSE(display.Display().isEmpty());
        const QStringList onDisplay = {QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DISPLAY=") + display.Display()};
        const std::unique_ptr<QProcess> dunel = demo.Start(onDisplay + QStringList{QStringLiteral("DUNEL_PROBE_STRETCHES=%1").arg(kFrozenMs)});
        TProbeLines probe;
        const int records = probe.WaitForRecords(*dunel, 10);
        ASSERT_GE(records, 10) << probe.Said.toStdString();
        demo.Command("hold ");
        const qsizetype closed = probe.Said.size();
        if (way == TCloseWay::cwWindow) demo.Command("close");
        else ::kill(static_cast<pid_t>(dunel->processId()), SIGTERM);
        // It says what it waits for, and goes on saying it.
        ASSERT_TRUE(probe.WaitFor(*dunel, QStringLiteral("(уже 2 с)"))) << probe.Said.mid(closed).toStdString();
        EXPECT_TRUE(probe.Said.mid(closed).contains(QStringLiteral("DUNEL-PROBE: dialog Закрытие программы")));
        EXPECT_TRUE(probe.Said.mid(closed).contains(QStringLiteral("«0001.d» (клиент ")));
        if (way == TCloseWay::cwWindow) {
            demo.Command("release");
            ExpectClosedWithTheRecording(demo, *dunel, probe, records - kUnderWay);
            EXPECT_TRUE(StretchesAfter(probe.Said, closed).isEmpty()) << StretchesAfter(probe.Said, closed).join(u'\n').toStdString();
            continue;
        }
        // A later start meanwhile hands nothing over: it waits.
        const QByteArray waits = QStringLiteral("Запущенный ранее процесс закрывается: управление ему не передаётся").toUtf8();
        TProbeLines later;
        // Its renames are not held (a probe command file of its own).
        const std::unique_ptr<QProcess> again =
            demo.Start(onDisplay + QStringList{QStringLiteral("DUNEL_PROBE_COMMANDS=") + demo.Commands() + QStringLiteral("-later")}, true);
        ASSERT_TRUE(PumpUntil([&] { return demo.Log().contains(waits); }, kStartWait));
        ::kill(static_cast<pid_t>(dunel->processId()), SIGTERM);
        EXPECT_TRUE(EndsWithinBound(*dunel));
        EXPECT_EQ(dunel->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(dunel->exitCode(), 0);
        probe.Said += QString::fromLocal8Bit(dunel->readAllStandardError());
        EXPECT_TRUE(StretchesAfter(probe.Said, closed).isEmpty()) << StretchesAfter(probe.Said, closed).join(u'\n').toStdString();
        EXPECT_TRUE(demo.Log().contains(
            QStringLiteral("Программа закрыта, не дождавшись записи на диск (Получен повторный сигнал 15)").toUtf8()));
        // The later start runs, and folds back the recording the kill cut short.
        EXPECT_TRUE(later.WaitFor(*again, QStringLiteral("DUNEL-PROBE: message Запись восстановлена: Запись «0001»")))
            << later.Said.toStdString();
        EXPECT_GE(later.WaitForRecords(*again, 5), 5);
        EXPECT_TRUE(End(*again, SIGTERM));
        EXPECT_EQ(again->exitCode(), 0);
        const QStringList recorded = RecordedFiles(demo.Data());
        ASSERT_FALSE(recorded.isEmpty());
        EXPECT_GE(ReadRecording(recorded[0]).TotalCount, records - kUnderWay);
    }
}

namespace {

// A recording a crash left in a visit of its own (the client aClient,
// 2024-03-05) of the program's data folder: its journal only, made by the
// program's own writer, of about aBytes (a 400-byte sensor, 8 records a
// step). Its bytes.
QByteArray LeaveJournal(const QString& aData, const QString& aClient, int64_t aBytes) {
    const QString folder = aData + QStringLiteral("/storage/") + aClient + QStringLiteral("/2024-03-05/");
    QDir().mkpath(folder);
    QFile visit(folder + QStringLiteral("visit.ini"));
    if (visit.open(QIODevice::WriteOnly)) visit.write("[visit]\r\ntimestamp=2024-03-05T10:00:00+03:00\r\n");
    TJournalHeader header;
    header.DataFileName = QStringLiteral("00A1.d");
    header.RecordingID = NewRecordingID();
    header.Items = {{false, QStringLiteral("Датчик")}};
    TBytes journal = JournalHeaderBytes(header);
    THistoryStream history;
    int64_t from = 0;
    for (int32_t step = 0, index = 0; static_cast<int64_t>(journal.size()) < aBytes; ++step) {
        for (int i = 0; i < 8; ++i, ++index) history.Append(index, TBytes(400, static_cast<uint8_t>(index)));
        TBytes tail;
        uint64_t generation = 0;
        history.ReadTail(from, tail, generation);
        const TBytes frame = JournalFrameBytes(step * 1000 + 1000, {{0, from, tail.data(), static_cast<int64_t>(tail.size())}});
        journal.insert(journal.end(), frame.begin(), frame.end());
        from += static_cast<int64_t>(tail.size());
    }
    QFile file(folder + QStringLiteral("00A1.d.journal"));
    if (file.open(QIODevice::WriteOnly)) file.write(reinterpret_cast<const char*>(journal.data()), static_cast<qint64>(journal.size()));
    return QByteArray(reinterpret_cast<const char*>(journal.data()), static_cast<qsizetype>(journal.size()));
}

// The close of a fold: the program folds the journal a crash left when it
// starts; while it reads the journal, or while it puts the folded file into
// place, the window is closed or the program gets SIGTERM.
struct TFoldCloseCase {
    const char* Name;
    const char* Hold;
    TCloseWay Way;
    bool FoldEnds; // it was putting its file in place: it ends first
    // The disk answers soon after the stop; otherwise not until the program
    // has ended (its fold's write held for good).
    bool DiskAnswers = true;
};

} // namespace

// A close during a fold ends soon with status 0 whatever the fold is doing:
// a fold still reading stops and leaves its journal whole; one putting its
// data file into place ends first. Either way the next start says what the
// fold recovers or recovered.
TEST(ProgramProcess, AFoldUnderWayNeverHoldsTheClose) {
    constexpr int kFoldCloseBoundMs = 5000;
    const TFoldCloseCase cases[] = {
        {"reading, window", "hold read 00A1.d.journal 8388608", TCloseWay::cwWindow, false},
        {"reading, SIGTERM", "hold read 00A1.d.journal 8388608", TCloseWay::cwSignal, false},
        {"putting its file in place, SIGTERM", "hold 00A1.d", TCloseWay::cwSignal, true},
        {"putting its file in place on a disk that does not answer, SIGTERM", "hold 00A1.d", TCloseWay::cwSignal, false, false},
    };
    TDemoProgram demo;
    int row = 0;
    for (const TFoldCloseCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString client = QStringLiteral("VIN-FOLD-%1").arg(++row);
        const QString folder = demo.Data() + QStringLiteral("/storage/") + client + QStringLiteral("/2024-03-05/");
        const QByteArray laid = LeaveJournal(demo.Data(), client, int64_t{16} << 20);

        // This start's own line, not one an earlier start of the row left.
        const QByteArray stopped = QStringLiteral("Восстановление записей остановлено").toUtf8();
        const qsizetype stoppedBefore = demo.Log().count(stopped);
        TProbeLines probe;
        const std::unique_ptr<QProcess> dunel = demo.Start();
        demo.Command(c.Hold);
        ASSERT_TRUE(probe.WaitFor(*dunel, QStringLiteral("DUNEL-PROBE: held "))) << probe.Said.toStdString();
        QElapsedTimer closing;
        closing.start();
        if (c.Way == TCloseWay::cwWindow) demo.Command("close");
        else ::kill(static_cast<pid_t>(dunel->processId()), SIGTERM);
        // The close has asked the fold to stop; what it waits for may go on.
        ASSERT_TRUE(PumpUntil([&] { return demo.Log().count(stopped) > stoppedBefore; }, kStartWait))
            << probe.Said.toStdString();
        if (c.DiskAnswers) demo.Command("release");
        EXPECT_TRUE(PumpUntil([&] { return dunel->state() == QProcess::NotRunning; }, kFoldCloseBoundMs))
            << closing.elapsed() << " ms";
        demo.Command("release");
        if (dunel->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(dunel->processId()), SIGKILL);
            dunel->waitForFinished();
        }
        EXPECT_EQ(dunel->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(dunel->exitCode(), 0);
        if (c.FoldEnds) {
            EXPECT_FALSE(QFile::exists(folder + QStringLiteral("00A1.d.journal")));
            EXPECT_TRUE(QFile::exists(folder + QStringLiteral("00A1.d")));
        } else {
            EXPECT_EQ(ReadAll(folder + QStringLiteral("00A1.d.journal")), laid);
            EXPECT_FALSE(QFile::exists(folder + QStringLiteral("00A1.d")));
        }
        // What a write the disk never finished leaves is the next start's to clear.
        if (c.DiskAnswers) {
            EXPECT_TRUE(FilesBelow(folder, QStringLiteral("*.tmp-*")).isEmpty());
        }

        // The next start says it.
        TProbeLines next;
        const std::unique_ptr<QProcess> again = demo.Start();
        const QString said = QStringLiteral("DUNEL-PROBE: message Запись восстановлена: Запись «00A1» (клиент %1, посещение 2024-03-05)").arg(client);
        EXPECT_TRUE(next.WaitFor(*again, said)) << next.Said.toStdString();
        EXPECT_TRUE(End(*again, SIGTERM));
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("00A1.d.journal")));
        EXPECT_GT(ReadRecording(folder + QStringLiteral("00A1.d")).TotalCount, 0);
        EXPECT_TRUE(FilesBelow(folder, QStringLiteral("recovery-notes*")).isEmpty());
        EXPECT_TRUE(FilesBelow(folder, QStringLiteral("*.tmp-*")).isEmpty());
    }
}

// Every start, of a new client and of a known one, syncs nothing to the disk
// on the main thread until the recording runs: the window never waits on
// the disk. The first start of a fresh copy, which shows the change list
// (its page written beside), neither.
TEST(ProgramProcess, AStartSyncsNothingOnTheMainThread) {
    TDemoProgram demo;
    demo.AddDocuments();
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        TProbeLines probe;
        const std::unique_ptr<QProcess> dunel = demo.Start();
        ASSERT_GE(probe.WaitForRecords(*dunel, 8), 8) << probe.Said.toStdString();
        QStringList syncs;
        for (const QString& line : probe.Said.split(u'\n'))
            if (line.startsWith(QStringLiteral("DUNEL-PROBE: sync on the main thread"))) syncs << line;
        EXPECT_TRUE(syncs.isEmpty()) << syncs.size() << " syncs:\n" << syncs.join(u'\n').toStdString();
        // The change list was shown.
        if (start == 1) {
            EXPECT_TRUE(QFile::exists(demo.Folder() + QStringLiteral("/CHANGELOG.html")));
        }
        EXPECT_TRUE(End(*dunel, SIGTERM));
    }
}

// The program on a real X server, killed (SIGKILL: a session manager at
// logout, a power cut) right after "Запись" on a slow disk (each sync of a
// file takes 1.5 s longer), as soon as the recording's journal holds a
// step, then started without the controller: the day's
// visit is listed with its recording, which that start brings back and
// says, and with its restore point; so in every run
// (DUNEL_SLOW_KILL_RUNS, 2 by default).
TEST(ProgramProcess, KilledRightAfterRecordOnASlowDiskLosesNoVisit) {
    const int asked = qEnvironmentVariableIntValue("DUNEL_SLOW_KILL_RUNS");
    const int runs = asked > 0 ? asked : 2;
    TScopedMemoryLogger log;
    TDemoProgram demo;
    TXServer display;
    ASSERT_FALSE(display.Display().isEmpty());
    const QStringList onDisplay = {QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DISPLAY=") + display.Display()};
    const QString storage = demo.Data() + QStringLiteral("/storage/");
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    for (int run = 1; run <= runs; ++run) {
        SCOPED_TRACE(run);
        QDir(storage).removeRecursively();
        TProbeLines probe;
        const std::unique_ptr<QProcess> dunel = demo.Start(onDisplay + QStringList{QStringLiteral("DUNEL_PROBE_SLOW_SYNC_MS=1500")});
        ASSERT_TRUE(probe.WaitFor(*dunel, QStringLiteral("DUNEL-PROBE: record pressed"))) << probe.Said.toStdString();
        // Killed as soon as the recording's journal holds its first step
        // beyond its header.
        int64_t header = -1;
        ASSERT_TRUE(PumpUntil(
            [&] {
                const QStringList journals = FilesBelow(storage, QStringLiteral("*.d.journal"));
                if (journals.isEmpty()) return dunel->state() == QProcess::NotRunning;
                const int64_t size = QFileInfo(journals[0]).size();
                if (header < 0) header = size;
                return size > header || dunel->state() == QProcess::NotRunning;
            },
            kStartWait));
        ASSERT_TRUE(End(*dunel, SIGKILL));
        demo.StopController();
        // What the kill left: the visit's restore point is in its place.
        EXPECT_FALSE(FilesBelow(storage, QStringLiteral("*.rep")).isEmpty())
            << FilesBelow(storage, QStringLiteral("*")).join(u' ').toStdString();

        TProbeLines next;
        const std::unique_ptr<QProcess> again = demo.Start(onDisplay);
        EXPECT_TRUE(next.WaitFor(*again, QStringLiteral("посещение ") + today)) << next.Said.toStdString();
        EXPECT_TRUE(End(*again, SIGTERM));
        demo.StartController();

        // Listed as the archive lists it.
        const auto clients = TClients::Create(storage);
        const std::vector<TClientRow> rows = clients->SelectClients(0);
        ASSERT_EQ(rows.size(), 1u);
        const IClientPtr client = clients->FindClientByFileName(rows[0][3].Value);
        ASSERT_TRUE(client);
        IVisitPtr visit;
        for (const IVisitPtr& listed : client->Visits()->ToArray())
            if (listed->FolderName() == today) visit = listed;
        ASSERT_TRUE(visit) << QDir(storage).entryList().join(u' ').toStdString();
        ASSERT_EQ(visit->DataFiles()->Count(), 1) << QDir(visit->Folder()).entryList().join(u' ').toStdString() << "\n"
                                                  << next.Said.toStdString();
        EXPECT_GT(visit->DataFiles()->GetItems(0)->TotalCount(), 0);
        EXPECT_GE(visit->RestorePoints()->Count(), 1);
    }
}
