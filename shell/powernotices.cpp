/*
 * Subscribes to a system-bus signal once, at construction, and turns its bool argument into one of
 * two log lines.
 */
#include "shell/powernotices.h"

#include "foundation/logger.h"

#include <QDBusConnection>

namespace dunel {

TPowerNotices::TPowerNotices(QObject* aParent) : QObject(aParent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    // SLOT names the method as text, matched at run time: if its name or parameter changes, this
    // still compiles but connect returns false.
    fListening = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                             SLOT(PrepareForSleep(bool)));
}

void TPowerNotices::PrepareForSleep(bool aStart) {
    GetLogger()->Info(aStart ? QStringLiteral("Переход в ждущий режим.") : QStringLiteral("Выход из ждущего режима."));
}

} // namespace dunel
