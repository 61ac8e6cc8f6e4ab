#include "foundation/xml/xmldocument.h"
#include "foundation/xml/xmltext.h"

#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"
#include "testing/xmltree.h"

#include <gtest/gtest.h>
#include <functional>
#include <thread>
#include <vector>

using namespace dunel;

namespace {

ILyxXmlNodesPtr Parse(const QString& text, bool strict = true, const QStringList& autoClose = {}) {
    auto nodes = std::make_shared<TLyxXmlNodes>();
    ParseXmlText(nodes, text, strict, autoClose);
    return nodes;
}

QString OneLine(const ILyxXmlNodesPtr& nodes) { return ChildNodesToXmlText(nodes, -1, QString(), QString()); }

QString ParsingError(const QString& text, bool strict = true) {
    const QString raised = ExceptionText([&] { Parse(text, strict); });
    return raised.startsWith(QLatin1String("ELyxXmlParsingError:")) ? raised.mid(20) : raised;
}

} // namespace

TEST(XmlEntities, TablesHoldTheHtmlEntitiesAndApos) {
    EXPECT_EQ(XmlEntityCount(), 253);
    int named = 0;
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        const QString name = XmlEntityName(static_cast<char16_t>(c));
        if (name.isEmpty()) continue;
        ++named;
        char16_t back = 0;
        ASSERT_TRUE(XmlEntityChar(name, back)) << name.toStdString();
        EXPECT_EQ(back, c) << name.toStdString();
    }
    EXPECT_EQ(named, 253); // every character has exactly one name
    char16_t ch = 0;
    EXPECT_TRUE(XmlEntityChar(u"thetasym", ch));
    EXPECT_EQ(ch, 0x03D1);
    EXPECT_FALSE(XmlEntityChar(u"AMP", ch)); // the table itself is case-sensitive
}

TEST(XmlEntities, Escape) {
    const struct {
        QString in, out;
    } cases[] = {
        {QStringLiteral("a&b<c"), QStringLiteral("a&amp;b&lt;c")},
        {QStringLiteral("x > \"y\" 'z'"), QStringLiteral("x &gt; &quot;y&quot; &apos;z&apos;")},
        {QStringLiteral("café €5"), QStringLiteral("caf&eacute; &euro;5")},
        {QStringLiteral("«a\u00A0b»—"), QStringLiteral("&laquo;a&nbsp;b&raquo;&mdash;")},
        {QStringLiteral("Двигатель\tline\r\n"), QStringLiteral("Двигатель\tline\r\n")},
        {QString(QChar(0x01)) + QChar(0xFFFF) + QChar(0xDC00) + u'x', QString(3, QChar::ReplacementCharacter) + u'x'},
        {QString(), QString()},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeXmlText(c.in), c.out) << c.in.toStdString();
}

TEST(XmlEntities, Unescape) {
    const struct {
        QString in, out;
    } cases[] = {
        {QStringLiteral("&AMP;"), QStringLiteral("&")},
        {QStringLiteral("&Eacute;&eacute;"), QStringLiteral("Éé")},
        {QStringLiteral("&#65;&#x41;&#X41;"), QStringLiteral("AAA")},
        {QStringLiteral("&lt;b&gt;&#xZZ;"), QStringLiteral("<b>&#xZZ;")},
        {QStringLiteral("&amp;&nosuch;x"), QStringLiteral("&&nosuch;x")},
        {QStringLiteral("ab&;cd"), QStringLiteral("ab&;cd")},
        {QStringLiteral("a&b"), QStringLiteral("a&b")},
        {QStringLiteral("&lt;a&b&gt"), QStringLiteral("<a&b&gt")},
        {QStringLiteral("&#;&#x;&#12a;"), QStringLiteral("&#;&#x;&#12a;")},
        // Above U+FFFF: a surrogate pair, not the value modulo 65536.
        {QStringLiteral("&#128512;|&#x1F600;"), QString::fromUcs4(U"\U0001F600|\U0001F600")},
        {QStringLiteral("&#x110000;&#99999999999999999999;"), QStringLiteral("&#x110000;&#99999999999999999999;")},
        {QStringLiteral("plain"), QStringLiteral("plain")},
        // What XML allows no reference to: U+FFFD.
        {QStringLiteral("&#1;&#x1F;&#xD800;&#xFFFE;&#xFFFF;&#x9;"), QString(5, QChar::ReplacementCharacter) + u'\t'},
    };
    for (const auto& c : cases) EXPECT_EQ(UnescapeXmlText(c.in), c.out) << c.in.toStdString();
}

TEST(XmlWriter, LayoutOfEachKind) {
    auto nodes = std::make_shared<TLyxXmlNodes>();
    auto root = nodes->AddElement(QStringLiteral("r"));
    root->a(QStringLiteral("n"), "a<b");
    root->AddElement(QStringLiteral("empty"));
    root->AddElement(QStringLiteral("t"))->SetText(QStringLiteral("x & y"));
    root->AddElement(QStringLiteral("c"))->SetCData(QStringLiteral(" <raw> "));
    root->AddElement(QStringLiteral("k"))->ChildNodes()->AddComment(QStringLiteral(" note "));
    auto deep = root->AddElement(QStringLiteral("d"));
    deep->AddElement(QStringLiteral("e"))->a(QStringLiteral("v"), 5);
    EXPECT_EQ(ChildNodesToXmlText(nodes, 0, QStringLiteral("\n"), QStringLiteral("  ")),
              QStringLiteral("<r n=\"a&lt;b\">\n"
                             "  <empty/>\n"
                             "  <t>x &amp; y</t>\n"
                             "  <c><![CDATA[ <raw> ]]></c>\n"
                             "  <k>\n"
                             "    <!-- note -->\n"
                             "  </k>\n"
                             "  <d>\n"
                             "    <e v=\"5\"/>\n"
                             "  </d>\n"
                             "</r>\n"));
    EXPECT_EQ(OneLine(nodes), QStringLiteral("<r n=\"a&lt;b\"><empty/><t>x &amp; y</t><c><![CDATA[ <raw> ]]></c>"
                                             "<k><!-- note --></k><d><e v=\"5\"/></d></r>"));
    // A node on its own at level 1: its lines are indented, its own first line is not.
    EXPECT_EQ(NodeToXmlText(deep, 1, QStringLiteral("\n"), QStringLiteral("  ")),
              QStringLiteral("<d>\n    <e v=\"5\"/>\n  </d>"));
    EXPECT_EQ(AttrsToXmlText(deep->ChildNodes()->Get(0)->Attributes()), QStringLiteral("v=\"5\""));
}

namespace {

ILyxXmlNodesPtr ReadBack(const QString& text) { return Parse(text, true); }

ILyxXmlNodePtr AddNode(const ILyxXmlNodePtr& aParent, TNodeType aKind, const QString& aValue) {
    const auto node = std::make_shared<TLyxXmlNode>(aParent->ChildNodes(), aKind, aValue);
    aParent->ChildNodes()->Add(node);
    return node;
}

} // namespace

// Trees built in code that the plain layout would write as text the reader
// refuses or reads as another tree, or as text that is no XML, are written
// in a form that is XML and reads back: as the same tree where the tree is
// XML, else as its XML form (ReadBack), which is written the same again.
TEST(XmlWriter, WritesFormsThatReadBack) {
    const struct {
        const char* what;
        std::function<void(const ILyxXmlNodePtr&)> build;
        QString oneLine;
        QString readBack{}; // the tree read back, when it is not the one written
    } cases[] = {
        {"CDATA with \"]]>\" as the only child: text",
         [](const ILyxXmlNodePtr& r) { r->SetCData(QStringLiteral(" a]]>b\t")); },
         QStringLiteral("<r>&#32;a]]&gt;b&#9;</r>")},
        {"CDATA with an unclosed nested section as the only child: text",
         [](const ILyxXmlNodePtr& r) { r->SetCData(QStringLiteral("x<![CDATA[y")); }, QStringLiteral("<r>x&lt;![CDATA[y</r>")},
        {"an empty text as the only child: no content, the element's text the same",
         [](const ILyxXmlNodePtr& r) { r->AddElement(QStringLiteral("e"))->SetText(QString()); }, QStringLiteral("<r><e/></r>")},
        {"empty texts as the only children",
         [](const ILyxXmlNodePtr& r) {
             AddNode(r, ntText, QString());
             AddNode(r, ntText, QString());
         },
         QStringLiteral("<r/>"), QStringLiteral("1(r)")},
        {"a text next to a section",
         [](const ILyxXmlNodePtr& r) {
             AddNode(r, ntText, QStringLiteral("a"));
             AddNode(r, ntCData, QStringLiteral(" b "));
             AddNode(r, ntText, QStringLiteral("c"));
         },
         QStringLiteral("<r>a<![CDATA[ b ]]>c</r>")},
        {"nested sections: text, as XML ends a section at its first \"]]>\"",
         [](const ILyxXmlNodePtr& r) { r->SetCData(QStringLiteral("a<![CDATA[b]]>c")); },
         QStringLiteral("<r>a&lt;![CDATA[b]]&gt;c</r>")},
        {"a section that cannot stay one among other nodes: text, one with the text beside it",
         [](const ILyxXmlNodePtr& r) {
             r->AddElement(QStringLiteral("e"));
             AddNode(r, ntText, QStringLiteral("a "));
             AddNode(r, ntCData, QStringLiteral("1]]>2"));
         },
         QStringLiteral("<r><e/>a 1]]&gt;2</r>"), QStringLiteral("1(r{1(e)T(a 1]]>2)})")},
        {"an empty name", [](const ILyxXmlNodePtr& r) { r->AddElement(QString()); }, QStringLiteral("<r><_/></r>"),
         QStringLiteral("1(r{1(_)})")},
        {"names that are no XML names",
         [](const ILyxXmlNodePtr& r) {
             r->AddElement(QStringLiteral("a/"))->SetText(QStringLiteral("t"));
             r->AddElement(QStringLiteral("1b"));
             r->AddElement(QStringLiteral("x:y"))->a(QStringLiteral("xmlns"), "u")->a(QStringLiteral("a:b"), "v");
             r->AddElement(QStringLiteral("Блок-1.ok_"));
         },
         QStringLiteral("<r><a_>t</a_><_1b/><x_y _xmlns=\"u\" a_b=\"v\"/><Блок-1.ok_/></r>"),
         QStringLiteral("1(r{1(a_{T(t)})1(_1b)1(x_y _xmlns=u a_b=v)1(Блок-1.ok_)})")},
        {"attribute names with quotes, and names alike as written: the first",
         [](const ILyxXmlNodePtr& r) {
             r->a(QStringLiteral("a\" \"b"), "1 2")->a(QStringLiteral("c'"), "x y");
             r->Attributes()->Add(QStringLiteral("d"), QStringLiteral("1"))->Add(QStringLiteral("d"), QStringLiteral("2"));
             r->a(QStringLiteral("c\""), "z");
         },
         QStringLiteral("<r a___b=\"1 2\" c_=\"x y\" d=\"1\"/>"), QStringLiteral("1(r a___b=1 2 c_=x y d=1)")},
        {"blanks at the edges of a text: references, as the reader trims text",
         [](const ILyxXmlNodePtr& r) { r->SetText(QStringLiteral(" a b\t\r\n")); },
         QStringLiteral("<r>&#32;a b&#9;&#13;&#10;</r>")},
        {"a text of blanks alone among other nodes",
         [](const ILyxXmlNodePtr& r) {
             r->AddElement(QStringLiteral("e"));
             AddNode(r, ntText, QStringLiteral(" "));
         },
         QStringLiteral("<r><e/>&#32;</r>")},
        {"comments with hyphens side by side or last",
         [](const ILyxXmlNodePtr& r) {
             r->ChildNodes()->AddComment(QStringLiteral("a--b---"));
             r->ChildNodes()->AddComment(QStringLiteral("-"));
         },
         QStringLiteral("<r><!--a- -b- - - --><!--- --></r>"), QStringLiteral("1(r{3(a- -b- - - )3(- )})")},
        {"declarations and instructions inside an element: a comment, and a name that is not XML's",
         [](const ILyxXmlNodePtr& r) {
             AddNode(r, ntDocType, QStringLiteral("DOCTYPE r"));
             AddNode(r, ntDocInfo, QStringLiteral("xml"))->a(QStringLiteral("version"), "1.0");
             AddNode(r, ntDocInfo, QStringLiteral("XmLx"));
             AddNode(r, ntDocInfo, QStringLiteral("p-i"));
         },
         QStringLiteral("<r><!--DOCTYPE r--><?_xml version=\"1.0\"?><?_XmLx?><?p-i?></r>"),
         QStringLiteral("1(r{3(DOCTYPE r)4(_xml version=1.0)4(_XmLx)4(p-i)})")},
    };
    for (const auto& c : cases) {
        auto nodes = std::make_shared<TLyxXmlNodes>();
        c.build(nodes->AddElement(QStringLiteral("r")));
        EXPECT_EQ(OneLine(nodes), c.oneLine) << c.what;
        for (const QString& text : {OneLine(nodes), ChildNodesToXmlText(nodes, 0, QStringLiteral("\r\n"), QStringLiteral("  "))}) {
            const ILyxXmlNodesPtr back = ReadBack(text);
            EXPECT_EQ(DescribeXmlTree(back), c.readBack.isEmpty() ? DescribeXmlTree(nodes) : c.readBack) << c.what;
            EXPECT_EQ(OneLine(back), c.oneLine) << c.what << ": written again the same";
        }
    }
    auto nodes = std::make_shared<TLyxXmlNodes>();
    nodes->AddElement(QStringLiteral("r"))->SetCData(QStringLiteral("a]]>b"));
    const ILyxXmlNodePtr back = ReadBack(OneLine(nodes))->Get(0);
    EXPECT_TRUE(back->IsText()); // a value kept as one section stays one value
    EXPECT_EQ(back->Text(), QStringLiteral("a]]>b"));
}

// A document is one XML document: its declaration first, a document type
// before its element, one element and nothing else but comments and
// instructions; what it holds besides is not written. One without an
// element is refused.
TEST(XmlWriter, DocumentsHoldOneElement) {
    const struct {
        const char* what;
        std::function<void(const ILyxXmlNodesPtr&)> build;
        QString oneLine;
    } cases[] = {
        {"the declaration and a document type",
         [](const ILyxXmlNodesPtr& top) {
             top->Insert(1, std::make_shared<TLyxXmlNode>(top, ntDocType, QStringLiteral("DOCTYPE r")));
         },
         QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><!DOCTYPE r><r/>")},
        {"text, sections and elements beside the element",
         [](const ILyxXmlNodesPtr& top) {
             top->Add(std::make_shared<TLyxXmlNode>(top, ntText, QStringLiteral("t")));
             top->Add(std::make_shared<TLyxXmlNode>(top, ntCData, QStringLiteral("c")));
             top->AddElement(QStringLiteral("second"));
             top->AddComment(QStringLiteral("after"));
             top->Add(std::make_shared<TLyxXmlNode>(top, ntDocType, QStringLiteral("DOCTYPE late")));
             top->Add(std::make_shared<TLyxXmlNode>(top, ntDocInfo, QStringLiteral("p")));
         },
         QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><r/><!--after--><!--DOCTYPE late--><?p?>")},
        {"a declaration that is not XML's, or not first",
         [](const ILyxXmlNodesPtr& top) {
             top->Get(0)->a(QStringLiteral("encoding"), "windows-1251");
             top->Insert(0, std::make_shared<TLyxXmlNode>(top, ntText, QStringLiteral("gone")));
             top->Add(std::make_shared<TLyxXmlNode>(top, ntDocInfo, QStringLiteral("xml")));
         },
         QStringLiteral("<?_xml version=\"1.0\" encoding=\"windows-1251\"?><r/><?_xml?>")},
        {"a declaration after text that is not written is first",
         [](const ILyxXmlNodesPtr& top) { top->Insert(0, std::make_shared<TLyxXmlNode>(top, ntText, QStringLiteral("gone"))); },
         QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><r/>")},
    };
    for (const auto& c : cases) {
        auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("r"));
        c.build(doc->ChildNodes());
        EXPECT_EQ(DocumentToXmlText(doc, QString(), QString()), c.oneLine) << c.what;
        auto back = std::make_shared<TLyxXmlDocument>(QStringLiteral("x"));
        const QByteArray written = DocumentToXmlText(doc, QStringLiteral("\r\n"), QStringLiteral("  ")).toUtf8();
        back->Load(std::make_shared<TMemoryLoader>(written.constData(), written.size(), true));
        EXPECT_EQ(DocumentToXmlText(back, QString(), QString()), c.oneLine) << c.what << ": written again the same";
    }
    auto comment = std::make_shared<TLyxXmlDocument>(QStringLiteral("r"));
    comment->ChildNodes()->Clear();
    comment->ChildNodes()->AddComment(QStringLiteral("c"));
    EXPECT_EQ(ExceptionText([&] { DocumentToXmlText(comment, QString(), QString()); }),
              QStringLiteral("ELyxXmlException:Документ без корневого элемента нельзя записать в XML"));
    // A list on its own may be a part of a document: all of it is written.
    EXPECT_EQ(OneLine(comment->ChildNodes()), QStringLiteral("<!--c-->"));
}

// Lines are indented up to a fixed depth and no further, so that a deep
// tree is written in a size proportional to its nodes.
TEST(XmlWriter, IndentStopsGrowingAtAFixedDepth) {
    constexpr int kDepth = 1000;
    auto nodes = std::make_shared<TLyxXmlNodes>();
    ILyxXmlNodePtr node = nodes->AddElement(QStringLiteral("d"));
    for (int i = 1; i < kDepth; ++i) node = node->AddElement(QStringLiteral("d"));
    const QString text = ChildNodesToXmlText(nodes, 0, QStringLiteral("\n"), QStringLiteral("  "));
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2 * kDepth - 1);
    for (int i = 0; i < kDepth; ++i) {
        const qsizetype indent = 2 * std::min(i, 64);
        EXPECT_EQ(lines[i], QString(indent, u' ') + (i + 1 < kDepth ? QStringLiteral("<d>") : QStringLiteral("<d/>"))) << i;
        if (i + 1 < kDepth) {
            EXPECT_EQ(lines[2 * kDepth - 2 - i], QString(indent, u' ') + QStringLiteral("</d>")) << i;
        }
    }
    EXPECT_EQ(DescribeXmlTree(ReadBack(text)), DescribeXmlTree(nodes));
}

// What no form of the text can hold, and what the reader never makes and
// would read back as other nodes, is refused before anything is written.
TEST(XmlWriter, RefusesTreesTheTextCannotHold) {
    const struct {
        std::function<void(const ILyxXmlNodePtr&)> build;
        QString refusal;
    } cases[] = {
        {[](const ILyxXmlNodePtr& r) { r->ChildNodes()->AddComment(QStringLiteral("a-->b")); },
         QStringLiteral("Комментарий нельзя записать в XML: \"a-->b\"")},
        {[](const ILyxXmlNodePtr& r) { r->AddElement(QStringLiteral("a b")); }, QStringLiteral("Имя элемента нельзя записать в XML: \"a b\"")},
        {[](const ILyxXmlNodePtr& r) { r->AddElement(QStringLiteral("/a")); }, QStringLiteral("Имя элемента нельзя записать в XML: \"/a\"")},
        {[](const ILyxXmlNodePtr& r) { r->AddElement(QStringLiteral("!a")); }, QStringLiteral("Имя элемента нельзя записать в XML: \"!a\"")},
        {[](const ILyxXmlNodePtr& r) { r->AddElement(QStringLiteral("?a")); }, QStringLiteral("Имя элемента нельзя записать в XML: \"?a\"")},
        {[](const ILyxXmlNodePtr& r) { r->AddElement(QStringLiteral("a>")); }, QStringLiteral("Имя элемента нельзя записать в XML: \"a>\"")},
        {[](const ILyxXmlNodePtr& r) { r->AddElement(QStringLiteral("a=b"))->a(QStringLiteral("a=b"), "1"); },
         QStringLiteral("Имя атрибута нельзя записать в XML: \"a=b\"")},
        {[](const ILyxXmlNodePtr& r) { r->a(QStringLiteral("a b"), "1"); }, QStringLiteral("Имя атрибута нельзя записать в XML: \"a b\"")},
        {[](const ILyxXmlNodePtr& r) { r->a(QStringLiteral("a>"), "1"); }, QStringLiteral("Имя атрибута нельзя записать в XML: \"a>\"")},
        {[](const ILyxXmlNodePtr& r) { r->a(QStringLiteral("\""), "1")->a(QStringLiteral("b"), "2"); },
         QStringLiteral("Имя атрибута нельзя записать в XML: \"b\"")},
        {[](const ILyxXmlNodePtr& r) { AddNode(r, ntDocType, QStringLiteral("--x")); },
         QStringLiteral("Объявление нельзя записать в XML: \"--x\"")},
        {[](const ILyxXmlNodePtr& r) { AddNode(r, ntDocType, QStringLiteral("a>b")); },
         QStringLiteral("Объявление нельзя записать в XML: \"a>b\"")},
        {[](const ILyxXmlNodePtr& r) {
             r->AddElement(QStringLiteral("e"));
             AddNode(r, ntText, QString());
         },
         QStringLiteral("Пустой текст записывается в XML только как единственный дочерний узел элемента")},
        {[](const ILyxXmlNodePtr& r) { AddNode(r, ntText, QStringLiteral("t"))->AddElement(QStringLiteral("lost")); },
         QStringLiteral("Дочерние узлы в XML бывают только у элементов")},
        {[](const ILyxXmlNodePtr& r) { r->ChildNodes()->AddComment(QStringLiteral("c"))->a(QStringLiteral("lost"), "1"); },
         QStringLiteral("Атрибуты в XML бывают только у элементов и объявлений")},
    };
    for (const auto& c : cases) {
        auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("r"));
        c.build(doc->Root());
        EXPECT_EQ(ExceptionText([&] { OneLine(doc->ChildNodes()); }), QStringLiteral("ELyxXmlException:") + c.refusal);
        TMemoryStream stream;
        EXPECT_THROW(doc->Save(std::make_shared<TStreamSaver>(stream, QStringConverter::Utf8, QString(), QString())),
                     ELyxXmlException);
        EXPECT_EQ(stream.Size(), 0) << "nothing written, not even the mark";
    }
    // Alone at the top of a list, a section that cannot stay one is text.
    auto top = std::make_shared<TLyxXmlNodes>();
    top->Add(std::make_shared<TLyxXmlNode>(top, ntCData, QStringLiteral("1]]>2")));
    EXPECT_EQ(OneLine(top), QStringLiteral("1]]&gt;2"));
}

// A saver checks a tree against the limits of its reader before writing:
// the check refuses, in the reader's words, exactly what a reader with
// those limits refuses of the written text.
TEST(XmlWriter, LimitsAreCheckedAsTheReaderCountsThem) {
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("r"));
    const ILyxXmlNodePtr root = doc->Root();
    root->a(QStringLiteral("a"), "1")->a(QStringLiteral("b"), "2");
    root->AddElement(QStringLiteral("t"))->SetText(QStringLiteral("x"));
    root->AddElement(QStringLiteral("empty"))->SetText(QString()); // written as nothing inside
    root->ChildNodes()->AddComment(QStringLiteral("c"));
    AddNode(root, ntCData, QStringLiteral("d"));
    root->AddElement(QStringLiteral("l1"))->AddElement(QStringLiteral("l2"))->AddElement(QStringLiteral("l3"))->SetText(QStringLiteral("deep"));
    // What the writer writes of a tree in its XML form: attributes of one
    // name once, texts side by side as one, one element in a document.
    const ILyxXmlNodePtr twice = root->AddElement(QStringLiteral("twice"));
    twice->Attributes()->Add(QStringLiteral("n"), QStringLiteral("1"))->Add(QStringLiteral("n"), QStringLiteral("2"));
    AddNode(twice, ntText, QStringLiteral("a"));
    AddNode(twice, ntCData, QStringLiteral("]]>"));
    AddNode(twice, ntText, QStringLiteral("b"));
    AddNode(twice, ntComment, QStringLiteral("c"));
    doc->ChildNodes()->AddElement(QStringLiteral("second"))->AddElement(QStringLiteral("lost"));
    doc->ChildNodes()->Add(std::make_shared<TLyxXmlNode>(doc->ChildNodes(), ntText, QStringLiteral("lost")));
    for (const bool indented : {false, true}) {
        const QString text = DocumentToXmlText(doc, indented ? QStringLiteral("\r\n") : QString(), indented ? QStringLiteral("  ") : QString());
        for (int32_t depth = 0; depth <= 6; ++depth)
            for (int64_t nodes = 0; nodes <= 20; ++nodes) {
                const TXmlLimits limits{.MaxDepth = depth, .MaxNodes = nodes};
                const QString read = ExceptionText([&] { ParseXmlText(std::make_shared<TLyxXmlNodes>(), text, true, {}, limits); });
                const QString checked = ExceptionText([&] { CheckXmlLimits(doc, limits); });
                EXPECT_EQ(checked.section(u':', 1), read.section(u':', 1)) << depth << ' ' << nodes << ' ' << indented;
            }
    }
}

TEST(XmlReader, NodeKindsAndTextRules) {
    const auto nodes = Parse(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!DOCTYPE cfg>\r\n"
                                            "<r>  <a>  lead and trail  </a>\n  \t <b><![CDATA[  kept  ]]></b>"
                                            "<c><![CDATA[x<![CDATA[y]]>z]]></c><!--c--></r>"));
    ASSERT_EQ(nodes->Count(), 3);
    EXPECT_EQ(nodes->Get(0)->NodeType(), ntDocInfo);
    EXPECT_EQ(nodes->Get(0)->NodeName(), QStringLiteral("xml"));
    EXPECT_EQ(nodes->Get(0)->GetAttrs(QStringLiteral("encoding")), QStringLiteral("utf-8"));
    EXPECT_EQ(nodes->Get(1)->NodeType(), ntDocType);
    EXPECT_EQ(nodes->Get(1)->Value(), QStringLiteral("DOCTYPE cfg"));
    const auto r = nodes->Get(2);
    ASSERT_EQ(r->ChildNodes()->Count(), 4); // white space between tags gives no node
    EXPECT_EQ(r->ChildNodes()->Get(0)->Text(), QStringLiteral("lead and trail"));
    EXPECT_TRUE(r->ChildNodes()->Get(1)->IsCData());
    EXPECT_EQ(r->ChildNodes()->Get(1)->Text(), QStringLiteral("  kept  "));
    EXPECT_EQ(r->ChildNodes()->Get(2)->Text(), QStringLiteral("x<![CDATA[y]]>z")); // ends at the outer "]]>"
    EXPECT_EQ(r->ChildNodes()->Get(3)->NodeType(), ntComment);
    // The declaration and the doctype are written back unchanged.
    EXPECT_TRUE(OneLine(nodes).startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><!DOCTYPE cfg><r>")));
}

TEST(XmlReader, TagsAndAttributesAsTheWriterNeverWritesThem) {
    const struct {
        QString in, tree;
    } cases[] = {
        // the first ">" ends a tag, also inside a value
        {QStringLiteral("<a v=\"x>y\"/>"), QStringLiteral("1(a v=\"x{T(y\"/>)})")},
        // single quotes are no quotes; a piece without "=" has an empty name
        {QStringLiteral("<a v='x y' flag/>"), QStringLiteral("1(a v='x =y' =flag)")},
        {QStringLiteral("<a  v=\"x  y\"\tw=\"&lt;&#x41;\" />"), QStringLiteral("1(a v=x  y w=<A)")},
        {QStringLiteral("<a v=\"x\"y w=\"\" =\"v\" b\"c=\"d\"/>"), QStringLiteral("1(a v=\"x\"y w= =v b\"c=d)")},
        {QStringLiteral("<a v=\"0123456789&amp;\" w=\"x/>"), QStringLiteral("1(a v=0123456789& w=\"x)")},
        {QStringLiteral("text <a>&amp;</a> more"), QStringLiteral("T(text)1(a{T(&)})T(more)")},
        // unclosed elements stay as read; a final "<" ends the text
        {QStringLiteral("<a><b>x"), QStringLiteral("1(a{1(b{T(x)})})")},
        {QStringLiteral("<a>x<"), QStringLiteral("1(a{T(x)})")},
        {QStringLiteral("<a><!-- open"), QStringLiteral("1(a{3( open)})")},
        {QStringLiteral("<a/><b"), QStringLiteral("1(a)1(b)")},
    };
    for (const auto& c : cases) EXPECT_EQ(DescribeXmlTree(Parse(c.in)), c.tree) << c.in.toStdString();
}

// The reader expects elements of one name to repeat their attributes in
// the same order; other orders and names read as written.
TEST(XmlReader, AttributesOfElementsOfOneNameInAnyOrder) {
    const QString text = QStringLiteral("<r><e a=\"1\" b=\"2\"/><e b=\"3\" a=\"4\"/><e a=\"5\" bb=\"6\" c=\"7\"/>"
                                        "<f a=\"8\"/><e abcdefghi=\"9\" a=\"10\"/><e abcdefgh=\"11\"/><e x/></r>");
    for (const bool utf8 : {false, true}) {
        auto nodes = std::make_shared<TLyxXmlNodes>();
        if (utf8) ParseXmlUtf8(nodes, text.toUtf8(), true);
        else ParseXmlText(nodes, text, true);
        EXPECT_EQ(OneLine(nodes), QString(text).replace(QStringLiteral("<e x/>"), QStringLiteral("<e _=\"x\"/>")));
    }
}

TEST(XmlReader, StrictAndTolerantReadingOfMisplacedTags) {
    const QString mismatch = QStringLiteral("<r><a><b></a><c/></r>");
    EXPECT_EQ(ParsingError(mismatch), QStringLiteral("Закрывающий тег должен быть \"b\", а найден \"a\""));
    // Tolerant: </a> closes b too, and c goes to a's parent.
    EXPECT_EQ(OneLine(Parse(mismatch, false)), QStringLiteral("<r><a><b/></a><c/></r>"));

    EXPECT_EQ(ParsingError(QStringLiteral("<a/></x>")), QStringLiteral("Нет ранее открытого тега \"x\""));
    EXPECT_EQ(OneLine(Parse(QStringLiteral("<a></x><b/></a>"), false)), QStringLiteral("<a><b/></a>"));

    // Closing names compare without regard to letter case.
    EXPECT_EQ(OneLine(Parse(QStringLiteral("<Item>x</ITEM>"))), QStringLiteral("<Item>x</Item>"));

    // The list keeps what was read before the error.
    auto nodes = std::make_shared<TLyxXmlNodes>();
    EXPECT_THROW(ParseXmlText(nodes, QStringLiteral("<r><a/><b></c>"), true), ELyxXmlParsingError);
    EXPECT_EQ(OneLine(nodes), QStringLiteral("<r><a/><b/></r>"));
}

// Reading refuses at once what the writer could not write back, so that a
// document that loads can be saved, in either mode.
TEST(XmlReader, ReadingRefusesWhatCannotBeWrittenBack) {
    const struct {
        QString text, refusal;
    } cases[] = {
        // the blank after an odd name stands inside quotes, so "b" would not be split off
        {QStringLiteral("<r a\"=\"1 b\" c/>"), QStringLiteral("Имя атрибута \"\" в теге \"r\" нельзя записать в XML")},
        {QStringLiteral("<r a\"b\"=\"1\" c\"=\"2 d=\"3\"/>"), QStringLiteral("Имя атрибута \"d\" в теге \"r\" нельзя записать в XML")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParsingError(c.text), c.refusal);
        EXPECT_EQ(ParsingError(c.text, false), c.refusal);
    }
    // Quotes that keep each attribute one piece can be written back, in
    // the names' XML form.
    const auto nodes = Parse(QStringLiteral("<r a\"b\"=\"1\" c\"=\"2\"/>"));
    EXPECT_EQ(DescribeXmlTree(ReadBack(OneLine(nodes))), QStringLiteral("1(r a_b_=1 c_=2)"));
}

// Text on both sides of a closing tag that tolerant reading passes over is
// one text, as XML has it; the writer writes texts side by side as one, so
// what the reader makes is always written, and reads back the same.
TEST(XmlText, TextsSideBySideAreOneText) {
    const struct {
        const char* In;
        const char* Out;
    } read[] = {
        {"<r>a</zz>b</r>", "<r>ab</r>"},
        {"<r>a &lt;</x></y> &amp; b<e/>c</x>d</r>", "<r>a &lt;&amp; b<e/>cd</r>"},
        {"a</x>b", "ab"},
        {"<r>a</x><![CDATA[b]]></x>c</r>", "<r>a<![CDATA[b]]>c</r>"},
        // a section cut off inside a section within it is text
        {"<r>a<![CDATA[b<![CDATA[c]]", "<r>ab&lt;![CDATA[c</r>"},
        {"<r><e/><![CDATA[ b<![CDATA[", "<r><e/>&#32;b&lt;![CDATA[</r>"},
    };
    for (const auto& c : read) {
        const QString in = QString::fromUtf8(c.In);
        const ILyxXmlNodesPtr utf8 = std::make_shared<TLyxXmlNodes>();
        ParseXmlUtf8(utf8, QByteArray(c.In), false);
        for (const ILyxXmlNodesPtr& nodes : {Parse(in, false), utf8}) {
            EXPECT_EQ(OneLine(nodes), QString::fromUtf8(c.Out)) << c.In;
            EXPECT_EQ(DescribeXmlTree(ReadBack(ChildNodesToXmlText(nodes, 0, QStringLiteral("\r\n"), QStringLiteral("  ")))),
                      DescribeXmlTree(nodes))
                << c.In;
        }
    }
    // Joined in place: a hundred thousand pieces read as one text at once.
    const auto many = Parse(QStringLiteral("a</x>").repeated(100000), false);
    ASSERT_EQ(many->Count(), 1);
    EXPECT_EQ(many->Get(0)->Value(), QString(100000, u'a'));

    // Built in code, texts side by side are written as one text, on the
    // element's line as its only text, blanks at the edges of the whole
    // kept as references; an empty one beside another is part of it. What
    // reads back is written the same again: a file does not change at its
    // next save.
    const struct {
        const char* What;
        std::vector<QString> Texts;
        QString OneLine, Indented, ReadBack;
    } written[] = {
        {"two texts", {QStringLiteral("a"), QStringLiteral("b")}, "<r>ab</r>", "<r>ab</r>\r\n", "ab"},
        {"blanks between", {QStringLiteral("a "), QStringLiteral(" b")}, "<r>a  b</r>", "<r>a  b</r>\r\n", "a  b"},
        {"blanks at the ends", {QStringLiteral(" a"), QStringLiteral("b ")}, "<r>&#32;ab&#32;</r>", "<r>&#32;ab&#32;</r>\r\n", " ab "},
        {"an empty one", {QStringLiteral("a"), QString(), QStringLiteral("b")}, "<r>ab</r>", "<r>ab</r>\r\n", "ab"},
    };
    for (const auto& c : written) {
        auto nodes = std::make_shared<TLyxXmlNodes>();
        const ILyxXmlNodePtr r = nodes->AddElement(QStringLiteral("r"));
        for (const QString& text : c.Texts) AddNode(r, ntText, text);
        EXPECT_EQ(OneLine(nodes), c.OneLine) << c.What;
        const QString indented = ChildNodesToXmlText(nodes, 0, QStringLiteral("\r\n"), QStringLiteral("  "));
        EXPECT_EQ(indented, c.Indented) << c.What;
        for (const QString& text : {OneLine(nodes), indented}) {
            const ILyxXmlNodesPtr back = ReadBack(text);
            EXPECT_EQ(back->Get(0)->Text(), c.ReadBack) << c.What;
            EXPECT_EQ(ChildNodesToXmlText(back, 0, QStringLiteral("\r\n"), QStringLiteral("  ")), indented) << c.What;
        }
    }
}

// A character that XML 1.0 does not allow, not even as a reference (a
// control character but tab, line feed and carriage return, U+FFFE, U+FFFF,
// half of a surrogate pair alone), is read as U+FFFD, raw or referenced, in
// every kind of node and by both readers; the writer writes it as U+FFFD, so
// what it writes is XML for every reader and reads back as it was written.
TEST(XmlText, CharactersXmlForbidsAreTheReplacementCharacter) {
    const QString r(QChar::ReplacementCharacter);
    const struct {
        QByteArray In;
        QString Out;
    } read[] = {
        {"<r>&#x1;&#xFFFF;&#0;&#xD800;&#xB;&#65534;</r>", "<r>" + r.repeated(6) + "</r>"},
        {"<r a=\"\x01&#x2;\">x\x0By\x7F\t&#9;&#x85;</r>", "<r a=\"" + r + r + "\">x" + r + "y\x7F\t\t\u0085</r>"},
        {"<r>\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD</r>", "<r>" + r.repeated(3) + "</r>"},
        {"<r\x01 n\x02=\"1\"><!--\x03--><![CDATA[\x04]]><e/><![CDATA[\x05]]><?p\x06?><!D\x07></r\x01>",
         "<r" + r + " n" + r + "=\"1\"><!--" + r + "--><![CDATA[" + r + "]]><e/><![CDATA[" + r + "]]><?p" + r + "?><!--D" + r + "--></r" + r + ">"},
    };
    for (const auto& c : read)
        for (const bool strict : {true, false}) {
            const ILyxXmlNodesPtr utf8 = std::make_shared<TLyxXmlNodes>();
            ParseXmlUtf8(utf8, c.In, strict);
            for (const ILyxXmlNodesPtr& nodes : {Parse(QString::fromUtf8(c.In), strict), utf8}) {
                EXPECT_EQ(OneLine(nodes), c.Out) << c.In.toStdString();
                EXPECT_EQ(FirstCharXmlForbids(OneLine(nodes).toUtf8()), QString()) << c.In.toStdString();
            }
        }
    // Text as only UTF-16 can hold it: halves of pairs alone, also in names.
    const QChar high(char16_t(0xD800)), low(char16_t(0xDC00));
    const QString lone = QStringLiteral("<r") + high + QStringLiteral(" a") + low + QStringLiteral("=\"") + high +
                         QStringLiteral("\"><!--") + low + QStringLiteral("--><e/><![CDATA[") + high + QStringLiteral("]]>") + low +
                         QStringLiteral("</r") + high + u'>';
    for (const bool strict : {true, false})
        EXPECT_EQ(OneLine(Parse(lone, strict)),
                  "<r" + r + " a" + r + "=\"" + r + "\"><!--" + r + "--><e/><![CDATA[" + r + "]]>" + r + "</r" + r + ">");

    // Built in code: each written as U+FFFD, and read back so.
    const QChar nul(char16_t(0));
    auto nodes = std::make_shared<TLyxXmlNodes>();
    const ILyxXmlNodePtr e = nodes->AddElement(QStringLiteral("top"))->AddElement(QStringLiteral("e") + QChar(0x01));
    e->a(QStringLiteral("n") + QChar(0x02), QString(QChar(0x03)) + QChar(0xFFFE) + high + u'x');
    AddNode(e, ntText, QString(QChar(0xFFFF)) + u' ' + nul);
    e->ChildNodes()->AddComment(QString(QChar(0x1F)));
    AddNode(e, ntCData, QString(low));
    AddNode(e, ntDocType, QStringLiteral("D") + QChar(0x0C));
    AddNode(e->AddElement(QStringLiteral("only")), ntCData, QString(QChar(0x08)));
    for (const QString& text : {OneLine(nodes), ChildNodesToXmlText(nodes, 0, QStringLiteral("\r\n"), QStringLiteral("  "))}) {
        EXPECT_EQ(FirstCharXmlForbids(text.toUtf8()), QString());
        EXPECT_EQ(text.count(r), 9) << text.toStdString(); // the names as XML names, with "_"
        EXPECT_EQ(OneLine(ReadBack(text)), OneLine(nodes)) << text.toStdString();
    }
}

TEST(XmlReader, AutoCloseNames) {
    const auto nodes = Parse(QStringLiteral("<p>one<br>two</p>"), true, {QStringLiteral("BR")});
    EXPECT_EQ(OneLine(nodes), QStringLiteral("<p>one<br/>two</p>"));
}

// Nothing recursive reads or writes a tree, so no depth is refused: a tree
// saved at any depth loads back.
TEST(XmlReader, AnyDepthReadsBack) {
    constexpr int kDepth = 5000;
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("d"));
    ILyxXmlNodePtr node = doc->Root();
    for (int i = 1; i < kDepth; ++i) node = node->AddElement(QStringLiteral("d"));
    node->SetText(QStringLiteral("deepest"));
    TMemoryStream stream;
    doc->Save(std::make_shared<TStreamSaver>(stream, QStringConverter::Utf8, QStringLiteral("\r\n"), QStringLiteral("  ")));
    auto back = std::make_shared<TLyxXmlDocument>(QStringLiteral("x"));
    back->Load(std::make_shared<TStreamLoader>(stream, true));
    int depth = 1;
    for (node = back->Root(); node->HasChildNodes() && !node->IsText(); node = node->ChildNodes()->Get(0)) ++depth;
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(node->Text(), QStringLiteral("deepest"));
    // Hostile input: many open tags build a deep tree without a crash, in
    // either mode.
    EXPECT_EQ(ParsingError(QStringLiteral("<a>").repeated(100000)), QStringLiteral("no exception"));
    EXPECT_EQ(ParsingError(QStringLiteral("<a>").repeated(100000), false), QStringLiteral("no exception"));
}

// Limits on depth and on nodes refuse hostile text before it takes the
// machine's memory and time, in both readers (UTF-16 text, UTF-8 bytes).
TEST(XmlReader, LimitsOnDepthAndNodes) {
    const struct {
        const char* text;
        TXmlLimits limits;
        QString error;
    } cases[] = {
        {"<r><a><b/></a></r>", {.MaxDepth = 3}, QStringLiteral("no exception")},
        {"<r><a><b/></a></r>", {.MaxDepth = 2}, QStringLiteral("ELyxXmlParsingError:XML вложен глубже 2 уровней")},
        {"<r><a>text</a></r>", {.MaxDepth = 2}, QStringLiteral("ELyxXmlParsingError:XML вложен глубже 2 уровней")},
        {"<r><a/><a/></r>", {.MaxNodes = 3}, QStringLiteral("no exception")},
        {"<r><a/><a/>t</r>", {.MaxNodes = 3}, QStringLiteral("ELyxXmlParsingError:В XML больше 3 узлов и атрибутов")},
        {"<r a=\"1\" b=\"2\"/>", {.MaxNodes = 3}, QStringLiteral("no exception")},
        {"<r a=\"1\" b=\"2\"/>", {.MaxNodes = 2}, QStringLiteral("ELyxXmlParsingError:В XML больше 2 узлов и атрибутов")},
        {"<r x a=\"1\"/>", {.MaxNodes = 2}, QStringLiteral("ELyxXmlParsingError:В XML больше 2 узлов и атрибутов")},
    };
    for (const auto& c : cases) {
        for (const bool strict : {true, false}) {
            auto nodes = std::make_shared<TLyxXmlNodes>();
            EXPECT_EQ(ExceptionText([&] { ParseXmlText(nodes, QString::fromUtf8(c.text), strict, {}, c.limits); }), c.error)
                << c.text;
            auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("x"));
            const QByteArray bytes(c.text);
            EXPECT_EQ(ExceptionText([&] { doc->Load(std::make_shared<TMemoryLoader>(bytes.constData(), bytes.size(), strict,
                                                                                    QStringList(), c.limits)); }),
                      c.error)
                << c.text;
        }
    }
    // The list keeps what was read up to the limit.
    auto nodes = std::make_shared<TLyxXmlNodes>();
    EXPECT_THROW(ParseXmlText(nodes, QStringLiteral("<r><a/><b/><c/></r>"), true, {}, {.MaxNodes = 3}), ELyxXmlParsingError);
    EXPECT_EQ(OneLine(nodes), QStringLiteral("<r><a/><b/></r>"));
}

TEST(XmlReader, RoundTripsKeepTheTree) {
    const QString text = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<!-- Настройки -->\r\n"
        "<xcfg n=\"&laquo;Блок&raquo; &amp; Co\" hex=\"0x1F\">\r\n"
        "  <s n=\"Датчик 1\" v=\"&lt;&gt;&quot;&apos;\"/>\r\n"
        "  <t>Текст с&nbsp;пробелом &euro;</t>\r\n"
        "  <c><![CDATA[ raw <x> ]]></c>\r\n"
        "  <k>\r\n"
        "    <!-- only a comment -->\r\n"
        "  </k>\r\n"
        "  <m>\r\n"
        "    lead\r\n"
        "    <b/>\r\n"
        "    tail\r\n"
        "  </m>\r\n"
        "</xcfg>\r\n");
    const auto nodes = Parse(text);
    const QString indented = ChildNodesToXmlText(nodes, 0, QStringLiteral("\r\n"), QStringLiteral("  "));
    EXPECT_EQ(indented, text);
    EXPECT_EQ(ChildNodesToXmlText(Parse(indented), 0, QStringLiteral("\r\n"), QStringLiteral("  ")), text);
    const QString oneLine = OneLine(nodes);
    EXPECT_EQ(ChildNodesToXmlText(Parse(oneLine), 0, QStringLiteral("\r\n"), QStringLiteral("  ")), text);
    EXPECT_EQ(OneLine(Parse(oneLine)), oneLine);
}

// Names are shared across documents and threads, and are still read right
// once more distinct names have come than are kept.
TEST(XmlReader, NamesOnSeveralThreadsAtOnce) {
    const auto text = [](int thread) {
        QString t = QStringLiteral("<r>");
        for (int i = 0; i < 3000; ++i)
            t += QStringLiteral("<element_%1_%2_with_a_rather_long_name v=\"1\"/>").arg(thread).arg(i);
        return t + QStringLiteral("</r>");
    };
    std::vector<QString> texts, results(4);
    for (int t = 0; t < 4; ++t) texts.push_back(text(t));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round) results[t] += OneLine(Parse(texts[t]));
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(results[t], texts[t] + texts[t]);
}

TEST(XmlReader, LoadNodeFromXmlText) {
    auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("old"));
    node->a(QStringLiteral("x"), "1")->AddElement(QStringLiteral("child"));
    LoadNodeFromXmlText(node, QStringLiteral("<item n=\"v\"><sub>t</sub></item><second/>"), true);
    EXPECT_EQ(NodeToXmlText(node, -1, QString(), QString()), QStringLiteral("<item n=\"v\"><sub>t</sub></item>"));
    EXPECT_EQ(node->ChildNodes()->Owner(), node);
    EXPECT_EQ(node->Attributes()->Node(), node);
    EXPECT_EQ(node->GetNodeByPath(QStringLiteral("sub"))->Parent(), node);

    LoadNodeFromXmlText(node, QStringLiteral("   "), true);
    EXPECT_EQ(NodeToXmlText(node, -1, QString(), QString()), QStringLiteral("<item/>"));
    EXPECT_THROW(LoadNodeFromXmlText(node, QStringLiteral("<a></b>"), true), ELyxXmlParsingError);
    EXPECT_EQ(node->NodeName(), QStringLiteral("item")); // unchanged by the failed load
    LoadNodeFromXmlText(node, QString(), true);
    EXPECT_FALSE(node->HasAttributes());
}
