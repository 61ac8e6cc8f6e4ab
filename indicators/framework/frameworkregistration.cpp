#include "indicators/framework/frameworkregistration.h"

namespace dunel {

void RegisterIndicatorKind(const TIndicatorStylesClass* aStylesClass, const TIndicatorClass& aClass, const QString& aName,
                           const QString& aCN) {
    if (aStylesClass) IndicatorStylesClasses().Reg(*aStylesClass);
    try {
        IndicatorClasses().RegisterIndicator(aClass, aName, aCN);
    } catch (...) {
        if (aStylesClass) IndicatorStylesClasses().Unreg(*aStylesClass);
        throw;
    }
}

void UnregisterIndicatorKind(const TIndicatorStylesClass* aStylesClass, const TIndicatorClass& aClass) {
    IndicatorClasses().UnregisterIndicator(aClass);
    if (aStylesClass) IndicatorStylesClasses().Unreg(*aStylesClass);
}

void RegisterIndicatorFramework() { IndicatorStylesClasses().Reg(TIndicatorStyles::Class()); }

void UnregisterIndicatorFramework() { IndicatorStylesClasses().Unreg(TIndicatorStyles::Class()); }

TLibraryRegistration IndicatorFrameworkLibrary() {
    return {"indicators_framework", &RegisterIndicatorFramework, &UnregisterIndicatorFramework};
}

} // namespace dunel
