// The dialog that renames a recorded measurement, over a visit's data files on disk.

#include "clients/ui/savedatafiledialog.h"

#include "clients/ui/clientsimages.h"
#include "testing/clientsuitesting.h"
#include "foundation/formatsettings.h"
#include "testing/widgetinput.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace dunel;

namespace {

// Each test gets a new dialog, as the fixture holds it by value. The checks of the filled dialog
// are queued before Execute, and each queued body ends with a click on OK or Cancel, which gives
// Execute its result.
class SaveDataFileDialogTest : public ClientsUiFixture {
protected:
    // The caption of the selected row, or "-" for none, so that a missing selection can't be taken
    // for an empty caption.
    QString Selected() {
        const QList<QTreeWidgetItem*> items = dialog.lvFiles()->selectedItems();
        return items.isEmpty() ? QStringLiteral("-") : items.first()->text(0);
    }
    // Joins caption and text of each box, so one comparison checks number, order and wording of
    // the questions.
    QStringList Questions() {
        QStringList texts;
        for (const TMessageBoxRequest& box : fAnswers.Boxes()) texts << box.Caption + ": " + box.Text;
        return texts;
    }

    TSaveDataFileDialog dialog;
};

} // namespace

TEST_F(SaveDataFileDialogTest, ListsTheVisitsMeasurementsAndFollowsTheTypedName) {
    dialog.SetDataFiles(File(0)->Owner());
    dialog.SetDataFileSelected(File(0));
    fAnswers.QueueDialog([&](QDialog&) {
        QTreeWidget* list = dialog.lvFiles();
        ASSERT_EQ(list->topLevelItemCount(), 2);
        // The note holds a line break, which its cell shows as a space; the MemoNote check below
        // expects the break itself.
        const QStringList first = {"Разгон", DateTimeToStr(File(0)->ModifiedDateTime()), "Трасса сухо",
                                   File(0)->FullFileName(), "SN=1001,ClientID=VIN-A"};
        for (int c = 0; c < 5; ++c) EXPECT_EQ(list->topLevelItem(0)->text(c), first[c]) << c;
        EXPECT_EQ(list->topLevelItem(1)->text(0), "0002");
        QList<int> widths;
        for (int c = 0; c < 5; ++c) widths << list->header()->sectionSize(c);
        EXPECT_EQ(widths, (QList<int>{225, 180, 450, 450, 1500}));
        EXPECT_EQ(dialog.edFileName()->text(), "Разгон");
        EXPECT_EQ(dialog.MemoNote()->toPlainText(), "Трасса\nсухо");
        EXPECT_EQ(Selected(), "-");

        // Typed text selects the first caption it begins, in any letter case.
        struct Step {
            const char* typed;
            const char* selected;
        };
        const Step steps[] = {{"", "-"}, {"р", "Разгон"}, {"рх", "-"}};
        // clear() does not emit textEdited, so the list keeps its selection; the first step
        // therefore sees the state the dialog opened with.
        dialog.edFileName()->clear();
        QString typed;
        for (const Step& s : steps) {
            // Adds only what the step brings: while typed is empty the whole string is taken,
            // giving "р"; after that its last letter, so "рх" adds "х" and typed becomes "рх".
            typed += QString::fromUtf8(s.typed).right(typed.isEmpty() ? 99 : 1);
            if (!typed.isEmpty()) {
                dialog.edFileName()->clear();
                TypeText(dialog.edFileName(), typed);
            }
            EXPECT_EQ(Selected(), QString::fromUtf8(s.selected)) << s.typed;
        }
        dialog.edFileName()->clear();
        TypeText(dialog.edFileName(), "000");
        EXPECT_EQ(Selected(), "0002");
        // The field keeps what was typed although row "0002" is selected, which shows that
        // selecting by code does not write the caption back.
        EXPECT_EQ(dialog.edFileName()->text(), "000");

        // A choice in the list names it; taking another's name is asked about.
        list->clearSelection();
        // "000" had already selected this row. Had the selection not been cleared, the click would
        // change nothing, no signal would come and the name would stay "000". The point lies 20
        // pixels from the left, within the caption column.
        MouseClick(list->viewport(), QPoint(20, list->visualItemRect(list->topLevelItem(1)).center().y()));
        EXPECT_EQ(dialog.edFileName()->text(), "0002");
        // Neither No nor Cancel counts as consent: the dialog stays open after both, and only Yes
        // lets the third click through.
        fAnswers.QueueBox(QMessageBox::No);
        dialog.btnOk()->click();
        EXPECT_TRUE(dialog.isVisible());
        fAnswers.QueueBox(QMessageBox::Cancel);
        dialog.btnOk()->click();
        EXPECT_TRUE(dialog.isVisible());
        fAnswers.QueueBox(QMessageBox::Yes);
        dialog.btnOk()->click();
    });
    EXPECT_TRUE(dialog.Execute());
    // One question for each of the three clicks on OK, all with the same wording.
    EXPECT_EQ(Questions(), QStringList(3, "Подтверждение: Перезаписать существующий файл?"));
    EXPECT_EQ(dialog.FileName(), "0002");
    // Choosing row "0002" took over its name only; the note is still that of File(0), with its
    // line break as CR LF.
    EXPECT_EQ(dialog.Note(), "Трасса\r\nсухо");
    // The dialog itself writes nothing.
    EXPECT_EQ(File(0)->Caption(), "Разгон");
}

// "Новый" begins no listed caption, so no row is selected and CanOk passes without a box. The
// second dialog has neither setter called and takes the null branches of BeforeExecute.
TEST_F(SaveDataFileDialogTest, AMeasurementWithoutCaptionShowsItsShortNameAndANewNameAsksNothing) {
    dialog.SetDataFiles(File(1)->Owner());
    dialog.SetDataFileSelected(File(1));
    fAnswers.QueueDialog([&](QDialog&) {
        EXPECT_EQ(dialog.edFileName()->text(), "0002");
        EXPECT_EQ(dialog.MemoNote()->toPlainText(), "");
        dialog.edFileName()->clear();
        TypeText(dialog.edFileName(), "Новый");
        EXPECT_EQ(Selected(), "-");
        dialog.MemoNote()->setPlainText("а\nб");
        dialog.btnOk()->click();
    });
    EXPECT_TRUE(dialog.Execute());
    EXPECT_TRUE(fAnswers.Boxes().empty());
    EXPECT_EQ(dialog.FileName(), "Новый");
    EXPECT_EQ(dialog.Note(), "а\r\nб");

    // Without a list and a file the fields are empty.
    TSaveDataFileDialog empty;
    fAnswers.QueueDialog([&](QDialog&) {
        EXPECT_EQ(empty.lvFiles()->topLevelItemCount(), 0);
        EXPECT_EQ(empty.edFileName()->text(), "");
        empty.btnCancel()->click();
    });
    EXPECT_FALSE(empty.Execute());
}

// Saves a picture for viewing and checks the drawing by colour and geometry; the picture is not
// compared with a stored one here.
TEST_F(SaveDataFileDialogTest, PictureAtTheDefaultSize) {
    dialog.SetDataFiles(File(0)->Owner());
    dialog.SetDataFileSelected(File(0));
    fAnswers.QueueDialog([&](QDialog&) {
        EXPECT_EQ(dialog.size(), QSize(640, 480));
        const QImage image = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
        SavePng(image, PicturePath(QStringLiteral("savedatafiledialog.png")));
        // The mark of the measurement being renamed, at the start of its row.
        QTreeWidget* list = dialog.lvFiles();
        // Counts pixels of exactly the mark's colour in the first 30 pixels of a row. The row's
        // rectangle is in viewport coordinates and is moved into those of the dialog, since the
        // image shows the whole dialog.
        auto marked = [&](int aRow) {
            const QRect row =
                list->visualItemRect(list->topLevelItem(aRow)).translated(list->viewport()->mapTo(&dialog, QPoint(0, 0)));
            const QColor mark(clientsimages::kDataFileColor);
            return CountPixels(image, QRect(row.left(), row.top(), 30, row.height()), [&](const QColor& c) { return c == mark; });
        };
        EXPECT_GT(marked(0), 15);
        // The other row has the transparent icon, so its caption lines up but no mark colour may
        // show.
        EXPECT_EQ(marked(1), 0);
        // Every control inside the dialog, none over another.
        const QList<QWidget*> controls = {list, dialog.edFileName(), dialog.MemoNote(), dialog.btnOk(), dialog.btnCancel()};
        // Starting j after i takes each pair once: five controls give ten pairs.
        for (int i = 0; i < controls.size(); ++i) {
            const QRect r(controls[i]->mapTo(&dialog, QPoint(0, 0)), controls[i]->size());
            EXPECT_TRUE(dialog.rect().contains(r)) << i;
            for (int j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE(r.intersects(QRect(controls[j]->mapTo(&dialog, QPoint(0, 0)), controls[j]->size()))) << i << j;
        }
        dialog.btnCancel()->click();
    });
    dialog.Execute();
}
