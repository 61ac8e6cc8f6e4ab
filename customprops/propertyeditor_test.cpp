/*
 * Checks the editor descriptor that hangs on a property, the dialog made from a function, and the
 * combo-box helpers with their comma-text parser. Each tree test builds its own registry and an
 * empty property tree, declares properties in it and reads the result back through Editor(). The
 * combo-box cases compare the descriptor's XML as text, so the order of attributes and items
 * counts too.
 */
#include "customprops/propertyeditor.h"
#include "customprops/properties.h"
#include "foundation/xml/xmltext.h"

#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

using namespace dunel;

TEST(PropertyEditor, Descriptor) {
    TInterfaceContainer registry;
    auto tree = TCustomXMLProperties::Make(&registry, nullptr);
    auto p = tree->NewProperty("Speed", "spd", cpetEditNumber, "");
    IPropertyEditorPtr editor = p->Editor();
    EXPECT_EQ(editor->EditType(), cpetEditNumber);
    // No caption was given, so the label falls back to the property's name.
    EXPECT_EQ(editor->LabelCaption(), "Speed");
    EXPECT_EQ(editor->Prop(), p);
    EXPECT_FALSE(editor->HasXMLAttr("use_ml"));
    EXPECT_FALSE(editor->HasXML()); // asking made nothing
    // XML() makes the descriptor's node on first use, which is why HasXML() had to be asked before
    // this line.
    editor->XML()->SetAttrs("use_const", "g");
    EXPECT_TRUE(editor->HasXMLAttr("use_const"));
    EXPECT_EQ(editor->XML()->NodeName(), "data");
    editor->SetLabelCaption(QStringLiteral("Скорость"));
    EXPECT_EQ(dynamic_cast<TCustomXMLProperty&>(*p).EditorCaption(), QStringLiteral("Скорость"));
    EXPECT_EQ(tree->NewMediaLibProperty("Font", "f", "font_family", "")->Editor()->EditType(), cpetMediaLib);

    int calls = 0;
    // The dialog writes through the property it is handed, so the value "5" below shows that
    // Execute passed p on to the function.
    editor->SetDialog(std::make_shared<TDelegatedPropertyEditorDialog>([&](const ICustomXMLPropertyPtr& aProp) {
        ++calls;
        aProp->SetValue("5");
        return true;
    }));
    EXPECT_TRUE(editor->Dialog()->Execute(p));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(p->Value(), "5");
    EXPECT_EQ(ExceptionText([] { TDelegatedPropertyEditorDialog(nullptr); }), "Exception:Execute function not assigned!");
}

TEST(PropertyEditor, IndexComboProperties) {
    TInterfaceContainer registry;
    auto tree = TCustomXMLProperties::Make(&registry, nullptr);
    auto kind = NewIndexComboPropertyFromText(tree, "Kind", "k", QStringLiteral("Флажок,Переключатель"), "");
    // The blank after the comma is dropped, while those inside the quotes stay in the items.
    auto side = NewIndexComboPropertyFromText(tree, "Side", "s", QStringLiteral("\"Слева от оси\", \"Справа от оси\""), "");
    EXPECT_EQ(kind->Editor()->EditType(), cpetComboBox);
    EXPECT_EQ(NodeToXmlText(kind->Editor()->XML(), -1, QString(), QString()),
              QStringLiteral("<data use_item_index=\"1\"><items><item>Флажок</item><item>Переключатель</item></items></data>"));
    EXPECT_EQ(NodeToXmlText(side->Editor()->XML(), -1, QString(), QString()),
              QStringLiteral("<data use_item_index=\"1\"><items><item>Слева от оси</item><item>Справа от оси</item></items></data>"));
    // The clash is on the property name alone: the XML name "other" is still free.
    EXPECT_EQ(ExceptionText([&] { NewIndexComboProperty(tree, "Kind", "other", {"a"}, ""); }),
              QStringLiteral("Exception:Свойство с именем \"Kind\" уже существует!"));
    EXPECT_EQ(ExceptionText([] { NewIndexComboProperty(nullptr, "a", "a", {}, ""); }),
              "ENotAssigned:NewIndexComboProperty: \"AProps\" not assigned!");
}

TEST(PropertyEditor, CommaText) {
    // In the quote case, the doubled quotes around hi each give one quote and the last single one
    // closes the item. A closing quote also ends its item without a comma, so "a"b gives two.
    const struct {
        QString text;
        QStringList items;
    } cases[] = {
        {"", {}},
        {"  ", {}},
        {"a,b", {"a", "b"}},
        {" a , b ", {"a", "b"}},
        {"a b\tc", {"a", "b", "c"}}, // blanks separate outside quotes
        {"\"a b\",c", {"a b", "c"}},
        {"\"x,y\"", {"x,y"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"open", {"open"}},
        {"\"a\"b", {"a", "b"}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {"a,,b", {"a", "", "b"}},
        {QString("a") + QChar(0) + "b", {"a"}}, // NUL ends the text
    };
    for (const auto& c : cases) EXPECT_EQ(CommaTextToList(c.text), c.items) << c.text.toStdString();
}
