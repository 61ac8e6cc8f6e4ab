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

// Why a compile failed, in both engines. ER_IDENT and ER_FORWARD belong to
// the full engine's program mode, which is not built; ER_NESTING is the
// refusal of texts nested deeper than kMaxFormulaNesting.
enum TFormulaError {
    ER_Ok,
    ER_ILLEGAL,
    ER_UNKNOWN,
    ER_RIGHT,
    ER_LEFT,
    ER_SYNTAX,
    ER_VARS,
    ER_NOTENOUGH,
    ER_IDENT,
    ER_FORWARD,
    ER_NESTING,
};

// "Ok", "Illegal character", "Unknown identifier", "\")\" expected", …
QString FormulaErrorText(TFormulaError aError);

// Levels of parentheses, argument lists and constructs a text may nest; a
// deeper text fails with ER_NESTING instead of exhausting the stack.
constexpr int kMaxFormulaNesting = 256;

} // namespace dunel
