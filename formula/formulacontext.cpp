/*
 * Holds the constants, variables and settings that a formula is compiled and run with. Variables
 * live in fVarNames and fValues at matching positions, and fVarIndex leads from a folded name to
 * the position. ResetVars puts the given variables first, SetGivenValues then fills just those,
 * and later ones are appended behind them.
 */
#include "formula/formulacontext.h"

#include "formula/formulamath.h"
#include "foundation/formatsettings.h"
#include "foundation/strings.h"

namespace dunel {

namespace {

const QString& DefaultNameLiterals() {
    // The compiler replaces a search in this set with range tests, so IsDefaultNameStart there
    // must accept exactly these characters.
    static const QString literals = QStringLiteral("_ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return literals;
}

} // namespace

TFormulaContext::TFormulaContext()
    : fVarNameLiterals(DefaultNameLiterals()), fLocaleSettings(&DefaultFormatSettings()) {}

bool TFormulaContext::DefaultVarNameLiterals() const { return fVarNameLiterals == DefaultNameLiterals(); }

const std::u16string* TFormulaContext::FindConstant(const QString& aUpperName) const {
    // The first match wins, so adding a name again does not change what is found. Names must be
    // stored in upper case to match.
    for (const auto& c : fConstants)
        if (c.Name == aUpperName) return &c.Value;
    return nullptr;
}

void TFormulaContext::AddConstant(const QString& aUpperName, const QString& aValue) {
    fConstants.push_back({aUpperName, std::u16string(reinterpret_cast<const char16_t*>(aValue.utf16()),
                                                     static_cast<size_t>(aValue.size()))});
}

void TFormulaContext::ResetVars(const QStringList& aVars) {
    // Tested before anything is cleared, so a refused list changes nothing. The compiler writes an
    // index as one 16-bit unit, which holds 0 to 65534.
    if (aVars.size() > 65535) throw FormulaException(QStringLiteral("Wrong variables list"));
    fVarNames.clear();
    fValues.clear();
    fVarIndex.clear();
    for (const QString& v : aVars) AddVar(v, TCalcItem());
    fGivenVars = static_cast<int>(aVars.size());
}

void TFormulaContext::SetGivenValues(std::span<const TCalcItem> aValues) {
    // aValues must have an entry for each given variable, in the order ResetVars received the
    // names.
    for (int i = 0; i < fGivenVars; ++i) fValues[static_cast<size_t>(i)] = aValues[static_cast<size_t>(i)];
}

QString TFormulaContext::FoldName(const QString& aName) const { return fCaseSensitive ? aName : UpperCase(aName); }

void TFormulaContext::RaiseVar(const QString& aName, const QString& aWhat) {
    throw FormulaException(QStringLiteral("Переменная '") + aName + QStringLiteral("' ") + aWhat);
}

int TFormulaContext::FindVar(const QString& aName) const { return fVarIndex.value(FoldName(aName), -1); }

void TFormulaContext::AddVar(const QString& aName, const TCalcItem& aValue) {
    const QString key = FoldName(aName);
    if (fVarIndex.contains(key)) RaiseVar(aName, QStringLiteral("уже объявлена"));
    // Taken before the value is appended, so it is the new entry's position.
    fVarIndex.insert(key, static_cast<int>(fValues.size()));
    fVarNames << aName;
    fValues.push_back(aValue);
}

void TFormulaContext::SetVar(const QString& aName, const TCalcItem& aValue) {
    const int index = FindVar(aName);
    if (index >= 0) fValues[static_cast<size_t>(index)] = aValue;
    else if (fAutoCreateVars) AddVar(aName, aValue);
    else RaiseVar(aName, QStringLiteral("не объявлена"));
}

const TCalcItem& TFormulaContext::GetVar(const QString& aName) const {
    const int index = FindVar(aName);
    if (index < 0) RaiseVar(aName, QStringLiteral("не объявлена"));
    return fValues[static_cast<size_t>(index)];
}

bool TFormulaContext::TryValueNumber(const TCalcItem& aValue, double& aNumber) const {
    if (aValue.typ == fdtnumber) {
        aNumber = aValue.data;
        return true;
    }
    if (aValue.str.isEmpty() && fZeroEmptyString) {
        aNumber = 0;
        return true;
    }
    // Text is read with the fixed settings, not with fLocaleSettings.
    return TryStrToFloat(aValue.str, aNumber, FixedFormatSettings());
}

double TFormulaContext::ValueNumber(const TCalcItem& aValue) const {
    double number;
    if (!TryValueNumber(aValue, number)) number = StrToFloat(aValue.str, FixedFormatSettings()); // the conversion's error
    return number;
}

double TFormulaContext::IncVar(const QString& aName) {
    // GetVar raises for an unknown name, even when variables are created automatically, so the
    // index below is valid. Text "5" becomes the number 6.
    const double value = fmath::Add(ValueNumber(GetVar(aName)), 1);
    fValues[static_cast<size_t>(FindVar(aName))] = TCalcItem::Number(value);
    return value;
}

double TFormulaContext::DecVar(const QString& aName) {
    const double value = fmath::Sub(ValueNumber(GetVar(aName)), 1);
    fValues[static_cast<size_t>(FindVar(aName))] = TCalcItem::Number(value);
    return value;
}

} // namespace dunel
