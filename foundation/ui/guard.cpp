#include "foundation/ui/guard.h"

#include "foundation/logger.h"
#include "foundation/ui/formutils.h"

#include <QStringList>
#include <cstdio>

namespace dunel {

bool RunGuarded(const std::function<void()>& aBody, const QString& aModule, TGuardShow aShow) {
    QString message;
    if (RunLogged(aBody, aModule, &message)) return true;
    if (aShow == TGuardShow::Box) {
        // The box itself must not throw out of the handler either.
        RunLogged([&] { ShowErrorBox(message, QStringLiteral("Ошибка")); }, aModule);
    }
    return false;
}

void ShowStartupWarnings(const QStringList& aWarnings, const QString& aModule) {
    if (aWarnings.isEmpty()) return;
    const std::shared_ptr<ILyxLogger> logger = FindLogger();
    const QStringList modules = aModule.isEmpty() ? QStringList() : QStringList{aModule};
    for (const QString& text : aWarnings) {
        // Also for a start from a terminal, where the box may go unseen.
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        if (logger) RunLogged([&] { logger->Warn(QStringLiteral("%s"), {text}, modules); });
    }
    RunLogged([&] { ShowMessageBox({QMessageBox::Warning, aWarnings.join(QStringLiteral("\n\n")), QStringLiteral("Предупреждение"), QMessageBox::Ok}); },
              aModule);
}

} // namespace dunel
