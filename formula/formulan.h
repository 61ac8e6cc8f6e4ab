#pragma once
// The numeric formula engine. It compiles the text of a numeric expression
// into a postfix byte code and runs that code on a stack of doubles. Every
// computed parameter value goes through it: the caller makes a fresh engine,
// hands it the text with parameter references already replaced by numbers,
// and calls ComputeStr with no variables. Variables, user functions and user
// constants belong to the engine's interface but are never given there.
//
// Texts come from firmware packages, so compiling is bounded: a flat chain
// of operators ("1+1+…+1") compiles in a loop, parentheses and argument
// lists nested deeper than kMaxNesting fail with a formula error instead of
// exhausting the stack, and macro texts are expanded a bounded number of
// times.
//
// The code, byte by byte:
//   254, 8 bytes        push the double held in the 8 bytes
//   253, k              push the value of variable k
//   1..32, n            call the built-in of that code with n arguments;
//                       n = 255: a variable count, pushed just before
//   248, index, n       call a user function
//   + - * / % & | ^ < = >  and 249 <=, 250 >=, 252 <>: binary operators
//   !                   logical not; 251 negation
//
// An engine is used by one thread at a time; engines share only constant
// tables (RND keeps one generator per thread).

#include "formula/formulaerrors.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace dunel {

// A user function takes its arguments as the built-ins do: the last one on
// top of the value stack (aStack[aTop]), or the count on top for a variable
// count.
using TUserFunctionN = std::function<double(const double* aStack, int aTop)>;

class TFormulaEngineN {
public:
    // Levels of parentheses and argument lists a text may nest.
    static constexpr int kMaxNesting = kMaxFormulaNesting;

    TFormulaEngineN();
    ~TFormulaEngineN();
    TFormulaEngineN(const TFormulaEngineN&) = delete;
    TFormulaEngineN& operator=(const TFormulaEngineN&) = delete;

    // Compile then run; a failed compile raises FormulaException with the
    // error's text. aVars names the variables, aValues gives their values.
    double ComputeStr(const QString& aText, std::span<const double> aValues = {}, const QStringList& aVars = {});
    // Normalises (every comma becomes a decimal point, spaces go) and
    // compiles; returns the code, empty on failure (Error() tells why).
    const std::string& Compile(const QString& aText, const QStringList& aVars = {});
    // Compiles the text as it is; true on success.
    bool Test(const QString& aText, const QStringList& aVars = {});
    // Runs the kept code with the variables' values.
    double Compute(std::span<const double> aValues = {});

    // Adds a macro, replaced by its text wherever its name stands as an
    // identifier. Raises "Constant already defined" for a known name.
    void AddUserConstant(const QString& aName, const QString& aValue);
    // aParamCount: the fixed count (up to 254), 0 for none, -1 for a variable
    // count. Raises "Function already defined" for a known name.
    void AddUserFunction(const QString& aName, int aParamCount, TUserFunctionN aFun);

    const std::string& Compiled() const { return fCompiled; }
    TFormulaError Error() const { return fError; }
    // 1-based position in the text where the last compile stopped.
    int ErrPos() const { return fErrPos; }
    // Every given variable has to be used (default off).
    bool TestUsed() const { return fTestUsed; }
    void SetTestUsed(bool aValue) { fTestUsed = aValue; }
    // Identifiers taken as written (default off: upper-cased).
    bool CaseSensitive() const { return fCaseSensitive; }
    void SetCaseSensitive(bool aValue) { fCaseSensitive = aValue; }


private:
    friend class TCompilerN;
    struct TUserConstant {
        std::string Name;
        std::string Value;
    };
    struct TUserFunction {
        std::string Name;
        int ParamCount;
        TUserFunctionN Fun;
    };

    bool DoCompile(const QString& aText, bool aNormalise, const QStringList& aVars);

    std::string fCompiled;
    int fMaxDepth = 0; // deepest value stack the code reaches
    int fVarCount = 0;
    TFormulaError fError = ER_Ok;
    int fErrPos = 1;
    bool fTestUsed = false;
    bool fCaseSensitive = false;
    std::vector<TUserConstant> fConstants;
    std::vector<TUserFunction> fUserFunctions;
    static constexpr int kInlineStack = 32;
    double fInlineStack[kInlineStack];
    std::vector<double> fStack; // only for code that needs more
};

} // namespace dunel
