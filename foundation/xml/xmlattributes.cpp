#include "foundation/xml/xmlattributes.h"

#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/strings.h"
#include "foundation/utils.h"

#include <cstdlib>

namespace dunel {

// ---- value conversions -------------------------------------------------------

int32_t XmlStrToInt(const QString& aValue) {
    if (aValue.startsWith(QLatin1String("0x"))) return XmlHexToInt(aValue);
    return StrToIntDef(aValue, 0);
}

QString XmlIntToStr(int32_t aValue) { return QString::number(aValue); }

int32_t XmlHexToInt(const QString& aValue) {
    const QStringView digits = aValue.startsWith(QLatin1String("0x")) ? QStringView(aValue).mid(2) : QStringView(aValue);
    return StrToIntDef(QLatin1Char('$') + digits.toString(), 0);
}

QString XmlIntToHex(int32_t aValue) {
    return QLatin1String("0x") + QString::number(static_cast<uint32_t>(aValue), 16).toUpper();
}

bool XmlStrToBool(const QString& aValue) {
    return aValue == QLatin1String("1") || AnsiLowerCase(aValue) == QLatin1String("true");
}

QString XmlBoolToStr(bool aValue) { return aValue ? QStringLiteral("true") : QStringLiteral("false"); }

namespace {

// Reads exactly `count` decimal digits at pos.
bool Digits(QStringView s, qsizetype& pos, int count, int& value) {
    if (pos + count > s.size()) return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = s[pos + i].unicode();
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + (c - u'0');
    }
    pos += count;
    return true;
}

bool Expect(QStringView s, qsizetype& pos, char16_t c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// "YYYY-MM-DD[Thh:mm[:ss[.fff]]][Z|+hh[:mm]|-hh[:mm]]" to UTC, as a
// date-time whose wall-clock fields are those of UTC.
bool ParseIso8601(QStringView s, TDateTime& utc) {
    qsizetype p = 0;
    int y, m, d, h = 0, n = 0, sec = 0, ms = 0;
    if (!Digits(s, p, 4, y) || !Expect(s, p, u'-') || !Digits(s, p, 2, m) || !Expect(s, p, u'-') || !Digits(s, p, 2, d))
        return false;
    if (p < s.size() && (s[p] == u'T' || s[p] == u't')) {
        ++p;
        if (!Digits(s, p, 2, h) || !Expect(s, p, u':') || !Digits(s, p, 2, n)) return false;
        if (p < s.size() && s[p] == u':') {
            ++p;
            if (!Digits(s, p, 2, sec)) return false;
            if (p < s.size() && (s[p] == u'.' || s[p] == u',')) {
                ++p;
                int scale = 100, count = 0;
                while (p < s.size() && s[p] >= u'0' && s[p] <= u'9') {
                    ms += (s[p].unicode() - u'0') * scale;
                    scale /= 10;
                    ++p;
                    ++count;
                }
                if (count == 0) return false;
            }
        }
    }
    int offsetMin = 0;
    if (p < s.size() && (s[p] == u'Z' || s[p] == u'z')) {
        ++p;
    } else if (p < s.size() && (s[p] == u'+' || s[p] == u'-')) {
        const int sign = s[p] == u'-' ? -1 : 1;
        ++p;
        int oh, om = 0;
        if (!Digits(s, p, 2, oh)) return false;
        if (p < s.size()) {
            if (s[p] == u':') ++p;
            if (!Digits(s, p, 2, om)) return false;
        }
        if (oh > 23 || om > 59) return false;
        offsetMin = sign * (oh * 60 + om);
    }
    if (p != s.size()) return false;
    TDateTime date, time;
    if (!TryEncodeDate(y, m, d, date) || !TryEncodeTime(h, n, sec, ms, time)) return false;
    utc = IncMilliSecond(date + time, -int64_t(offsetMin) * 60000);
    return true;
}

} // namespace

TDateTime XmlStrToDateTime(const QString& aValue) {
    if (aValue.isEmpty()) return 0;
    TDateTime utc;
    if (!ParseIso8601(aValue, utc))
        throw EConvertError(Format(QStringLiteral("'%s' is not a valid date and time"), {aValue}));
    return FromQDateTime(ToQDateTime(utc, Qt::UTC).toLocalTime());
}

QString XmlDateTimeToStr(TDateTime aValue) {
    int y, m, d, h, n, s, z;
    DecodeDateTime(aValue, y, m, d, h, n, s, z);
    QString text = Format(QStringLiteral("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ"), {y, m, d, h, n, s, z});
    const int offsetMin = LocalUtcOffsetSecs(aValue) / 60;
    if (offsetMin != 0) {
        text.chop(1);
        text = Format(QStringLiteral("%s%s%.02d:%.02d"),
                      {text, offsetMin > 0 ? QStringLiteral("+") : QStringLiteral("-"), std::abs(offsetMin) / 60,
                       std::abs(offsetMin) % 60});
    }
    return text;
}

// ---- TLyxXmlAttribute ----------------------------------------------------------

TLyxXmlAttribute::TLyxXmlAttribute(const ILyxXmlAttributesPtr& aOwner) : fOwner(aOwner) {}

TLyxXmlAttribute::TLyxXmlAttribute(const ILyxXmlAttributesPtr& aOwner, QString aName, QString aValue)
    : fOwner(aOwner), fName(std::move(aName)), fValue(std::move(aValue)) {}

ILyxXmlNodePtr TLyxXmlAttribute::Node() {
    const ILyxXmlAttributesPtr owner = fOwner.lock();
    return owner ? owner->Node() : nullptr;
}

void TLyxXmlAttribute::Delete() {
    if (const ILyxXmlAttributesPtr owner = fOwner.lock()) owner->Remove(SelfAs<ILyxXmlAttribute>());
}

// ---- TLyxXmlAttributes ---------------------------------------------------------

TLyxXmlAttributes::TLyxXmlAttributes(const ILyxXmlNodePtr& aNode) : TInterfacedList(dupAccept), fNode(aNode) {}

std::weak_ptr<ILyxXmlAttributes> TLyxXmlAttributes::WeakSelf() {
    const std::shared_ptr<TInterfacedObject> self = weak_from_this().lock();
    if (!self) return {};
    return ILyxXmlAttributesPtr(self, static_cast<ILyxXmlAttributes*>(this));
}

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

ILyxXmlAttributePtr TLyxXmlAttributes::GetItems(const QString& aName) {
    if (ILyxXmlAttributePtr found = FindByName(aName)) return found;
    Append(aName, QString());
    return RawItems().back();
}

ILyxXmlAttributesPtr TLyxXmlAttributes::Add(const QString& aName, const QString& aValue) {
    Append(aName, aValue);
    return SelfAs<ILyxXmlAttributes>();
}

ILyxXmlAttributesPtr TLyxXmlAttributes::Insert(int32_t aIndex, const QString& aName, const QString& aValue) {
    Insert(aIndex, std::make_shared<TLyxXmlAttribute>(WeakSelf(), aName, aValue));
    return SelfAs<ILyxXmlAttributes>();
}

void TLyxXmlAttributes::Assign(const ILyxXmlAttributesPtr& Source) {
    CheckAssigned(Source, QStringLiteral("TLyxXmlAttributes.Assign"), QStringLiteral("Source"));
    // Copied before the list is emptied, so assigning a list to itself keeps it.
    std::vector<TXmlAttr> pairs;
    for (const ILyxXmlAttributePtr& a : static_cast<TLyxXmlAttributes&>(*Source).RawItems())
        pairs.push_back({AttrImpl(*a).NameRef(), AttrImpl(*a).ValueRef()});
    TInterfacedList<ILyxXmlAttribute>::Clear();
    RawItems().reserve(pairs.size());
    for (TXmlAttr& pair : pairs) Append(std::move(pair.Name), std::move(pair.Value));
}

void TLyxXmlAttributes::DeleteByName(const QString& aName) {
    if (ILyxXmlAttributePtr found = FindByName(aName)) Remove(found);
}

} // namespace dunel
