// The program as the technician's computer runs and ends it: the real
// program (build/shell/dunel) started with "-P" from a folder of the
// demonstration, on the simulated controller in its own process, recording,
// and ended by a signal as a logout, a shutdown or Ctrl+C ends it.

#include "clients/datafiles.h"
#include "foundation/xml/xmldocument.h"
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

} // namespace

// SIGTERM reaches the program while it records: it closes as its window's
// close does, so the desktop (with the port), the configuration, the log's
// last line and the recording with every record it had are on disk.
TEST(ProgramProcess, EndedBySignalWhileRecordingKeepsEverything) {
    QTemporaryDir out;
    QTemporaryDir runtime;
    QProcess make;
    make.start(QStringLiteral(DUNEL_DEMODATA),
               {QStringLiteral("--sources"), QStringLiteral(DUNEL_DEMO_SOURCES), QStringLiteral("--out"), out.path(),
                QStringLiteral("--link"), out.filePath(QStringLiteral("ttyDEMO"))});
    ASSERT_TRUE(make.waitForFinished(kStartWait)) << make.errorString().toStdString();
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    const QString program = out.filePath(QStringLiteral("dunel"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(DUNEL_PROGRAM), program));

    QProcess sim;
    const QStringList simArgs = QString::fromUtf8(ReadAll(out.filePath(QStringLiteral("sim/args")))).split(u'\n', Qt::SkipEmptyParts);
    sim.start(QStringLiteral(DUNEL_SIMCONTROLLER_PROGRAM), simArgs);
    ASSERT_TRUE(PumpUntil([&] { return sim.canReadLine() || sim.state() == QProcess::NotRunning; }, kStartWait));
    ASSERT_EQ(sim.state(), QProcess::Running) << sim.readAllStandardError().toStdString();

    QProcess dunel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(DUNEL_RECORDPROBE));
    dunel.setProcessEnvironment(env);
    dunel.start(program, {QStringLiteral("-P")});
    QString said;
    ASSERT_TRUE(PumpUntil(
        [&] {
            said += QString::fromLocal8Bit(dunel.readAllStandardError());
            return said.contains(QStringLiteral("DUNEL-PROBE: recording")) || dunel.state() == QProcess::NotRunning;
        },
        kStartWait))
        << said.toStdString();
    ASSERT_EQ(dunel.state(), QProcess::Running) << said.toStdString();
    const int records = said.section(QStringLiteral("DUNEL-PROBE: recording "), 1).section(u'\n', 0, 0).toInt();

    ::kill(static_cast<pid_t>(dunel.processId()), SIGTERM);
    ASSERT_TRUE(PumpUntil([&] { return dunel.state() == QProcess::NotRunning; }, kStartWait));
    EXPECT_EQ(dunel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(dunel.exitCode(), 0);
    sim.terminate();
    sim.waitForFinished();

    const QString data = out.filePath(QStringLiteral("data"));
    TScopedMemoryLogger log;
    auto desktop = std::make_shared<TDunelDesktop>();
    desktop->Load(std::make_shared<TDesktopFileLoader>(data + QStringLiteral("/dunel.desktop.xml")));
    EXPECT_EQ(desktop->XMLDocument()->Root()->GetValueByPath(QStringLiteral("DefaultFrames/TWorkMainFrame/block/PortName")),
              out.filePath(QStringLiteral("ttyDEMO")));
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/dunel.config.xml")));
    const QStringList logs = FilesBelow(data + QStringLiteral("/log"), QStringLiteral("dunel*.log"));
    ASSERT_FALSE(logs.isEmpty());
    QByteArray lines;
    for (const QString& file : logs) lines += ReadAll(file);
    EXPECT_TRUE(lines.contains(QStringLiteral("Главное окно закрыто").toUtf8()));

    EXPECT_FALSE(FilesBelow(data, QStringLiteral("visit.ini")).isEmpty());
    const QStringList recorded = FilesBelow(data, QStringLiteral("*.d"));
    ASSERT_EQ(recorded.size(), 1) << recorded.join(u' ').toStdString();
    TDataFile stored(std::weak_ptr<IDataFiles>(), QFileInfo(recorded[0]).path() + u'/');
    stored.LoadFromFile(recorded[0]);
    // The pass under way when the probe counted may not have had its data
    // yet; the file counts only records with data.
    EXPECT_GE(stored.TotalCount(), records - 1);
}
