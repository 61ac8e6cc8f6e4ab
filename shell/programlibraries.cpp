/*
 * Builds a list of entries, each a name with a register and an unregister function, by appending
 * the visual ones to the non-visual chain; the functions named here are stored, not called.
 */
#include "shell/programlibraries.h"

#include "block/ui/firmwareprogform.h"
#include "customprops/ui/customprops_ui.h"
#include "foundation/ui/waitingform.h"
#include "formula/ui/formuladialogsqt.h"
#include "indicators/framework/frameworkregistration.h"
#include "indicators/library/libraryregistration.h"
#include "orn/rules/dev/ruleseditform.h"
#include "shell/mainframeclasses.h"

namespace dunel {

TLibraryChain ProgramLibraries() {
    TLibraryChain chain = NonVisualLibraries();
    chain.push_back({"foundation_ui", &RegisterWaitingService, &UnregisterWaitingService});
    chain.push_back({"formula_ui", &RegisterFormulaDialogs, &UnregisterFormulaDialogs});
    // The null says this entry has no unregister function, so code that walks the chain must check
    // before calling it.
    chain.push_back({"customprops_ui", &RegisterCustomPropsUi, nullptr});
    chain.push_back({"block_ui", &RegisterBlockUi, &UnregisterBlockUi});
    chain.push_back({"orn_rules_dev", &RegisterRulesEditor, &UnregisterRulesEditor});
    chain.push_back(IndicatorFrameworkLibrary());
    chain.push_back(IndicatorLibraryLibrary());
    chain.push_back({"shell", &RegisterShellMainFrames, &UnregisterShellMainFrames});
    return chain;
}

} // namespace dunel
