#pragma once
// A tree of the XML library as its text form can tell it, for comparing a
// tree with what it reads back as: each node with its kind, value and
// attributes, children in braces, and adjacent text and CDATA nodes as one
// run of text ("T(...)"), which the text cannot tell apart. With
// aBlankFreeRuns the runs are given without white space, for trees written
// with line breaks and indents, which join adjacent texts with white space
// between them. No recursion, so trees of any depth can be described.

#include "foundation/xml/xmltypes.h"

#include <QRegularExpression>
#include <QString>
#include <vector>

namespace dunel {

inline QString DescribeXmlTree(const ILyxXmlNodesPtr& aNodes, bool aBlankFreeRuns = false) {
    const auto run = [aBlankFreeRuns](QString aText) {
        if (aBlankFreeRuns) aText.remove(QRegularExpression(QStringLiteral("[ \t\r\n]")));
        return QStringLiteral("T(") + aText + u')';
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
        if (node->NodeType() == ntText || node->NodeType() == ntCData) {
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
        if (node->HasChildNodes()) {
            out += u'{';
            stack.push_back({node->ChildNodes(), 0, {}, false}); // frame is not used after this
        } else {
            out += u')';
        }
    }
    return out;
}

} // namespace dunel
