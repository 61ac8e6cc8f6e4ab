/*
 * Looks tabs up by class name in one map of factories, which MainFrameClasses builds on its first
 * call. RegisterShellMainFrames fills it, and Create returns null for a name it lacks.
 */
#include "shell/mainframeclasses.h"

#include "shell/archivemainframe.h"
#include "shell/custommainframe.h"
#include "shell/workmainframe.h"

namespace dunel {

void TMainFrameClasses::Register(const QString& aClassName, TMainFrameFactory aFactory) {
    fFactories[aClassName] = std::move(aFactory);
}

void TMainFrameClasses::Unregister(const QString& aClassName) { fFactories.erase(aClassName); }

TCustomMainFrame* TMainFrameClasses::Create(const QString& aClassName, QWidget* aOwner) const {
    const auto found = fFactories.find(aClassName);
    // A std::function that is registered but empty counts as missing, since calling it would throw
    // std::bad_function_call.
    if (found == fFactories.end() || !found->second) return nullptr;
    return found->second(aOwner);
}

QStringList TMainFrameClasses::Names() const {
    QStringList names;
    for (const auto& [name, factory] : fFactories) names << name;
    return names;
}

TMainFrameClasses& MainFrameClasses() {
    static TMainFrameClasses classes;
    return classes;
}

void RegisterShellMainFrames() {
    RegisterMainFrameClass<TCustomMainFrame>(kCustomMainFrameClass);
    RegisterMainFrameClass<TWorkMainFrame>(kWorkMainFrameClass);
    RegisterMainFrameClass<TArchiveMainFrame>(kArchiveMainFrameClass);
}

void UnregisterShellMainFrames() {
    // Names returns a separate list, so erasing from the map does not disturb this loop.
    for (const QString& name : MainFrameClasses().Names()) MainFrameClasses().Unregister(name);
}

} // namespace dunel
