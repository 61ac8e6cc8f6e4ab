#pragma once
// The built-in functions of the numeric engine, in their fixed order: a
// function's code in the compiled text is its position, 1 to 32.

#include <cstdint>

namespace dunel::formulanf {

// A routine finds its arguments in the top entries of the value stack, the
// last argument on top (aStack[aTop]). A variable-count routine finds the
// number of arguments on top and the arguments below it.
using TFormulaFunN = double (*)(const double* aStack, int aTop);

// NOLINTBEGIN(readability-identifier-naming): the table's names as the
// formula language's own documentation gives them.
struct FTableItem {
    const char* name; // upper case
    int paramcount;   // the fixed count, 0 for none, -1 for a variable count
    TFormulaFunN fun;
};
// NOLINTEND(readability-identifier-naming)

constexpr int kFunctionCount = 32;
extern const FTableItem kFunctions[kFunctionCount];

} // namespace dunel::formulanf
