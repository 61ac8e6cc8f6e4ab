#pragma once
// For tests that compare failures exactly: the class and message of the
// exception a call raises, as "EClassName:message".

#include "foundation/exceptions.h"

#include <QString>

namespace dunel {

template <typename F>
QString ExceptionText(F&& aCall) {
    try {
        aCall();
    } catch (const Exception& e) {
        return QString::fromUtf8(e.ClassName()) + u':' + e.Message();
    }
    return QStringLiteral("no exception");
}

} // namespace dunel
