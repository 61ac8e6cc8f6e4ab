/*
 * Gives the text to show for an exception, trying the program's own class first and what() last.
 */
#include "foundation/exceptions.h"

#include "foundation/systemerror.h"

#include <new>
#include <system_error>

namespace dunel {

QString ExceptionMessage(const std::exception& aError) {
    if (const auto* ours = dynamic_cast<const Exception*>(&aError)) return ours->Message();
    // The run-time library's own texts are English.
    if (dynamic_cast<const std::bad_alloc*>(&aError)) return QStringLiteral("Недостаточно памяти!");
    if (const auto* system = dynamic_cast<const std::system_error*>(&aError)) {
        const std::error_code code = system->code();
        // Only codes of these two categories are system error numbers; another category's value
        // would be looked up as the wrong error.
        if (code.category() == std::generic_category() || code.category() == std::system_category())
            return SystemErrorWithCode(code.value());
    }
    return QString::fromUtf8(aError.what());
}

} // namespace dunel
