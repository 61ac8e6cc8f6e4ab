/*
 * Adapts plain math routines to one calling shape, a pointer to the value stack and the index of
 * its top, so that a caller can run each built-in through the same table field. The math routine
 * is a template argument, so the table holds ordinary function pointers without state. Routines
 * only read the stack and return the result.
 */
#include "formula/formulanf.h"

#include "formula/formulamath.h"

namespace dunel::formulanf {

namespace {

template <double (*F)(double)>
double One(const double* aStack, int aTop) { return F(aStack[aTop]); }

// The arguments lie just below the count: MAX(4, 9) leaves 4, 9, 2, so with aTop = 2 F gets aStack
// + 0 and 2.
template <double (*F)(const double*, int)>
double Many(const double* aStack, int aTop) {
    const int count = static_cast<int>(aStack[aTop]);
    return F(aStack + aTop - count, count);
}

double Rnd(const double*, int) { return fmath::Rnd(); }
double Count(const double* aStack, int aTop) { return aStack[aTop]; }
// NaN counts as not 0.
double Iff(const double* aStack, int aTop) { return aStack[aTop - 2] != 0 ? aStack[aTop - 1] : aStack[aTop]; }

} // namespace

// Inserting or reordering entries changes the codes of those after them.
const FTableItem kFunctions[kFunctionCount] = {
    {"SIN", 1, One<fmath::Sin>},
    {"COS", 1, One<fmath::Cos>},
    {"TAN", 1, One<fmath::Tan>},
    {"LOG", 1, One<fmath::Log>},
    {"LG", 1, One<fmath::Lg>},
    {"EXP", 1, One<fmath::Exp>},
    {"SQRT", 1, One<fmath::Sqrt>},
    {"INT", 1, One<fmath::Int>},
    {"FRAC", 1, One<fmath::Frac>},
    {"ABS", 1, One<fmath::Abs>},
    {"ATAN", 1, One<fmath::Atan>},
    {"ASIN", 1, One<fmath::Asin>},
    {"ACOS", 1, One<fmath::Acos>},
    {"ASINH", 1, One<fmath::Asinh>},
    {"ACOSH", 1, One<fmath::Acosh>},
    {"ATANH", 1, One<fmath::Atanh>},
    {"COSH", 1, One<fmath::Cosh>},
    {"SINH", 1, One<fmath::Sinh>},
    {"TANH", 1, One<fmath::Tanh>},
    {"SIGN", 1, One<fmath::Sign>},
    {"RND", 0, Rnd},
    {"MAX", -1, Many<fmath::Max>},
    {"MIN", -1, Many<fmath::Min>},
    {"AVG", -1, Many<fmath::Avg>},
    {"STDDEV", -1, Many<fmath::StdDev>},
    {"STDDEVP", -1, Many<fmath::StdDevP>},
    {"SUM", -1, Many<fmath::Sum>},
    {"SUMOFSQUARES", -1, Many<fmath::SumOfSquares>},
    {"COUNT", -1, Count},
    {"VARIANCE", -1, Many<fmath::Variance>},
    {"VARIANCEP", -1, Many<fmath::VarianceP>},
    {"IFF", 3, Iff},
};

} // namespace dunel::formulanf
