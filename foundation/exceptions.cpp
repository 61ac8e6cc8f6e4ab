#include "foundation/exceptions.h"

namespace dunel {

QString ExceptionMessage(const std::exception& aError) {
    if (const auto* ours = dynamic_cast<const Exception*>(&aError)) return ours->Message();
    return QString::fromUtf8(aError.what());
}

} // namespace dunel
