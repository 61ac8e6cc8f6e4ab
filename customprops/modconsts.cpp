/*
 * Looks up, substitutes and converts text constants kept in XML as groups of named keys. The
 * provider finds the group and FindKey the key inside it, so how group names match is up to the
 * provider, while keys ignore case. ParseKeys reads the "=key" text form for both the editor and
 * the conversion of the older configuration; they differ in whether a value keeps the line breaks
 * at its end. GetAsText writes the form that SetAsText reads.
 */
#include "customprops/modconsts.h"

#include "customprops/propxml.h"
#include "foundation/formatsettings.h"
#include "foundation/strings.h"

namespace dunel {

using namespace propxml;

namespace {

const QString kC = QStringLiteral("c");
const QString kCRLF = QStringLiteral("\r\n");

// The key element of a group, keys compared ignoring case.
ILyxXmlNodePtr FindKey(const ILyxXmlNodePtr& aGroup, const QString& aKeyName) {
    return aGroup->HasChildNodes() ? aGroup->ChildNodes()->FindNodeByAttr(kN, aKeyName, true) : nullptr;
}

// Lines ended by CR, LF or CR LF; a line break at the very end opens no
// further line.
QStringList SplitLines(const QString& aText) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = aText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = aText[i];
        if (c != u'\r' && c != u'\n') continue;
        lines.append(aText.mid(start, i - start));
        // Taking CR LF as one break keeps "a\r\nb" at two lines; the reverse order, "a\n\rb",
        // gives three, the middle one empty.
        if (c == u'\r' && i + 1 < n && aText[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.append(aText.mid(start));
    return lines;
}

// The keys of the text form appended to aGroup as "v" elements with CDATA
// values; aTrimTail removes the line breaks that end a value.
void ParseKeys(const ILyxXmlNodePtr& aGroup, const QString& aText, bool aTrimTail) {
    QStringList lines = SplitLines(aText);
    // Trimming comes before the search for "=", so an indented "  =key" opens a key as well. A
    // value line that begins with "=" therefore cannot be told from a key.
    for (QString& line : lines) line = Trim(line);
    // Text in front of the first key belongs to no key and is skipped.
    qsizetype i = 0;
    while (i < lines.size() && !lines[i].startsWith(u'=')) ++i;
    while (i < lines.size()) {
        // Every key line adds an element of its own; equal names are not merged.
        const ILyxXmlNodePtr key = aGroup->AddElement(kV);
        key->SetAttrs(kN, lines[i].mid(1));
        ++i;
        QString value;
        bool started = false;
        for (; i < lines.size() && !lines[i].startsWith(u'='); ++i) {
            // Blank lines in front of a value are dropped, those inside it stay: the lines "",
            // "A", "", "B" give "A\r\n\r\nB".
            if (!started && lines[i].isEmpty()) continue;
            if (started) value += kCRLF;
            value += lines[i];
            started = true;
        }
        if (aTrimTail) {
            while (value.endsWith(u'\r') || value.endsWith(u'\n')) value.chop(1);
        }
        // Set even when no value line followed, so such a key holds an empty CDATA section.
        key->SetCData(value);
    }
}

} // namespace

IConstsProvider& TModConsts::Provider() {
    // Checked at each use and not in the constructor, so an object without a provider can exist
    // and raises on its first call that needs one.
    if (!fProvider) throw Exception(QStringLiteral("Provider not assigned in TModConsts object!"));
    return *fProvider;
}

ILyxXmlNodePtr TModConsts::GetConstXMLNode(const QString& aName) { return Provider().GetXMLNodeByName(aName); }

QString TModConsts::GetConstValue(const QString& aGroupName, const QString& aKeyName, const QString& aDefValue) {
    const ILyxXmlNodePtr group = GetConstXMLNode(aGroupName);
    const ILyxXmlNodePtr key = group ? FindKey(group, aKeyName) : nullptr;
    // The default answers for a missing group or key; a key that is present but empty gives the
    // empty text.
    return key ? key->Text() : aDefValue;
}

QString TModConsts::ReplaceConst(const QString& aStr) {
    // Fetched before the scan, so a missing provider raises even for a text without any "#".
    IConstsProvider& provider = Provider();
    QString result;
    result.reserve(aStr.size());
    const qsizetype n = aStr.size();
    qsizetype i = 0;
    while (i < n) {
        if (aStr[i] != u'#') {
            result += aStr[i++];
            continue;
        }
        // "#group[key]": the token runs to the next "]" (consumed) or the end.
        const qsizetype close = aStr.indexOf(u']', i + 1);
        const qsizetype end = close < 0 ? n : close;
        // For "a#g[k]b" the "#" is at 1 and the "]" at 5: the token is "g[k", the group "g", the
        // key "k", and the scan goes on at 6.
        const QStringView token = QStringView(aStr).mid(i + 1, end - i - 1);
        i = close < 0 ? n : close + 1;
        const qsizetype open = token.indexOf(u'[');
        const QString group = open < 0 ? QString() : token.left(open).toString();
        const QString keyName = open < 0 ? token.toString() : token.mid(open + 1).toString();
        const ILyxXmlNodePtr groupNode = provider.GetXMLNodeByName(group);
        // An unknown group or key adds nothing, so its token vanishes. The inserted text is not
        // scanned again, so a "#" inside a constant stays as it is.
        if (const ILyxXmlNodePtr key = groupNode ? FindKey(groupNode, keyName) : nullptr) result += key->Text();
    }
    return result;
}

void TModConsts::CopyFrom(const ILyxXmlNodePtr& aXML) { Provider().CopyFrom(aXML); }

ILyxXmlNodePtr TModConsts::GetRoot() { return Provider().GetRoot(); }

int32_t TModConsts::Count() { return Provider().GetCount(); }

ILyxXmlNodePtr TModConsts::GetItems(int32_t aIndex) { return Provider().GetXMLNodeByIndex(aIndex); }

QString TModConsts::GetAsText(const ILyxXmlNodePtr& aGroup) {
    QString text;
    // The blank line behind each value is for reading only; SetAsText trims it off again.
    for (const ILyxXmlNodePtr& key : ElementChildren(aGroup)) text += u'=' + AttrText(key, kN) + kCRLF + key->Text() + kCRLF + kCRLF;
    return text;
}

void TModConsts::SetAsText(const ILyxXmlNodePtr& aGroup, const QString& aText) {
    // Removes whatever the group held, elements other than keys included.
    RemoveChildren(aGroup);
    ParseKeys(aGroup, aText, true);
}

QString TModConsts::GetAsCSV(const ILyxXmlNodePtr& aGroup) {
    QString csv;
    int32_t row = 0;
    for (const ILyxXmlNodePtr& key : ElementChildren(aGroup)) {
        // A key that is no number counts as 0 and so takes the next free row.
        const int32_t number = StrToIntDef(AttrText(key, kN), 0);
        // Rows are only ever filled forward: with the keys 2 and 0 in that order, two empty rows
        // come first, then key 2, and key 0 lands on the row behind it.
        for (; row < number; ++row) csv += u'\r';
        QString value = key->Text();
        // CR LF has to go before the lone CR, or its LF would be left over behind the "\n" mark. A
        // lone LF is kept, and quotes are doubled.
        value.replace(kCRLF, QStringLiteral("\\n")).replace(u'\r', QStringLiteral("\\n")).replace(u'"', QStringLiteral("\"\""));
        csv += u'"' + value + QStringLiteral("\"\r");
        ++row;
    }
    return csv;
}

void TModConsts::ConvertFromPrev(const ILyxXmlNodePtr& aConstsRoot) {
    const ILyxXmlNodePtr old = ForceChild(aConstsRoot, QStringLiteral("Consts"));
    const ILyxXmlNodePtr groups = ForceChild(aConstsRoot, QStringLiteral("cs"));
    for (const ILyxXmlNodePtr& source : ElementChildren(old)) {
        // Converted groups go behind those already in "cs"; a group of the same name is not looked
        // for.
        const ILyxXmlNodePtr group = groups->AddElement(kC);
        group->SetAttrs(kN, AttrText(source, kN));
        ParseKeys(group, source->Text(), false);
    }
    // Removed last, since the loop above reads its children.
    old->Delete();
}

} // namespace dunel
