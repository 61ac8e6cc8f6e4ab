// The program as the technician's computer runs and ends it: the real
// program (build/shell/dunel) started with "-P" from a folder of the
// demonstration, on the simulated controller in its own process, recording,
// and ended by a signal as a logout, a shutdown or Ctrl+C ends it.

#include "clients/datafiles.h"
#include "foundation/xml/xmldocument.h"
#include "orn/model/historystream.h"
#include "shell/desktop.h"
#include "testing/memorylogger.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"

#include <QDir>
#include <QDirIterator>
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
        const QStringList simArgs =
            QString::fromUtf8(ReadAll(fOut.filePath(QStringLiteral("sim/args")))).split(u'\n', Qt::SkipEmptyParts);
        fSim.start(QStringLiteral(DUNEL_SIMCONTROLLER_PROGRAM), simArgs);
        if (!PumpUntil([&] { return fSim.canReadLine() || fSim.state() == QProcess::NotRunning; }, kStartWait) ||
            fSim.state() != QProcess::Running)
            ADD_FAILURE() << "simulated controller: " << fSim.readAllStandardError().toStdString();
    }
    ~TDemoProgram() {
        fSim.terminate();
        fSim.waitForFinished();
    }

    QString Folder() const { return fOut.path(); }
    QString Data() const { return fOut.filePath(QStringLiteral("data")); }

    // The program started; aEnv is added to its environment.
    std::unique_ptr<QProcess> Start(const QStringList& aEnv = {}) {
        auto dunel = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), fRuntime.path());
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(DUNEL_RECORDPROBE));
        for (const QString& pair : aEnv) env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        dunel->setProcessEnvironment(env);
        dunel->start(fProgram, {QStringLiteral("-P")});
        return dunel;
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
