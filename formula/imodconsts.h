#pragma once
// The module constants of a firmware package, as every layer from the
// formulas upward reaches them: named groups of keys with multi-line text
// values, kept in the package's constants XML. A text refers to a constant as
// "#group[key]"; ReplaceConst puts the constants' texts in place of those
// references.
//
// Each main tab registers a factory for IModConsts in its service registry,
// which yields the constants of the package loaded in the tab and nothing
// while none is loaded:
//
//   if (auto consts = Get<IModConsts>(registry)) text = consts->ReplaceConst(text);
//
// Get raises EInterfaceNotFound where the registry has no such factory. The
// implementation (TModConsts) lives in customprops/modconsts.h; the firmware
// supplies the IConstsProvider over its constants document. Not thread-safe:
// callers use it from one thread at a time.

#include "foundation/xml/xmltypes.h"

#include <QString>
#include <cstdint>

namespace dunel {

// What the module constants need of the package's constants XML: a root
// element whose children are the groups.
class IConstsProvider {
public:
    virtual ~IConstsProvider() = default;
    virtual int32_t GetCount() = 0;
    virtual ILyxXmlNodePtr GetXMLNodeByIndex(int32_t aIndex) = 0;
    // The first element child of the root whose "n" equals aName exactly.
    virtual ILyxXmlNodePtr GetXMLNodeByName(const QString& aName) = 0;
    // The root becomes a copy of aXML.
    virtual void CopyFrom(const ILyxXmlNodePtr& aXML) = 0;
    virtual ILyxXmlNodePtr GetRoot() = 0;
};

class IModConsts {
public:
    static constexpr const char* InterfaceName = "IModConsts";

    virtual ~IModConsts() = default;
    // The group element; group names are compared exactly.
    virtual ILyxXmlNodePtr GetConstXMLNode(const QString& aName) = 0;
    // The key's text (keys compared ignoring case), or aDefValue when the
    // group or the key is missing.
    virtual QString GetConstValue(const QString& aGroupName, const QString& aKeyName, const QString& aDefValue) = 0;
    // aStr with every "#group[key]" replaced by the constant's text; a
    // reference to a missing constant vanishes. There is no escape for "#".
    virtual QString ReplaceConst(const QString& aStr) = 0;
    virtual void CopyFrom(const ILyxXmlNodePtr& aXML) = 0;
    virtual ILyxXmlNodePtr GetRoot() = 0;
    // The text forms of one group element, for the constants editor.
    virtual QString GetAsCSV(const ILyxXmlNodePtr& aGroup) = 0;
    virtual void SetAsText(const ILyxXmlNodePtr& aGroup, const QString& aText) = 0;
    virtual QString GetAsText(const ILyxXmlNodePtr& aGroup) = 0;
};

} // namespace dunel
