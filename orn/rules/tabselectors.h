#pragma once
// Lets the user pick a parameter or a sensor of a tab for a rule's setting;
// the rules editor registers one in the global registry (the pickers are
// visual). Without one the settings' dialogs answer false. Main thread only.

#include "customprops/interfaces.h"
#include "generics/collections/registrylookup.h"

#include <memory>

namespace dunel {

class IParameter;
class ISensor;

class IRuleTabObjectSelector {
public:
    static constexpr const char* InterfaceName = "IRuleTabObjectSelector";
    virtual ~IRuleTabObjectSelector() = default;
    // False when cancelled; otherwise aObject is the choice (none: "no
    // parameter"). aInterfaceContainer is the tab's registry.
    virtual bool Select(TInterfaceContainer& aInterfaceContainer, std::shared_ptr<IParameter>& aObject) = 0;
    virtual bool Select(TInterfaceContainer& aInterfaceContainer, std::shared_ptr<ISensor>& aObject) = 0;
};

// The dialog of a setting that names an object of the tab: the user picks
// one, starting from aCurrent; the choice is bound with aBind and its name
// stored in aProperty (cleared for none). False when cancelled or when no
// picker is registered.
template <typename T, typename FBind>
bool PickTabObject(TInterfaceContainer& aInterfaceContainer, std::shared_ptr<T> aCurrent, FBind&& aBind,
                   const ICustomXMLPropertyPtr& aProperty) {
    const auto selector = Find<IRuleTabObjectSelector>(GlobalInterfaceContainer());
    if (!selector || !selector->Select(aInterfaceContainer, aCurrent)) return false;
    aBind(aCurrent);
    if (aCurrent) aProperty->SetValue(aCurrent->Name());
    else aProperty->ClearValue();
    return true;
}

} // namespace dunel
