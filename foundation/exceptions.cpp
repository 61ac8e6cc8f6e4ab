#include "foundation/exceptions.h"

namespace dunel {

QString ExceptionMessage(const std::exception& e) {
    if (const auto* ours = dynamic_cast<const Exception*>(&e)) return ours->Message();
    return QString::fromUtf8(e.what());
}

} // namespace dunel
