#pragma once
// The compiler of the full engine: a text of the full formula language into
// the postfix code (formulacode.h) that the calculator (formulacalc.h) runs,
// read with the settings, user constants and given variables of a context.
// Internal to the formula library.
//
// Texts come from firmware packages, so compiling is bounded: parentheses,
// argument lists and constructs recurse no deeper than kMaxFormulaNesting,
// chains of operators and signs do not recurse at all, and macro texts are
// expanded a bounded number of times.

#include "formula/formulacontext.h"

namespace dunel {

// How a compile ended.
struct TCompileOutcome {
    TFormulaError Error = ER_Ok;
    QString Detail;   // the illegal character or the identifier
    int ErrPos = 1;   // 1-based place in the text where a failed compile stopped
    int MaxDepth = 0; // the stack depth the code needs
};

// Compiles aText; aVars names the given variables. aCode becomes the code,
// ending with the end unit, or empty when the compile failed.
TCompileOutcome CompileFormula(const TFormulaContext& aContext, const QString& aText, const QStringList& aVars,
                               std::u16string& aCode);

// Whether aUpperName is one of the language's own macros (TRUE, BEGIN, IF, …).
bool IsFormulaMacro(const QString& aUpperName);

} // namespace dunel
