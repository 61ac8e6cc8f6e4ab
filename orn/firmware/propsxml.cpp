/*
 * Converts package props to and from XML in three layouts: current, older and cache. Each loader
 * reads attributes and children of its element into an IFirmwareProps through the shared Read
 * helpers, and the two savers empty their element and fill it through the shared Write helpers.
 * The current and cache layouts share their child elements and differ mainly in the version and in
 * whether the dates are required. Malformed dates end a load with EConvertError. Some class names
 * differ only in the case of "XML" and "Xml": the capitals belong to the current layout, the other
 * form to the cache.
 */
#include "orn/firmware/propsxml.h"

#include "foundation/datetime.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/isodatetime.h"
#include "foundation/strings.h"
#include "foundation/utils.h"
#include "foundation/xml/xmlattributes.h"
#include "foundation/xml/xmlnodes.h"
#include "orn/firmware/firmwareutils.h"

#include <QRegularExpression>
#include <algorithm>
#include <limits>

namespace dunel {

namespace {

// Names used for both reading and writing; changing one would make elements written earlier
// unreadable under that name.
const QString kID = QStringLiteral("ID");
const QString kVer = QStringLiteral("ver");
const QString kVersion = QStringLiteral("Version");
const QString kActive = QStringLiteral("Active");
const QString kSaved = QStringLiteral("Saved");
const QString kModified = QStringLiteral("Modified");
const QString kNote = QStringLiteral("Note");
const QString kTimeParameter = QStringLiteral("TimeParameter");
const QString kIdents = QStringLiteral("Idents");
const QString kParams = QStringLiteral("Params");

// The text of a child element; empty when there is none.
QString ChildText(const ILyxXmlNodePtr& aNode, const QString& aName) {
    const ILyxXmlNodePtr child = aNode->ChildNodes()->FindByNodeName(aName);
    return child ? child->Text() : QString();
}

// "ver", else "Version"; aDefault with neither.
int32_t ReadVersion(const ILyxXmlNodePtr& aNode, int32_t aDefault) {
    // "ver" wins when both are present: "ver" 3 with "Version" 2 gives 3.
    if (aNode->HasAttribute(kVer)) return XmlStrToInt(aNode->GetAttrs(kVer));
    if (aNode->HasAttribute(kVersion)) return XmlStrToInt(aNode->GetAttrs(kVersion));
    return aDefault;
}

// Absent means active; otherwise only 1 is.
bool ReadActive(const ILyxXmlNodePtr& aNode, const QString& aName) {
    // A present attribute with 0, 2 or any other number but 1 reads as inactive.
    return !aNode->HasAttribute(aName) || XmlStrToInt(aNode->GetAttrs(aName)) == 1;
}

// The layouts differ only in the two attribute names, which the caller passes in. Each element
// under "Idents" counts, whatever its name, and the order is kept. Both numbers are cut to one
// byte, so 0x102 becomes 0x02.
std::vector<RBlockIdent> ReadIdents(const ILyxXmlNodePtr& aNode, const QString& aBoot, const QString& aHard) {
    std::vector<RBlockIdent> idents;
    const ILyxXmlNodePtr list = aNode->ChildNodes()->FindByNodeName(kIdents);
    if (!list) return idents;
    for (const ILyxXmlNodePtr& item : Enumerate(list->Elements()))
        idents.push_back(RBlockIdent::Create(static_cast<uint8_t>(XmlHexToInt(AttrOrEmpty(item, aBoot))),
                                             static_cast<uint8_t>(XmlHexToInt(AttrOrEmpty(item, aHard)))));
    return idents;
}

// aRead gives the name and the caption of one item.
template <typename F>
void ReadParams(const ILyxXmlNodePtr& aNode, const IFirmwarePropsPtr& aProps, F&& aRead) {
    const auto captions = aProps->ParamCaptions();
    // Cleared before the list is looked up, so a node without "Params" leaves no captions of an
    // earlier load behind.
    captions->Clear();
    const ILyxXmlNodePtr list = aNode->ChildNodes()->FindByNodeName(kParams);
    if (!list) return;
    for (const ILyxXmlNodePtr& item : Enumerate(list->Elements())) {
        QString name, caption;
        aRead(item, name, caption);
        captions->SetValue(name, caption);
    }
}

// The part common to the current and cache layouts. A missing child does not keep the old value:
// the note and the time parameter become empty, and the identities and captions are emptied.
void ReadCurrentChildren(const ILyxXmlNodePtr& aNode, const IFirmwarePropsPtr& aProps) {
    aProps->SetNote(ChildText(aNode, kNote));
    aProps->SetTimeParameterName(ChildText(aNode, kTimeParameter));
    aProps->SetBlockIdents(ReadIdents(aNode, QStringLiteral("BootVersion"), QStringLiteral("HardwareVersion")));
    ReadParams(aNode, aProps, [](const ILyxXmlNodePtr& aItem, QString& aName, QString& aCaption) {
        aName = ChildText(aItem, QStringLiteral("Name"));
        aCaption = ChildText(aItem, QStringLiteral("Caption"));
    });
}

void WriteNote(const ILyxXmlNodePtr& aNode, const IFirmwarePropsPtr& aProps) {
    // CDATA lets a note hold characters such as < and & without escaping.
    aNode->AddElement(kNote)->SetCData(aProps->Note());
}

void WriteTimeParameter(const ILyxXmlNodePtr& aNode, const IFirmwarePropsPtr& aProps) {
    aNode->AddElement(kTimeParameter)->SetText(aProps->TimeParameterName());
}

void WriteIdentsAndParams(const ILyxXmlNodePtr& aNode, const IFirmwarePropsPtr& aProps) {
    const ILyxXmlNodePtr idents = aNode->AddElement(kIdents);
    for (const RBlockIdent& ident : aProps->BlockIdents()) {
        const ILyxXmlNodePtr item = idents->AddElement(QStringLiteral("Ident"));
        item->SetAttrHex(QStringLiteral("BootVersion"), ident.BootVersion);
        item->SetAttrHex(QStringLiteral("HardwareVersion"), ident.HardwareVersion);
    }
    const ILyxXmlNodePtr params = aNode->AddElement(kParams);
    std::vector<TPair<QString, QString>> captions = aProps->ParamCaptions()->ToArray();
    // Sorts a copy, so the props are not touched. Names compare by character code, which puts "B"
    // before "a" and does not depend on the user's language.
    std::sort(captions.begin(), captions.end(), [](const auto& aA, const auto& aB) { return aA.Key < aB.Key; });
    for (const auto& [name, caption] : captions) {
        const ILyxXmlNodePtr item = params->AddElement(QStringLiteral("Param"));
        item->AddElement(QStringLiteral("Name"))->SetText(name);
        item->AddElement(QStringLiteral("Caption"))->SetText(caption);
    }
}

// This pairing must mirror the loaders: "Saved" is the FileDateTime and "Modified" the
// FirmwareDateTime.
void WriteTimes(const ILyxXmlNodePtr& aNode, const IFirmwarePropsPtr& aProps) {
    aNode->SetAttrs(kSaved, DateTimeToIso8601(aProps->FileDateTime(), true));
    aNode->SetAttrs(kModified, DateTimeToIso8601(aProps->FirmwareDateTime(), true));
}

// Numbers of a date or time text between any other characters.
QList<int> Numbers(const QString& aText) {
    QList<int> numbers;
    // -1 means that no number is open, which keeps a number 0 apart from no digits at all. Any
    // other character closes the number, so "15.03.2021" gives 15, 3, 2021, and a minus sign is
    // just a separator.
    int value = -1;
    for (QChar c : aText) {
        if (c >= u'0' && c <= u'9') {
            // Checked before the next digit is added, so a number has at most 999999 and cannot
            // overflow; one digit more empties the whole list, and the caller then refuses the
            // text.
            if (value > 99999) return {};
            value = (value < 0 ? 0 : value * 10) + (c.unicode() - u'0');
        } else if (value >= 0) {
            numbers << value;
            value = -1;
        }
    }
    if (value >= 0) numbers << value;
    return numbers;
}

// A date-time as the user's short date format writes it, optionally
// followed by a time "h:n[:s[.z]]".
TDateTime LocaleStrToDateTime(const QString& aText) {
    const TFormatSettings& settings = DefaultFormatSettings();
    const QString text = aText.trimmed();
    // The first blank separates date and time, so the date part itself must not contain one.
    const qsizetype blank = text.indexOf(u' ');
    const QList<int> date = Numbers(blank < 0 ? text : text.left(blank));
    const QList<int> time = blank < 0 ? QList<int>() : Numbers(text.mid(blank + 1));
    const QString order = settings.ShortDateFormat.toLower();
    // Only the order of the letters in the format matters, not its separators; a format lacking
    // one of them makes the text invalid.
    const qsizetype d = order.indexOf(u'd'), m = order.indexOf(u'm'), y = order.indexOf(u'y');
    TDateTime result = 0, timeOfDay = 0;
    // Exactly three date numbers are needed, and after a blank two to four time numbers. The
    // indexing below relies on this check.
    bool valid = date.size() == 3 && d >= 0 && m >= 0 && y >= 0 && time.size() <= 4 && (blank < 0 || time.size() >= 2);
    if (valid) {
        // The rank is how many of the three letters stand before the given one, which is the index
        // of its number. For "dd.mm.yyyy" the positions are 0, 3 and 6, so day, month and year
        // take numbers 0, 1 and 2; for "m/d/yy" the month takes 0 and the day 1.
        auto rank = [&](qsizetype aPos) { return static_cast<int>((aPos > d) + (aPos > m) + (aPos > y)); };
        int year = date[rank(y)];
        // Two-digit years cover 1950 to 2049: 49 becomes 2049 and 50 becomes 1950.
        if (year < 100) year += year < 50 ? 2000 : 1900;
        // Encoding rejects impossible dates and times. Seconds and milliseconds left out of the
        // text count as 0.
        valid = TryEncodeDate(year, date[rank(m)], date[rank(d)], result) &&
                (time.isEmpty() || TryEncodeTime(time[0], time[1], time.value(2), time.value(3), timeOfDay));
    }
    if (!valid) throw EConvertError(NotADateTimeMessage(aText));
    return result + timeOfDay;
}

} // namespace

TDateTime ParseCompactDateTime(const QString& aText) {
    static const QRegularExpression kDigits(QStringLiteral("^[0-9]{17}$"));
    TDateTime date = 0, time = 0;
    const auto field = [&](int aFrom, int aLength) { return aText.mid(aFrom, aLength).toInt(); };
    // The pattern is tested first, so every field below consists of digits. 20210315143007250
    // splits into 2021, 03, 15, 14, 30, 07 and 250, that is 14:30:07.250 on 15 March 2021.
    if (!kDigits.match(aText).hasMatch() || !TryEncodeDate(field(0, 4), field(4, 2), field(6, 2), date) ||
        !TryEncodeTime(field(8, 2), field(10, 2), field(12, 2), field(14, 3), time))
        throw EConvertError(NotADateTimeMessage(aText));
    return date + time;
}

TDateTime Iso8601ToDateTime(const QString& aText) {
    const TDateTime value = Iso8601ToDateTimeDef(aText, std::numeric_limits<double>::quiet_NaN());
    // NaN is the one value unequal to itself, so it marks a failure without taking a real date, 0
    // included, out of use.
    if (value != value) throw EConvertError(NotADateTimeMessage(aText));
    return value;
}

// ---- current layout ---------------------------------------------------------------------

void TFirmwarePropsLoader::DoLoad(const IFirmwarePropsPtr& aProps) {
    CheckAssigned(fXML, QStringLiteral("TFirmwarePropsLoader.DoLoad"), QStringLiteral("XML"));
    // Dates first: a props block without them is refused before anything
    // is taken from it.
    const TDateTime saved = Iso8601ToDateTime(AttrOrEmpty(fXML, kSaved));
    const TDateTime modified = Iso8601ToDateTime(AttrOrEmpty(fXML, kModified));
    // From here on the props are changed step by step, and a later failure leaves them partly
    // filled. LoadProps in storage.cpp therefore gains from passing a copy: the firmware's own
    // props stay whole.
    aProps->SetID(AttrOrEmpty(fXML, kID));
    // With no version attribute the props keep the version they already have; the other two
    // layouts fall back to 0.
    aProps->SetVersion(ReadVersion(fXML, aProps->Version()));
    aProps->SetActive(ReadActive(fXML, kActive));
    aProps->SetFileDateTime(saved);
    aProps->SetFirmwareDateTime(modified);
    ReadCurrentChildren(fXML, aProps);
}

TFirmwarePropsXMLSaver::TFirmwarePropsXMLSaver(ILyxXmlNodePtr aXML, std::shared_ptr<IClock> aClock)
    : fXML(std::move(aXML)), fClock(ClockOrSystem(std::move(aClock))) {}

void TFirmwarePropsXMLSaver::Save(const IFirmwarePropsPtr& aProps) {
    CheckAssigned(aProps, QStringLiteral("TFirmwarePropsXMLSaver.Save"), QStringLiteral("aProps"));
    // Set on the caller's props before WriteTimes runs, so the props and the written "Saved" carry
    // the same time.
    aProps->SetFileDateTime(fClock->LocalNow());
    fXML->Clear();
    // No version is written here, so the caller has to set it in the props before they are loaded
    // again.
    fXML->SetAttrs(kID, aProps->ID());
    fXML->SetAttrInt(kActive, aProps->Active() ? 1 : 0);
    WriteTimes(fXML, aProps);
    WriteNote(fXML, aProps);
    WriteTimeParameter(fXML, aProps);
    WriteIdentsAndParams(fXML, aProps);
}

// ---- older layout ------------------------------------------------------------------------

void TOrnFilePrevVersionFirmwarePropsLoader::DoLoad(const IFirmwarePropsPtr& aProps) {
    CheckAssigned(fXML, QStringLiteral("TOrnFilePrevVersionFirmwarePropsLoader.DoLoad"), QStringLiteral("XML"));
    const ILyxXmlNodePtr propsNode = fXML->ChildNodes()->FindByNodeName(QStringLiteral("Props"));
    QString id;
    // The root's "id" wins over the caption in "Props"; with neither, the load ends before the
    // props are changed.
    if (fXML->HasAttribute(QStringLiteral("id"))) id = fXML->GetAttrs(QStringLiteral("id"));
    else if (propsNode && propsNode->HasChildNode(QStringLiteral("Caption"))) id = ChildText(propsNode, QStringLiteral("Caption"));
    else throw Exception(QStringLiteral("Error on load firmware ID"));
    // Start from the times already in the props, so an absent attribute leaves its time as it was.
    TDateTime saved = aProps->FileDateTime(), modified = aProps->FirmwareDateTime();
    if (fXML->HasAttribute(QStringLiteral("t"))) saved = ParseCompactDateTime(fXML->GetAttrs(QStringLiteral("t")));
    // An empty element takes the place of a missing "Props", so the reads below need no null
    // checks and give their defaults: active, no note, no identities, no captions.
    const ILyxXmlNodePtr node = propsNode ? propsNode : std::make_shared<TLyxXmlNode>(QStringLiteral("Props"));
    if (node->HasAttribute(QStringLiteral("ModifiedDateTime")))
        modified = LocaleStrToDateTime(node->GetAttrs(QStringLiteral("ModifiedDateTime")));
    else if (node->HasAttribute(QStringLiteral("mdt")))
        modified = ParseCompactDateTime(node->GetAttrs(QStringLiteral("mdt")));

    // Both times have been parsed by now, so a malformed date leaves the props untouched.
    aProps->SetID(id);
    aProps->SetVersion(ReadVersion(fXML, 0));
    aProps->SetFileDateTime(saved);
    // The active flag is an attribute of "Props", while the version above is read from the root.
    aProps->SetActive(ReadActive(node, QStringLiteral("A")));
    aProps->SetFirmwareDateTime(modified);
    aProps->SetNote(ChildText(node, kNote));
    aProps->SetTimeParameterName(ChildText(node, QStringLiteral("tp")));
    aProps->SetBlockIdents(ReadIdents(node, QStringLiteral("Boot"), QStringLiteral("Hard")));
    ReadParams(node, aProps, [](const ILyxXmlNodePtr& aItem, QString& aName, QString& aCaption) {
        aName = AttrOrEmpty(aItem, QStringLiteral("Nam"));
        aCaption = AttrOrEmpty(aItem, QStringLiteral("Cap"));
    });
}

// ---- cache layout -----------------------------------------------------------------------

void TFirmwarePropsXmlLoader::Load(const IFirmwarePropsPtr& aProps) {
    CheckAssigned(aProps, QStringLiteral("TFirmwarePropsXmlLoader.Load"), QStringLiteral("aProps"));
    CheckAssigned(fXML, QStringLiteral("TFirmwarePropsXmlLoader.Load"), QStringLiteral("XML"));
    // Unlike the other two loaders, this one keeps no record of having loaded, so each call reads
    // the element again.
    aProps->SetVersion(ReadVersion(fXML, 0));
    aProps->SetID(AttrOrEmpty(fXML, kID));
    aProps->SetActive(ReadActive(fXML, kActive));
    // An absent time leaves the one in the props; a present one has to be valid ISO 8601 text.
    if (fXML->HasAttribute(kSaved)) aProps->SetFileDateTime(Iso8601ToDateTime(fXML->GetAttrs(kSaved)));
    if (fXML->HasAttribute(kModified)) aProps->SetFirmwareDateTime(Iso8601ToDateTime(fXML->GetAttrs(kModified)));
    ReadCurrentChildren(fXML, aProps);
}

void TFirmwarePropsXmlSaver::Save(const IFirmwarePropsPtr& aProps) {
    CheckAssigned(aProps, QStringLiteral("TFirmwarePropsXmlSaver.Save"), QStringLiteral("aProps"));
    // FileDateTime is written as it stands and not set to the current time, so the cache repeats
    // the time the props already hold.
    fXML->Clear();
    fXML->SetAttrs(kID, aProps->ID());
    fXML->SetAttrInt(kVersion, aProps->Version());
    fXML->SetAttrInt(kActive, aProps->Active() ? 1 : 0);
    WriteTimes(fXML, aProps);
    // The time parameter comes before the note here and after it in the current layout; the
    // loaders find children by name, so the order makes no difference to them.
    WriteTimeParameter(fXML, aProps);
    WriteNote(fXML, aProps);
    WriteIdentsAndParams(fXML, aProps);
}

} // namespace dunel
