/*
 * Does the arithmetic of formulas in IEEE doubles and raises a fault where an operation on sound
 * operands yields NaN or an infinity. NaN or infinite operands mostly pass through quietly, and
 * NonFiniteResult draws that line for the operations that use it. Faults an IEEE result would not
 * tell apart, such as a zero divisor or the logarithm of zero, are tested beforehand. The
 * aggregates at the end read their array from the last element to the first and need at least one
 * element.
 */
#include "formula/formulamath.h"

#include <chrono>
#include <limits>
#include <random>

namespace dunel::fmath {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// 2^63: the first double above the 64-bit range.
constexpr double kInt64Bound = 9223372036854775808.0;
// Factors of a power multiplied one by one before the rest is taken at once.
constexpr uint64_t kPlainProductFactors = 4096;

// Multiplies the magnitude of the exponent out and inverts at the end if it was negative: 10^-2
// goes 10, 100, 0.01. An exponent of 0 gives 1 for every base, NaN included. Power passes only
// exponents in the 32-bit range, so negating one cannot overflow.
double IntPower(double aBase, int64_t aExponent) {
    if (aExponent == 0) return 1;
    const uint64_t m = aExponent < 0 ? static_cast<uint64_t>(-aExponent) : static_cast<uint64_t>(aExponent);
    double r = 1;
    uint64_t k = 0;
    while (k < m && k < kPlainProductFactors) {
        r *= aBase;
        ++k;
        if (std::isfinite(r) && r != 0) continue;
        // Applies before the inversion too, so 10^-400 raises an overflow and does not fade to 0.
        if (std::isinf(r) && std::isfinite(aBase)) RaiseOverflow();
        // 0, an infinity or NaN: further factors change at most the sign.
        if (aBase < 0 && ((m - k) & 1)) r = -r;
        // Ends the loop and also skips the pow step below, since the value is already settled.
        k = m;
    }
    // Reached only with more than 4096 factors and a product still finite and not 0: 1.001^10000
    // takes 4096 steps and leaves 5904 factors to pow.
    if (k < m) {
        // The rest at once, within an ulp of its exact value.
        const double rest = std::pow(aBase, static_cast<double>(m - k));
        if (std::isinf(rest)) RaiseOverflow();
        r = Mul(r, rest);
    }
    if (aExponent > 0) return r;
    // A product that died away stands for a quotient beyond the range.
    if (r == 0) {
        // Only negative exponents get here: 0^-1 is a division by zero, while 0.1^-400 is an
        // overflow.
        if (aBase == 0) RaiseZeroDivide();
        RaiseOverflow();
    }
    r = 1 / r;
    // A subnormal product is not 0 yet may have no finite reciprocal, as with 0.1^-320.
    if (std::isinf(r)) RaiseOverflow();
    return r;
}

double RealPower(double aBase, double aExponent) {
    // NaN must leave first, as the comparisons below would all be false for it.
    if (std::isnan(aBase)) return aBase;
    if (aBase < 0) RaiseInvalidOp();   // the logarithm of a negative base
    if (aBase == 0) RaiseZeroDivide(); // the logarithm of zero
    if (std::isnan(aExponent)) return aExponent;
    if (!std::isfinite(aBase) || !std::isfinite(aExponent)) {
        const double t = aExponent * std::log(aBase);
        // An infinite exponent on base 1 multiplies infinity by 0 and is invalid here, whereas
        // std::pow would return 1.
        if (std::isnan(t)) RaiseInvalidOp();
        return std::exp(t);
    }
    const double r = std::pow(aBase, aExponent);
    if (std::isinf(r)) RaiseOverflow();
    return r;
}

} // namespace

// Expects a result already known to be NaN or infinite; a finite one with finite operands would
// raise an overflow. NaN out of operands that are not NaN is invalid, as in infinity minus
// infinity, and infinity out of finite operands is an overflow. Anything else was inherited and is
// returned.
double NonFiniteResult(double aResult, double aLeft, double aRight) {
    if (std::isnan(aResult)) {
        if (!std::isnan(aLeft) && !std::isnan(aRight)) RaiseInvalidOp();
    } else if (std::isfinite(aLeft) && std::isfinite(aRight)) {
        RaiseOverflow();
    }
    return aResult;
}

// The 0 stands in as a finite second operand, so aArg alone decides.
double NonFiniteResult(double aResult, double aArg) { return NonFiniteResult(aResult, aArg, 0); }

double Div(double aLeft, double aRight) {
    // Sorts out a zero divisor first: NaN / 0 stays NaN, 0 / 0 is invalid, and 5 / 0 is a division
    // by zero.
    if (aRight == 0) {
        if (std::isnan(aLeft)) return aLeft;
        if (aLeft == 0) RaiseInvalidOp();
        RaiseZeroDivide();
    }
    return Checked(aLeft / aRight, aLeft, aRight);
}

double Power(double aBase, double aExponent) {
    // Whole exponents in the 32-bit range allow a negative base, so (-2)^3 is -8, while (-2)^0.5
    // goes to RealPower and is invalid. NaN and infinite exponents fail this test.
    if (aExponent == std::trunc(aExponent) && aExponent >= -2147483648.0 && aExponent <= 2147483647.0)
        return IntPower(aBase, static_cast<int64_t>(aExponent));
    return RealPower(aBase, aExponent);
}

int64_t TruncToInt64(double aValue) {
    const double t = std::trunc(aValue);
    // The upper bound is exclusive, since 2^63 itself does not fit. The negated form also catches
    // NaN, and the cast below would be undefined for both.
    if (!(t >= -kInt64Bound && t < kInt64Bound)) RaiseInvalidOp();
    return static_cast<int64_t>(t);
}

int64_t RoundToInt64(double aValue) {
    // Follows the current rounding mode, by default halves to even: 2.5 gives 2 and 3.5 gives 4.
    const double r = std::nearbyint(aValue);
    if (!(r >= -kInt64Bound && r < kInt64Bound)) RaiseInvalidOp();
    return static_cast<int64_t>(r);
}

// Both sides are truncated first, so a divisor of 0.5 counts as 0. The result has the sign of the
// dividend: -7 and 3 give -1.
double IntRemainder(double aLeft, double aRight) {
    const int64_t dividend = TruncToInt64(aLeft);
    const int64_t divisor = TruncToInt64(aRight);
    if (divisor == 0) RaiseIntDivByZero();
    if (divisor == -1) return 0; // also the one quotient beyond the range
    return static_cast<double>(dividend % divisor);
}

double IntQuotient(double aLeft, double aRight) {
    const int64_t dividend = TruncToInt64(aLeft);
    const int64_t divisor = TruncToInt64(aRight);
    if (divisor == 0) RaiseIntDivByZero();
    // The one quotient beyond the range, 2^63, is exact as a double.
    if (divisor == -1) return -static_cast<double>(dividend);
    return static_cast<double>(dividend / divisor);
}

double Sin(double aValue) { return Checked(std::sin(aValue), aValue); }
double Cos(double aValue) { return Checked(std::cos(aValue), aValue); }
double Tan(double aValue) { return Checked(std::tan(aValue), aValue); }

double Log(double aValue) {
    // The logarithm of 0 is minus infinity, which would otherwise be reported as an overflow.
    if (aValue == 0) RaiseZeroDivide();
    return Checked(std::log(aValue), aValue);
}

double Lg(double aValue) {
    if (aValue == 0) RaiseZeroDivide();
    return Checked(std::log10(aValue), aValue);
}

double Exp(double aValue) { return Checked(std::exp(aValue), aValue); }
double Sqrt(double aValue) { return Checked(std::sqrt(aValue), aValue); }
// Passes through a 64-bit integer, so values outside its range raise; Frac uses std::trunc and has
// no such limit.
double Int(double aValue) { return static_cast<double>(TruncToInt64(aValue)); }
double Frac(double aValue) { return Checked(aValue - std::trunc(aValue), aValue); }
double Abs(double aValue) { return std::fabs(aValue); }
double Atan(double aValue) { return std::atan(aValue); }
double Asin(double aValue) { return Checked(std::asin(aValue), aValue); }
double Acos(double aValue) { return Checked(std::acos(aValue), aValue); }
double Asinh(double aValue) { return std::asinh(aValue); }

double Acosh(double aValue) {
    // ln(x + (x + 1)·sqrt((x − 1)/(x + 1))) divides by zero at −1 and takes
    // the root or the logarithm of a negative number everywhere else below 1.
    if (aValue == -1) RaiseZeroDivide();
    // Must follow the test for -1, which it would otherwise swallow. NaN passes both tests.
    if (aValue < 1) RaiseInvalidOp();
    return std::acosh(aValue);
}

double Atanh(double aValue) {
    // Within 1e-12 of 1 or -1, on either side, the result is an infinity without a fault. Further
    // outside, atanh gives NaN, which is invalid.
    if (std::fabs(aValue - 1) <= 1e-12) return kInfinity;
    if (std::fabs(aValue + 1) <= 1e-12) return -kInfinity;
    return Checked(std::atanh(aValue), aValue);
}

double Cosh(double aValue) { return std::fabs(aValue) <= 1e-12 ? 1 : Checked(std::cosh(aValue), aValue); }
double Sinh(double aValue) { return std::fabs(aValue) <= 1e-12 ? 0 : Checked(std::sinh(aValue), aValue); }

double Tanh(double aValue) {
    // Beyond 23 the distance to 1 is about 2e-20, far below what a double can show there.
    if (std::fabs(aValue) > 23) return aValue > 0 ? 1 : -1;
    return std::tanh(aValue);
}

double Sign(double aValue) { return aValue > 0 ? 1 : aValue < 0 ? -1 : 0; }

namespace {

std::mt19937_64& Generator() {
    // One generator per thread, so drawing needs no lock and Randomize reseeds only the calling
    // thread's.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

} // namespace

// Keeps the top 53 bits, as many as a double holds exactly, and scales them into 0 up to but not
// including 1.
double Rnd() { return static_cast<double>(Generator()() >> 11) * 0x1.0p-53; }

void Randomize() {
    const auto clock = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    Generator().seed(clock ^ std::random_device{}());
}

double Max(const double* aArgs, int aCount) {
    double value = aArgs[aCount - 1];
    for (int i = aCount - 2; i >= 0; --i)
        if (!(value >= aArgs[i])) value = aArgs[i];
    return value;
}

double Min(const double* aArgs, int aCount) {
    double value = aArgs[aCount - 1];
    for (int i = aCount - 2; i >= 0; --i)
        if (!(value <= aArgs[i])) value = aArgs[i];
    return value;
}

double Sum(const double* aArgs, int aCount) {
    double sum = aArgs[aCount - 1];
    for (int i = aCount - 2; i >= 0; --i) sum = Add(sum, aArgs[i]);
    return sum;
}

double SumOfSquares(const double* aArgs, int aCount) {
    double sum = Mul(aArgs[aCount - 1], aArgs[aCount - 1]);
    for (int i = aCount - 2; i >= 0; --i) sum = Add(sum, Mul(aArgs[i], aArgs[i]));
    return sum;
}

double Avg(const double* aArgs, int aCount) { return Sum(aArgs, aCount) / aCount; }

namespace {

// The sum of squared deviations from the mean, by a running mean.
double SquaredDeviations(const double* aArgs, int aCount) {
    // For 2, 4, 6, read as 6, 4, 2, the mean goes 6, 5, 4 and m2 goes 0, 2, 8. Keeping a running
    // mean avoids subtracting two large sums of squares.
    double mean = 0;
    double m2 = 0;
    for (int i = aCount - 1, k = 1; i >= 0; --i, ++k) {
        const double d = Sub(aArgs[i], mean);
        mean = Add(mean, d / k);
        // d was taken from the old mean and this factor from the new one; the update is exact only
        // with one of each.
        m2 = Add(m2, Mul(d, Sub(aArgs[i], mean)));
    }
    return m2;
}

} // namespace

// A single argument gives 0 / 0, so Div raises an invalid operation, whereas VarianceP gives 0.
// For 2, 4, 6 the result is 8 / 2 = 4.
double Variance(const double* aArgs, int aCount) { return Div(SquaredDeviations(aArgs, aCount), aCount - 1); }
double VarianceP(const double* aArgs, int aCount) { return SquaredDeviations(aArgs, aCount) / aCount; }
double StdDev(const double* aArgs, int aCount) { return Sqrt(Variance(aArgs, aCount)); }
double StdDevP(const double* aArgs, int aCount) { return Sqrt(VarianceP(aArgs, aCount)); }

} // namespace dunel::fmath
