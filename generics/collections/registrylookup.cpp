/*
 * Builds the text of the wrong-type error from the expected interface name, the registered type's
 * name and the key, in that order.
 */
#include "generics/collections/registrylookup.h"

#include "foundation/format.h"

namespace dunel {

EInterfaceWrongType::EInterfaceWrongType(const QString& aExpectedTypeName, const QString& aTypeName,
                                         const QString& aTypeData)
    : Exception(Format(QStringLiteral("Interface \"%s\" expected, but \"%s\" registered under \"%s\"!"),
                       {aExpectedTypeName, aTypeName, aTypeData})) {}

} // namespace dunel
