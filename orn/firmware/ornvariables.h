#pragma once
// The firmware variables of a package (IOrnVar, IOrnVars of
// orn/model/ornvars.h) with their XML and customise layer.
//
// Package XML, the element "vars" of the work document:
//   "lid" hex: the last identifier handed out; one child "var" per variable
//   with hex "id", "n" (the name), hex "sec" (0 or 1; absent = secret) and
//   the hidden-value encoding of the value as content.
// Customise layer: one "var" per customised variable with hex "id" and the
// hidden-value encoding of the custom value.
//
// Hidden-value encoding: the text's UTF-8 bytes (at most 255), each XORed
// with one constant and then added to another modulo 256, behind one length
// byte; up to 100 bytes so far the whole is padded to 101 bytes; then Base64
// in lines of 76 characters. The constants are settings (firmwaresettings.h).
// The padding is derived from the bytes it follows, so an unchanged value is
// always saved as the same text.
//
// Threads: see orn/model/ornvars.h. A variable keeps its fields under its
// own lock; the list is changed by one thread at a time and delivers its
// variables' events synchronously.

#include "foundation/exceptions.h"
#include "foundation/interfaced.h"
#include "generics/collections/interfacedlist.h"
#include "generics/events/events.h"
#include "orn/model/ornvars.h"

#include <QString>
#include <mutex>

namespace dunel {

// The longest text a value may hold, in UTF-8 bytes: its length is stored
// in one byte.
constexpr qsizetype kHiddenValueMaxBytes = 255;

// "" for ""; ERangeError "Range check error" above kHiddenValueMaxBytes.
QString EncodeHiddenValue(const QString& aValue);
// Exception "Неверный формат данных!" for a text that is not such an encoding.
QString DecodeHiddenValue(const QString& aText);

class TOrnVar final : public IOrnVar, public TInterfacedObject {
public:
    // A new secret variable that has joined aOwner. ENotAssigned
    // "TOrnVar: "aOwner" not assigned!" without an owner.
    static std::shared_ptr<TOrnVar> Create(const IOrnVarsPtr& aOwner, int32_t aID);

    int32_t ID() override;
    QString Value() override;
    void SetValue(const QString& aValue) override;
    QString Name() override;
    void SetName(const QString& aValue) override;
    bool Customized() override;
    void SetCustomized(bool aValue) override;
    bool IsSecret() override;
    void SetIsSecret(bool aValue) override;
    // The content that is not an encoding (text of an older package)
    // becomes the value as it is.
    void LoadFromXMLNode(const ILyxXmlNodePtr& aNode) override;
    void SaveToXMLNode(const ILyxXmlNodePtr& aNode) override;
    // A content that is not an encoding leaves the custom value as it was;
    // the variable is customised either way.
    void LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aNode) override;
    void SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aNode) override;
    void Delete() override;
    std::shared_ptr<IEvents<IOrnVar>> Events() override { return fEvents; }

    explicit TOrnVar(int32_t aID);

private:
    mutable std::mutex fLock;
    std::weak_ptr<IOrnVars> fOwner;
    std::shared_ptr<TEvents<IOrnVar>> fEvents;
    QString fName;
    QString fCustValue;
    QString fValue;
    bool fCustomized = false;
    int32_t fID;
    bool fIsSecret = true;
};

class TOrnVars final : public TInterfacedList<IOrnVar>, public IOrnVars {
public:
    TOrnVars();

    IOrnVarPtr NewItem(int32_t aID) override;
    IOrnVarPtr NewItem() override;
    IOrnVarPtr FindVarByName(const QString& aName) override;
    IOrnVarPtr VarByID(int32_t aID) override;
    // Identifiers handed out later stay above every loaded one, also when
    // "lid" says less.
    void LoadFromXMLNode(const ILyxXmlNodePtr& aNode) override;
    void SaveToXMLNode(const ILyxXmlNodePtr& aNode) override;
    void LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aNode) override;
    void SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aNode) override;
    std::shared_ptr<IEvents<IOrnVars>> Events() override { return fEvents; }

    int32_t LastID() const { return fLastID; }
    void BeginUpdate() { ++fUpdateCount; }
    void EndUpdate() { fUpdateCount = std::max(0, fUpdateCount - 1); }

protected:
    void BeforeRemove(const IOrnVarPtr& aItem) override;

private:
    void ReportChange();

    std::shared_ptr<TEvents<IOrnVars>> fEvents;
    int32_t fLastID = 0;
    int32_t fUpdateCount = 0;
};

} // namespace dunel
