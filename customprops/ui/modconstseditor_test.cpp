/*
 * Runs the real dialog through its widgets and checks what reaches the constants. A test queues a
 * lambda that acts as the user while Execute has the dialog open, and ends it with the OK or
 * Cancel button. After Execute returns, the test compares the stored constants and the error boxes
 * with what it expects. Widgets are found by object name or caption, so changing either in the
 * editor breaks these tests.
 */
#include "customprops/ui/modconstseditor.h"

#include "controls/gfxpanelex.h"
#include "testing/propsuitesting.h"
#include "testing/answers.h"
#include "testing/exceptiontext.h"
#include "testing/memorylogger.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

class ConstsEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // "key" and "key2" are taken on purpose, so the next added key has to be "key3", and the
        // second value has a line break to show how the list and the text page treat it.
        tab.AddGroup("g1", {{"key", "a"}, {"key2", "b\r\nc"}});
        tab.AddGroup("g2", {{"x", "1"}});
        editor.SetModConsts(tab.consts);
        // The clipboard is shared with the whole session, so its text is put back in TearDown.
        fClipboard = QGuiApplication::clipboard()->text();
    }
    void TearDown() override { QGuiApplication::clipboard()->setText(fClipboard); }

    // Gives null for a name that no child of type T has, so a wrong name crashes the test at the
    // first use.
    template <class T>
    T* Find(const char* aName) {
        return editor.findChild<T*>(QString::fromLatin1(aName));
    }
    QTreeWidget* Keys() { return Find<QTreeWidget>("lvKeys"); }
    QTabBar* Groups() { return Find<QTabBar>("tsGroups"); }
    QTabWidget* Pages() { return Find<QTabWidget>("pcView"); }
    QPushButton* Button(const QString& aCaption) { return ButtonByText<QPushButton>(&editor, aCaption); }
    QStringList Rows(int aColumn = 0) {
        QStringList rows;
        for (int i = 0; i < Keys()->topLevelItemCount(); ++i) rows << Keys()->topLevelItem(i)->text(aColumn);
        return rows;
    }
    // Selecting through the items emits the same signal as a click, so the editor fills its key
    // fields.
    void SelectRows(std::initializer_list<int> aRows) {
        Keys()->clearSelection();
        for (int row : aRows) Keys()->topLevelItem(row)->setSelected(true);
    }
    void Commit(const char* aField, const QString& aText) { CommitText(Find<QLineEdit>(aField), aText); }

    TScopedMemoryLogger log;
    TTestAnswers answers;
    TTabServices tab;
    // Declared after the services, and therefore destroyed before the constants it works on.
    TModConstsEditor editor;

private:
    QString fClipboard;
};

} // namespace

TEST_F(ConstsEditorTest, ExecuteNeedsConstants) {
    TModConstsEditor bare;
    EXPECT_EQ(ExceptionText([&] { bare.Execute(); }), "ENotAssigned:TModConstsEditor: \"ModConsts\" not assigned!");
}

TEST_F(ConstsEditorTest, KeysAreAddedRenamedAndDeletedAndApplyTakesTheCopy) {
    answers.QueueDialog([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Константы");
        EXPECT_EQ(Groups()->tabText(0), "g1");
        EXPECT_EQ(Find<QLineEdit>("edGroupName")->text(), "g1");
        EXPECT_EQ(Rows(), (QStringList{"key", "key2"}));
        // The stored CR LF shows as three spaces in the list.
        EXPECT_EQ(Rows(1), (QStringList{"a", "b   c"}));
        EXPECT_FALSE(Find<QLabel>("lbModified")->isVisible());
        EXPECT_FALSE(Find<QLineEdit>("edKey")->isEnabled());

        Button("Добавить")->click();
        EXPECT_EQ(Rows(), (QStringList{"key", "key2", "key3"}));
        EXPECT_EQ(Keys()->selectedItems().value(0), Keys()->topLevelItem(2));
        EXPECT_EQ(Find<QLineEdit>("edKey")->text(), "key3");
        EXPECT_TRUE(Find<QLabel>("lbModified")->isVisible());
        Find<QPlainTextEdit>("mmValue")->setPlainText("три\nстроки");
        // The value is typed with a plain line feed; the check after Execute expects CR LF in the
        // constants.
        EXPECT_EQ(Rows(1).last(), "три   строки");

        // A key name is unique within its group only.
        Commit("edKey", "key");
        EXPECT_EQ(Rows().last(), "key3");
        EXPECT_EQ(Find<QLineEdit>("edKey")->text(), "key3");
        Groups()->setCurrentIndex(1);
        SelectRows({0});
        // The second group holds only "x", so the name refused in the first group is accepted
        // here.
        Commit("edKey", "key");
        EXPECT_EQ(Rows(), QStringList{"key"});

        Groups()->setCurrentIndex(0);
        SelectRows({0, 1});
        // Only one Yes is queued: it confirms this deletion and leaves none for the next question.
        answers.QueueBox(QMessageBox::Yes);
        Button("Удалить")->click();
        EXPECT_EQ(answers.Boxes().back().Text, "Удалить выбранные ключи ?");
        EXPECT_EQ(Rows(), QStringList{"key3"});
        SelectRows({0});
        Button("Удалить")->click(); // answered No
        EXPECT_EQ(answers.Boxes().back().Text, "Удалить выбранный ключ \"key3\" ?");
        EXPECT_EQ(Rows(), QStringList{"key3"});
        // Nothing reached the constants yet.
        EXPECT_EQ(tab.consts->GetConstValue("g1", "key", "?"), "a");
        editor.btnOk()->click();
    });
    ASSERT_TRUE(editor.Execute());
    EXPECT_TRUE(editor.Modified());
    // Exactly one error: the refused name was reset, so leaving the field did not raise it a
    // second time.
    EXPECT_EQ(ErrorTexts(answers), QStringList{"Такой ключ уже существует!"});
    // "?" is the default passed in, so getting it back means that the key is gone.
    EXPECT_EQ(tab.consts->GetConstValue("g1", "key", "?"), "?");
    EXPECT_EQ(tab.consts->GetConstValue("g1", "key3", "?"), "три\r\nстроки");
    EXPECT_EQ(tab.consts->GetConstValue("g2", "key", "?"), "1");
    // The working copy's root is called "data"; taking the copy must not rename the root of the
    // constants.
    EXPECT_EQ(tab.provider->root->NodeName(), "cs");
}

TEST_F(ConstsEditorTest, GroupsAndTheTextPageWorkOnTheCopyThatCancelDrops) {
    // A text of the whole tree, compared after Cancel to prove that no edit got through.
    const QString before = OneLine(tab.provider->root);
    answers.QueueDialog([&](QDialog&) {
        Button("Добавить группу")->click();
        Button("Добавить группу")->click();
        // Two groups from the fixture and two added ones, which share the name "new" until one is
        // renamed.
        EXPECT_EQ(Groups()->count(), 4);
        EXPECT_EQ(Groups()->tabText(3), "new");
        EXPECT_EQ(Groups()->tabText(2), "new");
        EXPECT_EQ(Groups()->currentIndex(), 3);
        // Refused, since the second group already has this name; the tab keeps its old text.
        Commit("edGroupName", "g2");
        EXPECT_EQ(Groups()->tabText(3), "new");
        Commit("edGroupName", "g3");
        EXPECT_EQ(Groups()->tabText(3), "g3");
        answers.QueueBox(QMessageBox::Yes);
        Button("Удалить группу")->click();
        EXPECT_EQ(answers.Boxes().back().Text, "Удалить выбранную группу \"g3\" ?");
        EXPECT_EQ(Groups()->count(), 3);

        // Text typed on the text page comes back as keys on the list page.
        Groups()->setCurrentIndex(0);
        Pages()->setCurrentIndex(1);
        auto* text = Find<QPlainTextEdit>("mmText");
        EXPECT_EQ(text->toPlainText(), "=key\na\n\n=key2\nb\nc\n\n");
        // The spaces around the first value are there to be trimmed: the list must show "v1".
        text->setPlainText("=k\n  v1  \n\n=m\nv2");
        Pages()->setCurrentIndex(0);
        EXPECT_EQ(Rows(), (QStringList{"k", "m"}));
        EXPECT_EQ(Rows(1), (QStringList{"v1", "v2"}));

        // An edit left in the box goes to its own group, not the next one.
        Pages()->setCurrentIndex(1);
        text->setPlainText("=z\nzz");
        // Switches the tab with the text still unsaved. The checks below expect "x" untouched in
        // the second group and "z" in the first.
        Groups()->setCurrentIndex(1);
        Pages()->setCurrentIndex(0);
        EXPECT_EQ(Rows(), QStringList{"x"});
        Groups()->setCurrentIndex(0);
        EXPECT_EQ(Rows(), QStringList{"z"});
        editor.btnCancel()->click();
    });
    EXPECT_FALSE(editor.Execute());
    EXPECT_EQ(ErrorTexts(answers), QStringList{"Группа с таким именем \"g2\" уже существует!"});
    EXPECT_EQ(OneLine(tab.provider->root), before);
}

TEST_F(ConstsEditorTest, ClipboardTextsOfAGroup) {
    // Becomes the third tab, index 2. The values bring a line break and quotes, and the keys are
    // not in ascending order.
    tab.AddGroup("rows", {{"2", "two\r\nlines"}, {"0", "zero \"q\""}});
    QClipboard* clipboard = QGuiApplication::clipboard();
    answers.QueueDialog([&](QDialog&) {
        Groups()->setCurrentIndex(2);
        Button("Копировать CSV")->click();
        // The backslashes are doubled in the source, so the clipboard holds a literal backslash
        // and n for each line break. Quotes inside a value are doubled, as usual in CSV.
        EXPECT_EQ(clipboard->text(), "\\n\\n\"two\\nlines\"\\n\"zero \"\"q\"\"\"\\n");
        Pages()->setCurrentIndex(1);
        Button("Скопировать всё в буфер обмена")->click();
        // Windows line ends in the clipboard, although the box itself holds plain line feeds. The
        // keys keep the order of the group, 2 before 0.
        EXPECT_EQ(clipboard->text(), "=2\r\ntwo\r\nlines\r\n\r\n=0\r\nzero \"q\"\r\n\r\n");
        clipboard->setText("=p\r\nq");
        Button("Вставить всё из буфера обмена")->click();
        // Stores the pasted text through the editor's focus handling, before OK is pressed.
        LeaveFocus(Find<QPlainTextEdit>("mmText"));
        editor.btnOk()->click();
    });
    ASSERT_TRUE(editor.Execute());
    EXPECT_EQ(tab.consts->GetConstValue("rows", "p", "?"), "q");
    // Pasting replaces the whole group, so a key missing from the pasted text is gone.
    EXPECT_EQ(tab.consts->GetConstValue("rows", "2", "?"), "?");
}

TEST_F(ConstsEditorTest, PictureOfTheEditor) {
    answers.QueueDialog([&](QDialog& d) {
        SelectRows({1});
        // Any edit will do here: it makes the "modified" label visible for the picture.
        Find<QPlainTextEdit>("mmValue")->setPlainText("b\nc!");
        const QImage picture = d.grab().toImage();
        SavePng(picture, PicturePath("module_constants_editor.png"));

        // "Изменено" sits in the button bar left of the dialog's buttons,
        // which starts with the button-shadow colour at its left edge.
        QWidget* bar = editor.PanelButtons();
        auto* modified = Find<QLabel>("lbModified");
        EXPECT_TRUE(modified->isVisible());
        EXPECT_EQ(modified->parentWidget(), bar);
        EXPECT_LT(modified->geometry().right(), editor.btnOk()->geometry().left());
        EXPECT_EQ(picture.pixelColor(bar->mapTo(&d, QPoint(1, 1))), TColorToQColor(clBtnShadow));
        // The list takes the left part of its page, the key fields the right.
        QWidget* value = Find<QPlainTextEdit>("mmValue");
        EXPECT_LT(Keys()->mapTo(&d, QPoint(Keys()->width(), 0)).x(), value->mapTo(&d, QPoint(0, 0)).x());
        EXPECT_EQ(Keys()->headerItem()->text(0), "Ключ");
        EXPECT_EQ(Keys()->headerItem()->text(1), "Значение");
        const QRect row = Keys()->visualItemRect(Keys()->topLevelItem(1));
        // Samples near the right end of the selected row, past the short value text, so the pixel
        // is the row's background and not part of a letter.
        EXPECT_EQ(picture.pixelColor(Keys()->viewport()->mapTo(&d, QPoint(row.right() - 2, row.center().y()))),
                  QApplication::palette().color(QPalette::Highlight));
        editor.btnCancel()->click();
    });
    EXPECT_FALSE(editor.Execute());
}
