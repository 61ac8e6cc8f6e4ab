#pragma once
// The named text variables of a main tab (access level, client, firmware,
// data index, controller serial number), each a reactive string, so the
// system parameters bound to them and the tab itself follow their changes.
// The set is saved as name=value lines with recorded data and read back
// when the data is viewed again. Each tab makes one set and registers it
// in its own service registry as ISysVars.
//
// Threads: any thread. One re-entrant monitor guards the entries;
// FillValuesFromStrings holds it while it writes, so the variables'
// synchronous subscribers run inside it (they may use the set from the same
// thread, other threads wait). A variable found earlier is read and written
// under its own lock only. NewOrUpdate is not atomic: the tab makes its
// variables on the main thread.
//
// Every variable must read back from its line: a name with "=" or a line
// break, and a value with a line break, are refused when they are stored.

#include "generics/collections/dictionaries.h"
#include "generics/events/react.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace dunel {

// The standard variables, made by each tab in this order.
inline const QString kSysVarAccessLevel = QStringLiteral("AccessLevel"); // mirrors IAccessLevel, in decimal
inline const QString kSysVarClientID = QStringLiteral("ClientID");
inline const QString kSysVarFirmwareID = QStringLiteral("FirmwareID");
inline const QString kSysVarDataIndex = QStringLiteral("DataIndex"); // the current data index, in decimal
inline const QString kSysVarSN = QStringLiteral("SN");

using ISysVarPtr = std::shared_ptr<IReactValue<QString>>;

class ISysVars : public virtual IThreadDictionary<QString, ISysVarPtr> {
public:
    static constexpr const char* InterfaceName = "ISysVars";

    // For each line "name=value" (the name ends at the first "="; a line
    // without one has an empty name and value) whose variable exists, writes
    // the value into it, publishing its change; other names are skipped and
    // make nothing. The access level is never taken from lines: its variable
    // only mirrors the application's level.
    virtual void FillValuesFromStrings(const QStringList& aLines) = 0;
    // Replaces aLines by one line "name=value" per variable, in the set's
    // own (unsorted) order.
    virtual void ToStrings(QStringList& aLines) = 0;
    // The variable, or null; never raises for a missing name.
    virtual ISysVarPtr FindByName(const QString& aName) = 0;
    // Writes the value into the variable of that name (publishing, also when
    // it is the same value), or makes the variable; returns it.
    virtual ISysVarPtr NewOrUpdate(const QString& aName, const QString& aValue) = 0;
};

// One variable. Writing a value with a line break raises and keeps the old
// value.
class TSysVar final : public TReactValue<QString> {
public:
    TSysVar(QString aName, const QString& aValue);
    void SetValue(const QString& aValue) override;
    const QString& Name() const { return fName; }

private:
    void CheckValue(const QString& aValue) const;

    const QString fName;
};

class TSysVars final : public TInterfacedThreadDictionary<QString, ISysVarPtr>, public ISysVars {
public:
    TSysVars() = default;

    // Refuses a name that would not read back.
    void SetValue(const QString& aKey, ISysVarPtr aValue) override;

    void FillValuesFromStrings(const QStringList& aLines) override;
    void ToStrings(QStringList& aLines) override;
    ISysVarPtr FindByName(const QString& aName) override;
    ISysVarPtr NewOrUpdate(const QString& aName, const QString& aValue) override;
    // A new variable stored under aName (replacing one of that name); its
    // making publishes nothing.
    ISysVarPtr NewSysVar(const QString& aName, const QString& aValue);
};

} // namespace dunel
