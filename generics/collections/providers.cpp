/*
 * Makes type names readable for messages, falling back to the raw name when demangling fails; the
 * demangler's buffer is malloc'd, hence free.
 */
#include "generics/collections/providers.h"

#include <cxxabi.h>
#include <cstdlib>

namespace dunel {

QString TypeNameForMessage(const std::type_info& aType) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(aType.name(), nullptr, nullptr, &status);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled : aType.name());
    std::free(demangled);
    return name.remove(QStringLiteral("dunel::"));
}

} // namespace dunel
