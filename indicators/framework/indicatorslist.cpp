/*
 * Keeps a tab's indicators and finds one by its name through a linear search.
 */
#include "indicators/framework/indicatorslist.h"

#include "foundation/utils.h"

namespace dunel {

TIndicatorsList::TIndicatorsList(TInterfaceContainer* aInterfaceContainer)
    : TInterfacedList<IIndicator>(dupError), fInterfaceContainer(aInterfaceContainer) {
    CheckAssigned(aInterfaceContainer, QStringLiteral("TIndicatorsList.Create"), QStringLiteral("aInterfaceContainer"));
}

// Names are compared with case; the first match wins, and an unknown name gives nullptr.
IIndicatorPtr TIndicatorsList::FindByName(const QString& aIndicatorName) {
    for (const IIndicatorPtr& indicator : ToArray())
        if (indicator->IndicatorName() == aIndicatorName) return indicator;
    return nullptr;
}

} // namespace dunel
