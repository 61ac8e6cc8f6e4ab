#pragma once
// The indicators of one tab: every indicator joins the list when it is
// created and leaves it when it is destroyed. The list refuses an indicator
// it holds already, and gives indicators their way into the tab's service
// registry. It holds handles, not owners (indicatorintf.h).
//
// Threads: main thread.

#include "indicators/framework/indicatorintf.h"

namespace dunel {

class TIndicatorsList : public TInterfacedList<IIndicator>, public virtual IIndicatorsList {
public:
    // ENotAssigned "TIndicatorsList.Create: "aInterfaceContainer" not
    // assigned!" without a registry; the registry outlives the list.
    explicit TIndicatorsList(TInterfaceContainer* aInterfaceContainer);

    TInterfaceContainer& InterfaceContainer() override { return *fInterfaceContainer; }
    IIndicatorPtr FindByName(const QString& aIndicatorName) override;

private:
    TInterfaceContainer* fInterfaceContainer;
};

} // namespace dunel
