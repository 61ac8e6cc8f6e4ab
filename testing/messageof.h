#pragma once
// "ClassName: message" of the exception a call raises, for exact checks.

#include "foundation/exceptions.h"

#include <QString>

namespace dunel::testing {

template <typename Fn>
QString MessageOf(Fn fn) {
    try {
        fn();
    } catch (const Exception& e) {
        return QString::fromLatin1(e.ClassName()) + QStringLiteral(": ") + e.Message();
    }
    return QStringLiteral("no exception");
}

} // namespace dunel::testing
