#pragma once
// The arithmetic of both formula engines: operators and numeric built-ins on
// doubles, with the faults of formulanf's run-time raised explicitly (see
// formulaerrors.h). The numeric engine calls these through its function
// table; the full engine computes its numeric rows with the same routines.
// Everything here is pure except Rnd, which keeps one generator per thread.

#include "formula/formulaerrors.h"

#include <cmath>
#include <cstdint>

namespace dunel::fmath {

// Out of line: decides the fault of a result that is not finite.
double NonFiniteResult(double aResult, double aLeft, double aRight);
double NonFiniteResult(double aResult, double aArg);

// A NaN out of operands that are not NaN is an invalid operation; an
// infinity out of finite operands is an overflow.
inline double Checked(double aResult, double aLeft, double aRight) {
    return std::isfinite(aResult) ? aResult : NonFiniteResult(aResult, aLeft, aRight);
}
inline double Checked(double aResult, double aArg) {
    return std::isfinite(aResult) ? aResult : NonFiniteResult(aResult, aArg);
}

inline double Add(double aLeft, double aRight) { return Checked(aLeft + aRight, aLeft, aRight); }
inline double Sub(double aLeft, double aRight) { return Checked(aLeft - aRight, aLeft, aRight); }
inline double Mul(double aLeft, double aRight) { return Checked(aLeft * aRight, aLeft, aRight); }
// Division as the hardware traps it: x/0 is a division by zero, 0/0 invalid.
double Div(double aLeft, double aRight);

// The left operand raised to the right one. An integral exponent within the
// 32-bit range is a repeated product (so negative bases work); after a few
// thousand factors the rest is taken at once from the library's power, which
// only changes the last bits of a product that had neither overflowed nor
// died away by then. Any
// other exponent goes through the logarithm of the base, so a negative base
// is an invalid operation and a zero base a division by zero.
double Power(double aBase, double aExponent);

// Truncated toward zero, or rounded with halves to the even neighbour; a
// value outside the 64-bit range (or NaN) is an invalid operation.
int64_t TruncToInt64(double aValue);
int64_t RoundToInt64(double aValue);
// Both truncated to 64-bit integers; the remainder has the dividend's sign.
// A divisor that truncates to 0 raises the integer "Division by zero".
double IntRemainder(double aLeft, double aRight);
// Both truncated to 64-bit integers; the quotient rounded toward zero. A
// divisor that truncates to 0 raises the integer "Division by zero".
double IntQuotient(double aLeft, double aRight);

// The one-argument built-ins.
double Sin(double aValue);
double Cos(double aValue);
double Tan(double aValue);
double Log(double aValue);   // natural; 0 is a division by zero, below 0 invalid
double Lg(double aValue);    // decimal, the same domain
double Exp(double aValue);
double Sqrt(double aValue);
double Int(double aValue);   // through a 64-bit integer
double Frac(double aValue);
double Abs(double aValue);
double Atan(double aValue);
double Asin(double aValue);
double Acos(double aValue);
double Asinh(double aValue);
double Acosh(double aValue);
double Atanh(double aValue); // within 1E-12 of 1 or -1: +infinity or -infinity
double Cosh(double aValue);  // 1 for |x| <= 1E-12
double Sinh(double aValue);  // 0 for |x| <= 1E-12
double Tanh(double aValue);  // +1 or -1 for |x| > 23
double Sign(double aValue);
double Rnd();           // uniform in [0, 1)
void Randomize();       // seeds this thread's generator afresh

// The variable-count built-ins over aArgs[0] .. aArgs[aCount - 1] (aCount
// at least 1). Each folds from the last argument to the first, so sums are
// added in that order. The variances use a running mean (Welford), which
// gives exactly 0 for equal values where the textbook one-pass sums can
// go slightly negative.
double Max(const double* aArgs, int aCount);
double Min(const double* aArgs, int aCount);
double Sum(const double* aArgs, int aCount);
double SumOfSquares(const double* aArgs, int aCount);
double Avg(const double* aArgs, int aCount);
double Variance(const double* aArgs, int aCount);  // a single value: 0/0, invalid
double VarianceP(const double* aArgs, int aCount);
double StdDev(const double* aArgs, int aCount);
double StdDevP(const double* aArgs, int aCount);

} // namespace dunel::fmath
