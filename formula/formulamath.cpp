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

double IntPower(double x, int64_t n) {
    if (n == 0) return 1;
    const uint64_t m = n < 0 ? static_cast<uint64_t>(-n) : static_cast<uint64_t>(n);
    double r = 1;
    uint64_t k = 0;
    while (k < m && k < kPlainProductFactors) {
        r *= x;
        ++k;
        if (std::isfinite(r) && r != 0) continue;
        if (std::isinf(r) && std::isfinite(x)) RaiseOverflow();
        // 0, an infinity or NaN: further factors change at most the sign.
        if (x < 0 && ((m - k) & 1)) r = -r;
        k = m;
    }
    if (k < m) {
        // The rest at once, within an ulp of its exact value.
        const double rest = std::pow(x, static_cast<double>(m - k));
        if (std::isinf(rest)) RaiseOverflow();
        r = Mul(r, rest);
    }
    if (n > 0) return r;
    // A product that died away stands for a quotient beyond the range.
    if (r == 0) {
        if (x == 0) RaiseZeroDivide();
        RaiseOverflow();
    }
    r = 1 / r;
    if (std::isinf(r)) RaiseOverflow();
    return r;
}

double RealPower(double x, double y) {
    if (std::isnan(x)) return x;
    if (x < 0) RaiseInvalidOp();   // the logarithm of a negative base
    if (x == 0) RaiseZeroDivide(); // the logarithm of zero
    if (std::isnan(y)) return y;
    if (!std::isfinite(x) || !std::isfinite(y)) {
        const double t = y * std::log(x);
        if (std::isnan(t)) RaiseInvalidOp();
        return std::exp(t);
    }
    const double r = std::pow(x, y);
    if (std::isinf(r)) RaiseOverflow();
    return r;
}

} // namespace

double NonFiniteResult(double aResult, double aLeft, double aRight) {
    if (std::isnan(aResult)) {
        if (!std::isnan(aLeft) && !std::isnan(aRight)) RaiseInvalidOp();
    } else if (std::isfinite(aLeft) && std::isfinite(aRight)) {
        RaiseOverflow();
    }
    return aResult;
}

double NonFiniteResult(double aResult, double aArg) { return NonFiniteResult(aResult, aArg, 0); }

double Div(double a, double b) {
    if (b == 0) {
        if (std::isnan(a)) return a;
        if (a == 0) RaiseInvalidOp();
        RaiseZeroDivide();
    }
    return Checked(a / b, a, b);
}

double Power(double aBase, double aExponent) {
    if (aExponent == std::trunc(aExponent) && aExponent >= -2147483648.0 && aExponent <= 2147483647.0)
        return IntPower(aBase, static_cast<int64_t>(aExponent));
    return RealPower(aBase, aExponent);
}

int64_t TruncToInt64(double aValue) {
    const double t = std::trunc(aValue);
    if (!(t >= -kInt64Bound && t < kInt64Bound)) RaiseInvalidOp();
    return static_cast<int64_t>(t);
}

int64_t RoundToInt64(double aValue) {
    const double r = std::nearbyint(aValue);
    if (!(r >= -kInt64Bound && r < kInt64Bound)) RaiseInvalidOp();
    return static_cast<int64_t>(r);
}

double IntRemainder(double a, double b) {
    const int64_t dividend = TruncToInt64(a);
    const int64_t divisor = TruncToInt64(b);
    if (divisor == 0) RaiseIntDivByZero();
    if (divisor == -1) return 0; // also the one quotient beyond the range
    return static_cast<double>(dividend % divisor);
}

double IntQuotient(double a, double b) {
    const int64_t dividend = TruncToInt64(a);
    const int64_t divisor = TruncToInt64(b);
    if (divisor == 0) RaiseIntDivByZero();
    // The one quotient beyond the range, 2^63, is exact as a double.
    if (divisor == -1) return -static_cast<double>(dividend);
    return static_cast<double>(dividend / divisor);
}

double Sin(double x) { return Checked(std::sin(x), x); }
double Cos(double x) { return Checked(std::cos(x), x); }
double Tan(double x) { return Checked(std::tan(x), x); }

double Log(double x) {
    if (x == 0) RaiseZeroDivide();
    return Checked(std::log(x), x);
}

double Lg(double x) {
    if (x == 0) RaiseZeroDivide();
    return Checked(std::log10(x), x);
}

double Exp(double x) { return Checked(std::exp(x), x); }
double Sqrt(double x) { return Checked(std::sqrt(x), x); }
double Int(double x) { return static_cast<double>(TruncToInt64(x)); }
double Frac(double x) { return Checked(x - std::trunc(x), x); }
double Abs(double x) { return std::fabs(x); }
double Atan(double x) { return std::atan(x); }
double Asin(double x) { return Checked(std::asin(x), x); }
double Acos(double x) { return Checked(std::acos(x), x); }
double Asinh(double x) { return std::asinh(x); }

double Acosh(double x) {
    // ln(x + (x + 1)·sqrt((x − 1)/(x + 1))) divides by zero at −1 and takes
    // the root or the logarithm of a negative number everywhere else below 1.
    if (x == -1) RaiseZeroDivide();
    if (x < 1) RaiseInvalidOp();
    return std::acosh(x);
}

double Atanh(double x) {
    if (std::fabs(x - 1) <= 1e-12) return kInfinity;
    if (std::fabs(x + 1) <= 1e-12) return -kInfinity;
    return Checked(std::atanh(x), x);
}

double Cosh(double x) { return std::fabs(x) <= 1e-12 ? 1 : Checked(std::cosh(x), x); }
double Sinh(double x) { return std::fabs(x) <= 1e-12 ? 0 : Checked(std::sinh(x), x); }

double Tanh(double x) {
    if (std::fabs(x) > 23) return x > 0 ? 1 : -1;
    return std::tanh(x);
}

double Sign(double x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }

namespace {

std::mt19937_64& Generator() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

} // namespace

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
    double mean = 0;
    double m2 = 0;
    for (int i = aCount - 1, k = 1; i >= 0; --i, ++k) {
        const double d = Sub(aArgs[i], mean);
        mean = Add(mean, d / k);
        m2 = Add(m2, Mul(d, Sub(aArgs[i], mean)));
    }
    return m2;
}

} // namespace

double Variance(const double* aArgs, int aCount) { return Div(SquaredDeviations(aArgs, aCount), aCount - 1); }
double VarianceP(const double* aArgs, int aCount) { return SquaredDeviations(aArgs, aCount) / aCount; }
double StdDev(const double* aArgs, int aCount) { return Sqrt(Variance(aArgs, aCount)); }
double StdDevP(const double* aArgs, int aCount) { return Sqrt(VarianceP(aArgs, aCount)); }

} // namespace dunel::fmath
