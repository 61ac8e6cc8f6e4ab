// The restore-point tree over a client folder on disk.

#include "clients/ui/restorepointsframe.h"

#include "clients/ui/clientsimages.h"
#include "testing/clientsuitesting.h"
#include "clients/ui/linklabel.h"
#include "clients/ui/savedatafiledialog.h"
#include "foundation/formatsettings.h"
#include "foundation/xml/xmldocument.h"
#include "foundation/xml/xmltext.h"
#include "testing/widgetinput.h"

#include <QAction>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>
#include <sys/stat.h>

using namespace dunel;

namespace {

class RestorePointsFrameTest : public ClientsUiFixture {
protected:
    QString Day(int aYear, int aMonth, int aDay) { return DateToStr(EncodeDate(aYear, aMonth, aDay)); }
    QString FileTime(int aIndex) { return FormatDateTime(QStringLiteral("hh:nn"), File(aIndex)->ModifiedDateTime()); }
    QStringList Lines() { return TreeLines(frame.tvReps()); }
    // The top-level texts, i.e. the visits in their order.
    QStringList VisitDays() {
        QStringList days;
        for (int i = 0; i < frame.tvReps()->topLevelItemCount(); ++i)
            days << frame.tvReps()->topLevelItem(i)->text(0).split(QStringLiteral("  ")).first();
        return days;
    }
    QTreeWidgetItem* NodeByText(const QString& aStart) {
        for (QTreeWidgetItemIterator it(frame.tvReps()); *it; ++it)
            if ((*it)->text(0).contains(aStart)) return *it;
        return nullptr;
    }

    TRestorePointsFrame frame;
};

} // namespace

TEST_F(RestorePointsFrameTest, TheNewestThreeVisitsWithTheirCountsMarksAndTheLastPointSelected) {
    frame.SetSelectedClient(Client("VIN-A"));
    const QStringList expected = {
        Day(2024, 2, 1) + " [0]",
        "  10:00    До настройки      прошивка: FW1 [5]",
        "  11:30    После настройки      прошивка: FW1 [5]",
        Day(2024, 2, 15) + "      доп. точек: 2 [0]",
        "  08:01    Т1      прошивка: FW1 [5]",
        "  08:02    Т2      прошивка: FW2 [5]",
        "  08:03    Т3      прошивка: FW-GONE [5] {1}",
        "  08:04    Т4      прошивка: FW1 [5]",
        Day(2024, 3, 1) + "      изм: 2 [0]+",
        "  09:15    Утро      прошивка: FW1 [5]",
        "  18:45    Вечер      прошивка: FW1 [5]*",
        "  " + FileTime(0) + "    Разгон   (1:02:03.004)   FW1   Трасса сухо [6]",
        "    Трасса\nсухо",
        "  " + FileTime(1) + "    0002   (0:00:01.500)   FW-OLD    [6] {1}",
    };
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(frame.SelectedRestorePoint(), Point(4, 1));
    EXPECT_FALSE(frame.SelectedDataFile());

    // A controller is known: the package that fits no ident of it is greyed.
    frame.SetIdentBootVersion(7);
    frame.SetIdentSchemaVersion(2);
    frame.BuildTree();
    EXPECT_EQ(NodeByText("Т2")->text(0) + " {" + QString::number(TRestorePointsFrame::NodeMark(NodeByText("Т2"))) + "}",
              "08:02    Т2      прошивка: FW2 {0}");
    EXPECT_EQ(TRestorePointsFrame::NodeMark(NodeByText("Т1")), TRestorePointsFrame::kMarkNone);
    EXPECT_EQ(TRestorePointsFrame::NodeMark(NodeByText("Т3")), TRestorePointsFrame::kMarkMissing);

    // Without a client the tree is empty.
    frame.SetSelectedClient(nullptr);
    EXPECT_EQ(frame.tvReps()->topLevelItemCount(), 0);
    EXPECT_FALSE(frame.SelectedRestorePoint());
}

TEST_F(RestorePointsFrameTest, PeriodSortOnlyRepsAndTheirDesktopState) {
    frame.SetSelectedClient(Client("VIN-A"));
    const QString d1 = Day(2024, 1, 10), d2 = Day(2024, 1, 20), d3 = Day(2024, 2, 1), d4 = Day(2024, 2, 15),
                  d5 = Day(2024, 3, 1);
    auto bold = [&](const char* aName) {
        return frame.ToolPanel()->findChild<TLinkLabel*>(QString::fromLatin1(aName))->font().bold();
    };
    EXPECT_TRUE(bold("labf3"));
    EXPECT_FALSE(bold("labf0"));

    // "Все": every visit; the newest visit's last point is selected again.
    MouseClick(frame.ToolPanel()->findChild<TLinkLabel*>("labf0"), QPoint(2, 2));
    EXPECT_EQ(VisitDays(), QStringList({d1, d2, d3, d4, d5}));
    EXPECT_TRUE(bold("labf0"));
    EXPECT_FALSE(bold("labf3"));
    EXPECT_EQ(frame.SelectedRestorePoint(), Point(4, 1));

    // Newest first.
    frame.aSortDown()->trigger();
    EXPECT_EQ(VisitDays(), QStringList({d5, d4, d3, d2, d1}));
    EXPECT_TRUE(frame.aSortDown()->isChecked());
    EXPECT_FALSE(frame.aSortUp()->isChecked());
    EXPECT_EQ(frame.SelectedRestorePoint(), Point(4, 1));

    // Restore points only: no data files, no count of them.
    frame.SetOnlyReps(true);
    frame.BuildTree();
    EXPECT_EQ(frame.tvReps()->topLevelItem(0)->text(0), d5);
    EXPECT_EQ(frame.tvReps()->topLevelItem(0)->childCount(), 2);

    // A visit without restore points is selected itself when it is the newest.
    MouseClick(frame.ToolPanel()->findChild<TLinkLabel*>("labf3"), QPoint(2, 2));
    frame.SetSelectedClient(Client("VIN-B"));
    EXPECT_EQ(Lines(), QStringList({Day(2024, 2, 20) + " [0]*+"}));

    // The state in the desktop and back; loading builds nothing.
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("xdsk"));
    const auto node = doc->Root()->ChildNodes()->GetItems(QStringLiteral("repsf"));
    frame.DesktopSave(node);
    EXPECT_EQ(NodeToXmlText(node, -1, {}, {}), "<repsf><filter need_counts=\"3\"/><sort/></repsf>");
    TRestorePointsFrame other;
    node->ChildNodes()->FindByNodeName("filter")->SetAttrInt("need_counts", 10);
    other.DesktopLoad(node);
    EXPECT_EQ(other.NeedCounts(), 10);
    EXPECT_FALSE(other.SortUp());
    EXPECT_FALSE(other.ToolPanel()->findChild<TLinkLabel*>("labf10")->font().bold());
    other.aSortUp()->trigger();
    other.DesktopSave(node);
    EXPECT_EQ(NodeToXmlText(node, -1, {}, {}), "<repsf><filter need_counts=\"10\"/><sort up=\"1\"/></repsf>");
    TRestorePointsFrame third;
    third.DesktopLoad(node);
    EXPECT_TRUE(third.SortUp());
}

TEST_F(RestorePointsFrameTest, WantedItemsAreSelectedAndSelectionsAreReported) {
    QStringList events;
    frame.SetOnSelectRestorePoint([&](TRestorePointsFrame* f) { events << "point " + f->SelectedRestorePoint()->Name(); });
    frame.SetOnSelectFile([&](TRestorePointsFrame* f) { events << "file " + f->SelectedDataFile()->Caption(); });
    frame.SetOnExecuted([&](TRestorePointsFrame*) { events << "executed"; });
    frame.SetSelectedClient(Client("VIN-A"));
    EXPECT_EQ(events, QStringList({"point Вечер"}));

    // A wanted point of an older visit is selected and shown.
    events.clear();
    frame.SetSelectedRestorePoint(Point(2, 0));
    EXPECT_EQ(frame.SelectedRestorePoint(), Point(2, 0));
    EXPECT_EQ(events, QStringList({"point До настройки"}));
    frame.SetSelectedRestorePoint(nullptr);
    frame.SetSelectedDataFile(File(0));
    EXPECT_EQ(frame.SelectedDataFile(), File(0));
    EXPECT_FALSE(frame.SelectedRestorePoint());
    EXPECT_EQ(events.last(), "file Разгон");

    // A double-click runs the choice for points and files, not for a visit.
    events.clear();
    QTreeWidget* tree = frame.tvReps();
    frame.resize(600, 400);
    frame.show();
    for (const char* text : {"Разгон", "Утро"}) {
        QTreeWidgetItem* node = NodeByText(QString::fromUtf8(text));
        tree->scrollToItem(node);
        MouseDoubleClick(tree->viewport(), tree->visualItemRect(node).center());
    }
    QTreeWidgetItem* visit = tree->topLevelItem(0);
    tree->scrollToItem(visit);
    MouseDoubleClick(tree->viewport(), tree->visualItemRect(visit).center());
    EXPECT_EQ(events, QStringList({"executed", "point Утро", "executed"}));

    // A right click selects what it points at, as the popup menu acts on the selection.
    QTreeWidgetItem* evening = NodeByText("Вечер");
    MouseClick(tree->viewport(), QPoint(80, tree->visualItemRect(evening).center().y()), Qt::RightButton);
    EXPECT_EQ(frame.SelectedRestorePoint(), Point(4, 1));
}

TEST_F(RestorePointsFrameTest, RenamingWritesTheFilesAndTheNodes) {
    frame.SetSelectedClient(Client("VIN-A"));

    // A restore point: the input box with its name; the new name goes into the file.
    fAnswers.QueueDialog([](QDialog& aDialog) {
        auto& input = dynamic_cast<QInputDialog&>(aDialog);
        EXPECT_EQ(input.windowTitle(), "Изменение названия точки восстановления");
        EXPECT_EQ(input.labelText(), "Введите новое название точки восстановления:");
        EXPECT_EQ(input.textValue(), "Вечер");
        input.setTextValue("Вечер, после ремонта");
        input.accept();
    });
    frame.aRename()->trigger();
    EXPECT_EQ(frame.tvReps()->currentItem()->text(0), "18:45    Вечер, после ремонта      прошивка: FW1");
    TRestorePoint reread({});
    reread.SetsFileName(Point(4, 1)->FullFileName());
    EXPECT_EQ(reread.Name(), "Вечер, после ремонта");
    EXPECT_EQ(QFileInfo(Point(4, 1)->FullFileName()).fileName(), "000001.rep");

    // A data file: the save dialog; caption and note are written together.
    frame.SetSelectedDataFile(File(0));
    fAnswers.QueueDialog([](QDialog& aDialog) {
        auto& dialog = dynamic_cast<TSaveDataFileDialog&>(aDialog);
        EXPECT_EQ(dialog.edFileName()->text(), "Разгон");
        EXPECT_EQ(dialog.MemoNote()->toPlainText(), "Трасса\nсухо");
        dialog.edFileName()->setText("Разгон до 100");
        dialog.MemoNote()->setPlainText("");
        dialog.btnOk()->click();
    });
    frame.aRename()->trigger();
    QTreeWidgetItem* node = frame.tvReps()->currentItem();
    EXPECT_EQ(node->text(0), FileTime(0) + "    Разгон до 100   (1:02:03.004)   FW1   ");
    EXPECT_EQ(node->childCount(), 0);
    auto file = std::make_shared<TDataFile>(std::weak_ptr<IDataFiles>(), QString());
    file->LoadFromFile(File(0)->FullFileName());
    EXPECT_EQ(file->Caption(), "Разгон до 100");
    EXPECT_EQ(file->Note(), "");

    // Cancelled: nothing changes.
    fAnswers.QueueDialog([](QDialog& aDialog) { aDialog.reject(); });
    frame.aRename()->trigger();
    EXPECT_EQ(File(0)->Caption(), "Разгон до 100");
    EXPECT_EQ(fAnswers.Dialogs(), QStringList({"Изменение названия точки восстановления",
                                               "Сохранение измерения под другим именем",
                                               "Сохранение измерения под другим именем"}));
}

// A damaged restore point, or a visit's own file that cannot be read (a
// FIFO, a file far too long for one), keeps its visit with its points, says
// what is wrong in a red line under it, and opens no error box.
TEST_F(RestorePointsFrameTest, ADamagedFileKeepsItsVisitAndSaysWhatIsWrong) {
    struct TCase {
        const char* File;
        std::function<void(const QString& aFile)> Make;
        const char* Said;
    };
    const std::vector<TCase> cases = {
        {"000009.rep", [](const QString& aFile) { WriteFileAtomic(aFile, TBytes{1, 2, 3}); }, "Файл повреждён: "},
        {"visit.ini", [](const QString& aFile) { ::mkfifo(QFile::encodeName(aFile).constData(), 0600); }, "Не удалось открыть файл \""},
        {"visit.ini", [](const QString& aFile) { WriteFileAtomic(aFile, TBytes(17 << 20, 'x')); }, "Файл \""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Said);
        const QString damaged = Visit("VIN-A", 3)->Folder() + c.File;
        QFile::remove(damaged);
        c.Make(damaged);
        // A fresh database object reads the folder anew.
        Unreg<IClients>(GlobalInterfaceContainer());
        fClients = Open();
        Reg<IClients>(GlobalInterfaceContainer(), fClients);
        frame.SetSelectedClient(Client("VIN-A"));
        ASSERT_EQ(frame.tvReps()->topLevelItemCount(), 3);
        QTreeWidgetItem* visit = frame.tvReps()->topLevelItem(1);
        ASSERT_TRUE(visit->text(0).startsWith(Day(2024, 2, 15)));
        QStringList errors;
        for (int i = 0; i < visit->childCount(); ++i)
            if (visit->child(i)->text(0).contains(damaged)) errors << visit->child(i)->text(0);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith(c.Said + damaged)) << errors[0].toStdString();
        EXPECT_EQ(visit->childCount(), 5); // its four points and the line
        EXPECT_TRUE(Errors().isEmpty()) << Errors().join(u'\n').toStdString();
        if (i == 1) {
            frame.aExpandAll()->trigger();
            frame.resize(560, 380);
            frame.show();
            frame.tvReps()->scrollToItem(visit);
            SavePng(frame.grab().toImage(), PicturePath(QStringLiteral("restorepointsframe-visit-file-damaged.png")));
        }
        QFile::remove(damaged);
        if (QString(c.File) == "visit.ini") Visit("VIN-A", 3)->Save();
    }
}

TEST_F(RestorePointsFrameTest, PictureShowsIconsAndStruckOutMarks) {
    frame.SetIdentBootVersion(7);
    frame.SetIdentSchemaVersion(2);
    frame.SetSelectedClient(Client("VIN-A"));
    frame.aExpandAll()->trigger();
    frame.resize(560, 380);
    frame.show();
    QTreeWidget* tree = frame.tvReps();
    tree->scrollToTop();
    const QImage image = frame.grab().toImage().convertToFormat(QImage::Format_RGB32);
    SavePng(image, PicturePath(QStringLiteral("restorepointsframe.png")));

    const QPoint origin = tree->viewport()->mapTo(&frame, QPoint(0, 0));
    auto row = [&](const char* aText) { return tree->visualItemRect(NodeByText(QString::fromUtf8(aText))).translated(origin); };
    auto exact = [](QRgb aColor) { return [aColor](const QColor& c) { return c.rgb() == (aColor | 0xFF000000u); }; };
    // The pictures of a visit and of a restore point, at the start of their rows.
    const QRect visitRow = tree->visualItemRect(tree->topLevelItem(0)).translated(origin);
    EXPECT_GT(CountPixels(image, visitRow.adjusted(0, 0, -visitRow.width() + 40, 0), exact(clientsimages::kVisitColor)), 10);
    const QRect pointRow = row("Т1");
    EXPECT_GT(CountPixels(image, pointRow.adjusted(0, 0, -pointRow.width() + 40, 0), exact(clientsimages::kRestorePointColor)),
              20);
    // The missing package: red text with a red line through it, the
    // unfitting one grey; a plain row has neither.
    auto struck = [&](const QRect& aRow, auto aTest) {
        // The longest run of matching pixels on one line of the row's text.
        int longest = 0;
        for (int y = aRow.top(); y <= aRow.bottom(); ++y) {
            int run = 0;
            for (int x = aRow.left() + 40; x < aRow.right(); ++x) {
                run = aTest(image.pixelColor(x, y)) ? run + 1 : 0;
                longest = std::max(longest, run);
            }
        }
        return longest;
    };
    auto grey = [](const QColor& c) { return c.red() == c.green() && c.green() == c.blue() && c.red() > 100 && c.red() < 150; };
    EXPECT_GT(struck(row("Т3"), IsReddish), 100);
    EXPECT_GT(struck(row("Т2"), grey), 100);
    EXPECT_LT(struck(row("Т1"), IsReddish), 3);
    EXPECT_LT(struck(row("Т1"), grey), 20);
}
