#include "block/newblocksensors.h"
#include "block/packetcrypt.h"
#include "block/ui/firmwareprogform.h"
#include "controls/formmsg.h"
#include "customprops/ui/customprops_ui.h"
#include "dunel_version.h"
#include "foundation/apppaths.h"
#include "foundation/heapsettings.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/quicklogger.h"
#include "foundation/settingscipher.h"
#include "foundation/ui/guard.h"
#include "foundation/ui/waitingform.h"
#include "formula/boundparameters.h"
#include "formula/numericparameters.h"
#include "formula/ui/formuladialogsqt.h"
#include "orn/firmware/firmwareregistration.h"
#include "orn/model/historystream.h"
#include "orn/model/sensorclasses.h"
#include "orn/rules/defaultconditions.h"
#include "orn/rules/dev/ruleseditform.h"

#include <QApplication>
#include <cstdio>

using namespace dunel;

namespace {

int Run() {
    InitAppPaths();
    RegisterQuickLogger(LogPath());
    // The log is mailed as a report: the byte dumps of the controller link
    // stay out of it unless "-LOGLEVEL TRACE" asks for them.
    SetLogLevel(ProgramLogLevel(AppOptionValue(ParseAppOptions(QCoreApplication::arguments().mid(1)), QStringLiteral("LOGLEVEL"))));
    TLyxSettingsCipher::SetKeyFile(DataPath() + QStringLiteral("settings.key"));
    GetLogger()->Info(QStringLiteral("Версия программы: %s"), {GetAppVersionStr()}, {});
    // The waiting window is a widget: it goes before the application does,
    // also when a later step fails.
    struct TWaitingService {
        TWaitingService() { RegisterWaitingService(); }
        ~TWaitingService() { UnregisterWaitingService(); }
    } waiting;

    // The program-wide registries: history, the kinds of sensors, parameters,
    // rule conditions and actions, the package file formats, and the
    // services the formulas, property editors, rules and programming call.
    RegisterHistoryProvider();
    RegisterSensorClasses();
    RegisterBlockSensorClasses();
    RegisterNumericParameterClasses();
    RegisterBoundParameterClasses();
    RegisterRuleClasses();
    RegisterFirmwareStorage();
    RegisterFormulaDialogs();
    RegisterCustomPropsUi();
    RegisterBlockUi();
    RegisterRulesEditor();

    // The controllers' packet code table is their shared secret: it comes
    // from a file of the data folder, never from the program. Without it a
    // controller that enciphers does not answer, so the user is told (in the
    // message window, and in every time-out of a connection).
    const TPacketCodeTableState codeTable = InstallPacketCodeTable(DataPath() + QStringLiteral("packet-codes.txt"));
    const QString codeTableCaption = QStringLiteral("Таблица шифра пакетов");
    if (!codeTable.Problem.isEmpty()) AddErrorMsg(codeTableCaption, codeTable.Problem, msmShowForm);
    if (!codeTable.Warning.isEmpty()) AddWarningMsg(codeTableCaption, codeTable.Warning, msmShowForm);

    std::printf("dunel %s: сервисная программа блока управления газовым впрыском.\n",
                GetAppVersionStr().toUtf8().constData());
    std::printf("Папка данных: %s\nЖурнал: %s\n", DataPath().toUtf8().constData(), LogPath().toUtf8().constData());
    for (const QString& text : {codeTable.Problem, codeTable.Warning})
        if (!text.isEmpty()) std::printf("%s\n", text.toUtf8().constData());
    std::printf("Главное окно ещё не готово; выполнены шаги запуска, которые уже есть.\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    FixHeapSettings();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("dunel"));
    app.setApplicationVersion(QStringLiteral(DUNEL_VERSION_STR));
    InstallQtMainThread();
    // A start-up step that fails is logged (or reported on the diagnostic
    // channel before the log exists) and shown; the program then ends.
    int result = 1;
    RunGuarded([&] { result = Run(); }, QStringLiteral("Main"));
    return result;
}
