#include "indicators/library/combodataform.h"
#include "indicators/library/comboindicator.h"

#include "foundation/xml/xmltext.h"
#include "testing/answers.h"
#include "testing/paramindicatortesting.h"
#include "testing/pictures.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <thread>

using namespace dunel;

namespace {

// Groups: always; while mode is 1; while mode × 0.5 is 1; while mode + 1
// is 1; always again, with a repeated code and one that is no number.
const char* const kComboData =
    R"(<cond><ii><i c="01">Всегда</i></ii></cond>)"
    R"(<cond><v>$mode</v><ii><i c="0A">Газ</i><i c="0B">Бензин</i></ii></cond>)"
    R"(<cond><v>$mode*0.5</v><ii><i c="0C">Половина</i></ii></cond>)"
    R"(<cond><v>$mode+1</v><ii><i c="0D">Ноль</i></ii></cond>)"
    R"(<cond><ii><i c="0a">Газ снова</i><i c="zz">Неверный</i></ii></cond>)";

const char* const kComboStyle =
    R"(<s cn="cmb" id="2" c="Список"><p><p n="frm"><p n="%BC%"><v>white</v></p></p>)"
    R"(<p n="f"><p n="n"><v>test</v></p><p n="sz"><v>12D</v></p><p n="c"><v>black</v></p></p></p></s>)";

// The sensor's bytes with the code (a word) and mode (a byte).
QByteArray ComboBytes(int aCode, int aMode) {
    return QStringLiteral("%1 00 %2 00").arg(aCode, 2, 16, QChar(u'0')).arg(aMode, 2, 16, QChar(u'0')).toUpper().toLatin1();
}

class ComboTest : public ::testing::Test {
protected:
    TParamIndicatorTab tab;
    std::shared_ptr<TRecordingSensor> sensor = tab.AddSensor(QStringLiteral("S"), ComboBytes(0x0A, 1).constData());
    std::shared_ptr<TCardinalParameter> code = tab.AddNumber(QStringLiteral("code"), sensor, TDataPart(0, 2));
    std::shared_ptr<TCardinalParameter> mode = tab.AddNumber(QStringLiteral("mode"), sensor, TDataPart(2, 1));

    void SetUp() override { tab.LoadStyles(QString::fromUtf8(kComboStyle)); }

    TComboBoxIndcr* Combo(const QString& aData = QString::fromUtf8(kComboData)) {
        auto* combo = tab.Add<TComboBoxIndcr>(
            QStringLiteral(R"(<c s="2"><prs><p n="p"><v>code</v></p><p n="d"><v>%1</v></p></prs></c>)").arg(aData));
        combo->setGeometry(10, 10, 200, 30);
        combo->Init();
        combo->CheckVisibleForUser();
        return combo;
    }
    static QStringList Captions(TComboBoxIndcr* aCombo) {
        QStringList captions;
        for (const ILyxXmlNodePtr& item : aCombo->Items()) captions << item->Text();
        return captions;
    }
    void SetValues(int aCode, int aMode) { TParamIndicatorTab::SetBytes(sensor, ComboBytes(aCode, aMode).constData()); }
    void Settle() {
        code->Events()->Await();
        mode->Events()->Await();
        QCoreApplication::processEvents();
        MainThread().ProcessPending();
    }
    // The user picks the entry at aIndex in the drop-down's list.
    static void Choose(TComboBoxIndcr* aCombo, int aIndex) {
        QTreeWidget* list = aCombo->ComboBox()->ListView();
        list->setCurrentItem(list->topLevelItem(aIndex));
        SendMouse(list->viewport(), QEvent::MouseButtonRelease, QPoint(2, 2), Qt::LeftButton, Qt::NoButton);
    }
    QString LastMessage() { return tab.Messages().Count() ? tab.Messages()[0].Description : QString(); }
};

} // namespace

// Groups are offered while their condition gives exactly 1, or always
// without one; items in group order, then item order.
TEST_F(ComboTest, TheListFollowsTheConditions) {
    const struct {
        int Mode;
        QStringList Captions;
    } cases[] = {
        {1, {"Всегда", "Газ", "Бензин", "Газ снова", "Неверный"}},
        {2, {"Всегда", "Половина", "Газ снова", "Неверный"}},
        {0, {"Всегда", "Ноль", "Газ снова", "Неверный"}},
        {3, {"Всегда", "Газ снова", "Неверный"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        SetValues(0x0A, c.Mode);
        Settle();
        EXPECT_EQ(Captions(Combo()), c.Captions);
    }
}

// A value selects the first item of its code, or none; the drop-down's
// choice is written; a read-only drop-down snaps back.
TEST_F(ComboTest, ValuesSelectAndChoicesWrite) {
    TComboBoxIndcr* combo = Combo();
    const struct {
        int Code;
        int Index;
        const char* Text;
    } values[] = {{0x0A, 1, "Газ"}, {0x0B, 2, "Бензин"}, {0x0D, -1, ""}, {0x01, 0, "Всегда"}};
    for (const auto& v : values) {
        SCOPED_TRACE(v.Code);
        SetValues(v.Code, 1);
        Settle();
        EXPECT_EQ(combo->ItemIndex(), v.Index);
        EXPECT_EQ(combo->ComboBox()->Text(), QString::fromUtf8(v.Text));
        EXPECT_EQ(combo->SelectedCode(), static_cast<uint32_t>(v.Code));
    }
    EXPECT_TRUE(sensor->Written().isEmpty()) << "a value without an item is not changed";

    Choose(combo, 2);
    EXPECT_EQ(sensor->Written(), QStringList{"0 (2)=0B 00"});
    EXPECT_EQ(code->Data()->AsCardinal(), 0x0Bu);

    // An item whose code is no number is refused and the value comes back.
    Choose(combo, 4);
    EXPECT_EQ(LastMessage(), "Значение '$zz' не является целым числом!");
    EXPECT_EQ(combo->ItemIndex(), 2);
    // A write the controller refuses, likewise.
    sensor->FailWrites(QStringLiteral("Блок не ответил"));
    Choose(combo, 0);
    EXPECT_EQ(LastMessage(), "Ошибочные данные для записи: Блок не ответил");
    EXPECT_EQ(combo->ItemIndex(), 2);
    EXPECT_EQ(combo->ComboBox()->Text(), "Бензин");
    sensor->FailWrites(QString());

    // Viewing an archive: the choice snaps back, nothing is written.
    tab.WorkMode()->SetCurrent(wmView);
    MainThread().ProcessPending();
    EXPECT_TRUE(combo->ComboBox()->ReadOnly());
    Choose(combo, 0);
    EXPECT_EQ(combo->ItemIndex(), 2);
    EXPECT_EQ(sensor->Written().size(), 1);
}

// A parameter a condition names changes in a worker: the list is rebuilt
// once, on the main thread, for all the changes that came meanwhile, and
// the current code stays selected where its item is offered.
TEST_F(ComboTest, AConditionsChangeInAWorkerRebuildsOnceOnTheMainThread) {
    TComboBoxIndcr* combo = Combo();
    ASSERT_EQ(combo->ComboBox()->Text(), "Газ");
    int rebuilds = 0;
    // The counter lives in this body: the connection must end with it, not
    // with the list, which resets again when the fixture goes.
    QObject counting;
    QObject::connect(combo->ComboBox()->ListView()->model(), &QAbstractItemModel::modelReset, &counting, [&] { ++rebuilds; });
    std::thread([&] {
        for (const int m : {2, 0, 3, 2}) SetValues(0x0A, m);
    }).join();
    EXPECT_EQ(rebuilds, 0) << "nothing touched the list in the worker";
    ASSERT_TRUE(PumpUntil([&] { return rebuilds > 0; }));
    Settle();
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(Captions(combo), (QStringList{"Всегда", "Половина", "Газ снова", "Неверный"}));
    EXPECT_EQ(combo->ItemIndex(), 2) << "the same code, now the later item";
    EXPECT_TRUE(sensor->Written().isEmpty());
}

// After the list is edited, a condition added there has no formula until
// the indicator loads again: its group stays hidden till then.
TEST_F(ComboTest, AConditionAddedInTheEditorWaitsForTheNextLoad) {
    TComboBoxIndcr* combo = Combo(QStringLiteral(R"(<cond><ii><i c="01">Всегда</i></ii></cond>)"));
    TTestAnswers answers;
    answers.QueueDialog([](QDialog& aDialog) {
        auto& form = dynamic_cast<TComboBoxIndcrDataForm&>(aDialog);
        form.CondAdd();
        form.CondList()->closePersistentEditor(form.CondList()->currentItem());
        form.CondList()->currentItem()->setText(0, QStringLiteral("$mode"));
        form.ElemAdd();
        form.OkClick();
    });
    answers.QueueDialog([](QDialog& aDialog) {
        const QList<QLineEdit*> edits = aDialog.findChildren<QLineEdit*>();
        edits[0]->setText(QStringLiteral("Газ"));
        edits[1]->setText(QStringLiteral("0a"));
        aDialog.accept();
    });
    ASSERT_TRUE(combo->EditData());
    EXPECT_EQ(answers.Dialogs(), (QStringList{"Данные выпадающего списка", "Добавление элемента"}));
    EXPECT_EQ(Captions(combo), QStringList{"Всегда"});
    combo->Save();
    combo->Load();
    EXPECT_EQ(Captions(combo), (QStringList{"Всегда", "Газ"}));
    EXPECT_EQ(OneLineXml(combo->Props()->FindPropertyByName(QStringLiteral("data"))->XMLValue()),
              R"(<v><cond><ii><i c="01">Всегда</i></ii></cond><cond><v>$mode</v><ii><i c="0a">Газ</i></ii></cond></v>)");
}

// ---- the list editor ------------------------------------------------------------------------

class ComboFormTest : public ComboTest {
protected:
    TTestAnswers answers;
    TComboBoxIndcrDataForm form;

    void Open(const QString& aData = QString::fromUtf8(kComboData)) {
        TComboBoxIndcr* combo = Combo(aData);
        form.LoadFromCustomXMLProperty(combo->Props()->FindPropertyByName(QStringLiteral("data")));
    }
    QStringList Rows(QTreeWidget* aList, int aColumn = 0) {
        QStringList rows;
        for (int i = 0; i < aList->topLevelItemCount(); ++i) rows << aList->topLevelItem(i)->text(aColumn);
        return rows;
    }
    void SelectCond(int aRow) {
        form.CondList()->clearSelection();
        form.CondList()->setCurrentItem(form.CondList()->topLevelItem(aRow));
    }
    void LeaveMemo() {
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(form.ElemsMemo(), &out);
    }
    void AnswerItem(const char* aText, const char* aCode) {
        answers.QueueDialog([aText, aCode](QDialog& aDialog) {
            const QList<QLineEdit*> edits = aDialog.findChildren<QLineEdit*>();
            edits[0]->setText(QString::fromUtf8(aText));
            edits[1]->setText(QString::fromUtf8(aCode));
            aDialog.accept();
        });
    }
};

TEST_F(ComboFormTest, ConditionsAndItemsAreListed) {
    Open(QString::fromUtf8(kComboData) + QStringLiteral(R"(<cond><v></v></cond><x/>)"));
    EXPECT_EQ(Rows(form.CondList()), (QStringList{"(нет условия)", "$mode", "$mode*0.5", "$mode+1", "(нет условия)", "(нет условия)"}));
    EXPECT_EQ(OneLineXml(form.Data()->ChildNodes()->GetItems(5)), "<cond/>") << "an empty condition is none";
    SelectCond(1);
    EXPECT_EQ(Rows(form.ElemList()), (QStringList{"Газ", "Бензин"}));
    EXPECT_EQ(Rows(form.ElemList(), 1), (QStringList{"0A", "0B"}));
    SelectCond(4);
    EXPECT_EQ(Rows(form.ElemList(), 1), (QStringList{"0A", "zz"})) << "a code that is no number as it is";
    form.ElemsPageControl()->setCurrentIndex(1);
    EXPECT_EQ(form.ElemsMemo()->toPlainText(), "Газ снова\t0A\nНеверный\tzz");

    // A picture of the form at its default size, for a person to look at.
    SelectCond(1);
    form.ElemsPageControl()->setCurrentIndex(0);
    form.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.size(), QSize(720, 440));
    const QImage shot = form.grab().toImage();
    SavePng(shot, PicturePath(QStringLiteral("combo-data-form.png")));
    // Every button lies whole inside its panel, at its full width.
    for (QAbstractButton* button : form.findChildren<QAbstractButton*>()) {
        if (!button->isVisible()) continue;
        EXPECT_TRUE(button->parentWidget()->rect().contains(button->geometry())) << button->text().toStdString();
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
    }
    form.hide();
}

// The notepad's lines become the items: caption, a tab, the code written
// as "%.2X"; a code that is no number becomes "00" with an error naming
// the line.
TEST_F(ComboFormTest, TheNotepadIsReadBack) {
    Open();
    SelectCond(1);
    form.ElemsPageControl()->setCurrentIndex(1);
    form.ElemsMemo()->setPlainText(QStringLiteral("Пропан\ta\n\nБутан\tzz\nМетан\nЭтан\t1F\tлишнее"));
    LeaveMemo();
    const ILyxXmlNodePtr cond = form.Data()->ChildNodes()->GetItems(1);
    EXPECT_EQ(OneLineXml(cond), R"(<cond><v>$mode</v><ii><i c="0A">Пропан</i><i c="00">Бутан</i><i>Метан</i><i c="1F">Этан</i></ii></cond>)");
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].Caption, "Ошибка");
    EXPECT_EQ(answers.Boxes()[0].Text, "Неправильные данные в строке 3\r\nТекст: \"Бутан\tzz\"\r\nОшибка: Значение '$zz' не является целым числом!");
    EXPECT_EQ(Rows(form.ElemList(), 1), (QStringList{"0A", "00", "", "1F"}));
}

TEST_F(ComboFormTest, ItemsAreAddedEditedMovedAndDeleted) {
    Open();
    SelectCond(1);
    // "0a" is the code of "Газ" ("0A"); "x1" is no number; "0c" is new.
    AnswerItem("Дубль", "0a");
    AnswerItem("Плохой", "x1");
    AnswerItem("Пропан", "0c");
    for (int i = 0; i < 3; ++i) form.ElemAdd();
    EXPECT_EQ(tab.Messages().Count(), 2);
    EXPECT_EQ(tab.Messages()[1].Caption, "Ошибка при добавлении элемента");
    EXPECT_EQ(tab.Messages()[1].Description, "Введенный код [0a] уже присутствует в списке!");
    EXPECT_EQ(tab.Messages()[0].Description, "Введенный код [x1] не является числом!");
    EXPECT_EQ(Rows(form.ElemList()), (QStringList{"Газ", "Бензин", "Пропан"}));
    EXPECT_EQ(Rows(form.ElemList(), 1), (QStringList{"0A", "0B", "0C"}));

    form.ElemList()->setCurrentItem(form.ElemList()->topLevelItem(2));
    AnswerItem("Пропан-бутан", "1d");
    form.ElemEdit();
    form.ElemMove(-1);
    EXPECT_EQ(Rows(form.ElemList()), (QStringList{"Газ", "Пропан-бутан", "Бензин"}));

    answers.QueueBox(QMessageBox::Yes);
    form.ElemList()->clearSelection();
    form.ElemList()->topLevelItem(0)->setSelected(true);
    form.ElemList()->setCurrentItem(form.ElemList()->topLevelItem(2), 0, QItemSelectionModel::Select);
    form.ElemDelete();
    EXPECT_EQ(answers.Boxes().back().Text, "Удалить выбранные элементы?");
    EXPECT_EQ(OneLineXml(form.Data()->ChildNodes()->GetItems(1)),
              R"(<cond><v>$mode</v><ii><i c="1d">Пропан-бутан</i></ii></cond>)");
}

// Conditions: the caption edited in place is the condition, an empty one
// none; moved, deleted after the question, copied and pasted as XML.
TEST_F(ComboFormTest, ConditionsAreEditedMovedAndTravelOverTheClipboard) {
    Open(QStringLiteral(R"(<cond><v>$mode</v></cond><cond/>)"));
    SelectCond(0);
    form.CondList()->currentItem()->setText(0, QString());
    EXPECT_EQ(OneLineXml(form.Data()), "<data><cond/><cond/></data>");
    form.CondAdd();
    form.CondList()->closePersistentEditor(form.CondList()->currentItem());
    form.CondList()->currentItem()->setText(0, QStringLiteral("$mode>1"));
    form.CondMove(-1);
    EXPECT_EQ(OneLineXml(form.Data()), "<data><cond/><cond><v>$mode&gt;1</v></cond><cond/></data>");
    EXPECT_EQ(Rows(form.CondList()), (QStringList{"", "$mode>1", "(нет условия)"}));

    // The action states follow the selection.
    const auto enabled = [&](const char* aName) { return form.Action(QString::fromLatin1(aName))->isEnabled(); };
    EXPECT_TRUE(enabled("aCondMoveUp"));
    EXPECT_TRUE(enabled("aCondMoveDown"));
    EXPECT_TRUE(enabled("aElemAdd"));
    EXPECT_FALSE(enabled("aElemEdit"));
    SelectCond(2);
    form.UpdateActions();
    EXPECT_FALSE(enabled("aCondMoveDown"));
    form.CondList()->clearSelection();
    form.UpdateActions();
    EXPECT_FALSE(enabled("aCondDelete"));
    EXPECT_FALSE(enabled("aElemAdd"));

    // Nothing selected: the whole list goes to the clipboard; one selected: it alone.
    form.CopyToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "<data><cond/><cond><v>$mode&gt;1</v></cond><cond/></data>");
    SelectCond(1);
    form.CopyToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "<data><cond><v>$mode&gt;1</v></cond></data>");
    answers.QueueBox(QMessageBox::No);
    form.CondDelete();
    EXPECT_EQ(form.CondList()->topLevelItemCount(), 3);
    answers.QueueBox(QMessageBox::Yes);
    form.CondDelete();
    EXPECT_EQ(answers.Boxes().back().Text, "Удалить выбранное условие?");
    EXPECT_EQ(OneLineXml(form.Data()), "<data><cond/><cond/></data>");
    form.PasteFromClipboard();
    EXPECT_EQ(OneLineXml(form.Data()), "<data><cond><v>$mode&gt;1</v></cond></data>");
    EXPECT_EQ(Rows(form.CondList()), QStringList{"$mode>1"});
    // Text that is no list replaces nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("просто текст"));
    form.PasteFromClipboard();
    EXPECT_EQ(form.CondList()->topLevelItemCount(), 1);
}
