#include "block/packetcrypt.h"
#include "clients/recordingfolds.h"
#include "dunel_version.h"
#include "foundation/apppaths.h"
#include "foundation/heapsettings.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/quicklogger.h"
#include "foundation/settingscipher.h"
#include "foundation/streams.h"
#include "foundation/ui/guard.h"
#include "shell/closesignals.h"
#include "shell/mainform.h"
#include "shell/programlibraries.h"
#include "shell/qtrussian.h"

#include <QApplication>
#include <QPointer>
#include <memory>
#include <unistd.h>

using namespace dunel;

namespace {

int Run() {
    InitAppPaths();
    RegisterQuickLogger(LogPath());
    // A day of polling must not flood the log: debug lines and the byte
    // dumps of the controller link only when "-LOGLEVEL DEBUG" or "TRACE"
    // asks for them.
    SetLogLevel(ProgramLogLevel(AppOptionValue(ParseAppOptions(QCoreApplication::arguments().mid(1)), QStringLiteral("LOGLEVEL"))));
    TLyxSettingsCipher::SetKeyFile(DataPath() + QStringLiteral("settings.key"));
    GetLogger()->Info(QStringLiteral("Версия программы: %s"), {GetAppVersionStr()}, {});
    // Before the first window: Qt's own buttons and dialogs speak Russian.
    const TQtRussianTexts qtTexts;
    if (!qtTexts.Loaded())
        GetLogger()->Warn(QStringLiteral("Русские тексты Qt не найдены в \"%s\": стандартные окна будут на английском"),
                          {TQtRussianTexts::Folder()}, {});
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

    // A logout, a shutdown, kill or Ctrl+C closes the window without
    // asking, so that what a close saves is saved. It outlives the window:
    // a signal while the window goes is the close under way.
    QPointer<TFormMain> window;
    TCloseSignals closing([&window](int aSignal) {
        if (window) window->CloseOnSignal(aSignal);
    });
    // Goes before the registrations are taken out.
    const auto form = std::make_unique<TFormMain>(options);
    if (form->Closing()) return form->HandOverFailed() ? 1 : 0;
    window = form.get();
    // The display gone, no event loop runs any more: the close runs at once
    // (after the loop it has run already) and the program ends with 0, as a
    // close ends it.
    bool looping = true;
    const TDisplayLossWatch display([&window, &looping] {
        if (looping && window) window->CloseOnDisplayLost();
        ShutdownQuickLogger();
        ::_exit(0);
    });
    form->show();
    const int result = QApplication::exec();
    looping = false;
    closing.IgnoreFromNowOn();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    FixHeapSettings();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("dunel"));
    app.setApplicationVersion(QStringLiteral(DUNEL_VERSION_STR));
    InstallQtMainThread();
    // The main thread never waits on the disk: the files it writes are put
    // in place by a thread of their own (the close waits for them).
    AllowCommitsAway();
    // A start-up step that fails is logged (or reported on the diagnostic
    // channel before the log exists) and shown; the program then ends.
    int result = 1;
    RunGuarded([&] { result = Run(); }, QStringLiteral("Main"));
    // A fold the close stopped that still waits on the disk (its last
    // write held) keeps its journal whole for the next start: the process
    // ends without waiting for it.
    if (TRecordingFolds::Instance().Running()) {
        if (const auto log = FindLogger())
            log->Warn(QStringLiteral("Программа завершается, не дожидаясь восстановления записи: журнал остаётся до следующего запуска"));
        ShutdownQuickLogger();
        ::_exit(result);
    }
    return result;
}
