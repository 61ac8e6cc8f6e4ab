#include "formula/formulaerrors.h"

namespace dunel {

void RaiseInvalidOp() { throw EInvalidOp(QStringLiteral("Invalid floating point operation")); }
void RaiseZeroDivide() { throw EZeroDivide(QStringLiteral("Floating point division by zero")); }
void RaiseOverflow() { throw EOverflow(QStringLiteral("Floating point overflow")); }
void RaiseIntDivByZero() { throw EDivByZero(QStringLiteral("Division by zero")); }

} // namespace dunel
