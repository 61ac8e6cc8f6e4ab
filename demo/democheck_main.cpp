// The check of the demonstration without a screen (see democheck.h), for a
// machine where the program's window cannot be shown. The data folder is
// the program's (XDG_DATA_HOME, or "-P"); the simulated controller runs on
// the port the desktop file names.

#include "demo/democheck.h"
#include "foundation/apppaths.h"
#include "foundation/exceptions.h"
#include "foundation/mainthread.h"

#include <QApplication>
#include <QTextStream>

using namespace dunel;

// Runs the check once and turns its result into text on standard output and an exit code: 0 when
// result.Passed is set, 1 otherwise, also when the paths cannot be set up. A failed check is still
// printed in full, so the fields of steps that did not run show up empty or zero.
int main(int argc, char** argv) {
    // Nothing is shown: the dashboard is drawn off screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform variable has to be set by now, because the QApplication constructor picks its
    // platform plugin. A value the user has exported is kept.
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("dunel"));
    InstallQtMainThread();
    QTextStream out(stdout);
    const QStringList args = QCoreApplication::arguments().mid(1);
    TDemoCheckOptions options;
    // Qt::endl flushes, so a step's line shows at once even when the next step waits long. The
    // lambda refers to out, which outlives the RunDemoCheck call.
    options.Progress = [&](const QString& aLine) { out << aLine << Qt::endl; };
    const int picture = static_cast<int>(args.indexOf(QStringLiteral("--picture")));
    // indexOf gives -1 when the option is absent, and a --picture at the very end has no value to
    // take; in both cases Picture stays empty.
    if (picture >= 0 && picture + 1 < args.size()) options.Picture = args[picture + 1];
    try {
        InitAppPaths(QCoreApplication::applicationFilePath(), args.contains(QStringLiteral("-P")) ? QStringList{QStringLiteral("-P")} : QStringList{});
    } catch (const std::exception& e) {
        out << ExceptionMessage(e) << Qt::endl;
        return 1;
    }
    out << QStringLiteral("Папка данных: ") << DataPath() << Qt::endl;
    const TDemoCheckResult result = RunDemoCheck(options);
    out << QStringLiteral("Порт блока: ") << result.PortName << Qt::endl
        << QStringLiteral("Прошивка блока: ") << result.FirmwareID << Qt::endl;
    QStringList created, skipped;
    // QMap iterates in key order, so the list comes out sorted by class name.
    for (auto it = result.Created.begin(); it != result.Created.end(); ++it) created << it.key() + u' ' + QString::number(it.value());
    for (auto it = result.Skipped.begin(); it != result.Skipped.end(); ++it) skipped << it.key() + u' ' + QString::number(it.value());
    out << QStringLiteral("Индикаторы: ") << created.join(QStringLiteral(", ")) << Qt::endl;
    if (!skipped.isEmpty()) out << QStringLiteral("Пропущены (виды ещё не зарегистрированы): ") << skipped.join(QStringLiteral(", ")) << Qt::endl;
    out << QStringLiteral("Период опроса: ") << result.ReadPeriod << QStringLiteral(" мс, записей: ") << result.Records << Qt::endl
        << QStringLiteral("Обороты по записям: ") << result.RpmSeen.join(QStringLiteral(", ")) << Qt::endl
        << QStringLiteral("Температура перехода на газ: ") << result.SwitchTemperature << Qt::endl
        << QStringLiteral("Сообщения правил: ") << result.Messages.join(QStringLiteral("; ")) << Qt::endl;
    for (const QString& line : result.Problems) out << QStringLiteral("Журнал: ") << line << Qt::endl;
    for (const QString& line : result.Failures) out << QStringLiteral("ОШИБКА: ") << line << Qt::endl;
    out << (result.Passed ? QStringLiteral("Проверка пройдена.") : QStringLiteral("Проверка не пройдена.")) << Qt::endl;
    return result.Passed ? 0 : 1;
}
