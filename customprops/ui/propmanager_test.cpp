/*
 * Drives the property panel through real widgets: the tests build property trees in memory, let
 * the panel fill a shown host, then type, click or switch tabs and compare both the widgets and
 * the tree with what is expected. The fixture supplies the tab services, the panel and a counter
 * of change notifications, so a test can tell how many actions were reported to the host. Rows are
 * looked up by property name and their controls by type. Answers to modal dialogs are queued
 * before the click that opens them.
 */
#include "customprops/ui/propmanager.h"

#include "customprops/propertyeditor.h"
#include "customprops/records.h"
#include "customprops/ui/colorbox.h"
#include "customprops/ui/medialibeditor.h"
#include "customprops/ui/panelparts.h"
#include "customprops/ui/propwcontrol.h"
#include "customprops/ui/recordspanel.h"
#include "testing/propsuitesting.h"
#include "generics/events/eventswithdata.h"
#include "testing/answers.h"
#include "testing/exceptiontext.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// A record of a tab switch: its caption is its display text.
class TPageRecord : public TCustomXMLProperties {
public:
    using TCustomXMLProperties::TCustomXMLProperties;
    // Read from the property at each call, so an edited caption shows up at the next refresh of
    // the list. Where the caption is empty, the lists below show the record's number, as in "[ 004
    // ]".
    QString DisplayText() override { return GetItemsByName("Caption")->Value(); }

protected:
    void DoCreate() override { NewProperty("Caption", "c", cpetEdit, "Заголовок"); }
};

QStringList PageCaptions(const QTabWidget& aPages) {
    QStringList captions;
    for (int i = 0; i < aPages.count(); ++i) captions << aPages.tabText(i);
    return captions;
}

QStringList ListCaptions(const QListWidget* aList) {
    QStringList captions;
    for (int i = 0; i < aList->count(); ++i) captions << aList->item(i)->text();
    return captions;
}

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.resize(420, 320);
        // Shown at once, so visibility, layout and focus behave as on a real screen.
        host.show();
        // Counts notifications, not changed values: an action that writes nothing must leave the
        // counter alone.
        panel->SetOnEditorChange([this](QObject*) { ++changes; });
    }

    ICustomXMLPropertiesPtr NewTree() { return TCustomXMLProperties::Make(&tab.registry, nullptr); }
    // A page control filling the host.
    QTabWidget& NewPages() {
        // Owned by the host, so it goes away with the fixture unless a test deletes it earlier.
        auto* pages = new QTabWidget(&host);
        pages->setGeometry(host.rect());
        pages->show();
        return *pages;
    }
    // A page property whose records are pages of a tab switch.
    ICustomXMLPropertyRecordsPtr AddRecordsPage(const ICustomXMLPropertiesPtr& aTree) {
        auto prop = aTree->NewProperty("Pages", "pg", cpetPage, "Страницы");
        prop->SetNeedRecords(true);
        // Set before the first record is made, so the records of this property come out as
        // TPageRecord.
        prop->Records()->SetPropertiesClass(PropertiesClassOf<TPageRecord>());
        return prop->Records();
    }

    // Searches the whole subtree, group boxes and hidden pages included, by Name and not by the
    // short XML name. Null means that no row was built, which the tests also use as a result.
    TPropWControl* Row(const QWidget* aRoot, const QString& aName) {
        for (TPropWControl* row : aRoot->findChildren<TPropWControl*>())
            if (row->Prop() && row->Prop()->Name() == aName) return row;
        return nullptr;
    }
    template <class T>
    T* Ctrl(const QString& aName, const QWidget* aRoot = nullptr) {
        // The result is null both for a missing row and for a control of another type, so a wrong
        // kind of editor shows up as well.
        TPropWControl* row = Row(aRoot ? aRoot : &host, aName);
        return row ? dynamic_cast<T*>(row->Ctrl()) : nullptr;
    }

    // Members are destroyed from the last to the first: the host and its rows go before the panel,
    // and the panel before the registry it points to.
    TTabServices tab;
    std::shared_ptr<TCustomXMLPropertiesManager> panel = std::make_shared<TCustomXMLPropertiesManager>(&tab.registry);
    int changes = 0;
    QWidget host;
};

// Adds a drop-down property whose short name is its name in lower case. The hints become
// attributes of the editor's XML node and tell the list where its entries come from and what it
// stores; the items are pairs of text and code.
ICustomXMLPropertyPtr AddCombo(const ICustomXMLPropertiesPtr& aTree, const QString& aName,
                               std::initializer_list<std::pair<const char*, const char*>> aHints,
                               std::initializer_list<std::pair<const char*, const char*>> aItems = {}) {
    auto prop = aTree->NewProperty(aName, aName.toLower(), cpetComboBox, aName);
    const ILyxXmlNodePtr xml = prop->Editor()->XML();
    for (const auto& [name, value] : aHints) xml->SetAttrs(QString::fromUtf8(name), QString::fromUtf8(value));
    for (const auto& [text, code] : aItems) {
        const ILyxXmlNodePtr item = xml->ChildNodes()->GetItems("items")->AddElement("item");
        item->SetText(QString::fromUtf8(text));
        // A null code leaves the attribute out altogether, which differs from an empty one.
        if (code) item->SetAttrs("code", QString::fromUtf8(code));
    }
    return prop;
}

} // namespace

TEST_F(PanelTest, CreationNeedsARegistry) {
    // The expected text is the exception's class name, a colon and its message.
    EXPECT_EQ(ExceptionText([] { TCustomXMLPropertiesManager manager(nullptr); }),
              "ENotAssigned:TCustomXMLPropertiesManager: \"aInterfaceContainer\" not assigned!");
}

TEST_F(PanelTest, PlainPropertiesGetOneGeneratedPageBesideTheirPagesAndInitReplacesOnlyGeneratedPages) {
    // Covers each way a property can turn out: Name and Size call for the shared page, Hidden gets
    // no row, Empty has nothing inside and so no tab, and More gets a page of its own.
    auto tree = NewTree();
    tree->NewProperty("Name", "nm", cpetEdit, "Имя");
    tree->NewProperty("Hidden", "hd", cpetNone, "");
    auto size = tree->NewProperty("Size", "sz", cpetGroup, "Размер");
    size->Properties()->NewProperty("W", "w", cpetEditNumber, "Ширина");
    size->Properties()->NewProperty("H", "h", cpetEditNumber, "");
    tree->NewProperty("Empty", "em", cpetPage, "Пустая");
    tree->NewProperty("More", "mo", cpetPage, "Ещё")->Properties()->NewProperty("Note", "nt", cpetMemo, "Заметка");

    QTabWidget& pages = NewPages();
    // Stands for a host's own page: it has no generated tag, so Init and Clear must both leave it
    // in place.
    pages.addTab(new QWidget, "Своя");
    panel->Init(&pages, tree);
    EXPECT_EQ(PageCaptions(pages), (QStringList{"Своя", "Доп. парам.", "Ещё"}));
    EXPECT_TRUE(pages.isVisible());

    // Rows stack down the generated page; the group holds its own rows and
    // reaches 6 pixels below the last of them.
    QWidget* plain = pages.widget(1);
    TPropWControl* name = Row(plain, "Name");
    auto* group = plain->findChild<QGroupBox*>();
    ASSERT_TRUE(name && group);
    // Name, W and H. The search also reaches into the group box, while the group itself is not a
    // row.
    EXPECT_EQ(plain->findChildren<TPropWControl*>().size(), 3);
    EXPECT_EQ(group->title(), "Размер");
    // The bottom of a QRect is its last pixel, so the next widget starts one further down.
    EXPECT_EQ(group->geometry().top(), name->geometry().bottom() + 1);
    TPropWControl* h = Row(group, "H");
    ASSERT_TRUE(h && Row(group, "W"));
    EXPECT_EQ(group->height(), h->geometry().bottom() + 1 + 6);
    // H was created with an empty caption, so its row falls back on the property's name.
    EXPECT_EQ(h->Caption()->text(), "H:");
    EXPECT_EQ(Row(group, "W")->Caption()->text(), "Ширина:");
    EXPECT_TRUE(Row(pages.widget(2), "Note"));
    // Rows taller than their page scroll.
    auto* box = plain->findChild<TScrollBox*>();
    ASSERT_TRUE(box);
    // Made current before measuring, because a page that is not shown is not laid out to its real
    // size.
    pages.setCurrentIndex(1);
    EXPECT_EQ(box->verticalScrollBar()->maximum(), 0);
    // At 90 pixels the tab page is lower than its rows, so the client outgrows the view and the
    // scroll bar gets a range.
    pages.resize(420, 90);
    EXPECT_GT(box->verticalScrollBar()->maximum(), 0);
    // The group is the last row, so the client ends exactly at its lower edge with no spare room.
    EXPECT_EQ(box->Client()->height(), group->geometry().bottom() + 1);
    pages.resize(420, 320);

    // The active page is found again by its caption.
    pages.setCurrentIndex(2);
    // Building the same tree again must not double the tabs. The page widgets are new, so the
    // active one can only be recognised by its caption.
    panel->Init(&pages, tree);
    EXPECT_EQ(PageCaptions(pages), (QStringList{"Своя", "Доп. парам.", "Ещё"}));
    EXPECT_EQ(pages.currentIndex(), 2);
    panel->Clear(&pages);
    EXPECT_EQ(PageCaptions(pages), QStringList{"Своя"});
}

TEST_F(PanelTest, ATreeOfPagesBecomesPagesAndAPageMayNotHoldBothRecordsAndProperties) {
    auto tree = NewTree();
    // A property without an editor of its own must not bring up the shared page for plain rows;
    // the captions checked below would otherwise start with it.
    tree->NewProperty("Hidden", "hd", cpetNone, "");
    tree->NewProperty("General", "gn", cpetPage, "Общие")->Properties()->NewProperty("Name", "nm", cpetEdit, "");
    AddRecordsPage(tree)->NewItem(false, nullptr)->Props()->GetItemsByName("Caption")->SetValue("Первая");

    QTabWidget& pages = NewPages();
    panel->Init(&pages, tree);
    EXPECT_EQ(PageCaptions(pages), (QStringList{"Общие", "Страницы"}));
    // Looks where PageChanged looks: the records panel has to be the page's first direct child.
    auto* recordsPanel = dynamic_cast<TRecordsPanel*>(pages.widget(1)->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).value(0));
    ASSERT_TRUE(recordsPanel);
    // Bringing the records page to the front shows its first record.
    EXPECT_EQ(recordsPanel->ListBox()->currentRow(), -1);
    // Init left the first tab active, so this switch is what raises currentChanged and has the
    // first record selected.
    pages.setCurrentIndex(1);
    EXPECT_EQ(recordsPanel->ListBox()->currentRow(), 0);
    EXPECT_EQ(Ctrl<QLineEdit>("Caption", recordsPanel)->text(), "Первая");

    auto both = NewTree();
    auto mixed = both->NewProperty("Mixed", "mx", cpetPage, "Смесь");
    mixed->Properties()->NewProperty("Name", "nm", cpetEdit, "");
    // The property now has both kinds of content, which CreateEditors refuses.
    mixed->SetNeedRecords(true);
    EXPECT_EQ(ExceptionText([&] { panel->Init(&pages, both); }),
              "Exception:Не допускается одновременное использование наборов и обычных свойств!");
    // The page is added before the check throws, so its tab is there afterwards, while the pages
    // of the earlier tree were cleared first.
    EXPECT_EQ(PageCaptions(pages), QStringList{"Смесь"});
    // Init hides the control while building and has to show it again on the failing path too.
    EXPECT_TRUE(pages.isVisible());
}

TEST_F(PanelTest, AnEditFieldCommitsOnEnterOrLeavingRevertsOnEscAndClearsWhenEmpty) {
    auto tree = NewTree();
    auto name = tree->NewProperty("Name", "nm", cpetEdit, "Имя");
    name->SetValue("old");
    panel->Init(&host, tree);
    TPropWControl* row = Row(&host, "Name");
    auto* edit = Ctrl<QLineEdit>("Name");
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(), "old");

    // Typing goes to the end of the text, so the field now reads "oldX" while the property keeps
    // "old".
    TypeText(edit, "X");
    EXPECT_TRUE(row->Modified());
    EXPECT_EQ(name->Value(), "old");
    // Typed but not committed: lime with a green frame.
    const QImage modified = row->grab().toImage();
    // The corner pixel belongs to the frame; the point 2 in from the left and near the bottom edge
    // lies on the row's background.
    EXPECT_EQ(modified.pixelColor(0, 0), TColorToQColor(clGreen));
    EXPECT_EQ(modified.pixelColor(2, row->height() - 2), TColorToQColor(clLime));
    KeyPress(edit, Qt::Key_Escape);
    EXPECT_EQ(edit->text(), "old");
    EXPECT_FALSE(row->Modified());
    EXPECT_EQ(row->grab().toImage().pixelColor(2, row->height() - 2), TColorToQColor(clBtnFace));

    TypeText(edit, "1");
    KeyPress(edit, Qt::Key_Return);
    EXPECT_EQ(name->Value(), "old1");
    EXPECT_FALSE(row->Modified());
    // The text typed and then reverted with Esc was not reported, so this is the first change.
    EXPECT_EQ(changes, 1);
    KeyPress(edit, Qt::Key_Return); // nothing typed: nothing written
    EXPECT_EQ(changes, 1);

    edit->selectAll();
    KeyPress(edit, Qt::Key_Backspace);
    // Leaving the field commits just as Enter does. An emptied field makes the property null
    // instead of storing an empty text.
    LeaveFocus(edit);
    EXPECT_TRUE(name->IsNull());
    EXPECT_EQ(changes, 2);
}

TEST_F(PanelTest, DropDownListsShowAndWriteByTheirHints) {
    tab.AddGroup("modes", {{"k1", "Один"}, {"k2", "Два"}});
    auto tree = NewTree();
    auto index = NewIndexComboProperty(tree, "Index", "ix", {"a", "b", "c", "d"}, "");
    // The value 2 stands for the third item, "c", counted from 0.
    index->SetAsInt(2);
    // Three ways of storing a choice: use_text keeps the item's text, use_item_attr the attribute
    // named by attr_name, and use_const the key of a constant from the named group.
    auto text = AddCombo(tree, "Text", {{"use_text", "1"}}, {{"x", nullptr}, {"y", nullptr}});
    auto attr = AddCombo(tree, "Attr", {{"use_item_attr", "1"}, {"attr_name", "code"}}, {{"Первый", "C1"}, {"Второй", "C2"}});
    attr->SetValue("C2");
    auto constant = AddCombo(tree, "Const", {{"use_const", "modes"}});
    constant->SetValue("k2");
    auto media = AddCombo(tree, "Media", {{"use_ml", "colors"}});
    panel->Init(&host, tree);

    auto* indexBox = Ctrl<QComboBox>("Index");
    // Entry 0 is the empty choice, so item n stands at index n + 1: four items make five entries,
    // and the value 2 is shown at index 3.
    EXPECT_EQ(indexBox->count(), 5);
    EXPECT_EQ(indexBox->currentIndex(), 3);
    indexBox->setCurrentIndex(4);
    EXPECT_EQ(index->Value(), "3");
    // Choosing the empty entry clears the property; it does not store an index.
    indexBox->setCurrentIndex(0);
    EXPECT_TRUE(index->IsNull());

    auto* textBox = Ctrl<QComboBox>("Text");
    EXPECT_EQ(textBox->currentIndex(), 0);
    textBox->setCurrentIndex(2);
    EXPECT_EQ(text->Value(), "y");

    auto* attrBox = Ctrl<QComboBox>("Attr");
    EXPECT_EQ(attrBox->currentIndex(), 2);
    attrBox->setCurrentIndex(1);
    EXPECT_EQ(attr->Value(), "C1");

    auto* constBox = Ctrl<QComboBox>("Const");
    // The entry shows key and text together, the property stores only the key, and AsString turns
    // the key back into the text.
    EXPECT_EQ(constBox->itemText(1), "k1 | Один");
    EXPECT_EQ(constBox->currentIndex(), 2);
    constBox->setCurrentIndex(1);
    EXPECT_EQ(constant->Value(), "k1");
    EXPECT_EQ(constant->AsString(), "Один");

    // Media entries: one per element of the collection, storing its name.
    auto* mediaBox = Ctrl<QComboBox>("Media");
    // One more than the collection has, for the empty entry.
    EXPECT_EQ(mediaBox->count(), 1 + tab.lib->GetCollection("colors")->Count());
    mediaBox->setCurrentIndex(mediaBox->findText("red"));
    EXPECT_EQ(media->Value(), "red");
    EXPECT_EQ(media->AsString(), "#F00");
    // Two for Index and one each for Text, Attr, Const and Media.
    EXPECT_EQ(changes, 6);

    // A hint naming a group or collection that does not exist stops Init with a message that
    // contains the name.
    for (const auto& [hint, name, message] : {std::tuple{"use_const", "none", "Набор констант \"none\" отсутствует!"},
                                              std::tuple{"use_ml", "none", "Коллекция \"none\" отсутствует!"}}) {
        auto bad = NewTree();
        AddCombo(bad, "Bad", {{hint, name}});
        EXPECT_EQ(ExceptionText([&] { panel->Init(&host, bad); }), QString("Exception:") + message);
    }
}

TEST_F(PanelTest, ValueControlsWriteThroughTheProperty) {
    auto tree = NewTree();
    auto flag = tree->NewProperty("Flag", "fl", cpetCheckBox, "");
    auto memo = tree->NewProperty("Memo", "me", cpetMemo, "");
    auto bits = tree->NewProperty("Bits", "bt", cpetCheckBoxList, "");
    for (const char* item : {"b0", "b1", "b2", "b3"}) bits->Editor()->XML()->ChildNodes()->GetItems("items")->AddElement("item")->SetText(item);
    // 5 is binary 101, so the boxes of items 0 and 2 start checked. Unchecking item 0 takes 1 away
    // and leaves 4.
    bits->SetAsCardinal(5);
    auto color = tree->NewProperty("Color", "cl", cpetColorBox, "");
    color->SetValue("#123456");
    panel->Init(&host, tree);

    Ctrl<QCheckBox>("Flag")->click();
    EXPECT_EQ(flag->Value(), "1");
    Ctrl<QPlainTextEdit>("Memo")->setPlainText("a\nb");
    // The control works with a bare line feed, while the property stores carriage return and line
    // feed.
    EXPECT_EQ(memo->Value(), "a\r\nb");

    auto* list = Ctrl<QListWidget>("Bits");
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(list->item(2)->checkState(), Qt::Checked);
    list->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(bits->AsCardinal(), 4u);

    // An unlisted colour is the custom entry; a listed one is itself.
    auto* box = Ctrl<TColorBox>("Color");
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(box->Selected(), RGBColor(0x12, 0x34, 0x56));
    const int red = box->findText("Красный");
    box->setCurrentIndex(red);
    // setCurrentIndex does not raise activated, which Qt keeps for a choice made by the user, so
    // the test emits it.
    emit box->activated(red);
    EXPECT_EQ(color->Value(), "#FF0000");
    // A system colour is stored as the palette shows it now.
    const int face = box->findText("Поверхность кнопки");
    box->setCurrentIndex(face);
    emit box->activated(face);
    EXPECT_EQ(color->Value(), ColorToHtml(ColorToRGB(clBtnFace)));
    // Shows that the system colour and its RGB value are different numbers, so the comparison
    // above really checks the conversion.
    EXPECT_NE(ColorToRGB(clBtnFace), clBtnFace);
    TTestAnswers answers;
    answers.QueueDialog([](QDialog& d) {
        dynamic_cast<QColorDialog&>(d).setCurrentColor(QColor(0x10, 0x20, 0x30));
        d.accept();
    });
    box->setCurrentIndex(0);
    // Entry 0 opens the colour dialog, which the queued answer fills in and accepts.
    emit box->activated(0);
    EXPECT_EQ(color->Value(), "#102030");
    // One each for the flag, the memo and the bits, and three for the colour.
    EXPECT_EQ(changes, 6);
}

TEST_F(PanelTest, NormalModeEditsTheOwnValueAndOffersTheSwitches) {
    auto base = NewTree();
    base->NewProperty("Text", "tx", cpetEdit, "")->SetValue("base");
    base->NewProperty("Open", "op", cpetEdit, "");
    auto tree = NewTree();
    auto text = tree->NewProperty("Text", "tx", cpetEdit, "Текст");
    auto open = tree->NewProperty("Open", "op", cpetEdit, "");
    tree->SetInheritedProps(base);
    // Leaves the inheritance undecided, which is what gives this row a switch with a third state.
    open->SetUseInheritedValue(bUndefined);
    text->SetCustomizedValue("user"); // the user's copy is not shown here
    panel->Init(&host, tree);

    TPropWControl* row = Row(&host, "Text");
    auto* edit = Ctrl<QLineEdit>("Text");
    // Text has no value of its own yet, so the field starts with the inherited one.
    EXPECT_EQ(edit->text(), "base");
    EXPECT_FALSE(text->IgnoreCustomizeValue());
    // Layout: value control from 40 percent, the switch "п" in the last 40
    // pixels, the inherit switch 32 pixels left of the control.
    const int left = row->width() * 40 / 100;
    EXPECT_EQ(edit->geometry().left(), left);
    EXPECT_EQ(row->CustomizeSwitch()->geometry().left(), row->width() - 40);
    EXPECT_EQ(edit->geometry().right() + 1, row->width() - 40 - 6);
    EXPECT_EQ(row->InheritSwitch()->geometry().left(), left - 32);
    EXPECT_EQ(row->Caption()->geometry().right() + 1, left - 32 - 6);
    EXPECT_EQ(row->Caption()->text(), "Текст:");
    EXPECT_EQ(row->InheritSwitch()->checkState(), Qt::Checked);
    EXPECT_FALSE(row->InheritSwitch()->isTristate());
    EXPECT_TRUE(Row(&host, "Open")->InheritSwitch()->isTristate());
    EXPECT_EQ(Row(&host, "Open")->InheritSwitch()->checkState(), Qt::PartiallyChecked);

    // The typed character joins the inherited text, so the whole "base!" becomes the property's
    // own value and inheriting is switched off.
    TypeText(edit, "!");
    KeyPress(edit, Qt::Key_Return);
    EXPECT_EQ(text->CustomizedValue(), "user");
    // Value gives the user's copy as long as there is one; ignoring it for a moment lets the test
    // read the own value underneath.
    text->SetIgnoreCustomizeValue(true);
    EXPECT_EQ(text->Value(), "base!");
    text->SetIgnoreCustomizeValue(false);
    EXPECT_EQ(text->UseInheritedValue(), bFalse);
    EXPECT_EQ(row->InheritSwitch()->checkState(), Qt::Unchecked);

    // Inheriting again brings the base value back into the field at once.
    row->InheritSwitch()->click();
    EXPECT_EQ(text->UseInheritedValue(), bTrue);
    EXPECT_EQ(edit->text(), "base");
    row->CustomizeSwitch()->click();
    EXPECT_TRUE(text->CanCustomize());
    // The edit and the clicks on the two switches each count once.
    EXPECT_EQ(changes, 3);
}

TEST_F(PanelTest, CustomiseModeShowsWhatMayBeCustomisedAndWritesTheCustomisedValue) {
    auto base = NewTree();
    base->NewProperty("Title", "ti", cpetEdit, "");
    auto tree = NewTree();
    auto title = tree->NewProperty("Title", "ti", cpetEdit, "");
    auto fixed = tree->NewProperty("Fixed", "fx", cpetEdit, "");
    tree->SetInheritedProps(base);
    title->SetValue("own");
    title->SetCanCustomize(true);
    fixed->SetValue("x");
    panel->SetCustomizeMode(true);
    panel->Init(&host, tree);

    // Fixed was not released for customising, so CreateEditors passes over it.
    EXPECT_FALSE(Row(&host, "Fixed"));
    TPropWControl* row = Row(&host, "Title");
    ASSERT_TRUE(row);
    // Both switches belong to normal mode; here the row offers the link back to the default
    // instead.
    EXPECT_FALSE(row->InheritSwitch());
    EXPECT_FALSE(row->CustomizeSwitch());
    ASSERT_TRUE(row->DefaultLink());
    EXPECT_EQ(row->DefaultLink()->text(), "def");
    EXPECT_EQ(row->Ctrl()->geometry().right() + 1, row->DefaultLink()->geometry().left() - 3);

    auto* edit = Ctrl<QLineEdit>("Title");
    TypeText(edit, "2");
    KeyPress(edit, Qt::Key_Return);
    EXPECT_TRUE(title->CustomizedValuePresent());
    // The edit starts from the own value "own" but is stored beside it, so the own value survives
    // for the reset below.
    EXPECT_EQ(title->CustomizedValue(), "own2");
    // The property must not be left in customise mode once the row has written to it.
    EXPECT_FALSE(title->CustomizeMode());
    EXPECT_EQ(changes, 1);

    MouseClick(row->DefaultLink(), QPoint(2, 2));
    EXPECT_FALSE(title->CustomizedValuePresent());
    EXPECT_EQ(edit->text(), "own");
    // Going back to the default is not reported as an edit, so the count stays at the one made by
    // typing.
    EXPECT_EQ(changes, 1);
}

TEST_F(PanelTest, ButtonsRunThePickerTheActionAndTheMediaLibrary) {
    auto tree = NewTree();
    auto picked = tree->NewProperty("Rule", "ru", cpetCustomDialog, "Правило");
    // Starts as true, so the false expected below proves both that the picker ran and that it saw
    // the property in normal mode.
    bool pickerMode = true;
    picked->Editor()->SetDialog(std::make_shared<TDelegatedPropertyEditorDialog>([&](const ICustomXMLPropertyPtr& aProp) {
        pickerMode = aProp->CustomizeMode();
        // The picker writes to the property itself; returning true reports that a choice was made.
        aProp->SetValue("R1");
        return true;
    }));
    auto action = tree->NewProperty("Reset", "rs", cpetAction, "Сбросить всё");
    int actions = 0;
    auto subscriber = std::make_shared<int>(0);
    action->Events()->SubscribeFunc(subscriber, [&](const auto& e) { actions += e->Code() == EVENT_CODE_PROPERTY_ACTION; });
    auto back = tree->NewMediaLibProperty("Back", "bk", "colors", "Фон");
    panel->Init(&host, tree);

    Ctrl<QPushButton>("Rule")->click();
    EXPECT_EQ(picked->Value(), "R1");
    EXPECT_FALSE(pickerMode);
    EXPECT_EQ(Ctrl<QPushButton>("Rule")->text(), picked->DisplayText());
    auto* actionButton = Ctrl<QPushButton>("Reset");
    EXPECT_EQ(actionButton->text(), "Сбросить всё");
    actionButton->click();
    EXPECT_EQ(actions, 1);
    // Only the picker changed a value. The action button raises its event for subscribers and is
    // not counted.
    EXPECT_EQ(changes, 1);

    // The media button picks "collection\element", resets, or leaves it.
    TTestAnswers answers;
    auto* media = Ctrl<QPushButton>("Back");
    answers.QueueDialog([](QDialog& d) {
        auto& editor = dynamic_cast<TMediaLibEditor&>(d);
        // The editor opens on the collection the property was created with, although nothing has
        // been chosen yet.
        EXPECT_EQ(editor.SelCollectionName(), "colors");
        editor.SetSelCollectionThemeItemsName("red");
        ButtonByText(&editor, "ОК")->click();
    });
    media->click();
    EXPECT_EQ(back->Value(), "colors\\red");
    EXPECT_EQ(back->AsString(), "#F00");
    // The button shows the stored reference and, in brackets, the value it leads to.
    EXPECT_EQ(media->text(), "@colors\\red (#F00)");
    answers.QueueDialog([](QDialog& d) {
        EXPECT_EQ(dynamic_cast<TMediaLibEditor&>(d).SelCollectionThemeItemsName(), "red");
        ButtonByText(&d, "Отменить")->click();
    });
    media->click();
    EXPECT_EQ(back->Value(), "colors\\red");
    answers.QueueDialog([](QDialog& d) { ButtonByText(&d, "Сбросить")->click(); });
    media->click();
    EXPECT_TRUE(back->IsNull());
    // The picked rule, the chosen element and the reset; the cancelled dialog adds nothing.
    EXPECT_EQ(changes, 3);
}

TEST_F(PanelTest, RecordsAreAddedMovedDeletedAndClearedThroughTheirPanel) {
    auto tree = NewTree();
    const ICustomXMLPropertyRecordsPtr records = AddRecordsPage(tree);
    for (const char* caption : {"A", "B", "C"}) records->NewItem(false, nullptr)->Props()->GetItemsByName("Caption")->SetValue(caption);
    records->NewItem(true, nullptr); // the user's own record: customise mode only
    // Marks C as a record the user may delete, which decides what "clear" does with it further
    // down.
    records->GetItems(2)->SetCanCustomizeDeleted(true);

    QTabWidget& pages = NewPages();
    panel->Init(&pages, tree);
    auto* recordsPanel = pages.findChild<TRecordsPanel*>();
    ASSERT_TRUE(recordsPanel);
    QListWidget* list = recordsPanel->ListBox();
    EXPECT_EQ(ListCaptions(list), (QStringList{"A", "B", "C"}));
    // Init runs PageChanged itself, so the first record is selected without a tab switch.
    EXPECT_EQ(list->currentRow(), 0);
    // With captions this short the list keeps its basic width, a quarter of the panel.
    EXPECT_EQ(list->width(), recordsPanel->width() / 4);

    // An edit in the shown record refreshes the captions.
    auto* caption = Ctrl<QLineEdit>("Caption", recordsPanel);
    TypeText(caption, "1");
    KeyPress(caption, Qt::Key_Return);
    EXPECT_EQ(ListCaptions(list), (QStringList{"A1", "B", "C"}));
    EXPECT_EQ(changes, 1);

    recordsPanel->Button(TRecordsPanel::kAddTag)->click();
    // The new record goes behind the visible ones and is selected. It gets number 4 although the
    // user's own record already exists.
    EXPECT_EQ(ListCaptions(list), (QStringList{"A1", "B", "C", "[ 004 ]"}));
    EXPECT_EQ(list->currentRow(), 3);
    recordsPanel->Button(TRecordsPanel::kUpTag)->click();
    EXPECT_EQ(ListCaptions(list), (QStringList{"A1", "B", "[ 004 ]", "C"}));
    EXPECT_EQ(list->currentRow(), 2);
    // The move reorders the records themselves, not just the list, and the record keeps its
    // number.
    EXPECT_EQ(records->GetItems(2)->ID(), 4);
    // The edited caption, the added record and the move.
    EXPECT_EQ(changes, 3);

    TTestAnswers answers;
    list->setCurrentRow(1);
    answers.QueueBox(QMessageBox::Yes);
    recordsPanel->Button(TRecordsPanel::kDeleteTag)->click();
    EXPECT_EQ(answers.Boxes().back().Text, "Удалить ?");
    EXPECT_EQ(answers.Boxes().back().Caption, "Подтверждение");
    EXPECT_EQ(ListCaptions(list), (QStringList{"A1", "[ 004 ]", "C"}));
    // After B is removed from row 1, the selection moves to the row above.
    EXPECT_EQ(list->currentRow(), 0);
    // A, the new record and C, plus the user's own record, which this list does not show.
    EXPECT_EQ(records->Count(), 4);

    // "clear" keeps the records the user may delete, marked deleted.
    answers.QueueBox(QMessageBox::Yes);
    recordsPanel->Button(TRecordsPanel::kClearTag)->click();
    EXPECT_EQ(answers.Boxes().back().Text, "Удалить всё?");
    EXPECT_EQ(list->count(), 0);
    // Of the four records, A and the new one are removed. C stays, marked deleted, and the user's
    // own record stays as it is.
    ASSERT_EQ(records->Count(), 2);
    EXPECT_TRUE(records->GetItems(0)->CustomizeDeleted());
    EXPECT_TRUE(records->GetItems(1)->CustomizeAdded());

    // The user's own record is customisable, so the records are.
    QCheckBox* customizable = recordsPanel->CanCustomizeBox();
    EXPECT_TRUE(customizable->isChecked());
    records->SetCanCustomizeAdd(true);
    // The check box works in both directions: unchecking it withdraws the user's right to add
    // records, checking it grants the right again.
    customizable->click();
    EXPECT_FALSE(records->CanCustomizeAdd());
    customizable->click();
    EXPECT_TRUE(records->CanCustomizeAdd());
}

// The list is a quarter of the panel, wider where a caption needs it (a
// tab's name read whole), and at most half, also after a caption grows.
TEST_F(PanelTest, TheRecordListFitsItsCaptions) {
    auto tree = NewTree();
    const ICustomXMLPropertyRecordsPtr records = AddRecordsPage(tree);
    for (const char* caption : {"Приборы и графики", "Форсунки и счётчики"})
        records->NewItem(false, nullptr)->Props()->GetItemsByName("Caption")->SetValue(caption);
    QTabWidget& pages = NewPages();
    panel->Init(&pages, tree);
    auto* recordsPanel = pages.findChild<TRecordsPanel*>();
    ASSERT_TRUE(recordsPanel);
    QListWidget* list = recordsPanel->ListBox();
    auto wholeCaptions = [&] {
        for (int row = 0; row < list->count(); ++row) {
            const QRect item = list->visualItemRect(list->item(row));
            const int text = list->fontMetrics().horizontalAdvance(list->item(row)->text());
            // The item's left edge counts too, since the text needs its full width from there to
            // the edge of the view.
            if (item.left() + text > list->viewport()->width()) return false;
        }
        return true;
    };
    // The bounds are 120 to 240 pixels at 480 and 200 to 400 at 800, so the list is tried with
    // little and with ample room.
    for (const int width : {480, 800}) {
        SCOPED_TRACE(width);
        recordsPanel->resize(width, recordsPanel->height());
        EXPECT_GE(list->width(), recordsPanel->width() / 4);
        EXPECT_LE(list->width(), recordsPanel->width() / 2);
        EXPECT_TRUE(wholeCaptions());
    }
    // A caption longer than half the panel: the list stops at half.
    auto* caption = Ctrl<QLineEdit>("Caption", recordsPanel);
    // Eighty wide letters cannot fit into half the panel, so the upper limit has to take effect.
    TypeText(caption, QString(80, QChar(u'Ж')));
    KeyPress(caption, Qt::Key_Return);
    EXPECT_EQ(list->width(), recordsPanel->width() / 2);
}

TEST_F(PanelTest, CustomiseModeRecordsCarryMarksAndKeepPackageRecords) {
    auto tree = NewTree();
    const ICustomXMLPropertyRecordsPtr records = AddRecordsPage(tree);
    // Seven records are made and the first six removed, which leaves the one numbered 7. The
    // user's record added later gets number 1, so the two numberings can be told apart.
    for (int i = 0; i < 7; ++i) records->NewItem(false, nullptr);
    for (int i = 0; i < 6; ++i) records->RemoveByIndex(0);
    records->GetItems(0)->SetCanCustomizeDeleted(true);
    records->SetCanCustomize(true);
    // Lets the user add records, which the add button depends on in customise mode.
    records->SetCanCustomizeAdd(true);
    panel->SetCustomizeMode(true);

    QTabWidget& pages = NewPages();
    panel->Init(&pages, tree);
    auto* recordsPanel = pages.findChild<TRecordsPanel*>();
    ASSERT_TRUE(recordsPanel);
    EXPECT_FALSE(recordsPanel->CanCustomizeBox());
    QListWidget* list = recordsPanel->ListBox();
    EXPECT_EQ(ListCaptions(list), QStringList{"[ 007 ]"});

    recordsPanel->Button(TRecordsPanel::kAddTag)->click();
    // The plus sign marks a record added by the user; the package's own record has none.
    EXPECT_EQ(ListCaptions(list), (QStringList{"[ 007 ]", "+ [ 001 ]"}));
    EXPECT_TRUE(records->GetItems(1)->CustomizeAdded());
    // The user's record takes its values into the customisation layer.
    auto* caption = Ctrl<QLineEdit>("Caption", recordsPanel);
    TypeText(caption, "Моя");
    KeyPress(caption, Qt::Key_Return);
    EXPECT_EQ(ListCaptions(list), (QStringList{"[ 007 ]", "+ Моя"}));
    EXPECT_TRUE(records->GetItems(1)->Props()->GetItemsByName("Caption")->CustomizedValuePresent());

    // A package record deleted here stays in the record list, marked.
    TTestAnswers answers;
    list->setCurrentRow(0);
    answers.QueueBox(QMessageBox::Yes);
    recordsPanel->Button(TRecordsPanel::kDeleteTag)->click();
    EXPECT_EQ(ListCaptions(list), QStringList{"+ Моя"});
    // The deleted record leaves the visible list but not the data, where it only carries the
    // deleted mark.
    ASSERT_EQ(records->Count(), 2);
    EXPECT_TRUE(records->GetItems(0)->CustomizeDeleted());
    // Moving a record the user may not change does nothing; buttons follow.
    records->GetItems(0)->SetCanCustomizeDeleted(false);
    records->SetCanCustomizeAdd(false);
    // Taking the selection away and setting it again makes the panel work out its buttons anew,
    // even if row 0 was already selected.
    list->setCurrentRow(-1);
    list->setCurrentRow(0);
    EXPECT_FALSE(recordsPanel->Button(TRecordsPanel::kAddTag)->isEnabled());
    // The row shown is the user's own record, which may be deleted although adding is now barred.
    EXPECT_TRUE(recordsPanel->Button(TRecordsPanel::kDeleteTag)->isEnabled());
}

TEST_F(PanelTest, TheFocusedRowIsFoundByPathAndByTime) {
    auto tree = NewTree();
    tree->NewProperty("Name", "nm", cpetEdit, "");
    tree->NewProperty("More", "mo", cpetPage, "Ещё")->Properties()->NewProperty("Note", "nt", cpetEdit, "");
    QTabWidget& pages = NewPages();
    host.activateWindow();
    // A widget reports the focus only while its window is active, so the host is made active
    // before any focus check.
    QApplication::setActiveWindow(&host);
    panel->Init(&pages, tree);
    EXPECT_EQ(panel->GetFocusedChild(&pages), nullptr);

    // The path joins the short XML names with a backslash: "mo" is the page property and "nt" the
    // property inside it.
    panel->SetFocusedControlPath(&pages, "mo\\nt");
    EXPECT_EQ(pages.currentIndex(), 1);
    QWidget* note = Row(&pages, "Note")->Ctrl();
    EXPECT_TRUE(note->hasFocus());
    EXPECT_EQ(panel->GetFocusedControlPath(note), "mo\\nt");
    // The page control lies outside any row, so the search up its parents ends without a path.
    EXPECT_EQ(panel->GetFocusedControlPath(&pages), "");
    panel->SetFocusedControlPath(&pages, "nm");
    EXPECT_EQ(pages.currentIndex(), 0);
    // Both rows have had the focus by now; the later time decides, and it moves back to Note after
    // the next call.
    EXPECT_EQ(panel->GetFocusedChild(&pages), Row(&pages, "Name"));
    panel->SetFocusedControlPath(&pages, "mo\\nt");
    EXPECT_EQ(panel->GetFocusedChild(&pages), Row(&pages, "Note"));
}

TEST_F(PanelTest, AMemoShowsThreeWholeLinesWhateverItsFrame) {
    // The second style takes 10 pixels of height for its borders, so a row height worked out from
    // the text alone would hide part of the third line.
    for (const char* style : {"", "QPlainTextEdit { border: 5px solid gray; }"}) {
        auto tree = NewTree();
        tree->NewProperty("Address", "ad", cpetMemo, "Адрес")->SetValue("ул. Садовая, 5\r\nкв. 12\r\nг. Тверь");
        host.setStyleSheet(QString::fromLatin1(style));
        QTabWidget& pages = NewPages();
        panel->Init(&pages, tree);
        // Lets pending style and layout events take effect before the scroll range is read.
        QApplication::processEvents();
        auto* memo = Ctrl<QPlainTextEdit>("Address", &pages);
        ASSERT_TRUE(memo);
        EXPECT_EQ(memo->verticalScrollBar()->maximum(), 0) << style;
        // The host lives on through both rounds; without this, two page controls would lie in it.
        delete &pages;
    }
    host.setStyleSheet(QString());
}

TEST_F(PanelTest, PictureOfAPanel) {
    auto tree = NewTree();
    tree->NewProperty("Name", "nm", cpetEdit, "Имя")->SetValue("Датчик давления");
    tree->NewProperty("Flag", "fl", cpetCheckBox, "Показывать рамку")->SetAsBool(true);
    NewIndexComboProperty(tree, "Align", "al", {"Слева", "По центру", "Справа"}, "Выравнивание")->SetAsInt(1);
    tree->NewProperty("Color", "cl", cpetColorBox, "Цвет фона")->SetAsColor(clRed);
    auto size = tree->NewProperty("Size", "sz", cpetGroup, "Размер");
    size->Properties()->NewProperty("W", "w", cpetEditNumber, "Ширина")->SetValue("120");
    size->Properties()->NewProperty("H", "h", cpetEditNumber, "Высота очень длинной подписи, которая переносится")->SetValue("80");
    tree->NewMediaLibProperty("Font", "fn", "font_family", "Шрифт");
    tree->NewProperty("Address", "ad", cpetMemo, "Адрес")->SetValue("ул. Садовая, 5\r\nкв. 12\r\nг. Тверь");
    tree->NewProperty("More", "mo", cpetPage, "Ещё")->Properties()->NewProperty("Note", "nt", cpetMemo, "Заметка");

    // Done before NewPages, which takes its size from the host.
    host.resize(420, 400);
    QTabWidget& pages = NewPages();
    panel->Init(&pages, tree);
    // Typed but not committed, so the picture also holds a row in its modified colours.
    TypeText(Ctrl<QLineEdit>("W", &pages), "0");
    QApplication::processEvents();
    const QImage picture = pages.grab().toImage();
    SavePng(picture, PicturePath("property_panel.png"));

    TPropWControl* name = Row(&pages, "Name");
    TPropWControl* width = Row(&pages, "W");
    TPropWControl* height = Row(&pages, "H");
    // Reads a pixel of the saved picture at a point given in a widget's own coordinates.
    const auto at = [&](QWidget* aWidget, QPoint aPoint) { return picture.pixelColor(aWidget->mapTo(&pages, aPoint)); };
    EXPECT_EQ(at(name, QPoint(2, name->height() - 2)), TColorToQColor(clBtnFace));
    EXPECT_EQ(at(width, QPoint(2, width->height() - 2)), TColorToQColor(clLime));
    // The long caption wraps: its row grows to hold it, and the box follows.
    EXPECT_GT(height->height(), name->height());
    // Here the caption and not the value control decides how high the row is.
    EXPECT_EQ(height->height(), height->Caption()->geometry().bottom() + 1);
    // The group box was fitted again after the caption wrapped, and still ends 6 pixels below its
    // last row.
    EXPECT_EQ(height->parentWidget()->height(), height->geometry().bottom() + 1 + 6);
    // The colour box shows the red swatch of its entry.
    auto* colorBox = Ctrl<TColorBox>("Color", &pages);
    EXPECT_EQ(colorBox->currentText(), "Красный");

    // In the page's coordinates: the value controls inside the group box
    // line up with those outside on both edges, and the customise switches
    // stand at one place, whole; a caption stands centred beside a taller
    // control.
    const auto inPage = [&](const QWidget* aWidget) { return QRect(aWidget->mapTo(&pages, QPoint(0, 0)), aWidget->size()); };
    const QRect nameCtrl = inPage(name->Ctrl()), nameSwitch = inPage(name->CustomizeSwitch());
    // W and H lie inside the group box and the others outside, so equal edges show that the box's
    // inset is made up for.
    for (const char* rowName : {"Flag", "Align", "Color", "W", "H", "Font", "Address"}) {
        TPropWControl* row = Row(&pages, rowName);
        const QRect ctrl = inPage(row->Ctrl()), caption = inPage(row->Caption()), switch_ = inPage(row->CustomizeSwitch());
        EXPECT_EQ(ctrl.left(), nameCtrl.left()) << rowName;
        EXPECT_EQ(ctrl.right(), nameCtrl.right()) << rowName;
        EXPECT_EQ(switch_.left(), nameSwitch.left()) << rowName;
        EXPECT_GE(switch_.width(), row->CustomizeSwitch()->sizeHint().width()) << rowName;
        if (ctrl.height() > caption.height()) {
            // Top plus bottom is twice the centre, so a difference of 2 lets the centres lie one
            // pixel apart, as rounding may cause.
            EXPECT_LE(std::abs(caption.top() + caption.bottom() - ctrl.top() - ctrl.bottom()), 2) << rowName;
        }
    }
    // The memo shows its three lines whole: nothing is left to scroll to.
    auto* memo = Ctrl<QPlainTextEdit>("Address", &pages);
    // Each pair of carriage return and line feed counts as one break, so the address makes three
    // blocks and not five.
    EXPECT_EQ(memo->document()->blockCount(), 3);
    EXPECT_EQ(memo->verticalScrollBar()->maximum(), 0);
}
