/*
 * Joins the compiler and the calculator: DoCompile turns a text into code kept in fCompiled, and
 * ComputeItem runs that code on fStack. The other compute methods convert ComputeItem's result to
 * text or a number, and the two that take a text compile it first. Kept code can be run again with
 * other values, but a run needs a successful compile before it.
 */
#include "formula/formula.h"

#include "formula/formulacalc.h"
#include "formula/formulacompiler.h"
#include "formula/formulaf.h"
#include "foundation/strings.h"

namespace dunel {

TFormulaEngine::TFormulaEngine() = default;

TFormulaEngine::~TFormulaEngine() = default;

bool TFormulaEngine::DoCompile(const QString& aText, const QStringList& aVars) {
    // The old code goes before the new text is compiled, so a text that fails cannot leave its
    // predecessor ready to run.
    fCompiled.clear();
    fError = ER_Ok;
    fErrorMessage.clear();
    fErrPos = 1;
    ResetVars(aVars);
    const TCompileOutcome outcome = CompileFormula(*this, aText, aVars, fCompiled);
    if (outcome.Error == ER_Ok) {
        fMaxDepth = outcome.MaxDepth;
        return true;
    }
    fError = outcome.Error;
    fErrorMessage = FormulaErrorText(outcome.Error);
    if (!outcome.Detail.isEmpty()) fErrorMessage += QStringLiteral(" '") + outcome.Detail + u'\'';
    fErrPos = outcome.ErrPos;
    return false;
}

bool TFormulaEngine::Test(const QString& aText, const QStringList& aVars) { return DoCompile(aText, aVars); }

const std::u16string& TFormulaEngine::Compile(const QString& aText, const QStringList& aVars) {
    if (!DoCompile(aText, aVars)) throw FormulaException(fErrorMessage);
    return fCompiled;
}

TCalcItem TFormulaEngine::ComputeItem(std::span<const TCalcItem> aValues) {
    // Without code the last compile's message is raised again, or a syntax error if nothing was
    // compiled yet.
    if (fCompiled.empty())
        throw FormulaException(fErrorMessage.isEmpty() ? FormulaErrorText(ER_SYNTAX) : fErrorMessage);
    // Surplus values pass this check; only too few are refused.
    if (aValues.size() < static_cast<size_t>(GivenVarCount())) throw FormulaException(FormulaErrorText(ER_NOTENOUGH));
    SetGivenValues(aValues);
    TFormulaCalc calc(*this, fStack, formulaf::Routines());
    return calc.Run(fCompiled, fMaxDepth);
}

QString TFormulaEngine::Compute(std::span<const TCalcItem> aValues) {
    return TFormulaCalc::AsText(ComputeItem(aValues));
}

double TFormulaEngine::ComputeN(std::span<const TCalcItem> aValues) { return ValueNumber(ComputeItem(aValues)); }

QString TFormulaEngine::ComputeStr(const QString& aText, std::span<const TCalcItem> aValues, const QStringList& aVars) {
    Compile(aText, aVars);
    return Compute(aValues);
}

double TFormulaEngine::ComputeStrN(const QString& aText, std::span<const TCalcItem> aValues, const QStringList& aVars) {
    Compile(aText, aVars);
    return ComputeN(aValues);
}

void TFormulaEngine::AddUserConstant(const QString& aName, const QString& aValue) {
    // Names are compared in upper case, so "Volts" collides with an earlier "volts".
    const QString name = UpperCase(aName);
    if (IsFormulaMacro(name) || FindConstant(name))
        throw FormulaException(QStringLiteral("Constant \"") + name + QStringLiteral("\" already defined"));
    AddConstant(name, aValue);
}

} // namespace dunel
