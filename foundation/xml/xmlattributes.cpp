/*
 * Converts attribute text to and from integers, booleans and dates, and keeps a node's attributes
 * as a list searched from the front by exact name. The list owns its attributes, while each
 * attribute refers back to the list weakly, so the two do not keep each other alive. New
 * attributes get that back reference from WeakSelf. Names may repeat, and a lookup then finds the
 * first.
 */
#include "foundation/xml/xmlattributes.h"

#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/isodatetime.h"
#include "foundation/strings.h"
#include "foundation/tokenizer.h"
#include "foundation/utils.h"

#include <cmath>
#include <limits>

namespace dunel {

// ---- value conversions -------------------------------------------------------

int32_t XmlStrToInt(const QString& aValue) {
    // Only a lowercase 0x prefix selects hexadecimal; text that cannot be read gives 0, not an
    // error.
    if (aValue.startsWith(QLatin1String("0x"))) return XmlHexToInt(aValue);
    return StrToIntDef(aValue, 0);
}

QString XmlIntToStr(int32_t aValue) { return QString::number(aValue); }

int32_t XmlHexToInt(const QString& aValue) {
    // The prefix is optional here: 0x1F and 1F both read as 31.
    const QStringView digits = aValue.startsWith(QLatin1String("0x")) ? QStringView(aValue).mid(2) : QStringView(aValue);
    return HexToIntDef(digits.toString(), 0);
}

QString XmlIntToHex(int32_t aValue) {
    // The cast keeps the bit pattern of a negative value, so -1 is passed on as 4294967295.
    return QLatin1String("0x") + IntToHex(static_cast<uint32_t>(aValue), 0);
}

bool XmlStrToBool(const QString& aValue) {
    return aValue == QLatin1String("1") || AnsiLowerCase(aValue) == QLatin1String("true");
}

QString XmlBoolToStr(bool aValue) { return aValue ? QStringLiteral("true") : QStringLiteral("false"); }

TDateTime XmlStrToDateTime(const QString& aValue) {
    if (aValue.isEmpty()) return 0;
    // NaN marks a failed parse because 0 is itself a valid result, the one returned for empty
    // text. Unlike the integer conversions, bad text raises an error.
    const TDateTime value = Iso8601ToDateTimeDef(aValue, std::numeric_limits<double>::quiet_NaN());
    if (std::isnan(value)) throw EConvertError(NotADateTimeMessage(aValue));
    return value;
}

QString XmlDateTimeToStr(TDateTime aValue) {
    // The shared form with milliseconds, except that no offset is written "Z".
    QString text = DateTimeToIso8601(aValue, true);
    if (text.endsWith(QLatin1String("+00:00")) || text.endsWith(QLatin1String("-00:00"))) {
        text.chop(6);
        text += u'Z';
    }
    return text;
}

// ---- TLyxXmlAttribute ----------------------------------------------------------

TLyxXmlAttribute::TLyxXmlAttribute(const ILyxXmlAttributesPtr& aOwner) : fOwner(aOwner) {}

TLyxXmlAttribute::TLyxXmlAttribute(const ILyxXmlAttributesPtr& aOwner, QString aName, QString aValue)
    : fOwner(aOwner), fName(std::move(aName)), fValue(std::move(aValue)) {}

// Null once the owning list is gone, even if the caller still holds the attribute.
ILyxXmlNodePtr TLyxXmlAttribute::Node() {
    const ILyxXmlAttributesPtr owner = fOwner.lock();
    return owner ? owner->Node() : nullptr;
}

void TLyxXmlAttribute::Delete() {
    // The locked pointer keeps the list alive during the removal; without a list nothing happens.
    if (const ILyxXmlAttributesPtr owner = fOwner.lock()) owner->Remove(SelfAs<ILyxXmlAttribute>());
}

// ---- TLyxXmlAttributes ---------------------------------------------------------

TLyxXmlAttributes::TLyxXmlAttributes(const ILyxXmlNodePtr& aNode) : TInterfacedList(dupAccept), fNode(aNode) {}

// Shares ownership with the base object's pointer but points at the ILyxXmlAttributes part. It is
// empty while no shared pointer owns the list, and attributes made then have no owner: their Node
// gives null and Delete does nothing.
std::weak_ptr<ILyxXmlAttributes> TLyxXmlAttributes::WeakSelf() {
    const std::shared_ptr<TInterfacedObject> self = weak_from_this().lock();
    if (!self) return {};
    return ILyxXmlAttributesPtr(self, static_cast<ILyxXmlAttributes*>(this));
}

// The raw pointer is good only while something, normally this list, still holds the attribute.
TLyxXmlAttribute* TLyxXmlAttributes::FindRaw(QStringView aName) noexcept {
    for (const ILyxXmlAttributePtr& a : RawItems()) {
        TLyxXmlAttribute& attr = AttrImpl(*a);
        if (attr.NameRef() == aName) return &attr;
    }
    return nullptr;
}

TLyxXmlAttribute& TLyxXmlAttributes::FindOrAdd(const QString& aName) {
    if (TLyxXmlAttribute* found = FindRaw(aName)) return *found;
    Append(aName, QString());
    // Refers to the attribute object, not to its slot in the list, so later growth of the list
    // does not invalidate it.
    return AttrImpl(*RawItems().back());
}

void TLyxXmlAttributes::Append(QString aName, QString aValue) {
    RawItems().push_back(std::make_shared<TLyxXmlAttribute>(WeakSelf(), std::move(aName), std::move(aValue)));
}

ILyxXmlAttributePtr TLyxXmlAttributes::FindByName(const QString& aName) {
    for (const ILyxXmlAttributePtr& a : RawItems())
        if (AttrImpl(*a).NameRef() == aName) return a;
    return nullptr;
}

// Asking for a missing name adds it with an empty value, so this lookup can change the list. Use
// FindByName to test for presence.
ILyxXmlAttributePtr TLyxXmlAttributes::GetItems(const QString& aName) {
    if (ILyxXmlAttributePtr found = FindByName(aName)) return found;
    Append(aName, QString());
    return RawItems().back();
}

ILyxXmlAttributesPtr TLyxXmlAttributes::Add(const QString& aName, const QString& aValue) {
    // No check for an existing name: adding id twice leaves two attributes.
    Append(aName, aValue);
    return SelfAs<ILyxXmlAttributes>();
}

ILyxXmlAttributesPtr TLyxXmlAttributes::Insert(int32_t aIndex, const QString& aName, const QString& aValue) {
    Insert(aIndex, std::make_shared<TLyxXmlAttribute>(WeakSelf(), aName, aValue));
    return SelfAs<ILyxXmlAttributes>();
}

void TLyxXmlAttributes::Assign(const ILyxXmlAttributesPtr& aSource) {
    CheckAssigned(aSource, QStringLiteral("TLyxXmlAttributes.Assign"), QStringLiteral("Source"));
    // Copied before the list is emptied, so assigning a list to itself keeps it.
    std::vector<TXmlAttr> pairs;
    // The cast is unchecked, so the source must really be a TLyxXmlAttributes.
    for (const ILyxXmlAttributePtr& a : static_cast<TLyxXmlAttributes&>(*aSource).RawItems())
        pairs.push_back({AttrImpl(*a).NameRef(), AttrImpl(*a).ValueRef()});
    TInterfacedList<ILyxXmlAttribute>::Clear();
    RawItems().reserve(pairs.size());
    // Builds new attributes instead of sharing the source's, since each one refers to a single
    // owning list.
    for (TXmlAttr& pair : pairs) Append(std::move(pair.Name), std::move(pair.Value));
}

void TLyxXmlAttributes::DeleteByName(const QString& aName) {
    // Removes the first match only; a duplicate stays, and a missing name is ignored.
    if (ILyxXmlAttributePtr found = FindByName(aName)) Remove(found);
}

} // namespace dunel
