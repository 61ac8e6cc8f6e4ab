/*
 * Drives the two modal dialog bases and the list box form through real Execute runs and checks
 * hooks, results, error boxes and layout. A callback queued with QueueDialog acts as the user
 * while Execute is running, so it has to be queued before the Execute it answers. The typed tests
 * run the same steps on both bases through a probe that notes its hooks, and error boxes are read
 * back from the answers object afterwards.
 */
#include "controls/customdialog.h"

#include "controls/formlistbox.h"
#include "controls/gfxpanelex.h"
#include "testing/answers.h"
#include "testing/memorylogger.h"
#include "testing/pictures.h"
#include "testing/widgetinput.h"

#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// Records the protocol's hooks in the order they run.
template <class Base>
class TProbeDialog : public Base {
public:
    // Keeps growing over repeated Execute calls; a test that compares the whole list after a
    // second run clears it first.
    QStringList Calls;
    bool AllowOk = true;

    // Notes the call before answering, so a refused press leaves its entry too.
    bool CanOk() override {
        Calls << QStringLiteral("CanOk");
        return AllowOk;
    }
    void BeforeExecute() override { Calls << QStringLiteral("BeforeExecute"); }
    void UpdateControls() override { Calls << QStringLiteral("UpdateControls"); }
    void AfterOk() override { Calls << QStringLiteral("AfterOk"); }
    void AfterCancel() override { Calls << QStringLiteral("AfterCancel"); }
};

// The bases share no accessor for their OK button, so the type decides. A dialog of neither base
// would make the second cast null: pass only dialogs derived from one of the two.
QPushButton* OkOf(QDialog& aDialog) {
    if (auto* d = dynamic_cast<TCustomDialog*>(&aDialog)) return d->btnOk();
    return dynamic_cast<TDialog*>(&aDialog)->OkButton();
}

} // namespace

template <class T>
class DialogBases : public ::testing::Test {};
using BaseTypes = ::testing::Types<TCustomDialog, TDialog>;
TYPED_TEST_SUITE(DialogBases, BaseTypes);

// Three steps in one run: the first OK passes CanOk and fails validation, the second is refused by
// CanOk, and Escape ends the run. That gives two CanOk entries but one validation and one error
// box.
TYPED_TEST(DialogBases, InvalidDataKeepsTheDialogOpenAndIsShownThenCancelRunsOnlyAfterCancel) {
    TScopedMemoryLogger log;
    TTestAnswers answers;
    TProbeDialog<TypeParam> dialog;
    int validations = 0;
    dialog.SetOnValidate([&](TDialogBase* aSender) {
        ++validations;
        EXPECT_TRUE(aSender->DataValid());
        EXPECT_TRUE(aSender->DataValidMessage().isEmpty());
        aSender->SetDataValid(false);
        aSender->DataValidMessageAdd(QStringLiteral("Не задано имя"));
        aSender->DataValidMessageAdd(QStringLiteral("Не задан адрес"));
    });
    answers.QueueDialog([&](QDialog& d) {
        OkOf(d)->click();
        EXPECT_TRUE(d.isVisible());
        // Refused before validation: the message of the last check stays.
        dialog.AllowOk = false;
        OkOf(d)->click();
        EXPECT_EQ(validations, 1);
        EXPECT_EQ(dialog.DataValidMessage(), QStringLiteral("Не задано имя\rНе задан адрес"));
        KeyPress(&d, Qt::Key_Escape);
    });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.ExecuteResult(), mrCancel);
    // AfterOk is absent and UpdateControls appears once: neither the failed nor the refused OK
    // runs it again.
    EXPECT_EQ(dialog.Calls, (QStringList{"BeforeExecute", "UpdateControls", "CanOk", "CanOk", "AfterCancel"}));
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(answers.Boxes()[0].Caption, QStringLiteral("Ошибка"));
    EXPECT_EQ(answers.Boxes()[0].Text, QStringLiteral("Не задано имя\rНе задан адрес"));
}

TYPED_TEST(DialogBases, ValidOkClosesWithOkAndOtherResultsRunNoHook) {
    TTestAnswers answers;
    TProbeDialog<TypeParam> dialog;
    answers.QueueDialog([](QDialog& d) { OkOf(d)->click(); });
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.ExecuteResult(), mrOk);
    EXPECT_EQ(dialog.Calls.last(), QStringLiteral("AfterOk"));
    EXPECT_TRUE(answers.Boxes().empty());

    // Run twice; a result that is neither OK nor Cancel runs neither hook.
    dialog.Calls.clear();
    // SetModalResult goes straight to done, so CanOk is not asked and nothing is validated.
    answers.QueueDialog([&](QDialog&) { dialog.SetModalResult(mrAbort); });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.ExecuteResult(), mrAbort);
    EXPECT_EQ(dialog.Calls, (QStringList{"BeforeExecute", "UpdateControls"}));

    // The window's close button gives Cancel.
    answers.QueueDialog([](QDialog& d) { d.close(); });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.ExecuteResult(), mrCancel);
}

TEST(DialogBases, LayoutsOfTheTwoBases) {
    TCustomDialog custom;
    custom.show();
    EXPECT_EQ(custom.btnOk()->text(), QStringLiteral("Применить"));
    EXPECT_EQ(custom.btnCancel()->text(), QStringLiteral("Отменить"));
    EXPECT_TRUE(custom.btnOk()->isDefault());
    // QRect::bottom() is the last row inside, top + height - 1; with the +1 the two panels must
    // touch without a gap.
    EXPECT_EQ(custom.PanelMain()->geometry().bottom() + 1, custom.PanelButtons()->geometry().top());
    EXPECT_EQ(custom.PanelButtons()->geometry().bottom(), custom.height() - 1);
    // The OK button sits left of Cancel at the right edge.
    EXPECT_LT(custom.btnOk()->geometry().right(), custom.btnCancel()->geometry().left());
    // 8 pixels stay free at the right: in a dialog 400 wide the button's last column is 391.
    EXPECT_EQ(custom.btnCancel()->geometry().right(), custom.width() - 1 - 8);
    EXPECT_FALSE(IsSizeableWindow(&custom));

    TDialog dialog;
    dialog.show();
    EXPECT_EQ(dialog.OkButton()->text(), QStringLiteral("Сохранить"));
    EXPECT_EQ(dialog.CancelButton()->text(), QStringLiteral("Отменить"));
    EXPECT_EQ(dialog.CancelButton()->geometry().right(), dialog.ButtonsPanel()->width() - 1 - 10);
    EXPECT_EQ(dialog.CancelButton()->geometry().bottom(), dialog.ButtonsPanel()->height() - 1 - 10);
    EXPECT_TRUE(IsSizeableWindow(&dialog));
}

TEST(FormListBox, DoubleClickPicksTheEntryAndCancelPicksNothing) {
    TTestAnswers answers;
    TFormListBox form;
    form.setWindowTitle(QStringLiteral("Выбор порта"));
    form.AddItem(QStringLiteral("ttyS0"), 10);
    form.AddItem(QStringLiteral("ttyUSB0"), 20);
    answers.QueueDialog([](QDialog& d) {
        QListWidget* list = dynamic_cast<TFormListBox&>(d).ListBox();
        SavePng(d.grab().toImage(), PicturePath(QStringLiteral("form_list_box.png")));
        // As high as its two entries: no empty band of list under them.
        const int rows = 2 * list->sizeHintForRow(0);
        // The bounds leave 4 spare pixels: rows of 17 pixels accept a viewport height from 34 to
        // 38.
        EXPECT_GE(list->viewport()->height(), rows);
        EXPECT_LE(list->viewport()->height(), rows + 4);
        const QRect r = list->visualItemRect(list->item(1));
        // visualItemRect answers in viewport coordinates, so the double click goes to the
        // viewport, not to the list.
        MouseDoubleClick(list->viewport(), r.center());
    });
    ASSERT_TRUE(form.Execute());
    EXPECT_EQ(form.SelectedIndex(), 1);
    EXPECT_EQ(form.SelectedObject().toInt(), 20);
    EXPECT_EQ(answers.Dialogs(), QStringList{QStringLiteral("Выбор порта")});

    answers.QueueDialog([](QDialog& d) { dynamic_cast<TFormListBox&>(d).btnCancel()->click(); });
    EXPECT_FALSE(form.Execute());
}
