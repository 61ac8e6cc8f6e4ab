/*
 * Drives a real editor window over a live library filled with its defaults, and checks after each
 * step both what the library holds and what the window shows. Widgets are reached by their object
 * names and worked as a user would, by clicks, typing and emitted signals. Modal dialogs and
 * message boxes block the call that opens them, so their answers are queued before the click or
 * call that needs them. Refusals raised inside a clicked command are read back afterwards as error
 * texts. The last test paints the window and compares single pixels and button sizes.
 */
#include "customprops/ui/medialibeditor.h"

#include "customprops/ui/mediaview.h"
#include "testing/propsuitesting.h"
#include "foundation/ui/colors.h"
#include "testing/answers.h"
#include "testing/memorylogger.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

class MediaEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The defaults must exist before SetMediaLib, which fills the form from the library. Tests
        // count on the two default collections, so the first one they add is always lib->Get(2).
        lib->GenerateDefaults();
        editor.SetMediaLib(lib);
        editor.show();
    }

    // Searches the editor's children at any depth and gives null when the name or the widget type
    // does not match. Callers dereference the result directly, so renaming a widget in the form
    // crashes a test instead of failing a check.
    template <class T>
    T* Find(const char* aName) {
        return editor.findChild<T*>(QString::fromLatin1(aName));
    }
    QPushButton* Button(const char* aName) { return Find<QPushButton>(aName); }
    QTabBar* Tabs() { return Find<QTabBar>("tsCollections"); }
    QListWidget* Elements() { return Find<QListWidget>("lbElements"); }
    QComboBox* Themes() { return Find<QComboBox>("cbTheme"); }
    // Goes through the tab bar, not SetSelCollectionName, so the editor has to react to the tab
    // change itself. A name without a tab leaves the current one selected.
    void SelectTab(const QString& aName) {
        for (int i = 0; i < Tabs()->count(); ++i)
            if (Tabs()->tabText(i) == aName) Tabs()->setCurrentIndex(i);
    }

    // Members are destroyed in reverse order: the editor first, then its library, and the memory
    // logger last, after everything it watches has gone.
    TScopedMemoryLogger log;
    TTestAnswers answers;
    std::shared_ptr<TMediaLib> lib = std::make_shared<TMediaLib>();
    TMediaLibEditor editor;
};

} // namespace

// Execute returns only when its window closes, so each queued handler makes its checks while the
// window is up and must end it by a button or a key.
TEST_F(MediaEditorTest, ExecutePreselectsTheElementAndAnswersWithTheUsersChoice) {
    EXPECT_EQ(editor.windowTitle(), "Редактор медиа");
    // Filled: one tab per collection, the last one shown.
    ASSERT_EQ(Tabs()->count(), 2);
    EXPECT_EQ(editor.SelCollectionName(), "colors");
    EXPECT_EQ(Elements()->count(), 9);

    // "collection\element" names the collection whatever is passed.
    answers.QueueDialog([&](QDialog&) {
        EXPECT_EQ(editor.SelCollectionName(), "colors");
        EXPECT_EQ(editor.SelCollectionThemeItemsName(), "red");
        EXPECT_TRUE(Find<QWidget>("pnButtons")->isVisible());
        ButtonByText<QPushButton>(&editor, "ОК")->click();
    });
    // The first argument deliberately disagrees with the prefix: "colors\red" must win over
    // "font_family".
    EXPECT_EQ(editor.Execute("font_family", "colors\\red"), mrOk);
    EXPECT_FALSE(Find<QWidget>("pnButtons")->isVisible());

    // A bare name is looked for in the collection passed; OK needs an element.
    answers.QueueDialog([&](QDialog& d) {
        EXPECT_EQ(editor.SelCollectionName(), "font_family");
        EXPECT_EQ(editor.SelCollectionThemeItemsName(), "serif");
        // No element has this name, so the setter clears the selection. OK must then leave the
        // window open, which the visibility check below confirms.
        editor.SetSelCollectionThemeItemsName("none");
        EXPECT_FALSE(editor.SelCollectionThemeItems());
        ButtonByText<QPushButton>(&editor, "ОК")->click();
        EXPECT_TRUE(d.isVisible());
        // Escape reaches reject(), which the editor overrides to finish with mrCancel instead of
        // QDialog's own rejected code.
        KeyPress(&d, Qt::Key_Escape);
    });
    EXPECT_EQ(editor.Execute("font_family", "serif"), mrCancel);
    answers.QueueDialog([&](QDialog&) { ButtonByText<QPushButton>(&editor, "Сбросить")->click(); });
    EXPECT_EQ(editor.Execute("colors", "white"), kMediaLibEditorReset);
}

TEST_F(MediaEditorTest, CollectionsAndElementsChangeTheLiveLibrary) {
    Button("btnAddCollection")->click();
    ASSERT_EQ(lib->Count(), 3);
    TMediaLibCollection* added = lib->Get(2);
    EXPECT_EQ(added->Name(), "new collection");
    EXPECT_EQ(added->ItemType(), mltImage);
    EXPECT_EQ(editor.SelCollection(), added);
    auto* name = Find<QLineEdit>("edCollectionName");
    // The letter joins the existing name, giving "new collections", and both the library and the
    // tab caption must follow without a separate commit.
    TypeText(name, "s");
    EXPECT_EQ(added->Name(), "new collections");
    EXPECT_EQ(Tabs()->tabText(2), "new collections");

    // The kind of an empty collection may change; of one with elements not.
    auto* kind = Find<QComboBox>("cbKind");
    kind->setCurrentIndex(1);
    // Qt sends activated only for a user's choice, not for setCurrentIndex, so the test emits it
    // to play that part.
    emit kind->activated(1);
    EXPECT_EQ(added->ItemType(), mltText);
    EXPECT_EQ(Find<QStackedWidget>("pcContent")->currentIndex(), 1);
    Button("btnAddElement")->click();
    ASSERT_EQ(added->Count(), 1);
    EXPECT_EQ(editor.SelCollectionThemeItems(), added->Get(0));
    EXPECT_TRUE(Find<QWidget>("pnElement")->isVisible());
    // The box already shows entry 2 when the change is refused, so the check for entry 1 below
    // proves that the editor puts the old kind back.
    kind->setCurrentIndex(2);
    emit kind->activated(2);
    EXPECT_EQ(added->ItemType(), mltText);
    EXPECT_EQ(kind->currentIndex(), 1);

    // Names are unique within a collection, not across collections.
    auto* identifier = Find<QLineEdit>("edIdentifier");
    CommitText(identifier, "red");
    EXPECT_EQ(added->Get(0)->Name(), "red");
    EXPECT_EQ(Elements()->item(0)->text(), "red");
    SelectTab("colors");
    editor.SetSelCollectionThemeItemsName("red");
    // "blue" is another element of the same collection, so the name is refused and the field
    // returns to "red". The earlier "red" was accepted because its namesake lives in "colors".
    CommitText(identifier, "blue");
    EXPECT_EQ(editor.SelCollectionThemeItems()->Name(), "red");
    EXPECT_EQ(identifier->text(), "red");
    // Both refusals are read here in the order they happened: the kind change first, then the
    // name.
    EXPECT_EQ(ErrorTexts(answers), (QStringList{"Нельзя сменить тип при наличии элементов!", "Такой идентификатор уже используется!"}));

    answers.QueueBox(QMessageBox::Yes);
    Button("btnDeleteElement")->click();
    EXPECT_EQ(answers.Boxes().back().Text, "Удалить элемент?");
    EXPECT_FALSE(lib->GetCollection("colors")->GetItem("red"));
    // Deleting the selected element selects no neighbour; the selection stays empty and the
    // element panel hides.
    EXPECT_FALSE(editor.SelCollectionThemeItems());
    EXPECT_FALSE(Find<QWidget>("pnElement")->isVisible());
    answers.QueueBox(QMessageBox::Yes);
    Button("btnDeleteCollection")->click();
    EXPECT_EQ(answers.Boxes().back().Text, "Удалить выбранную коллекцию?");
    EXPECT_FALSE(lib->GetCollection("colors"));
    EXPECT_EQ(Tabs()->count(), 2);
}

TEST_F(MediaEditorTest, ThemesAreUsedDroppedAndDeleted) {
    SelectTab("colors");
    editor.SetSelCollectionThemeItemsName("red");
    EXPECT_EQ(Themes()->currentText(), "По-умолчанию");
    // The element already has an item for the default theme, so there is nothing to add.
    EXPECT_FALSE(Button("btnUseTheme")->isEnabled());
    EXPECT_FALSE(Button("btnDeleteTheme")->isEnabled());

    // A new name makes the theme and gives the element an empty item of it.
    Themes()->setEditText("Ночь");
    EXPECT_EQ(editor.SelThemeID(), -1);
    EXPECT_FALSE(Find<QStackedWidget>("pcContent")->isVisible());
    ASSERT_TRUE(Button("btnUseTheme")->isEnabled());
    Button("btnUseTheme")->click();
    ASSERT_TRUE(lib->FindThemeByName("Ночь"));
    EXPECT_EQ(editor.SelThemeID(), 1);
    TMediaLibCollectionThemeItems* red = lib->GetCollection("colors")->GetItem("red");
    ASSERT_TRUE(red->ItemByThemeId(1));
    EXPECT_EQ(red->ItemByThemeId(1)->DataNode()->Text(), "");
    EXPECT_TRUE(Find<QStackedWidget>("pcContent")->isVisible());
    EXPECT_TRUE(Button("btnUnuseTheme")->isEnabled());

    answers.QueueBox(QMessageBox::Yes);
    Button("btnUnuseTheme")->click();
    EXPECT_EQ(answers.Boxes().back().Text, "Удалить тему для выбранного элемента?");
    EXPECT_FALSE(red->ItemByThemeId(1));
    // Puts the theme back on "red", then on "blue", so that the later deletion has to clear an
    // element that is not selected too. Using a known name again makes no second theme: the box
    // still ends with two entries.
    Button("btnUseTheme")->click();
    editor.SetSelCollectionThemeItemsName("blue");
    Button("btnUseTheme")->click();

    // The default theme stays; another theme leaves every element.
    Themes()->setEditText("По-умолчанию");
    // click() does nothing on a disabled button, so the expected error shows that the button is
    // enabled here and that the command itself refuses the default theme's name.
    Button("btnDeleteTheme")->click();
    EXPECT_EQ(ErrorTexts(answers), QStringList{"Нельзя удалить тему по-умолчанию!"});
    Themes()->setCurrentIndex(1);
    answers.QueueBox(QMessageBox::Yes);
    Button("btnDeleteTheme")->click();
    EXPECT_EQ(answers.Boxes().back().Text, "Удалить тему для всех коллекций?");
    EXPECT_FALSE(red->ItemByThemeId(1));
    EXPECT_FALSE(lib->GetCollection("colors")->GetItem("blue")->ItemByThemeId(1));
    // Deletion takes the theme's items from the elements, but the theme stays in the library and
    // in the box.
    EXPECT_TRUE(lib->FindThemeByName("Ночь"));
    EXPECT_EQ(Themes()->count(), 2);
}

TEST_F(MediaEditorTest, APictureFileNamesAnUnnamedElementAndGivesItsFormat) {
    QTemporaryDir dir;
    const QString file = dir.filePath("Логотип.png");
    QImage image(24, 10, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(file, "PNG"));

    Button("btnAddCollection")->click();
    TMediaLibCollection* pictures = lib->Get(2);
    Button("btnAddElement")->click();
    answers.QueueDialog([&](QDialog& d) {
        // The cast to a reference throws if some other kind of dialog opens.
        auto& dialog = dynamic_cast<QFileDialog&>(d);
        dialog.setDirectory(dir.path());
        dialog.selectFile(file);
        d.accept();
    });
    Button("btnLoadPicture")->click();
    TMediaLibCollectionThemeItems* logo = pictures->Get(0);
    // An element without a name takes the file's name without its extension.
    EXPECT_EQ(logo->Name(), "Логотип");
    TMediaLibCollectionItem* item = logo->Get(0);
    EXPECT_EQ(item->PictureFormat(), "png");
    ASSERT_TRUE(MediaItemPicture(item));
    EXPECT_EQ(MediaItemPicture(item)->size(), QSize(24, 10));
    // A picture's line is as high as the picture plus 2 pixels, here 12.
    EXPECT_EQ(Elements()->visualItemRect(Elements()->item(0)).height(), 10 + 2);
    EXPECT_FALSE(Find<QLabel>("imgPicture")->pixmap().isNull());

    // The name is taken: the file name gets "_" and the moment.
    Button("btnAddElement")->click();
    // Loading the same file again meets a name already used. Unlike a typed name, it is not
    // refused but made unique, and its digits vary, hence the pattern.
    editor.LoadPicture(file);
    EXPECT_TRUE(QRegularExpression("^Логотип_\\d{15}$").match(pictures->Get(1)->Name()).hasMatch()) << pictures->Get(1)->Name().toStdString();

    // An unreadable file changes nothing.
    Button("btnAddElement")->click();
    // LoadPicture is called directly, so the exception reaches the test instead of the collected
    // error texts. The element must keep its empty name and have no data.
    EXPECT_ANY_THROW(editor.LoadPicture(dir.filePath("нет.bmp")));
    EXPECT_EQ(pictures->Get(2)->Name(), "");
    EXPECT_FALSE(pictures->Get(2)->Get(0)->DataStream());
}

TEST_F(MediaEditorTest, ColoursAndFontsAreEditedInTheirFields) {
    SelectTab("colors");
    editor.SetSelCollectionThemeItemsName("red");
    auto* color = Find<QLineEdit>("edColor");
    auto* swatch = Find<QFrame>("shColor");
    EXPECT_EQ(color->text(), "#F00");
    // The short form doubles each digit, so "#F00" is 255, 0, 0.
    EXPECT_EQ(swatch->palette().color(QPalette::Window), QColor(255, 0, 0));
    CommitText(color, "#00FF00");
    TMediaLibCollectionItem* red = lib->GetCollection("colors")->GetItem("red")->Get(0);
    EXPECT_EQ(red->DataNode()->Text(), "#00FF00");
    EXPECT_EQ(swatch->palette().color(QPalette::Window), QColor(0, 255, 0));
    CommitText(color, "");
    // An empty colour removes the text node itself instead of storing an empty string, and the
    // swatch falls back to white.
    EXPECT_FALSE(red->DataNode()->HasChildNodes());
    EXPECT_EQ(swatch->palette().color(QPalette::Window), QColor(255, 255, 255));

    // Custom colours are shared by the whole process, so the value is kept here to prove that the
    // editor restores it after the dialog.
    const QColor programsOwn = QColorDialog::customColor(4);
    answers.QueueDialog([](QDialog& d) {
        auto& dialog = dynamic_cast<QColorDialog&>(d);
        EXPECT_EQ(QColorDialog::customColor(4), QColor(0xCC, 0xCC, 0xFF));
        dialog.setCurrentColor(QColor(0, 0, 255));
        dialog.accept();
    });
    Button("btnChooseColor")->click();
    EXPECT_EQ(red->DataNode()->Text(), "#0000FF");
    // The dialog's custom colours were the editor's only while it ran.
    EXPECT_EQ(QColorDialog::customColor(4), programsOwn);

    SelectTab("font_family");
    editor.SetSelCollectionThemeItemsName("sans");
    auto* font = Find<QComboBox>("cbFont");
    EXPECT_EQ(font->currentText(), "Tahoma");
    emit font->textActivated("DejaVu Sans");
    EXPECT_EQ(lib->GetCollection("font_family")->GetItem("sans")->Get(0)->DataNode()->Text(), "DejaVu Sans");
    int checked = 0;
    for (QLabel* label : editor.findChildren<QLabel*>()) {
        if (!label->text().startsWith("Пример текста ")) continue;
        // family() gives the name asked for, not the font found, so this holds even where the font
        // is not installed.
        EXPECT_EQ(label->font().family(), "DejaVu Sans");
        // The caption's fixed part is 14 characters long, so what follows is the size: a label
        // ending in 12 must use 12 points.
        EXPECT_EQ(label->font().pointSize(), label->text().mid(14).toInt());
        ++checked;
    }
    // Without the count, the loop would pass even if no sample label were found.
    EXPECT_EQ(checked, 8);
}

TEST_F(MediaEditorTest, PictureOfTheEditor) {
    SelectTab("colors");
    editor.SetSelCollectionThemeItemsName("green");
    // Widget positions serve below as pixel positions in this picture, which holds at a device
    // pixel ratio of 1.
    const QImage picture = editor.grab().toImage();
    SavePng(picture, PicturePath("media_library_editor.png"));

    // Each colour element fills the right half of its line with its colour.
    QListWidget* list = Elements();
    for (const char* name : {"red", "green", "blue"}) {
        const QListWidgetItem* entry = list->findItems(name, Qt::MatchExactly).value(0);
        ASSERT_TRUE(entry);
        const QRect r = list->visualItemRect(entry);
        const QPoint right = list->viewport()->mapTo(&editor, QPoint(r.left() + r.width() * 3 / 4, r.bottom() - 1));
        const TColor expected = HtmlToColor(lib->GetCollection("colors")->GetItem(name)->Get(0)->DataNode()->Text());
        EXPECT_EQ(picture.pixelColor(right), TColorToQColor(expected)) << name;
    }
    const QRect selected = list->visualItemRect(list->currentItem());
    EXPECT_EQ(picture.pixelColor(list->viewport()->mapTo(&editor, QPoint(selected.left() + 1, selected.center().y()))),
              QApplication::palette().color(QPalette::Highlight));
    // At the window's own size, and at the narrowest it allows, every button
    // stands whole inside it and shows its whole caption.
    for (const int width : {editor.width(), editor.minimumWidth()}) {
        editor.resize(width, editor.height());
        for (QPushButton* button : editor.findChildren<QPushButton*>()) {
            // Skips buttons hidden with their panel, such as those of the modal button bar, which
            // is not shown outside Execute.
            if (!button->isVisibleTo(&editor)) continue;
            const QRect at(button->mapTo(&editor, QPoint(0, 0)), button->size());
            EXPECT_TRUE(editor.rect().contains(at)) << button->text().toStdString() << " at " << width;
            // Asks for 8 pixels beyond the caption: a text 60 wide needs a button of at least 68.
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 8, button->width()) << button->text().toStdString();
        }
    }
}
