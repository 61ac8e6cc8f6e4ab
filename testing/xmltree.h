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

#include "foundation/xml/xmltypes.h"

#include <QRegularExpression>
#include <QString>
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

} // namespace dunel
