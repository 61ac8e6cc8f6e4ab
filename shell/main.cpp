#include "dunel_version.h"
#include "foundation/apppaths.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/quicklogger.h"
#include "foundation/settingscipher.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

using namespace dunel;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("dunel"));
    app.setApplicationVersion(QStringLiteral(DUNEL_VERSION_STR));
    InstallQtMainThread();

    try {
        InitAppPaths();
    } catch (const EAppPathsError& e) {
        QMessageBox::critical(nullptr, QStringLiteral("dunel"), e.Message());
        return 1;
    }
    RegisterQuickLogger(LogPath());
    TLyxSettingsCipher::SetKeyFile(DataPath() + QStringLiteral("settings.key"));
    GetLogger()->Info(QStringLiteral("Версия программы: %s"), {GetAppVersionStr()}, {});

    std::printf("dunel %s: сервисная программа блока управления газовым впрыском.\n",
                GetAppVersionStr().toUtf8().constData());
    std::printf("Папка данных: %s\nЖурнал: %s\n", DataPath().toUtf8().constData(), LogPath().toUtf8().constData());
    std::printf("Главное окно ещё не готово; выполнены шаги запуска, которые уже есть.\n");
    ShutdownQuickLogger();
    return 0;
}
