#pragma once
// What compiling and running a text of the full formula language share: the
// values (numbers or strings), the settings that shape the language, the
// user constants and the store of variables. The full engine (formula.h) is
// such a context; its compiler (formulacompiler.h) reads it, and its
// calculator (formulacalc.h) reads and changes its variables.
//
// Used by one thread at a time, as its engine is.

#include "formula/formulaerrors.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dunel {

struct TFormatSettings;

// The bounds of one run: units of work (an instruction is one unit, and
// reading or making long strings costs in proportion to their length), and
// the characters a string may have.
constexpr int64_t kMaxFormulaSteps = 1000000;
constexpr int kMaxFormulaStringLength = 1 << 16;

enum TFormulaDataType { fdtnumber, fdtstring, fdtgetvar };

// One value: a number (data) or a string (str).
struct TCalcItem {
    // NOLINTBEGIN(readability-identifier-naming): the value's fields as the
    // formula language's own documentation names them.
    double data = 0;
    QString str;
    TFormulaDataType typ = fdtnumber;
    // NOLINTEND(readability-identifier-naming)

    static TCalcItem Number(double aValue) { return TCalcItem{aValue, QString(), fdtnumber}; }
    static TCalcItem String(QString aText) { return TCalcItem{0, std::move(aText), fdtstring}; }
};

class TFormulaContext {
public:
    TFormulaContext();

    // The variable store of the runs. Names compare with the letters a to z
    // upper-cased unless CaseSensitive. A missing name raises
    // "Переменная 'NAME' не объявлена", a second declaration
    // "Переменная 'NAME' уже объявлена".
    int FindVar(const QString& aName) const;
    void AddVar(const QString& aName, const TCalcItem& aValue);
    void SetVar(const QString& aName, const TCalcItem& aValue); // adds it with AutoCreateVars
    const TCalcItem& GetVar(const QString& aName) const;
    double IncVar(const QString& aName); // the variable as a number plus 1, stored; the new value
    double DecVar(const QString& aName);
    // The variable at aIndex of the store; the given variables come first.
    const TCalcItem& VarAt(int aIndex) const { return fValues[static_cast<size_t>(aIndex)]; }
    // A name as the store compares it.
    QString FoldName(const QString& aName) const;

    // The text of a user constant by its upper-case name, or none.
    const std::u16string* FindConstant(const QString& aUpperName) const;

    // A value read as a number with "." as decimal separator (an empty
    // string is 0 with ZeroEmptyString); ValueNumber raises the conversion
    // error for a string that does not convert.
    bool TryValueNumber(const TCalcItem& aValue, double& aNumber) const;
    double ValueNumber(const TCalcItem& aValue) const;

    // Settings that shape the language; a new context has them all off but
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
    // Whether VarNameLiterals are the default ones (A to Z, a to z and "_").
    bool DefaultVarNameLiterals() const;

    // The locale's settings that FORMAT, FORMATF, FORMATDATE and DATE use
    // (the user's locale unless set; aSettings has to outlive the context).
    const TFormatSettings& LocaleSettings() const { return *fLocaleSettings; }
    void SetLocaleSettings(const TFormatSettings& aSettings) { fLocaleSettings = &aSettings; }

protected:
    // Empties the store and declares aVars, the given variables, first in it.
    void ResetVars(const QStringList& aVars);
    int GivenVarCount() const { return fGivenVars; }
    // Gives the given variables their values (aValues holds at least as many).
    void SetGivenValues(std::span<const TCalcItem> aValues);
    // Adds a user constant under an upper-case name the caller checked.
    void AddConstant(const QString& aUpperName, const QString& aValue);

private:
    struct TUserConstant {
        QString Name; // upper case
        std::u16string Value;
    };

    [[noreturn]] static void RaiseVar(const QString& aName, const QString& aWhat);

    bool fCaseSensitive = false;
    bool fCaseSensitiveString = true;
    bool fUnQuotedString = false;
    bool fNoLeadingZero = false;
    bool fZeroEmptyString = false;
    bool fAutoCreateVars = false;
    bool fTestUsedVars = false;
    QString fVarNameLiterals;
    const TFormatSettings* fLocaleSettings;
    std::vector<TUserConstant> fConstants;

    // The variables: the given ones first, then those the runs declare.
    int fGivenVars = 0;
    QStringList fVarNames;
    std::vector<TCalcItem> fValues;
    QHash<QString, int> fVarIndex; // by folded name
};

} // namespace dunel
