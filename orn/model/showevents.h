#pragma once
// The notification window of a main tab, as the rules and the tab see it:
// short texts for the user, shown together a moment after the last one.
// Found in the tab's service registry.

#include <QString>

namespace dunel {

class IShowEvents {
public:
    static constexpr const char* InterfaceName = "IShowEvents";
    virtual ~IShowEvents() = default;

    // Any thread; never waits.
    virtual void Info(const QString& aText) = 0;
};

} // namespace dunel
