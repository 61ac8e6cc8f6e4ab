/*
 * Puts the framework's indicator kinds and style-set classes into their registries and takes them
 * out in the opposite order. A kind's style-set class goes in before its indicator class and
 * leaves after it, so the indicator class isn't registered without it. The library entry hands
 * both framework functions to the program's registration chain.
 */
#include "indicators/framework/frameworkregistration.h"

#include "indicators/framework/customizationform.h"
#include "indicators/framework/gridpanel.h"
#include "indicators/framework/gridpanelstyles.h"
#include "indicators/framework/indicatorcontrol.h"
#include "indicators/framework/pagecontrol.h"

namespace dunel {

void RegisterIndicatorKind(const TIndicatorStylesClass* aStylesClass, const TIndicatorClass& aClass, const QString& aName,
                           const QString& aCN) {
    // Stays outside the try: if this call throws, there is no style-set class to take back.
    if (aStylesClass) IndicatorStylesClasses().Reg(*aStylesClass);
    try {
        IndicatorClasses().RegisterIndicator(aClass, aName, aCN);
    } catch (...) {
        // A failed indicator registration takes its style-set class out again, so the caller gets
        // the exception without a half-registered kind.
        if (aStylesClass) IndicatorStylesClasses().Unreg(*aStylesClass);
        throw;
    }
}

void UnregisterIndicatorKind(const TIndicatorStylesClass* aStylesClass, const TIndicatorClass& aClass) {
    IndicatorClasses().UnregisterIndicator(aClass);
    if (aStylesClass) IndicatorStylesClasses().Unreg(*aStylesClass);
}

void RegisterIndicatorFramework() {
    IndicatorStylesClasses().Reg(TIndicatorStyles::Class());
    RegisterIndicatorKind(&TDunelGridPanelStyles::Class(), TDunelGridPanel::Class(), QStringLiteral("Панель"),
                          QStringLiteral("TDunelGridPanel"));
    RegisterIndicatorKind(nullptr, TDunelPageControl::Class(), QStringLiteral("Набор вкладок"), QStringLiteral("TDunelPageControl"));
    SetIndicatorCustomizeHandler(&OpenCustomizationForm);
}

void UnregisterIndicatorFramework() {
    // The handler goes first, so Customize can't open a window while the kinds are being removed.
    SetIndicatorCustomizeHandler(nullptr);
    UnregisterIndicatorKind(nullptr, TDunelPageControl::Class());
    UnregisterIndicatorKind(&TDunelGridPanelStyles::Class(), TDunelGridPanel::Class());
    IndicatorStylesClasses().Unreg(TIndicatorStyles::Class());
}

TLibraryRegistration IndicatorFrameworkLibrary() {
    return {"indicators_framework", &RegisterIndicatorFramework, &UnregisterIndicatorFramework};
}

} // namespace dunel
