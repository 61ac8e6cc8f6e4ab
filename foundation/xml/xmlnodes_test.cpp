/*
 * Exercises the XML node model through its interface: trees are read from short texts or built in
 * code, changed, and compared either by node identity or as written-out text. Most cases start
 * from one small tree, which gtest builds afresh for each test, so a test may alter it freely.
 * Within a test the order matters, as later expectations count on the nodes that earlier steps
 * added, moved or deleted. The cases pin down when list objects appear, how names and paths are
 * matched, how ownership moves, and that copies share nothing with their source.
 */
#include "foundation/xml/xmlnodes.h"
#include "foundation/xml/xmltext.h"

#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// The written form takes in names, attributes, values and child order, so a single string
// comparison checks a whole tree.
QString OneLine(const ILyxXmlNodePtr& node) { return NodeToXmlText(node, -1, QString(), QString()); }

// The empty node passed in becomes the root element of the text itself, with no document node
// above it: for "<p><c/></p>" the result is p and its first child is c.
ILyxXmlNodePtr ParseNode(const QString& text) {
    auto node = std::make_shared<TLyxXmlNode>(QString());
    LoadNodeFromXmlText(node, text, true);
    return node;
}

// <root><a n="1"><x>ax</x></a><b n="Two" v="b-v"><y>by</y></b><b n="three"/>text</root>
class XmlTree : public ::testing::Test {
protected:
    // Children by index: 0 is a, 1 the b with n="Two", 2 the b with n="three", 3 the comment and 4
    // the text. The tests below rely on these positions.
    ILyxXmlNodePtr root = ParseNode(QStringLiteral(
        "<root><a n=\"1\"><x>ax</x></a><b n=\"Two\" v=\"b-v\"><y>by</y></b><b n=\"three\"/><!--b-->text</root>"));
};

} // namespace

TEST(XmlNode, ListsAreMadeOnFirstAccessOnly) {
    auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("n"));
    EXPECT_FALSE(node->HasChildNodes());
    EXPECT_FALSE(node->HasAttributes());
    EXPECT_FALSE(node->HasChildNode(QStringLiteral("x")));
    EXPECT_FALSE(node->HasAttribute(QStringLiteral("x")));
    EXPECT_FALSE(node->GetAttrBool(QStringLiteral("x")));
    // This reference keeps the list alive on its own, which matters at the Clear below.
    const auto children = node->ChildNodes();
    EXPECT_EQ(node->ChildNodes(), children);
    EXPECT_EQ(children->Owner(), node);
    EXPECT_FALSE(node->HasChildNodes()); // an empty list does not count
    EXPECT_EQ(node->Attributes()->Node(), node);
    node->AddElement(QStringLiteral("c"));
    // The element c went into the list held here. As someone besides the node holds that list,
    // Clear lets go of it instead of emptying it, and the next ChildNodes call makes a new one.
    node->Clear();
    EXPECT_FALSE(node->HasChildNodes());
    EXPECT_EQ(children->Count(), 1); // the dropped list lives on with its holder
    EXPECT_NE(node->ChildNodes(), children);
    EXPECT_EQ(node->NodeName(), QStringLiteral("n"));
}

TEST(XmlNode, TextCDataAndNodeName) {
    auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("n"));
    for (const char* name : {"a", "b", "c"}) node->AddElement(QString::fromLatin1(name));
    EXPECT_FALSE(node->IsText());
    EXPECT_EQ(node->Text(), QString());
    // The three elements are replaced by a single text child; a node counts as text only when that
    // child is its only one.
    node->SetText(QStringLiteral("v"));
    ASSERT_EQ(node->ChildNodes()->Count(), 1);
    EXPECT_EQ(node->ChildNodes()->Get(0)->NodeType(), ntText);
    EXPECT_TRUE(node->IsText());
    EXPECT_FALSE(node->IsCData());
    EXPECT_EQ(node->Text(), QStringLiteral("v"));
    node->SetCData(QStringLiteral("c"));
    EXPECT_TRUE(node->IsCData());
    EXPECT_EQ(node->CData(), QStringLiteral("c"));
    node->SetText(QStringLiteral("t")); // a CDATA child stays CDATA
    EXPECT_TRUE(node->IsCData());
    EXPECT_EQ(node->Text(), QStringLiteral("t"));

    const auto withComment = ParseNode(QStringLiteral("<n><!--only--></n>"));
    EXPECT_FALSE(withComment->IsText());
    EXPECT_EQ(withComment->Text(), QString());

    const auto text = withComment->ChildNodes()->Get(0);
    // Only the kind changes, so the former comment keeps its value "only" until Clear. A text has
    // no name, hence both reading and setting one must throw.
    text->SetNodeType(ntText);
    EXPECT_EQ(ExceptionText([&] { text->NodeName(); }),
              QStringLiteral("ELyxXmlWrongNodeType:Элемент должен быть типа ntElement или ntDocInfo!"));
    EXPECT_THROW(text->SetNodeName(QStringLiteral("x")), ELyxXmlWrongNodeType);
    text->Clear();
    EXPECT_EQ(text->Value(), QString()); // a text loses its value, an element keeps its name
    const auto decl = std::make_shared<TLyxXmlNode>(nullptr, ntDocInfo, QStringLiteral("xml"));
    EXPECT_EQ(decl->NodeName(), QStringLiteral("xml"));
}

TEST_F(XmlTree, ListLookups) {
    const auto list = root->ChildNodes();
    EXPECT_EQ(list->FindByNodeName(QStringLiteral("b"))->GetAttrs(QStringLiteral("n")), QStringLiteral("Two"));
    EXPECT_EQ(list->FindByNodeName(QStringLiteral("B")), nullptr);     // case-sensitive
    EXPECT_EQ(list->FindByNodeName(QStringLiteral("text")), nullptr);  // not a text node
    // Ignoring case applies to the attribute's value: THREE finds "three", the second b.
    EXPECT_EQ(list->FindNodeByAttr(QStringLiteral("n"), QStringLiteral("THREE"), true), list->Get(2));
    EXPECT_EQ(list->FindNodeByAttr(QStringLiteral("n"), QStringLiteral("THREE"), false), nullptr);

    const int count = list->Count();
    // Looking up by name through GetItems adds the element when there is none, so the count goes
    // from 5 to 6; the second call finds that same node and adds nothing.
    const auto made = list->GetItems(QStringLiteral("new"));
    EXPECT_EQ(list->Count(), count + 1);
    EXPECT_EQ(list->FindByNodeName(QStringLiteral("new")), made);
    EXPECT_EQ(made->Parent(), root);
    EXPECT_EQ(list->GetItems(QStringLiteral("new")), made);

    list->DeleteByName(QStringLiteral("missing"));
    EXPECT_EQ(list->Count(), count + 1);
    const auto b = list->FindByNodeName(QStringLiteral("b"));
    // Only the first match goes, so the b with n="three" is found next. The removed node survives
    // through the local reference, without an owner.
    list->DeleteByName(QStringLiteral("b"));
    EXPECT_EQ(b->Owner(), nullptr);
    EXPECT_EQ(list->FindByNodeName(QStringLiteral("b"))->GetAttrs(QStringLiteral("n")), QStringLiteral("three"));

    int elements = 0;
    for (const auto& e : Enumerate(list->Elements())) {
        EXPECT_EQ(e->NodeType(), ntElement);
        ++elements;
    }
    // Three elements at the start, plus "new", less the deleted b.
    EXPECT_EQ(elements, 3);
    EXPECT_EQ(list->Elements()->Count(), 3);
    EXPECT_EQ(list->Comments()->Count(), 1);
    EXPECT_EQ(root->Elements()->Count(), 3);
}

TEST_F(XmlTree, FindAll) {
    const auto list = root->ChildNodes();
    // Ignoring case reaches attribute values but not element names, so B finds nothing either way.
    // A missing attribute does not equal an empty value. A condition left unclosed filters nothing
    // and yields both b elements, while a bare name without a condition yields none.
    const struct {
        const char* expr;
        bool ignoreCase;
        int count;
    } cases[] = {
        {"b[@n='Two']", false, 1},   {"b[@n=\"Two\"]", false, 1}, {"b[n=Two]", false, 1},
        {"b[@n='two']", false, 0},   {"b[@n='two']", true, 1},    {"B[@n='Two']", true, 0},
        {"b[@n='Two'][@v='b-v']", false, 1}, {"b[@n='Two'][@v='x']", false, 0}, {"b[@v]", false, 1},
        {"b[@missing='']", false, 0}, {"b[@n='Two'", false, 2},   {"b", false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<int>(list->FindAll(QString::fromLatin1(c.expr), c.ignoreCase).size()), c.count) << c.expr;
    // Inside a quoted value a doubled quote stands for one, so 'it''s' matches it's.
    auto quoted = ParseNode(QStringLiteral("<r><e k=\"it's\"/></r>"));
    EXPECT_EQ(quoted->ChildNodes()->FindAll(QStringLiteral("e[@k='it''s']"), false).size(), 1u);
}

TEST_F(XmlTree, PathLookups) {
    const auto a = root->ChildNodes()->Get(0);
    const auto b = root->ChildNodes()->Get(1);
    // Expected nodes are compared as pointers, so an equal copy would not pass. An empty path
    // gives the starting node and a trailing slash is ignored, but a leading slash finds nothing
    // here.
    const struct {
        ILyxXmlNodePtr from;
        const char* path;
        ILyxXmlNodePtr expected;
    } nodes[] = {
        {root, "", root},
        {root, "b/y", b->ChildNodes()->Get(0)},
        {root, "b/", b},
        {root, "/b", nullptr},
        {root, "@n", nullptr},
        {root, "c", nullptr},
        {a, "../b", b},
        {a, "x/anything/else", a->ChildNodes()->Get(0)}, // a text node ends the walk
        {root, "..", nullptr},
    };
    for (const auto& c : nodes) EXPECT_EQ(c.from->GetNodeByPath(QString::fromLatin1(c.path)), c.expected) << c.path;

    // Unlike the node lookup, a value path may begin with a slash, and its conditions ignore case:
    // 'TWO' matches "Two". A path that leads nowhere reads as empty.
    const struct {
        ILyxXmlNodePtr from;
        const char* path;
        const char* value;
    } values[] = {
        {root, "a/x", "ax"},       {root, "/a/@n", "1"},           {root, "b[@n='TWO']/@v", "b-v"},
        {root, "b[@n='three']/@n", "three"}, {a, "../b/y", "by"},  {a->ChildNodes()->Get(0), "", "ax"},
        {root, "zz/@n", ""},       {root, "a/x/@n", ""},
    };
    for (const auto& c : values)
        EXPECT_EQ(c.from->GetValueByPath(QString::fromLatin1(c.path)), QString::fromUtf8(c.value)) << c.path;
    // Starting from a list, the first step is sought among its own items.
    EXPECT_EQ(root->ChildNodes()->GetValueByPath(QStringLiteral("b/y")), QStringLiteral("by"));

    // Reading a missing attribute by path adds it, empty.
    EXPECT_EQ(root->GetValueByPath(QStringLiteral("@missing")), QString());
    EXPECT_TRUE(root->HasAttribute(QStringLiteral("missing")));
}

TEST_F(XmlTree, SiblingsParentsAndMoves) {
    const auto list = root->ChildNodes();
    const auto a = list->Get(0);
    const auto last = list->Get(list->Count() - 1);
    EXPECT_EQ(a->NextSibling(), list->Get(1));
    EXPECT_EQ(last->NextSibling(), nullptr);
    auto top = std::make_shared<TLyxXmlNodes>();
    top->Add(std::make_shared<TLyxXmlNode>(QStringLiteral("t1")));
    top->Add(std::make_shared<TLyxXmlNode>(QStringLiteral("t2")));
    EXPECT_EQ(top->Get(0)->Owner(), top);
    EXPECT_EQ(top->Get(0)->NextSibling(), nullptr); // a list of no node: no parent

    const auto b = list->Get(1);
    // A move takes the node out of its old list and appends it to the new parent's, here after y.
    a->SetParent(b);
    EXPECT_EQ(a->Parent(), b);
    EXPECT_EQ(list->IndexOf(a), -1);
    EXPECT_EQ(b->ChildNodes()->Get(b->ChildNodes()->Count() - 1), a);
    // Children are held by counted references, so a cycle would never be freed. The check must
    // look beyond the direct parent: root holds a only through b.
    EXPECT_THROW(b->SetParent(a), ELyxXmlException); // would hold itself
    EXPECT_THROW(a->ChildNodes()->Add(root), ELyxXmlException);
    EXPECT_THROW(a->ChildNodes()->Insert(0, b), ELyxXmlException);
    a->SetParent(nullptr);
    EXPECT_EQ(a->Parent(), nullptr);
    EXPECT_EQ(a->Owner(), nullptr);

    const auto y = b->GetNodeByPath(QStringLiteral("y"));
    y->Delete();
    EXPECT_EQ(b->GetNodeByPath(QStringLiteral("y")), nullptr);
    y->Delete(); // already out of the list: nothing changes
    // Both children of b are gone: a was detached above and y deleted.
    EXPECT_EQ(b->ChildNodes()->Count(), 0);

    // Upward links are weak: they read as empty once the holders are gone.
    const auto child = ParseNode(QStringLiteral("<p><c/></p>"))->ChildNodes()->Get(0);
    // The parsed root was a temporary and died with its statement; only the child is still held.
    EXPECT_EQ(child->Parent(), nullptr);
    EXPECT_EQ(child->Owner(), nullptr);
}

// A read tree makes its child lists on demand; the links read the same
// before and after.
TEST(XmlNode, ChildLinksBeforeAndAfterTheListIsMade) {
    const auto p = ParseNode(QStringLiteral("<p><c/><d/></p>"));
    const auto c = p->GetNodeByPath(QStringLiteral("c"));
    const auto d = p->GetNodeByPath(QStringLiteral("d"));
    EXPECT_EQ(c->Parent(), p);
    EXPECT_EQ(c->NextSibling(), d);
    // Asking for the owner turns the direct link to p into one through p's new list, and d must
    // follow although it was not asked.
    const auto owner = c->Owner(); // makes the list
    EXPECT_EQ(owner, p->ChildNodes());
    EXPECT_EQ(owner->IndexOf(d), 1);
    EXPECT_EQ(d->Owner(), owner);
    EXPECT_EQ(c->Parent(), p);
    EXPECT_EQ(c->NextSibling(), d);
    c->Delete();
    EXPECT_EQ(OneLine(p), QStringLiteral("<p><d/></p>"));
}

TEST_F(XmlTree, AssignMakesIndependentDeepCopies) {
    auto copy = std::make_shared<TLyxXmlNode>(QStringLiteral("other"));
    copy->a(QStringLiteral("gone"), "1");
    copy->Assign(root);
    EXPECT_EQ(OneLine(copy), OneLine(root));
    // Upward links inside the copy must lead to the copy, not back to the source.
    EXPECT_EQ(copy->ChildNodes()->Get(0)->Owner(), copy->ChildNodes());
    EXPECT_EQ(copy->ChildNodes()->Get(0)->Parent(), copy);
    EXPECT_EQ(copy->ChildNodes()->Get(0)->Attributes()->Node(), copy->ChildNodes()->Get(0));
    copy->GetNodeByPath(QStringLiteral("a/x"))->SetText(QStringLiteral("changed"));
    copy->ChildNodes()->Get(0)->SetAttrs(QStringLiteral("n"), QStringLiteral("9"));
    EXPECT_EQ(root->GetValueByPath(QStringLiteral("a/x")), QStringLiteral("ax"));
    EXPECT_EQ(root->GetValueByPath(QStringLiteral("a/@n")), QStringLiteral("1"));

    // Sources inside the target's own tree are copied as they were.
    const QString before = OneLine(root);
    // Source and target overlap from here on, so the source has to be copied before the target's
    // old contents are released.
    root->Assign(root);
    EXPECT_EQ(OneLine(root), before);
    root->ChildNodes()->Assign(root->ChildNodes());
    EXPECT_EQ(OneLine(root), before);
    const auto a = root->ChildNodes()->Get(0);
    a->Assign(root);
    EXPECT_EQ(OneLine(a), before);
    // The first child is now a copy of the whole tree and bears the name root, which is why the
    // path starts with it. The source lies inside the target and would be freed if the target were
    // emptied first.
    root->Assign(root->GetNodeByPath(QStringLiteral("root/a")));
    EXPECT_EQ(OneLine(root), QStringLiteral("<a n=\"1\"><x>ax</x></a>"));
}

TEST(XmlNode, StreamSaveAndLoadAsBase64) {
    TBytes bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    TMemoryStream source(bytes);
    auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("data"));
    node->StreamSave(source);
    const QStringList lines = node->Text().split(QStringLiteral("\r\n"));
    // 100 bytes make 34 groups of 4 characters, 136 in all: a full line of 76 and a second of 60.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].size(), 76);
    TMemoryStream target;
    node->StreamLoad(target);
    EXPECT_EQ(target.Bytes(), bytes);

    node->SetText(QStringLiteral("not*base64"));
    TMemoryStream untouched;
    // The star is no base64 character; the text must be refused before a single byte reaches the
    // stream.
    EXPECT_THROW(node->StreamLoad(untouched), EConvertError);
    EXPECT_EQ(untouched.Size(), 0);
}

// Trees far deeper than any file may be built in code: copying, writing and
// freeing them must not use the call stack for their depth.
TEST(XmlNode, VeryDeepTreesNeedNoRecursion) {
    constexpr int kDepth = 200000;
    auto top = std::make_shared<TLyxXmlNode>(QStringLiteral("d"));
    ILyxXmlNodePtr node = top;
    for (int i = 1; i < kDepth; ++i) node = node->AddElement(QStringLiteral("d"));
    // Drops the extra reference to the deepest node, so that top alone keeps the chain alive.
    node = nullptr;
    auto copy = std::make_shared<TLyxXmlNode>(QString());
    copy->Assign(top);
    const QString text = NodeToXmlText(copy, 0, QStringLiteral("\n"), QString());
    // Each of the 199999 outer nodes writes 7 characters of tags and two line breaks, the
    // innermost the 4 of <d/>, with no break at the end: 1799995 in all.
    EXPECT_EQ(text.size(), (kDepth - 1) * 8 + 4 + (kDepth - 1));
    EXPECT_EQ(text.count(QStringLiteral("<d/>\n</d>\n")), 1);
    copy->Clear();
    top = nullptr; // frees the whole chain
    // Recursion would end the process by stack overflow, so getting here is the result.
    SUCCEED();
}
