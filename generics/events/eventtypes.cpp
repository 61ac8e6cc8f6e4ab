/*
 * Searches subscription filters by event code, the first matching entry winning, and builds the
 * message texts of the two event code exceptions.
 */
#include "generics/events/eventtypes.h"

#include "foundation/format.h"

namespace dunel {

bool ContainsSubscribeEvent(const TSubscribeEvents& aSubscribeEvents, int32_t aCode) {
    for (const auto& e : aSubscribeEvents)
        if (e.Code == aCode) return true;
    return false;
}

TCallType GetSubscribeEventCallType(const TSubscribeEvents& aSubscribeEvents, int32_t aCode, TCallType aDefault) {
    for (const auto& e : aSubscribeEvents)
        if (e.Code == aCode) return e.CallType;
    // With the single entry {2, Async}, code 2 gives Async, while code 5 falls through to
    // aDefault, as does any code on an empty list.
    return aDefault;
}

EDuplicateEventCode::EDuplicateEventCode(int32_t aCode)
    : Exception(Format(QStringLiteral("Код \"%d\" уже используется!"), {aCode})) {}

EUnregisteredEventCode::EUnregisteredEventCode(int32_t aEventCode)
    : Exception(Format(QStringLiteral("Unregistered notification code: %0:d (0x%0:.8X)"), {aEventCode})) {}

} // namespace dunel
