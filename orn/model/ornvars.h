#pragma once
// The firmware variables of a package: named texts that the package carries
// in its work document ("vars"), each overridable by the user's customise
// layer, which the shell keeps outside the package. Parameters show a
// variable's value and rule conditions compare it; both find it by name in
// the list the tab registers as IOrnVars and follow its events.
//
// A variable marked secret is stored scrambled; its value never goes to a
// log, an error text or anywhere in the clear.
//
// Header only: the implementation (TOrnVars) lives with the firmware
// packages, which come later in the library order.
//
// Threads: a variable's value, name and flags may be read and written from
// any thread. The list itself is changed by one thread at a time (the
// package load on a pool task, then the main thread).

#include "foundation/xml/xmltypes.h"
#include "generics/collections/interfacedlist.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace dunel {

// The event sources are declared in generics/events/events.h, which users
// that subscribe include themselves.
template <typename T>
class IEvents;

class IOrnVar {
public:
    virtual ~IOrnVar() = default;
    virtual int32_t ID() = 0;
    // The customised value when the variable is customised, else the
    // package's value.
    virtual QString Value() = 0;
    // Writes into the customise layer when customised, else into the
    // package's value, and publishes code 1, also when the text is the same.
    virtual void SetValue(const QString& aValue) = 0;
    virtual QString Name() = 0;
    // A different name publishes code 5.
    virtual void SetName(const QString& aValue) = 0;
    virtual bool Customized() = 0;
    virtual void SetCustomized(bool aValue) = 0; // publishes nothing
    virtual bool IsSecret() = 0;
    // A different flag publishes code 5.
    virtual void SetIsSecret(bool aValue) = 0;
    virtual void LoadFromXMLNode(const ILyxXmlNodePtr& aNode) = 0;
    virtual void SaveToXMLNode(const ILyxXmlNodePtr& aNode) = 0;
    virtual void LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aNode) = 0;
    virtual void SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aNode) = 0;
    // Publishes code 6, then leaves its list.
    virtual void Delete() = 0;
    virtual std::shared_ptr<IEvents<IOrnVar>> Events() = 0;
};

using IOrnVarPtr = std::shared_ptr<IOrnVar>;

class IOrnVars : public virtual IList<IOrnVar> {
public:
    static constexpr const char* InterfaceName = "IOrnVars";

    // A new variable with that identifier, appended to the list.
    virtual IOrnVarPtr NewItem(int32_t aID) = 0;
    // A new variable with the next free identifier.
    virtual IOrnVarPtr NewItem() = 0;
    // The first variable whose name equals aName in any letter case
    // (Cyrillic included), or null.
    virtual IOrnVarPtr FindVarByName(const QString& aName) = 0;
    virtual IOrnVarPtr VarByID(int32_t aID) = 0;
    virtual void LoadFromXMLNode(const ILyxXmlNodePtr& aNode) = 0;
    virtual void SaveToXMLNode(const ILyxXmlNodePtr& aNode) = 0;
    virtual void LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aNode) = 0;
    virtual void SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aNode) = 0;
    // Code 5 when a variable is added, removed, renamed or its secrecy
    // changes (not while a load is in progress).
    virtual std::shared_ptr<IEvents<IOrnVars>> Events() = 0;
};

using IOrnVarsPtr = std::shared_ptr<IOrnVars>;

} // namespace dunel
