#include "foundation/ui/guard.h"

#include "foundation/ui/formutils.h"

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

} // namespace dunel
