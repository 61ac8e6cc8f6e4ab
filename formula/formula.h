#pragma once
// The full formula engine. It compiles a text of the full formula language
// (numbers and strings, the numeric operators and more, built-in functions
// with default arguments, run-time variables, blocks, conditions and loops)
// into a postfix code of 16-bit units and runs that code on a stack of
// values that are numbers or strings. Indicators' conditional texts go
// through it: the caller replaces parameter references by numbers, makes a
// fresh engine and takes ComputeStr's result as text.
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

#include "formula/formulaerrors.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dunel {

struct FormatSettings;
class TFormulaCalc;

enum TFormulaDataType { fdtnumber, fdtstring, fdtgetvar };

// One value: a number (data) or a string (str).
struct TCalcItem {
    double data = 0;
    QString str;
    TFormulaDataType typ = fdtnumber;

    static TCalcItem Number(double aValue) { return TCalcItem{aValue, QString(), fdtnumber}; }
    static TCalcItem String(QString aText) { return TCalcItem{0, std::move(aText), fdtstring}; }
};

class TFormulaEngine {
public:
    static constexpr int kMaxNesting = kMaxFormulaNesting;
    static constexpr int64_t kMaxSteps = 1000000;
    static constexpr int kMaxStringLength = 1 << 16;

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

    // The variable store of the runs. Names compare with the letters a to z
    // upper-cased unless CaseSensitive. A missing name raises
    // "Variable NAME does not exists", a second declaration
    // "Variable NAME already exists".
    int FindVar(const QString& aName) const;
    void AddVar(const QString& aName, const TCalcItem& aValue);
    void SetVar(const QString& aName, const TCalcItem& aValue); // adds it with AutoCreateVars
    const TCalcItem& GetVar(const QString& aName) const;
    double IncVar(const QString& aName); // the variable as a number plus 1, stored; the new value
    double DecVar(const QString& aName);

    const std::u16string& Compiled() const { return fCompiled; }
    TFormulaError Error() const { return fError; }
    // The error's text, with the illegal character or the identifier.
    const QString& ErrorMessage() const { return fErrorMessage; }
    // 1-based position in the text where the last compile stopped.
    int ErrPos() const { return fErrPos; }

    // Settings that shape the language; a new engine has them all off but
    // CaseSensitiveString, and the program never changes them.
    bool CaseSensitive() const { return fCaseSensitive; }
    void SetCaseSensitive(bool aValue) { fCaseSensitive = aValue; }
    bool CaseSensitiveString() const { return fCaseSensitiveString; }
    void SetCaseSensitiveString(bool aValue) { fCaseSensitiveString = aValue; }
    bool UnQuotedString() const { return fUnQuotedString; }
    void SetUnQuotedString(bool aValue) { fUnQuotedString = aValue; }
    bool NoLeadingZero() const { return fNoLeadingZero; }
    void SetNoLeadingZero(bool aValue) { fNoLeadingZero = aValue; }
    bool ZeroEmptyString() const { return fZeroEmptyString; }
    void SetZeroEmptyString(bool aValue) { fZeroEmptyString = aValue; }
    bool AutoCreateVars() const { return fAutoCreateVars; }
    void SetAutoCreateVars(bool aValue) { fAutoCreateVars = aValue; }
    bool TestUsedVars() const { return fTestUsedVars; }
    void SetTestUsedVars(bool aValue) { fTestUsedVars = aValue; }
    const QString& VarNameLiterals() const { return fVarNameLiterals; }
    void SetVarNameLiterals(const QString& aValue) { fVarNameLiterals = aValue; }

    // The locale's settings that FORMAT, FORMATF, FORMATDATE and DATE use
    // (the user's locale unless set; aSettings has to outlive the engine).
    const FormatSettings& LocaleSettings() const { return *fLocaleSettings; }
    void SetLocaleSettings(const FormatSettings& aSettings) { fLocaleSettings = &aSettings; }

private:
    friend class TFormulaCompiler;
    friend class TFormulaCalc;
    struct TUserConstant {
        QString name; // upper case
        std::u16string value;
    };

    bool DoCompile(const QString& aText, const QStringList& aVars);
    QString FoldName(const QString& aName) const;
    // A value read as a number with "." as decimal separator (an empty
    // string is 0 with ZeroEmptyString); ValueNumber raises the conversion
    // error for a string that does not convert.
    bool TryValueNumber(const TCalcItem& aValue, double& aNumber) const;
    double ValueNumber(const TCalcItem& aValue) const;
    [[noreturn]] static void RaiseVar(const QString& aName, const char* aWhat);

    std::u16string fCompiled;
    int fMaxDepth = 0;
    TFormulaError fError = ER_Ok;
    QString fErrorMessage;
    int fErrPos = 1;
    bool fCaseSensitive = false;
    bool fCaseSensitiveString = true;
    bool fUnQuotedString = false;
    bool fNoLeadingZero = false;
    bool fZeroEmptyString = false;
    bool fAutoCreateVars = false;
    bool fTestUsedVars = false;
    QString fVarNameLiterals;
    const FormatSettings* fLocaleSettings;
    std::vector<TUserConstant> fConstants;

    // The variables: the given ones first, then those the runs declare.
    int fGivenVars = 0;
    QStringList fVarNames;
    std::vector<TCalcItem> fValues;
    QHash<QString, int> fVarIndex; // by folded name

    std::vector<TCalcItem> fStack;
};

} // namespace dunel
