#pragma once
// The built-in functions of the full engine, in their fixed order: a
// function's row in the table is its index in the compiled code.

#include "formula/formulacalc.h"

#include <cstdint>
#include <span>

namespace dunel::formulaf {

// The default of an empty argument; Required marks a parameter without one.
struct TDefValue {
    enum TKind { Required, Number, String };
    TKind Kind;
    double Value;         // of a number
    const char16_t* Text; // of a string
};

// NOLINTBEGIN(readability-identifier-naming): the table's names as the
// formula language's own documentation gives them.
struct FTableItem {
    const char* name; // upper case
    int paramcount;   // the fixed count, 0 for none, -1 for a variable count
    const TDefValue* defvalues; // one per parameter, or none (all required)
    TFormulaFun fun;
};
// NOLINTEND(readability-identifier-naming)

constexpr int kFunctionCount = 76;
extern const FTableItem kFunctions[kFunctionCount];
// The routines of kFunctions, by row, as the calculator calls them.
std::span<const TFormulaFun> Routines();

// Rows the compiler calls itself for the variable sign.
constexpr int kRowSET = 0;
constexpr int kRowVAL = 1;
constexpr int kRowINC = 5;
constexpr int kRowDEC = 6;

} // namespace dunel::formulaf
