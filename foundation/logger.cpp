#include "foundation/logger.h"

#include "foundation/interfacecontainer.h"

#include <atomic>

namespace dunel {

namespace {

// Never freed: components may still log while statics are destroyed at exit.
std::atomic<std::shared_ptr<ILyxLogger>>& InstalledLogger() {
    static auto* const logger = new std::atomic<std::shared_ptr<ILyxLogger>>();
    return *logger;
}

} // namespace

void RegisterLogger(std::shared_ptr<ILyxLogger> aLogger) {
    TInterfaceContainer& registry = GlobalInterfaceContainer();
    const QString key = QString::fromLatin1(ILyxLogger::InterfaceName);
    registry.Unreg(key);
    InstalledLogger().store(aLogger);
    if (aLogger) registry.Reg(key, TInterfaceRef(std::move(aLogger)));
}

std::shared_ptr<ILyxLogger> GetLogger() {
    std::shared_ptr<ILyxLogger> logger = InstalledLogger().load();
    if (!logger) throw Exception(QStringLiteral("Logger not initialized!"));
    return logger;
}

} // namespace dunel
