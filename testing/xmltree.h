#pragma once
// A tree of the XML library as its text form can tell it, for comparing a
// tree with what it reads back as: each node with its kind, value and
// attributes, children in braces. Texts and CDATA sections are both "T(...)"
// (an element's only child may change between the two), and an element
// whose only child is an empty text is told as one without children: the
// writer's forms of both read back so. By default each node is told on its
// own (the writer refuses adjacent texts, which would read back as one);
// with aRuns, adjacent text and CDATA nodes are told as one run, and with
// aRuns == TXmlRuns::BlankFree without white space, for trees written with
// line breaks and indents, which join adjacent texts with white space
// between them. No recursion, so trees of any depth can be described.

#include "foundation/xml/xmltypes.h"

#include <QRegularExpression>
#include <QString>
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

} // namespace dunel
