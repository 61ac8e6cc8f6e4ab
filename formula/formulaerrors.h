#pragma once
// The errors of the formula engines: FormulaException for a text the engine
// refuses, and the floating-point faults of evaluation. The engines compute
// in plain IEEE doubles and raise these themselves where the run-time the
// formulas were written for trapped the fault (an invalid operation, a
// division of a non-zero number by zero, an overflow); underflow stays quiet.

#include "foundation/exceptions.h"

namespace dunel {

DUNEL_DECLARE_EXCEPTION(FormulaException, Exception);

DUNEL_DECLARE_EXCEPTION(EMathError, Exception);
DUNEL_DECLARE_EXCEPTION(EInvalidOp, EMathError);
DUNEL_DECLARE_EXCEPTION(EZeroDivide, EMathError);
DUNEL_DECLARE_EXCEPTION(EOverflow, EMathError);

// "Invalid floating point operation"
[[noreturn]] void RaiseInvalidOp();
// "Floating point division by zero"
[[noreturn]] void RaiseZeroDivide();
// "Floating point overflow"
[[noreturn]] void RaiseOverflow();
// The integer fault, EDivByZero "Division by zero".
[[noreturn]] void RaiseIntDivByZero();

} // namespace dunel
