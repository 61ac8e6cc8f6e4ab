/*
 * Checks how property trees go to XML and back in two forms: the package form, which holds the
 * declared values, and the customisation form, which holds only the user's changes. The tests save
 * a tree into an element, compare its exact one-line text, and load that into another tree
 * declared with the same XML names. The fixture shares one registry and a base tree, from which
 * the size trees inherit. Where both forms are loaded, the package form goes first and the
 * customisation is laid over it.
 */
#include "customprops/properties.h"
#include "testing/proptesting.h"

#include "testing/qstringprint.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

ILyxXmlNodePtr Element(const char* aName) { return std::make_shared<TLyxXmlNode>(QString::fromUtf8(aName)); }

// The tree of the worked example: Frame, Popup and the group size with w and h.
class TSizeProps : public TCustomXMLProperties {
public:
    using TCustomXMLProperties::TCustomXMLProperties;
    ICustomXMLPropertyPtr frame, popup, size, w, h;

protected:
    // w and h are declared in the group's own tree, so their elements nest inside the "p" of size.
    // Only w is customisable, which is where the single cc="1" in the expected texts comes from.
    void DoCreate() override {
        frame = NewProperty("Frame", "frm", cpetCheckBox, "");
        popup = NewProperty("Popup", "popup", cpetCheckBox, "");
        size = NewProperty("size", "sz", cpetGroup, "");
        w = size->Properties()->NewProperty("w", "w", cpetEdit, "");
        w->SetCanCustomize(true);
        h = size->Properties()->NewProperty("h", "h", cpetEdit, "");
    }
};

class PropertyXmlTest : public ::testing::Test {
protected:
    // A property left inheriting in this tree reads its value from fBase: "1" for popup and "40"
    // for h.
    std::shared_ptr<TSizeProps> NewSizeTree() {
        auto tree = TCustomXMLProperties::Make<TSizeProps>(&fRegistry, nullptr);
        tree->SetInheritedProps(fBase);
        return tree;
    }
    std::shared_ptr<TCustomXMLProperties> NewTree() { return TCustomXMLProperties::Make(&fRegistry, nullptr); }

    void SetUp() override {
        // The base tree has no inherited tree of its own, so these two values end the lookup.
        fBase = TCustomXMLProperties::Make<TSizeProps>(&fRegistry, nullptr);
        fBase->popup->SetValue("1");
        fBase->h->SetValue("40");
    }

    TInterfaceContainer fRegistry;
    std::shared_ptr<TSizeProps> fBase;
};

} // namespace

TEST_F(PropertyXmlTest, WorkedExampleInBothForms) {
    auto tree = NewSizeTree();
    tree->frame->SetValue("1");
    // With no value of its own popup inherits again, and like h it must leave no element behind.
    tree->popup->ClearValue();
    tree->w->SetValue("120");
    ASSERT_EQ(tree->h->UseInheritedValue(), bTrue);
    const ILyxXmlNodePtr e = Element("E");
    tree->SaveToXMLNode(e);
    // The group has no value itself; its "p" is written because w inside it has something to
    // store.
    EXPECT_EQ(OneLine(e), R"(<E><p n="frm"><v>1</v></p><p n="sz"><p n="w" cc="1"><v>120</v></p></p></E>)");
    EXPECT_EQ(NodeToXmlText(e, 0, "\r\n", "  "), "<E>\r\n"
                                                 "  <p n=\"frm\">\r\n"
                                                 "    <v>1</v>\r\n"
                                                 "  </p>\r\n"
                                                 "  <p n=\"sz\">\r\n"
                                                 "    <p n=\"w\" cc=\"1\">\r\n"
                                                 "      <v>120</v>\r\n"
                                                 "    </p>\r\n"
                                                 "  </p>\r\n"
                                                 "</E>");

    auto loaded = NewSizeTree();
    // The target starts with values that differ from the stored ones, so the load has to overwrite
    // frame, restore the mark of w and clear h. As h has no element, it drops its 7 and reads the
    // inherited 40.
    loaded->frame->SetValue("0");
    loaded->h->SetValue("7");
    loaded->w->SetCanCustomize(false);
    loaded->LoadFromXMLNode(Parse(OneLine(e)));
    EXPECT_EQ(loaded->frame->Value(), "1");
    EXPECT_EQ(loaded->popup->UseInheritedValue(), bTrue); // cleared, and the inherited tree holds it
    EXPECT_EQ(loaded->popup->Value(), "1");
    EXPECT_EQ(loaded->w->Value(), "120");
    EXPECT_TRUE(loaded->w->CanCustomize());
    EXPECT_EQ(loaded->h->UseInheritedValue(), bTrue);
    EXPECT_EQ(loaded->h->Value(), "40");

    // In customise mode the new value goes to the user's layer and leaves the package value 120
    // untouched.
    loaded->w->SetCustomizeMode(true);
    loaded->w->SetValue("90");
    const ILyxXmlNodePtr c = Element("C");
    loaded->SaveCustomizeToXMLNode(c);
    // Here the children of a group sit inside a "ps" element, unlike the package form, where they
    // lie directly in the group's "p". The mark "cc" belongs to the package form and is not
    // repeated.
    EXPECT_EQ(OneLine(c), R"(<C><p n="sz"><ps><p n="w"><v>90</v></p></ps></p></C>)");

    auto customised = NewSizeTree();
    customised->LoadFromXMLNode(Parse(OneLine(e)));
    customised->LoadCustomizeFromXMLNode(Parse(OneLine(c)));
    EXPECT_EQ(customised->w->Value(), "90");
    // Ignoring the customisation brings 120 back, which shows that loading 90 did not replace the
    // package value.
    customised->IgnoreCustomizeValue(true);
    EXPECT_EQ(customised->w->Value(), "120");
}

TEST_F(PropertyXmlTest, WhatThePackageFormLeavesOut) {
    auto tree = NewTree();
    auto nullLeaf = tree->NewProperty("null", "nl", cpetEdit, "");
    auto group = tree->NewProperty("g", "g", cpetGroup, "");
    group->Properties()->NewProperty("a", "a", cpetEdit, "");
    // A property with an empty XML name lives in code only: it has a value, yet nothing of it is
    // written.
    tree->NewProperty("code only", "", cpetEdit, "")->SetValue("1");
    auto records = tree->NewProperty("recs", "rs", cpetNone, "");
    records->SetNeedRecords(true);
    const ILyxXmlNodePtr e = Element("E");
    // Saving must replace what the element held before, so this child may not show up in the text
    // below.
    e->AddElement("stale");
    tree->SaveToXMLNode(e);
    // A null leaf and a group of null leaves leave nothing; records always keep their "p".
    EXPECT_EQ(OneLine(e), R"(<E><p n="rs"><rr lid="0" cc="0" cca="0"/></p></E>)");

    // A null leaf's "cc" keeps the value set in code.
    nullLeaf->SetCanCustomize(true);
    // The element has no "p" for this leaf, so there is no "cc" to read and the mark set above has
    // to survive.
    tree->LoadFromXMLNode(e);
    EXPECT_TRUE(nullLeaf->CanCustomize());
}

TEST_F(PropertyXmlTest, AnEmptySettingTheUserMayChooseKeepsItsMark) {
    // A setting left empty for the user to fill (a rule to pick) is kept with
    // its mark alone, also inside a group; an unmarked one still leaves nothing.
    const auto declare = [this] {
        // Trees made here have no inherited tree, so an empty leaf has nothing to fall back on.
        auto tree = NewTree();
        auto group = tree->NewProperty("c", "c", cpetGroup, "");
        group->Properties()->NewProperty("rv", "rv", cpetCustomDialog, "");
        group->Properties()->NewProperty("re", "re", cpetCustomDialog, "");
        tree->NewProperty("t", "t", cpetEdit, "");
        return tree;
    };
    auto tree = declare();
    // A full name joins the group and the leaf with a backslash.
    tree->FindPropertyByFullName("c\\rv")->SetCanCustomize(true);
    tree->FindPropertyByFullName("t")->SetCanCustomize(true);
    const ILyxXmlNodePtr e = Element("E");
    tree->SaveToXMLNode(e);
    // The leaf "re" is as empty as "rv" but carries no mark, so it is missing from the group.
    EXPECT_EQ(OneLine(e), R"(<E><p n="c"><p n="rv" cc="1"/></p><p n="t" cc="1"/></E>)");

    auto loaded = declare();
    loaded->LoadFromXMLNode(Parse(OneLine(e)));
    for (const char* name : {"c\\rv", "t"}) {
        const ICustomXMLPropertyPtr p = loaded->FindPropertyByFullName(name);
        EXPECT_TRUE(p->CanCustomize()) << name;
        EXPECT_TRUE(p->IsNull()) << name;
        // A "p" without a "v" must not be read as a wish to inherit; the setting stays empty until
        // the user fills it.
        EXPECT_NE(p->UseInheritedValue(), bTrue) << name;
    }
    EXPECT_FALSE(loaded->FindPropertyByFullName("c\\re")->CanCustomize());
    const ILyxXmlNodePtr again = Element("E");
    loaded->SaveToXMLNode(again);
    // Saving the loaded tree gives the same text, so the marks do not get lost over repeated
    // saves.
    EXPECT_EQ(OneLine(again), OneLine(e));

    // Where such a leaf comes back inheriting anyway, it still leaves nothing.
    auto inheriting = NewSizeTree();
    // DoCreate marks w as customisable, so what differs from the leaves above is the inherited
    // tree behind it. Inheriting is switched off first so that clearing really leaves w null.
    inheriting->w->SetUseInheritedValue(bFalse);
    inheriting->w->ClearValue();
    ASSERT_TRUE(inheriting->w->IsNull());
    const ILyxXmlNodePtr s = Element("E");
    inheriting->SaveToXMLNode(s);
    EXPECT_EQ(OneLine(s), "<E/>");
}

TEST_F(PropertyXmlTest, ReadingPackageElements) {
    auto tree = NewTree();
    auto frame = tree->NewProperty("Frame", "frm", cpetCheckBox, "");
    auto old = tree->NewProperty("Old", "old", cpetEdit, "");
    auto both = tree->NewProperty("Both", "both", cpetEdit, "");
    auto cdata = tree->NewProperty("Text", "txt", cpetMemo, "");
    cdata->SetStoreType(TValueStoreType::CDataText);
    // The input mixes accepted spellings: a name in capitals, a value held in the attribute "v",
    // and an element with both "up" and a value of its own. The unknown name is passed over
    // without an error.
    tree->LoadFromXMLNode(Parse(R"(<E><p n="FRM"><v>1</v></p><p n="old" v="legacy" cc="1"/>)"
                                R"(<p n="both" up="1"><v>own</v></p><p n="txt"><v><![CDATA[a<b]]></v></p><p n="unknown"/></E>)"));
    EXPECT_EQ(frame->Value(), "1"); // "n" matches without regard to case
    EXPECT_EQ(old->Value(), "legacy");
    EXPECT_TRUE(old->CanCustomize());
    EXPECT_EQ(both->Value(), "own");
    EXPECT_EQ(both->UseInheritedValue(), bFalse); // a value ends inheriting
    EXPECT_EQ(cdata->Value(), "a<b");

    const ILyxXmlNodePtr e = Element("E");
    tree->SaveToXMLNode(e);
    // Saving settles on one form: the declared name "frm", each value in a "v" element, no "up",
    // and nothing for the unknown name.
    EXPECT_EQ(OneLine(e), R"(<E><p n="frm"><v>1</v></p><p n="old" cc="1"><v>legacy</v></p>)"
                          R"(<p n="both"><v>own</v></p><p n="txt"><v><![CDATA[a<b]]></v></p></E>)");

    // Loading from nothing clears every property.
    tree->LoadFromXMLNode(nullptr);
    EXPECT_TRUE(frame->IsNull());
    EXPECT_TRUE(cdata->IsNull());
}

TEST_F(PropertyXmlTest, XmlValuesAreCopiedWhole) {
    auto tree = NewTree();
    auto shape = tree->NewProperty("Shape", "sh", cpetNone, "");
    shape->SetStoreType(TValueStoreType::XML);
    // With the store type XML the whole "v" element is the value, with its attributes and
    // children, not just its text.
    shape->SetXMLValue(Parse(R"(<v kind="poly"><pt x="1"/><pt x="2"/></v>)"));
    const ILyxXmlNodePtr e = Element("E");
    tree->SaveToXMLNode(e);
    EXPECT_EQ(OneLine(e), R"(<E><p n="sh"><v kind="poly"><pt x="1"/><pt x="2"/></v></p></E>)");

    auto loaded = NewTree();
    auto copy = loaded->NewProperty("Shape", "sh", cpetNone, "");
    copy->SetStoreType(TValueStoreType::XML);
    // The saved "p" has no "cc", so this mark outlasts the load; without it the customised value
    // below would not be written.
    copy->SetCanCustomize(true);
    loaded->LoadFromXMLNode(e);
    EXPECT_EQ(OneLine(copy->XMLValue()), R"(<v kind="poly"><pt x="1"/><pt x="2"/></v>)");

    copy->SetCustomizeMode(true);
    copy->SetXMLValue(Parse(R"(<v kind="dot"/>)"));
    const ILyxXmlNodePtr c = Element("C");
    loaded->SaveCustomizeToXMLNode(c);
    // The customised element stands in for the whole value; the two "pt" children of the package
    // value are not merged into it.
    EXPECT_EQ(OneLine(c), R"(<C><p n="sh"><v kind="dot"/></p></C>)");
}

TEST_F(PropertyXmlTest, CustomisationFormEdges) {
    auto tree = NewTree();
    auto a = tree->NewProperty("a", "a", cpetEdit, "");
    auto b = tree->NewProperty("b", "b", cpetEdit, "");
    auto locked = tree->NewProperty("locked", "l", cpetEdit, "");
    a->SetCanCustomize(true);
    b->SetCanCustomize(true);
    // On the saving side an empty customised text still counts as present, so a gets an element.
    a->SetCustomizedValue("");   // an empty customised text: a "v" without content
    b->SetCustomizedValue("bee");
    locked->SetCustomizedValue("never"); // not customisable: not written
    const ILyxXmlNodePtr c = Element("C");
    tree->SaveCustomizeToXMLNode(c);
    const QString text = OneLine(c);
    EXPECT_EQ(text, R"(<C><p n="a"><v/></p><p n="b"><v>bee</v></p></C>)");

    auto other = NewTree();
    auto oa = other->NewProperty("a", "a", cpetEdit, "");
    auto ob = other->NewProperty("b", "b", cpetEdit, "");
    auto oc = other->NewProperty("c", "c", cpetEdit, "");
    oa->SetCanCustomize(true);
    ob->SetCanCustomize(true);
    oc->SetCanCustomize(true);
    // This value is set before the load and has no element in the text. A package load would clear
    // such a property, while a customisation load leaves it alone.
    oc->SetCustomizedValue("kept");
    other->LoadCustomizeFromXMLNode(Parse(text));
    EXPECT_FALSE(oa->CustomizedValuePresent()); // "<v/>" holds no text
    EXPECT_EQ(ob->Value(), "bee");
    EXPECT_EQ(oc->Value(), "kept"); // no element: left as it was
}
