/*
 * Keeps named text variables and turns them into name=value lines and back. Names are checked when
 * an entry is stored, values when a variable is made or written, so splitting a line at its first
 * "=" gives back the same pair. Making a variable ends in the set's own checked SetValue, while
 * filling from lines writes only into entries already there.
 */
#include "orn/model/sysvars.h"

#include "foundation/format.h"
#include "foundation/utils.h"

namespace dunel {

namespace {

bool HasLineBreak(const QString& aText) { return aText.contains(u'\r') || aText.contains(u'\n'); }

// Name and value of a "name=value" line.
void SplitLine(const QString& aLine, QString& aName, QString& aValue) {
    // Only the first "=" separates: "A=b=c" gives the name "A" and the value "b=c". That is why a
    // name may not hold "=" but a value may.
    const qsizetype pos = aLine.indexOf(u'=');
    if (pos < 0) {
        aName.clear();
        aValue.clear();
        return;
    }
    aName = aLine.left(pos);
    aValue = aLine.mid(pos + 1);
}

} // namespace

TSysVar::TSysVar(QString aName, const QString& aValue) : TReactValue<QString>(aValue), fName(std::move(aName)) {
    CheckValue(aValue);
}

void TSysVar::CheckValue(const QString& aValue) const {
    if (HasLineBreak(aValue))
        throw Exception(Format(QStringLiteral("System variable \"%s\": a line break in the value is not allowed!"), {fName}));
}

void TSysVar::SetValue(const QString& aValue) {
    // The check comes before the base call, so a refused value is neither stored nor published.
    CheckValue(aValue);
    TReactValue<QString>::SetValue(aValue);
}

void TSysVars::SetValue(const QString& aKey, ISysVarPtr aValue) {
    if (aKey.contains(u'=') || HasLineBreak(aKey))
        throw Exception(Format(QStringLiteral("System variable name \"%s\" may not hold \"=\" or a line break!"), {aKey}));
    // A stored null would look like a missing name to FindByName and would be dereferenced by
    // ToStrings.
    CheckAssigned(aValue, QStringLiteral("TSysVars.SetValue"), QStringLiteral("aValue"));
    TInterfacedThreadDictionary<QString, ISysVarPtr>::SetValue(aKey, std::move(aValue));
}

ISysVarPtr TSysVars::FindByName(const QString& aName) {
    ISysVarPtr result;
    TryGetValue(aName, result);
    return result;
}

ISysVarPtr TSysVars::NewSysVar(const QString& aName, const QString& aValue) {
    ISysVarPtr var = std::make_shared<TSysVar>(aName, aValue);
    SetValue(aName, var);
    return var;
}

ISysVarPtr TSysVars::NewOrUpdate(const QString& aName, const QString& aValue) {
    if (ISysVarPtr var = FindByName(aName)) {
        var->SetValue(aValue);
        return var;
    }
    return NewSysVar(aName, aValue);
}

void TSysVars::FillValuesFromStrings(const QStringList& aLines) {
    auto dict = LockedDictionary(SelfAs<TSysVars>());
    QString name;
    QString value;
    for (const QString& line : aLines) {
        SplitLine(line, name, value);
        if (name == kSysVarAccessLevel) continue;
        ISysVarPtr var;
        if (dict->TryGetValue(name, var)) var->SetValue(value);
    }
}

void TSysVars::ToStrings(QStringList& aLines) {
    aLines.clear();
    auto dict = LockedDictionary(SelfAs<TSysVars>());
    for (const auto& [name, var] : dict->ToArray()) aLines.append(name + u'=' + var->GetValue());
}

} // namespace dunel
