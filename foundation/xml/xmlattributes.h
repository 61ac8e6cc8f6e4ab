#pragma once
// Attributes of XML elements and the conversions of their typed values.

#include "foundation/xml/xmlnames.h"
#include "foundation/xml/xmltypes.h"

namespace dunel {

// Value conversions shared by attributes and node texts. None trims blanks
// and the readers never raise, except XmlStrToDateTime.
//   integer: "0x" + hex digits, or the standard integer text ("$", "x", "0x",
//            a sign, leading blanks); anything else, or out of range, is 0
//   hex:     optional "0x", then hex digits only; written "0x%X" unsigned
//   boolean: "1" or "true" in any letter case; written "true"/"false"
//   date-time: ISO 8601 read into local time (no zone means UTC); written
//            as local time with milliseconds and its UTC offset, "Z" when
//            the offset is zero; empty text is 0
int32_t XmlStrToInt(const QString& aValue);
QString XmlIntToStr(int32_t aValue);
int32_t XmlHexToInt(const QString& aValue);
QString XmlIntToHex(int32_t aValue);
bool XmlStrToBool(const QString& aValue);
QString XmlBoolToStr(bool aValue);
TDateTime XmlStrToDateTime(const QString& aValue); // EConvertError on bad text
QString XmlDateTimeToStr(TDateTime aValue);

// An attribute as a node keeps it until its attribute list is asked for.
struct TXmlAttr {
    TXmlName Name;
    QString Value;
};

class TLyxXmlAttribute final : public ILyxXmlAttribute, public TInterfacedObject {
public:
    explicit TLyxXmlAttribute(const ILyxXmlAttributesPtr& aOwner);
    TLyxXmlAttribute(const ILyxXmlAttributesPtr& aOwner, QString aName, QString aValue);
    // Used by the library's reader and copier, which hold the list already.
    TLyxXmlAttribute(const std::weak_ptr<ILyxXmlAttributes>& aOwner, QString aName, QString aValue)
        : fOwner(aOwner), fName(std::move(aName)), fValue(std::move(aValue)) {}

    ILyxXmlAttributesPtr Owner() override { return fOwner.lock(); }
    ILyxXmlNodePtr Node() override;
    QString Name() override { return fName; }
    void SetName(const QString& aValue) override { fName = aValue; }
    QString Value() override { return fValue; }
    void SetValue(const QString& aValue) override { fValue = aValue; }
    int32_t AsInteger() override { return XmlStrToInt(fValue); }
    void SetAsInteger(int32_t aValue) override { fValue = XmlIntToStr(aValue); }
    bool AsBoolean() override { return XmlStrToBool(fValue); }
    void SetAsBoolean(bool aValue) override { fValue = XmlBoolToStr(aValue); }
    TDateTime AsDateTime() override { return XmlStrToDateTime(fValue); }
    void SetAsDateTime(TDateTime aValue) override { fValue = XmlDateTimeToStr(aValue); }
    void Delete() override;

    // Without copies, for the library's hot paths.
    const QString& NameRef() const noexcept { return fName; }
    const QString& ValueRef() const noexcept { return fValue; }

private:
    std::weak_ptr<ILyxXmlAttributes> fOwner;
    QString fName;
    QString fValue;
};

class TLyxXmlAttributes final : public TInterfacedList<ILyxXmlAttribute>, public ILyxXmlAttributes {
public:
    using TInterfacedList<ILyxXmlAttribute>::Add;
    using TInterfacedList<ILyxXmlAttribute>::GetItems;
    using TInterfacedList<ILyxXmlAttribute>::Insert;
    using TInterfacedList<ILyxXmlAttribute>::RawItems;

    explicit TLyxXmlAttributes(const ILyxXmlNodePtr& aNode);

    ILyxXmlNodePtr Node() override { return fNode.lock(); }
    ILyxXmlAttributePtr FindByName(const QString& aName) override;
    ILyxXmlAttributePtr GetItems(const QString& aName) override;
    ILyxXmlAttributesPtr Add(const QString& aName, const QString& aValue) override;
    ILyxXmlAttributesPtr Insert(int32_t aIndex, const QString& aName, const QString& aValue) override;
    void Assign(const ILyxXmlAttributesPtr& aSource) override;
    ILyxXmlAttributePtr Get(int32_t aIndex) override { return TInterfacedList<ILyxXmlAttribute>::GetItems(aIndex); }
    void DeleteByName(const QString& aName) override;

    // The library's fast paths: the first attribute of a name, or null.
    TLyxXmlAttribute* FindRaw(QStringView aName) noexcept;
    // The first attribute of a name, appended empty when missing.
    TLyxXmlAttribute& FindOrAdd(const QString& aName);
    void Append(QString aName, QString aValue);
    std::weak_ptr<ILyxXmlAttributes> WeakSelf();

private:
    std::weak_ptr<ILyxXmlNode> fNode;
};

inline TLyxXmlAttribute& AttrImpl(ILyxXmlAttribute& aAttr) { return static_cast<TLyxXmlAttribute&>(aAttr); }

} // namespace dunel
