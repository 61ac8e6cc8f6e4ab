#include "dunel_version.h"
#include "foundation/mainthread.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("dunel"));
    app.setApplicationVersion(QStringLiteral(DUNEL_VERSION_STR));
    dunel::InstallQtMainThread();
    std::printf("dunel %s: сервисная программа блока управления газовым впрыском.\n", DUNEL_VERSION_STR);
    std::printf("Главное окно ещё не готово; выполнены шаги запуска, которые уже есть.\n");
    return 0;
}
