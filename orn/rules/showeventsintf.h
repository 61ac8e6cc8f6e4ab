#pragma once
// The tab's notification window as the show-message action needs it. The
// window is visual and its own declaration lives with the visual controls,
// which this non-visual library may not include; this is the same class,
// token for token (the registry matches it by its type), so the two must
// change together. Included by source files only, never beside the
// controls' header.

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
