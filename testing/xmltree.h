#pragma once
// A tree of the XML library as its text form can tell it, for comparing a
// tree with what it reads back as: each node with its kind, value and
// attributes, children in braces. Texts and CDATA sections are both "T(...)"
// (an element's only child may change between the two), and an element
// whose only child is an empty text is told as one without children: the
// writer's forms of both read back so. By default each node is told on its
// own (the reader makes no adjacent texts, which read back as one);
// with aRuns, adjacent text and CDATA nodes are told as one run, and with
// aRuns == TXmlRuns::BlankFree without white space, for trees written with
// line breaks and indents, which join adjacent texts with white space
// between them. No recursion, so trees of any depth can be described.
// Also what tests of the written text need: the first character XML
// forbids, the HTML entities as numeric references for XML parsers, and
// whether a document is XML as it stands.

#include "foundation/xml/xmldocument.h"
#include "foundation/xml/xmlentities.h"
#include "foundation/xml/xmltypes.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringDecoder>
#include <cstring>
#include <vector>

namespace dunel {

enum class TXmlRuns { Apart, Joined, BlankFree };

inline QString DescribeXmlTree(const ILyxXmlNodesPtr& aNodes, TXmlRuns aRuns = TXmlRuns::Apart) {
    const auto run = [aRuns](QString aText) {
        if (aRuns == TXmlRuns::BlankFree) aText.remove(QRegularExpression(QStringLiteral("[ \t\r\n]")));
        return QStringLiteral("T(") + aText + u')';
    };
    const auto isText = [](const ILyxXmlNodePtr& aNode) {
        return aNode->NodeType() == ntText || aNode->NodeType() == ntCData;
    };
    struct TFrame {
        ILyxXmlNodesPtr Nodes;
        int Next = 0;
        QString Run;
        bool InRun = false;
    };
    QString out;
    std::vector<TFrame> stack;
    stack.push_back({aNodes, 0, {}, false});
    while (!stack.empty()) {
        TFrame& frame = stack.back();
        if (frame.Next == frame.Nodes->Count()) {
            if (frame.InRun) out += run(frame.Run);
            stack.pop_back();
            out += stack.empty() ? QString() : QStringLiteral("})");
            continue;
        }
        const ILyxXmlNodePtr node = frame.Nodes->Get(frame.Next++);
        if (isText(node)) {
            if (aRuns == TXmlRuns::Apart) {
                out += run(node->Value());
                continue;
            }
            frame.Run += node->Value();
            frame.InRun = true;
            continue;
        }
        if (frame.InRun) out += run(frame.Run);
        frame.Run.clear();
        frame.InRun = false;
        out += QString::number(int(node->NodeType())) + u'(' + node->Value();
        if (node->HasAttributes()) {
            const ILyxXmlAttributesPtr attributes = node->Attributes();
            for (int a = 0; a < attributes->Count(); ++a)
                out += u' ' + attributes->Get(a)->Name() + u'=' + attributes->Get(a)->Value();
        }
        const bool emptyText = node->HasChildNodes() && node->ChildNodes()->Count() == 1 &&
                               node->ChildNodes()->Get(0)->NodeType() == ntText && node->ChildNodes()->Get(0)->Value().isEmpty();
        if (node->HasChildNodes() && !emptyText) {
            out += u'{';
            stack.push_back({node->ChildNodes(), 0, {}, false}); // frame is not used after this
        } else {
            out += u')';
        }
    }
    return out;
}

// The first character of UTF-8 XML text that XML 1.0 allows neither as it
// stands nor, with aReferences, as a character reference ("&#...;" in text
// or in a quoted value; markup that is no XML may mislead this), as
// "U+XXXX" or the reference; empty when there is none. Written from the
// standard's production of characters alone, independent of the library's
// own rule.
inline QString FirstCharXmlForbids(const QByteArray& aUtf8, bool aReferences = true) {
    const auto allowed = [](char32_t aC) {
        return aC == 0x9 || aC == 0xA || aC == 0xD || (aC >= 0x20 && aC <= 0xD7FF) || (aC >= 0xE000 && aC <= 0xFFFD) ||
               (aC >= 0x10000 && aC <= 0x10FFFF);
    };
    // A mark at the start is a character like any other here.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(aUtf8);
    if (decoder.hasError()) return QStringLiteral("no UTF-8");
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (!allowed(c)) return QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    }
    if (!aReferences) return {};
    // References stand in text and in quoted values, not in comments,
    // sections, instructions or names.
    const auto badReference = [&](qsizetype aAt) -> QString {
        static const QRegularExpression reference(QStringLiteral("^&#(x[0-9A-Fa-f]+|[0-9]+);"));
        const QRegularExpressionMatch m = reference.match(QStringView(text).sliced(aAt));
        if (!m.hasMatch()) return {};
        const QString digits = m.captured(1);
        bool ok = false;
        const qulonglong c = digits.startsWith(u'x') ? digits.mid(1).toULongLong(&ok, 16) : digits.toULongLong(&ok, 10);
        return ok && c <= 0x10FFFF && allowed(static_cast<char32_t>(c)) ? QString() : m.captured(0);
    };
    const auto skipTo = [&](qsizetype aFrom, const char* aEnd) {
        const qsizetype at = text.indexOf(QLatin1String(aEnd), aFrom);
        return at < 0 ? text.size() : at + static_cast<qsizetype>(std::strlen(aEnd));
    };
    for (qsizetype i = 0; i < text.size();) {
        if (text.sliced(i).startsWith(u"<!--")) {
            i = skipTo(i + 4, "-->");
        } else if (text.sliced(i).startsWith(u"<![CDATA[")) {
            i = skipTo(i + 9, "]]>");
        } else if (text.sliced(i).startsWith(u"<?")) {
            i = skipTo(i + 2, "?>");
        } else if (text[i] == u'<') {
            bool quoted = false;
            for (++i; i < text.size() && (quoted || text[i] != u'>'); ++i) {
                if (text[i] == u'"') quoted = !quoted;
                else if (quoted && text[i] == u'&' && !badReference(i).isEmpty()) return badReference(i);
            }
            ++i;
        } else {
            if (text[i] == u'&' && !badReference(i).isEmpty()) return badReference(i);
            ++i;
        }
    }
    return {};
}

// The named references of the HTML entities the writer uses, as numeric
// ones: an XML parser without their declarations (xmllint, libxml2) would
// refuse them. The five of XML stay.
inline QByteArray WithNumericReferences(const QByteArray& aXml) {
    const QString text = QString::fromUtf8(aXml);
    static const QRegularExpression named(QStringLiteral("&([A-Za-z][A-Za-z0-9]*);"));
    static const QStringList kXml{QStringLiteral("amp"), QStringLiteral("lt"), QStringLiteral("gt"), QStringLiteral("quot"),
                                  QStringLiteral("apos")};
    QString out;
    qsizetype done = 0;
    for (auto match = named.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        char16_t c = 0;
        if (kXml.contains(m.captured(1)) || !XmlEntityChar(m.captured(1), c)) continue;
        out += QStringView(text).sliced(done, m.capturedStart() - done);
        out += QStringLiteral("&#%1;").arg(int(c));
        done = m.capturedEnd();
    }
    out += QStringView(text).sliced(done);
    return out.toUtf8();
}

// Whether a document is XML as it stands, judged here from XML's rules,
// apart from the writer's: one element with nothing but comments,
// instructions, the declaration first and one document type before the
// element besides; names that are XML names without ":" (an instruction
// not "xml...", an attribute not "xmlns"), attributes of one name once,
// comments without "--" or a last "-", sections without "]]>" or a section
// inside. Such a tree reads back as itself; any other as its XML form.
inline bool IsXmlAsItStands(const ILyxXmlDocumentPtr& aDoc) {
    static const QRegularExpression xmlName(QStringLiteral("^[A-Za-z_\\x{C0}-\\x{D6}\\x{D8}-\\x{F6}\\x{F8}-\\x{2FF}\\x{370}-\\x{37D}"
                                                           "\\x{37F}-\\x{1FFF}\\x{200C}\\x{200D}\\x{2070}-\\x{218F}\\x{2C00}-\\x{2FEF}"
                                                           "\\x{3001}-\\x{D7FF}\\x{F900}-\\x{FDCF}\\x{FDF0}-\\x{FFFD}\\x{10000}-\\x{EFFFF}]"
                                                           "[-.0-9\\x{B7}\\x{300}-\\x{36F}\\x{203F}\\x{2040}A-Za-z_\\x{C0}-\\x{D6}"
                                                           "\\x{D8}-\\x{F6}\\x{F8}-\\x{2FF}\\x{370}-\\x{37D}\\x{37F}-\\x{1FFF}"
                                                           "\\x{200C}\\x{200D}\\x{2070}-\\x{218F}\\x{2C00}-\\x{2FEF}\\x{3001}-\\x{D7FF}"
                                                           "\\x{F900}-\\x{FDCF}\\x{FDF0}-\\x{FFFD}\\x{10000}-\\x{EFFFF}]*$"));
    static const QRegularExpression docType(QStringLiteral("^DOCTYPE[ \\t\\r\\n]+([^ \\t\\r\\n]+)[ \\t\\r\\n]*$"));
    const auto attributesOk = [&](const ILyxXmlNodePtr& aNode) {
        if (!aNode->HasAttributes()) return true;
        QSet<QString> names;
        for (int a = 0; a < aNode->Attributes()->Count(); ++a) {
            const QString name = aNode->Attributes()->Get(a)->Name();
            if (!xmlName.match(name).hasMatch() || name == u"xmlns" || names.contains(name)) return false;
            names.insert(name);
        }
        return true;
    };
    const auto declaration = [](const ILyxXmlNodePtr& aNode) {
        if (aNode->NodeName() != u"xml" || !aNode->HasAttributes()) return false;
        const ILyxXmlAttributesPtr a = aNode->Attributes();
        QStringList names;
        for (int i = 0; i < a->Count(); ++i) names << a->Get(i)->Name();
        return a->Get(0)->Name() == u"version" && a->Get(0)->Value() == u"1.0" &&
               (names == QStringList{"version"} || (names == QStringList{"version", "encoding"} &&
                                                    a->Get(1)->Value().compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0));
    };
    // Kinds of node that XML holds in any content.
    const auto contentOk = [&](const ILyxXmlNodePtr& aNode) {
        switch (aNode->NodeType()) {
        case ntElement:
            return xmlName.match(aNode->NodeName()).hasMatch() && attributesOk(aNode);
        case ntComment:
            return !aNode->Value().contains(QStringLiteral("--")) && !aNode->Value().endsWith(u'-');
        case ntDocInfo:
            return xmlName.match(aNode->NodeName()).hasMatch() && !aNode->NodeName().startsWith(QLatin1String("xml"), Qt::CaseInsensitive) &&
                   attributesOk(aNode);
        case ntCData:
            return !aNode->Value().contains(QStringLiteral("]]>")) && !aNode->Value().contains(QStringLiteral("<![CDATA["));
        case ntText:
            return true;
        default:
            return false;
        }
    };
    int elements = 0;
    bool docTypeSeen = false;
    const std::vector<ILyxXmlNodePtr> top = aDoc->ChildNodes()->ToArray();
    for (size_t i = 0; i < top.size(); ++i) {
        const ILyxXmlNodePtr& node = top[i];
        if (node->NodeType() == ntDocInfo && i == 0 && declaration(node)) continue;
        if (node->NodeType() == ntDocType) {
            const QRegularExpressionMatch m = docType.match(node->Value());
            if (docTypeSeen || elements > 0 || !m.hasMatch() || !xmlName.match(m.captured(1)).hasMatch()) return false;
            docTypeSeen = true;
            continue;
        }
        if (node->NodeType() == ntElement) ++elements;
        else if (node->NodeType() != ntComment && node->NodeType() != ntDocInfo) return false;
        if (!contentOk(node)) return false;
    }
    if (elements != 1) return false;
    std::vector<ILyxXmlNodePtr> stack = top;
    while (!stack.empty()) {
        const ILyxXmlNodePtr node = stack.back();
        stack.pop_back();
        if (!node->HasChildNodes()) continue;
        for (const ILyxXmlNodePtr& child : node->ChildNodes()->ToArray()) {
            if (!contentOk(child)) return false;
            stack.push_back(child);
        }
    }
    return true;
}

} // namespace dunel
