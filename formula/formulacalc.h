#pragma once
// The calculator of the full engine: one run of compiled code
// (formulacode.h) on a stack of values, as its interpreter and its built-in
// functions (formulaf.h) see it. Internal to the formula library.
//
// Every run has a budget of work: the interpreter takes one unit per
// instruction, reading, copying or making strings takes one unit per
// kCharsPerStep characters, and a text that is interpreted character by
// character (a picture, a date format, and the text they write) one unit
// per character. So a long string handled in a loop runs out of budget as
// surely as the loop itself, and about as soon.

#include "formula/formulacontext.h"

#include <span>

namespace dunel {

class TFormulaCalc;

// A built-in function: reads its arguments from the value stack (the last
// one on top, or the count on top for a variable count) and writes its
// result.
using TFormulaFun = void (*)(TFormulaCalc& aCalc, TCalcItem& aResult);

class TFormulaCalc {
public:
    static constexpr qsizetype kCharsPerStep = 32;

    // aBuiltIns are the built-in functions the code calls, by row.
    TFormulaCalc(TFormulaContext& aContext, std::vector<TCalcItem>& aStack, std::span<const TFormulaFun> aBuiltIns)
        : fContext(aContext), fStack(aStack), fBuiltIns(aBuiltIns) {}

    // The settings and the variables of the run.
    TFormulaContext& Context() const { return fContext; }
    const TFormatSettings& Locale() const { return fContext.LocaleSettings(); }

    // The entry aIndex places below the top (0 is the top). A fixed-count
    // function finds its last argument at 0; a variable-count one finds the
    // count at 0 and the last argument at 1.
    const TCalcItem& Item(int aIndex) const { return fStack[static_cast<size_t>(fTop - aIndex)]; }
    double ItemN(int aIndex) { return AsNumber(Item(aIndex)); }
    QString ItemS(int aIndex) const { return AsText(Item(aIndex)); }
    int ArgCount() const { return static_cast<int>(Item(0).data); }

    // A string read as a number with "." as decimal separator; one that does
    // not convert raises the conversion error (an empty one is 0 with
    // ZeroEmptyString).
    double AsNumber(const TCalcItem& aValue);
    bool TryNumber(const TCalcItem& aValue, double& aNumber);
    // A number written in the general format with "." (12.5, 3, 1E20).
    static QString AsText(const TCalcItem& aValue);

    // Counts string work of aChars characters against the budget.
    void Work(qsizetype aChars) { Steps(aChars / kCharsPerStep); }
    // Counts aChars characters interpreted one by one.
    void InterpretWork(qsizetype aChars) { Steps(aChars); }
    // A string result: refused beyond the length cap, its making counted.
    TCalcItem MakeString(QString aText);
    // Raises the length error when a string of aLength would be too long.
    static void CheckLength(qsizetype aLength) {
        if (aLength > kMaxFormulaStringLength) RaiseStringLimit();
    }
    [[noreturn]] static void RaiseStringLimit();
    [[noreturn]] static void RaiseStepLimit();

    // The built-in being called (its row), for its messages.
    int Function() const { return fFunction; }

    // Runs aCode from its start on an emptied stack; the value on top.
    TCalcItem Run(const std::u16string& aCode, int aMaxDepth);

private:
    void Steps(int64_t aSteps) {
        fStepsLeft -= aSteps;
        if (fStepsLeft < 0) RaiseStepLimit();
    }
    void Binary(char16_t aOperator);
    void Compare(char16_t aOperator);
    void Call(int aRow, int aCount);

    TFormulaContext& fContext;
    std::vector<TCalcItem>& fStack;
    std::span<const TFormulaFun> fBuiltIns;
    int fTop = -1;
    int64_t fStepsLeft = 0;
    int fFunction = -1;
};

} // namespace dunel
