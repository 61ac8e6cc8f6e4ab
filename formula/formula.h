#pragma once
// The full formula engine. It compiles a text of the full formula language
// (numbers and strings, the numeric operators and more, built-in functions
// with default arguments, run-time variables, blocks, conditions and loops)
// into a postfix code of 16-bit units and runs that code on a stack of
// values that are numbers or strings. Indicators' conditional texts go
// through it: the caller replaces parameter references by numbers, makes a
// fresh engine and takes ComputeStr's result as text. The compiler
// (formulacompiler.h) and the calculator with its built-ins (formulacalc.h,
// formulaf.h) do the work; the engine joins them.
//
// Texts come from firmware packages and some runs happen on worker threads,
// so both halves are bounded: parentheses, argument lists and constructs
// nested deeper than kMaxNesting fail to compile, macro texts are expanded a
// bounded number of times, a run stops with a formula error after
// kMaxSteps units of work (an instruction is one unit, and reading or
// making long strings costs in proportion to their length), and no string
// grows beyond kMaxStringLength characters.
//
// The code, unit by unit:
//   254, 4 units        push the double held in the 4 units
//   246, 2 units n, n   push the string of n characters (n in 2 units)
//   253, k              push a copy of variable k (the given variables)
//   245, row, n         call the built-in of that row with n arguments;
//                       n = 65535: a variable count, pushed just before
//   244, 2 units        pop a number; when it is 0 continue at the target
//   242, 2 units        continue at the target
//   241                 drop the top value
//   224                 end the run
//   operators           + - * / \ % ^ & | @ < = > and 223 LIKE, 225 bitwise
//                       not, 226 and, 227 or, 228 exclusive or, 229 right
//                       shift, 230 left shift, 247 logical exclusive or,
//                       249 <=, 250 >=, 251 negation, 252 <>, ! logical not
//
// An engine is used by one thread at a time; engines share only constant
// tables (RND keeps one generator per thread). INPUT and MSG show their
// dialogs through the IFormulaDialogs service, and only on the main thread.

#include "formula/formulacontext.h"

#include <QString>
#include <QStringList>
#include <span>
#include <string>
#include <vector>

namespace dunel {

// The engine is the context its texts are compiled and run in (settings,
// user constants, variables: formulacontext.h).
class TFormulaEngine : public TFormulaContext {
public:
    static constexpr int kMaxNesting = kMaxFormulaNesting;
    static constexpr int64_t kMaxSteps = kMaxFormulaSteps;
    static constexpr int kMaxStringLength = kMaxFormulaStringLength;

    TFormulaEngine();
    ~TFormulaEngine();
    TFormulaEngine(const TFormulaEngine&) = delete;
    TFormulaEngine& operator=(const TFormulaEngine&) = delete;

    // Compile, then run; the result as text (a number written with "." as
    // decimal separator) or as a number. aVars names the given variables,
    // aValues gives their values.
    QString ComputeStr(const QString& aText, std::span<const TCalcItem> aValues = {}, const QStringList& aVars = {});
    double ComputeStrN(const QString& aText, std::span<const TCalcItem> aValues = {}, const QStringList& aVars = {});
    // Compiles; a failure raises FormulaException with the error's message.
    // Returns the code, which ends with 224.
    const std::u16string& Compile(const QString& aText, const QStringList& aVars = {});
    // Compiles; true on success (Error() and ErrorMessage() tell why not).
    bool Test(const QString& aText, const QStringList& aVars = {});
    // Runs the kept code on an emptied value stack. Variables declared by
    // earlier runs of the same engine are still there.
    QString Compute(std::span<const TCalcItem> aValues = {});
    double ComputeN(std::span<const TCalcItem> aValues = {});
    TCalcItem ComputeItem(std::span<const TCalcItem> aValues = {});

    // A macro, replaced by aValue wherever its name stands as a whole
    // identifier; a known name raises "Constant \"NAME\" already defined".
    void AddUserConstant(const QString& aName, const QString& aValue);

    const std::u16string& Compiled() const { return fCompiled; }
    TFormulaError Error() const { return fError; }
    // The error's text, with the illegal character or the identifier.
    const QString& ErrorMessage() const { return fErrorMessage; }
    // 1-based position in the text where the last compile stopped.
    int ErrPos() const { return fErrPos; }

private:
    bool DoCompile(const QString& aText, const QStringList& aVars);

    std::u16string fCompiled;
    int fMaxDepth = 0;
    TFormulaError fError = ER_Ok;
    QString fErrorMessage;
    int fErrPos = 1;
    std::vector<TCalcItem> fStack;
};

} // namespace dunel
