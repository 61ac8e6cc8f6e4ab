#pragma once
// The tab's flag that its loaded firmware package was changed by an editor
// (rules, work processes); the tab saves the package while it is set. Made
// by each main tab in its registry, false at first. A reactive value: any
// thread may read and write it, every write publishes code 1.

#include "generics/events/react.h"

namespace dunel {

class IFirmwareModified : public virtual IReactValue<bool> {
public:
    static constexpr const char* InterfaceName = "IFirmwareModified";
};

class TFirmwareModified final : public TReactValue<bool>, public IFirmwareModified {
public:
    explicit TFirmwareModified(bool aValue = false) : TReactValue<bool>(aValue) {}
};

} // namespace dunel
