/*
 * Exercises a tab's style sets: loading them from XML, saving them, looking them up, inheriting
 * between them and overriding them by the user. The tests feed small XML texts to the tab and
 * compare captions, colours, log entries and the exact text saved. Where a round trip matters, a
 * second tab loads what the first one saved. Property paths in the tests use names such as
 * "Frame\\bc", while the XML uses stored names such as "frm", so the two must not be mixed.
 */
#include "testing/indicatortesting.h"
#include "indicators/framework/stylesrepository.h"

#include "foundation/ui/colors.h"
#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// The stored name of the inside colour: "b" and a Cyrillic "с".
const QString kBcXml = QStringLiteral("b\u0441");

// A styles node from text, "%BC%" standing for the Cyrillic name.
ILyxXmlNodePtr StylesNode(QString aText) { return ParseXmlNode(aText.replace(QStringLiteral("%BC%"), kBcXml)); }

// Gives each test its own tab and the helpers to read its style sets. The tab starts without a
// package; a test loads the styles it needs or adds them to the repository itself.
class StylesTest : public ::testing::Test {
protected:
    TIndicatorTestTab tab;
    const TScopedIndicatorKind kind{&TTestStyles::Class(), TTextValueIndicator::Class(), QStringLiteral("Тест"),
                                    QStringLiteral("ttv")};

    IIndicatorStylesRepositoryPtr Repository() { return tab.Styles()->Styles(); }
    static TColor Color(const IIndicatorStylesPtr& aStyles, const char* aPath) {
        // aPath has to name an existing property, as the lookup's result is used unchecked.
        return aStyles->Props()->FindPropertyByFullName(QString::fromUtf8(aPath))->AsColor();
    }
    static QStringList Captions(const IIndicatorStylesRepositoryPtr& aRepository) {
        QStringList captions;
        // Keeps the order of the repository, which the tests compare as well.
        for (const IIndicatorStylesPtr& styles : aRepository->ToArray()) captions << styles->Caption();
        return captions;
    }
};

} // namespace

TEST_F(StylesTest, PackageStylesLoadAndSaveBackTheSame) {
    // Each style set covers one case: 3 is a plain parent, 7 has a group, a parent and values, 5
    // uses the older form, 9 the Latin spelling, and 11 has an unknown class and names parent 12,
    // which is loaded only after it.
    const ILyxXmlNodePtr node = StylesNode(QStringLiteral(
        R"(<st><Groups><g id="1" n="Группа"><g id="2" n="Подгруппа"/></g></Groups>)"
        R"(<Styles def="7">)"
        R"(<s cn="0" id="3" c="База"/>)"
        R"(<s cn="tst" id="7" c="Красный" g="2" p="3" def="1"><p><p n="frm"><p n="%BC%"><v>red</v></p><p n="fc"><v>blue</v></p></p></p></s>)"
        R"(<s cn="tst" id="5" c="Старый"><i><p><p n="frm"><p n="%BC%"><v>green</v></p></p></p></i></s>)"
        R"(<s cn="tst" id="9" c="Латиница"><p><p n="frm"><p n="bc"><v>red</v></p></p></p></s>)"
        R"(<s cn="nobody" id="11" c="Чужой" p="12"/>)"
        R"(<s cn="tst" id="12" c="Поздний"/>)"
        R"(</Styles></st>)"));
    tab.Styles()->LoadFromXMLNode(node);
    const IIndicatorStylesRepositoryPtr styles = Repository();
    // The order is that of the XML, and the style set with the unknown class keeps its place.
    EXPECT_EQ(Captions(styles), (QStringList{"База", "Красный", "Старый", "Латиница", "Чужой", "Поздний"}));
    const IIndicatorStylesPtr red = styles->FindByID(7);
    EXPECT_EQ(tab.Styles()->DefStyle(), red);
    EXPECT_EQ(red->GroupID(), 2);
    EXPECT_EQ(red->Parent(), styles->FindByID(3));
    EXPECT_TRUE(red->IsDefault());
    // Built from the parent's caption, the own caption and the path of group 2 with the outer
    // group first.
    EXPECT_EQ(red->FullCaption(), "База > Красный   \\Группа\\Подгруппа\\");
    EXPECT_EQ(red->GetClassName(), "TTestStyles");
    EXPECT_EQ(Color(red, "Frame\\bc"), clRed);
    EXPECT_EQ(Color(red, "Frame\\fc"), clBlue);
    // The older form keeps its values under "i"; a Latin "bc" is another name.
    EXPECT_EQ(Color(styles->FindByID(5), "Frame\\bc"), clLime);
    // The path says "bc" for the property whose stored name ends in the Cyrillic letter. The value
    // stored under the Latin name does not reach it, and the colour stays clNone.
    EXPECT_EQ(Color(styles->FindByID(9), "Frame\\bc"), clNone);
    // An unknown class loads as the base class; a parent must come first.
    const IIndicatorStylesPtr foreign = styles->FindByID(11);
    EXPECT_EQ(foreign->GetClassName(), "TIndicatorStyles");
    EXPECT_EQ(foreign->Parent(), nullptr);
    // Without a group the path is a single backslash. Parent 12 was not yet loaded when 11 was
    // read, so no parent's caption comes first.
    EXPECT_EQ(foreign->FullCaption(), "Чужой   \\");

    // Saved: own attributes, then "cn"; no "p" child without a stored value.
    const ILyxXmlNodePtr saved = ParseXmlNode(QStringLiteral("<st/>"));
    tab.Styles()->SaveToXMLNode(saved);
    const ILyxXmlNodePtr savedStyles = saved->ChildNodes()->FindByNodeName("Styles");
    EXPECT_EQ(savedStyles->GetAttrs("def"), "7");
    EXPECT_EQ(OneLineXml(savedStyles->ChildNodes()->Get(0)), R"(<s id="3" c="База" cn="0"/>)");
    // The saved text is not a copy of the input: "fc" now precedes the inside colour, and an "ln"
    // element appears that the input did not have.
    EXPECT_EQ(OneLineXml(savedStyles->ChildNodes()->Get(1)),
              QStringLiteral(R"(<s id="7" c="Красный" g="2" p="3" def="1" cn="tst"><p><p n="frm"><p n="fc"><v>blue</v></p>)"
                             R"(<p n="%BC%"><v>red</v></p></p><p n="ln" up="1"><rr lid="0" cc="0" cca="0"/></p></p></s>)")
                  .replace(QStringLiteral("%BC%"), kBcXml));

    // Read back, the same again.
    TIndicatorTestTab other;
    other.Styles()->LoadFromXMLNode(saved);
    const ILyxXmlNodePtr again = ParseXmlNode(QStringLiteral("<st/>"));
    other.Styles()->SaveToXMLNode(again);
    // Compares one saved text with another, since the first save already differs from the text
    // that was loaded.
    EXPECT_EQ(OneLineXml(again->ChildNodes()->FindByNodeName("Styles")), OneLineXml(savedStyles));
    // The parent was saved ahead of its child, so the reference can be resolved on reading back.
    EXPECT_EQ(other.Styles()->Styles()->FindByID(7)->Parent()->Caption(), "База");
}

TEST_F(StylesTest, MalformedAttributesTakeTheirDefaultsWithAWarning) {
    // Emptied so that the full list of warnings compared below comes from this one load.
    tab.Log->Clear();
    tab.Styles()->LoadFromXMLNode(StylesNode(QStringLiteral(
        R"(<st><Styles def="первый"><s cn="tst" id="2" c="Хороший"/><s cn="tst" id="x" c="Битый" g="y" p="z"/></Styles></st>)")));
    // Fetched by position, because its ID could not be read.
    const IIndicatorStylesPtr broken = Repository()->GetItems(1);
    EXPECT_EQ(broken->ID(), -1);
    EXPECT_EQ(broken->GroupID(), -1);
    EXPECT_EQ(broken->Parent(), nullptr);
    // A default that is no number: the first style set, as without one.
    EXPECT_EQ(tab.Styles()->DefStyle()->Caption(), "Хороший");
    // The order is part of the check. The bad "id" gives two warnings, one for the text and one
    // for the missing identifier; "g" and "p" follow, and "def" comes after those of the style
    // sets.
    EXPECT_EQ(tab.Log->Texts(TLogEventType::etWarning),
              (QStringList{"Стиль \"Битый\": атрибут \"id\" не является числом (\"x\"), он пропущен",
                           "Стиль \"Битый\": нет идентификатора",
                           "Стиль \"Битый\": атрибут \"g\" не является числом (\"y\"), он пропущен",
                           "Стиль \"Битый\": атрибут \"p\" не является числом (\"z\"), он пропущен",
                           "Стили: атрибут \"def\" не является числом (\"первый\"), он пропущен"}));
}

TEST_F(StylesTest, DefaultStyleIdentifiersGroupsAndLookups) {
    const ILyxXmlNodePtr empty = ParseXmlNode(QStringLiteral("<st/>"));
    // A node without any styles still yields a usable default: one style set of the base class is
    // made, with ID 1 and the default mark.
    tab.Styles()->LoadFromXMLNode(empty);
    const IIndicatorStylesPtr def = tab.Styles()->DefStyle();
    EXPECT_EQ(Captions(Repository()), QStringList{"( по-умолчанию )"});
    EXPECT_EQ(def->ID(), 1);
    EXPECT_TRUE(def->IsDefault());
    EXPECT_EQ(def->GetClassName(), "TIndicatorStyles");
    tab.Styles()->SaveToXMLNode(empty);
    // The made default is saved like a loaded one, so the package names it explicitly from then
    // on.
    EXPECT_EQ(OneLineXml(empty), R"x(<st><Groups/><Styles def="1"><s id="1" c="( по-умолчанию )" def="1" cn="0"/></Styles></st>)x");

    // A new style set gets the largest loaded ID + 1.
    tab.Styles()->LoadFromXMLNode(StylesNode(QStringLiteral(
        R"(<st><Groups><g id="4" n="Внешняя"><g id="6" n="Внутренняя"><g id="8" n="Третья"/></g></g></Groups>)"
        R"(<Styles def="99"><s cn="tst" id="3" c="A"/><s cn="tst" id="7" c="B" def="1"/><s cn="0" id="5" c="C"/></Styles></st>)")));
    EXPECT_EQ(tab.Styles()->DefStyle(), nullptr); // "def" names no style set
    const IIndicatorStylesPtr made = Repository()->NewStyles(TTestStyles::Class());
    // The largest ID is 7, in the middle of the list, so neither the count nor the last ID would
    // give 8. Group 8 does not clash: groups and style sets are numbered apart.
    EXPECT_EQ(made->ID(), 8);
    EXPECT_EQ(made->Caption(), "");
    EXPECT_EQ(made->GroupID(), -1);
    // Appended after the three that were loaded.
    EXPECT_EQ(made->Index(), 3);

    // A default-marked style set of the class first; lookups by caption are exact.
    EXPECT_EQ(Repository()->FindByClass(TTestStyles::Class())->Caption(), "B");
    // C has no default mark; it is found all the same, as there is no marked style set of its
    // class.
    EXPECT_EQ(Repository()->FindByClass(TIndicatorStyles::Class())->Caption(), "C");
    EXPECT_EQ(Repository()->FindByCaption("C")->ID(), 5);
    EXPECT_EQ(Repository()->FindByCaption("c"), nullptr);

    // Group names, the outer group first; an unknown group is a backslash.
    EXPECT_EQ(Repository()->NodeGroupFullNameFromID(8), "\\Внешняя\\Внутренняя\\Третья\\");
    EXPECT_EQ(Repository()->NodeGroupFullNameFromID(4), "\\Внешняя\\");
    // 3 is the ID of a style set and not of a group, so it counts as unknown.
    EXPECT_EQ(Repository()->NodeGroupFullNameFromID(3), "\\");
    EXPECT_EQ(Repository()->NodeGroupFromID(6)->GetAttrs("n"), "Внутренняя");
}

TEST_F(StylesTest, ChildrenInheritAndHearTheirParent) {
    tab.Styles()->LoadFromXMLNode(StylesNode(QStringLiteral(
        R"(<st><Styles><s cn="tst" id="1" c="Base"><p><p n="frm"><p n="fc"><v>green</v></p></p></p></s>)"
        R"(<s cn="tst" id="2" c="Child" p="1"/></Styles></st>)")));
    const IIndicatorStylesPtr base = Repository()->FindByID(1);
    const IIndicatorStylesPtr child = Repository()->FindByID(2);
    // The child stores no colour of its own and shows the parent's value.
    EXPECT_EQ(Color(child, "Frame\\fc"), clLime);
    // Listening starts before the parent is changed, so the code counted next stems from that
    // change.
    TCodesOf<IIndicatorStyles> heard(child->Events());
    base->Props()->FindPropertyByFullName("Frame\\fc")->SetValue("red");
    // One change of the parent reaches the child as exactly one change event.
    EXPECT_EQ(heard.Codes, std::vector<int32_t>{EVENT_CODE_CHANGE});
    EXPECT_EQ(Color(child, "Frame\\fc"), clRed);
    // Cut off, the child hears its former parent no more.
    child->SetParent(nullptr);
    base->Props()->FindPropertyByFullName("Frame\\fc")->SetValue("blue");
    // Still the single code from before: neither cutting the child off nor the parent's later
    // change added another.
    EXPECT_EQ(heard.Codes.size(), 1u);
    // Only says that the parent's new blue does not arrive, and leaves open which colour the child
    // shows instead.
    EXPECT_NE(Color(child, "Frame\\fc"), clBlue);
}

TEST_F(StylesTest, AliasRecordsAreFoundByTheirAliasIgnoringLatinCase) {
    const IIndicatorStylesPtr styles = Repository()->NewStyles(TTestStyles::Class());
    const ICustomXMLPropertyRecordsPtr lines = styles->Props()->FindPropertyByName("Lines")->Records();
    // Adds one record with an alias and a colour, and returns it so that the lookups below can be
    // compared by identity.
    const auto add = [&](const char* aAlias, const char* aColor) {
        const ICustomXMLPropertyRecordItemPtr item = lines->NewItem(false, nullptr);
        item->Props()->FindPropertyByName("alias")->SetValue(QString::fromUtf8(aAlias));
        item->Props()->FindPropertyByName("c")->SetValue(QString::fromUtf8(aColor));
        return item;
    };
    const auto red = add("red", "#F00");
    const auto other = add("Red", "#800");
    const auto cyrillic = add("КРАСНЫЙ", "#A00");
    EXPECT_EQ(red->Props()->DisplayText(), "red");
    // "RED" fits both "red" and "Red"; the record added first is the one found.
    EXPECT_EQ(styles->FindAliasItem("Lines", "RED"), red);
    EXPECT_EQ(styles->FindAliasItem("Lines", "КРАСНЫЙ"), cyrillic);
    // Case is ignored for Latin letters only: the Cyrillic alias is found in its exact spelling
    // above, but not in lower case.
    EXPECT_EQ(styles->FindAliasItem("Lines", "красный"), nullptr);
    EXPECT_EQ(styles->FindAliasProperty("Lines", "rEd", "c")->Value(), "#F00");
    EXPECT_EQ(styles->FindAliasProperty("Lines", "blue", "c"), nullptr);
    // An unknown alias gives null, whereas an unknown list of records is an exception.
    EXPECT_EQ(ExceptionText([&] { styles->FindAliasItem("Colours", "red"); }), "Exception:Property \"Colours\" not found!");
    (void)other;
}

TEST_F(StylesTest, UsersOverridesLiveInTheirOwnNode) {
    tab.Styles()->LoadFromXMLNode(StylesNode(QStringLiteral(R"(<st><Styles><s cn="tst" id="4" c="A"/></Styles></st>)")));
    // Stands for the user's own store, apart from the package node the styles are loaded from.
    const ILyxXmlNodePtr customize = ParseXmlNode(QStringLiteral("<cs/>"));
    Repository()->SetCustomizeNode(customize);
    const IIndicatorStylesPtr styles = Repository()->FindByID(4);
    const ICustomXMLPropertyPtr width = styles->Props()->FindPropertyByFullName("Frame\\Popup\\size\\w");
    EXPECT_TRUE(width->CanCustomize());
    // The value has to be set while the customize mode is on in order to count as the user's
    // override; the mode is switched off again before saving.
    width->SetCustomizeMode(true);
    width->SetValue("120D");
    width->SetCustomizeMode(false);
    // Writes to the node given by SetCustomizeNode, so that call has to come first.
    Repository()->SaveCustomize();
    // The override is filed under the style set's ID 4 and the stored names of the path: "frm",
    // "popup", "sz", "w".
    EXPECT_EQ(OneLineXml(customize), R"(<cs><s id="4"><a><p n="frm"><ps><p n="popup"><ps><p n="sz"><ps><p n="w"><v>120D</v></p></ps></p></ps></p></ps></p></a></s></cs>)");

    // Another load of the package takes the overrides back from the node.
    TIndicatorTestTab other;
    other.Styles()->LoadFromXMLNode(StylesNode(QStringLiteral(R"(<st><Styles><s cn="tst" id="4" c="A"/></Styles></st>)")));
    // Set after the package is loaded, so that style set 4 already exists when its override is
    // taken from the node.
    other.Styles()->Styles()->SetCustomizeNode(customize);
    EXPECT_EQ(other.Styles()->Styles()->FindByID(4)->Props()->FindPropertyByFullName("Frame\\Popup\\size\\w")->Value(), "120D");
}

TEST_F(StylesTest, StyleClassesAreRegisteredOncePerShortName) {
    EXPECT_EQ(IndicatorStylesClasses().FindByName("tst"), &TTestStyles::Class());
    EXPECT_EQ(IndicatorStylesClasses().FindByName("0"), &TIndicatorStyles::Class());
    // Static, so that the lambda below can use it without a capture.
    static const TIndicatorStylesClass twin =
        TIndicatorStylesClass::Make<TTestStyles>(QStringLiteral("TTwinStyles"), QStringLiteral("tst"), QStringLiteral("Двойник"));
    // The class name differs, but the short name "tst" is taken. The message names the class that
    // already holds it.
    EXPECT_EQ(ExceptionText([] { IndicatorStylesClasses().Reg(twin); }),
              "Exception:Стиль с именем \"tst\" уже зарегистрирован (используется в \"TTestStyles\")!");
    // Short names are matched with their case, unlike the Latin aliases above.
    EXPECT_EQ(IndicatorStylesClasses().FindByName("TST"), nullptr);
}
