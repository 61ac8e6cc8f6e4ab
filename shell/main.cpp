#include "block/packetcrypt.h"
#include "block/ui/firmwareprogform.h"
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
#include "formula/ui/formuladialogsqt.h"
#include "indicators/framework/frameworkregistration.h"
#include "indicators/library/libraryregistration.h"
#include "orn/tab/libraries.h"
#include "orn/rules/dev/ruleseditform.h"
#include "shell/mainform.h"
#include "shell/mainframeclasses.h"

#include <QApplication>
#include <memory>

using namespace dunel;

namespace {

// Every library's start-up registration: the non-visual chain (history,
// the kinds of sensors, parameters, rule conditions and actions, the
// package file formats), then the visual libraries in their order (the
// waiting window and the services the formulas, property editors,
// programming and rules ask the user through; the indicator framework's
// style-set class, then the indicator library's kinds; last the kinds of
// main tabs).
TLibraryChain ProgramLibraries() {
    TLibraryChain chain = NonVisualLibraries();
    chain.push_back({"foundation_ui", &RegisterWaitingService, &UnregisterWaitingService});
    chain.push_back({"formula_ui", &RegisterFormulaDialogs, &UnregisterFormulaDialogs});
    chain.push_back({"customprops_ui", &RegisterCustomPropsUi, nullptr});
    chain.push_back({"block_ui", &RegisterBlockUi, &UnregisterBlockUi});
    chain.push_back({"orn_rules_dev", &RegisterRulesEditor, &UnregisterRulesEditor});
    chain.push_back(IndicatorFrameworkLibrary());
    chain.push_back(IndicatorLibraryLibrary());
    chain.push_back({"shell", &RegisterShellMainFrames, &UnregisterShellMainFrames});
    return chain;
}

int Run() {
    InitAppPaths();
    RegisterQuickLogger(LogPath());
    // The log is mailed as a report: the byte dumps of the controller link
    // stay out of it unless "-LOGLEVEL TRACE" asks for them.
    SetLogLevel(ProgramLogLevel(AppOptionValue(ParseAppOptions(QCoreApplication::arguments().mid(1)), QStringLiteral("LOGLEVEL"))));
    TLyxSettingsCipher::SetKeyFile(DataPath() + QStringLiteral("settings.key"));
    GetLogger()->Info(QStringLiteral("Версия программы: %s"), {GetAppVersionStr()}, {});
    // What the folders' set-up found that does not stop the start.
    ShowStartupWarnings(AppPathsWarnings(), QStringLiteral("Main"));
    // Taken out again when Run ends, also when a later step fails: the
    // waiting window is a widget and goes before the application does.
    const TRegisteredLibraries libraries(ProgramLibraries());

    // The controllers' packet code table is their shared secret: it comes
    // from a file of the data folder, never from the program. Without it a
    // controller that enciphers does not answer, so the main window tells the
    // user in its message window (and every time-out of a connection does).
    const TPacketCodeTableState codeTable = InstallPacketCodeTable(DataPath() + QStringLiteral("packet-codes.txt"));
    TFormMainOptions options;
    if (!codeTable.Warning.isEmpty()) options.StartupWarnings << codeTable.Warning;

    // Goes before the registrations are taken out.
    const auto form = std::make_unique<TFormMain>(options);
    if (form->Closing()) return 0;
    form->show();
    return QApplication::exec();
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
