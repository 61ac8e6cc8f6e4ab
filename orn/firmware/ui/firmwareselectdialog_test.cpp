/*
 * Drives the firmware selection dialog end to end with real package files in temporary folders.
 * The dialog runs modally, so a test queues a lambda first and then calls Execute; the lambda acts
 * as the technician and must close the dialog for Execute to return. Results of the scan, the fill
 * and the copy arrive through the event loop, so the lambda pumps events through the fixture's
 * wait helpers before it looks at the list or the folder. The fixture shares one collection
 * between the test and the dialog and counts finished scans through its own subscription.
 */
#include "orn/firmware/ui/firmwareselectdialog.h"

#include "controls/gfxgraphutils.h"
#include "testing/propsuitesting.h"
#include "foundation/formatsettings.h"
#include "foundation/streams.h"
#include "orn/firmware/firmware.h"
#include "testing/answers.h"
#include "testing/exceptiontext.h"
#include "testing/firmwarefixture.h"
#include "testing/memorylogger.h"
#include "testing/pictures.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// Owns everything a test needs: a folder that is scanned, a second folder for files to be copied
// in, the collection, the queued answers and the dialog itself.
class FirmwareSelect : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps gtest from running the test body, so no test works with a
        // folder that could not be created.
        ASSERT_TRUE(fFolder.isValid());
        ASSERT_TRUE(fSources.isValid());
        fDialog.SetFolder(fFolder.path());
        fDialog.SetFirmwareCollection(fCollection);
        // This subscription is independent of the dialog's, so scans are counted even after a
        // dialog is gone. The ClosingAndFreeing test relies on that.
        fCollection->Events()->SubscribeProc(fOwner, [this] { ++fScans; }, {FirmwareCollectionScanned});
    }

    QString Cache() const { return QDir(fFolder.path()).filePath(QStringLiteral("_info.xml")); }

    // A package file made by the program's own saver.
    static QString WritePackage(const QString& aFolder, const QString& aID, TDateTime aModified, const QString& aNote = {},
                                bool aActive = true) {
        // Returns the path of the saved file, which tests use both as a source for copying in and
        // to compare bytes. The date, note and active flag are set before saving so that they end
        // up in the file.
        const IFirmwarePtr firmware = MakeRichFirmware(aID, aFolder, 2);
        firmware->Props()->SetFirmwareDateTime(aModified);
        firmware->Props()->SetNote(aNote);
        firmware->Props()->SetActive(aActive);
        return SaveFixtureFirmware(firmware, aFolder);
    }
    // Writes straight into the folder the dialog scans. Packages meant for copying in go through
    // the static overload with another folder, otherwise the scan would already list them.
    QString WritePackage(const QString& aID, TDateTime aModified, const QString& aNote = {}, bool aActive = true) {
        return WritePackage(fFolder.path(), aID, aModified, aNote, aActive);
    }

    // A collection as the program makes one, with its cache in the folder.
    void UseCache() {
        // Loader and saver get the same file, so what one scan saves the next can load. Call this
        // before the first scan; the test of drawn lines leaves it out on purpose, to keep entries
        // it adds by hand.
        fCollection->SetLoader(std::make_shared<TFirmwareCollectionXmlLoader>(Cache(), fFolder.path()));
        fCollection->SetSaver(std::make_shared<TFirmwareCollectionXmlSaver>(Cache()));
    }

    // Filling() alone is not enough: before the first fill is asked for both serials are 0, so it
    // is false while the scan still runs. The "..." text of the count label covers that stretch.
    // After a change of sorting it is the serials that differ until the new result is shown. A
    // timeout ends only this helper, and the caller goes on.
    void WaitFilled() {
        ASSERT_TRUE(PumpUntil([&] { return !fDialog.Filling() && fDialog.FirmwareCountLabel()->text() != "..."; }));
    }

    QStringList ListedIDs() {
        QStringList ids;
        for (int i = 0; i < fDialog.FirmwareListBox()->count(); ++i) ids << fDialog.FirmwareListBox()->item(i)->text();
        return ids;
    }
    QString SelectedID() {
        const IFirmwarePtr selected = fDialog.SelectedFirmware();
        return selected ? selected->Props()->ID() : QStringLiteral("<none>");
    }
    // The rectangle is in viewport coordinates, so it fits both mouse input sent to the viewport
    // and pixels of a viewport grab.
    QRect ItemRect(int aRow) { return fDialog.FirmwareListBox()->visualItemRect(fDialog.FirmwareListBox()->item(aRow)); }

    // Queues the answer to the file dialog and returns at once. The file list must not be empty,
    // and its files must lie in one folder, because the directory is taken from the first of them.
    void ChooseFiles(const QStringList& aFiles) {
        // The list is captured by value because the lambda runs later, when the caller's argument
        // may be gone.
        fAnswers.QueueDialog([aFiles](QDialog& d) {
            auto& dialog = dynamic_cast<QFileDialog&>(d);
            EXPECT_EQ(dialog.windowTitle(), "Загрузка файла прошивки");
            EXPECT_EQ(dialog.nameFilters(), QStringList{"Файлы прошивок (*.m3 *.m *.orn)"});
            EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
            dialog.setDirectory(QFileInfo(aFiles.first()).absolutePath());
            QStringList names;
            // Several files are given the way the name field of QFileDialog takes them, each name
            // in quotes with blanks between: "Damaged.m3" "Good.m3" "Old.orn".
            for (const QString& file : aFiles) names << u'"' + QFileInfo(file).fileName() + u'"';
            dialog.selectFile(names.join(u' '));
            d.accept();
        });
    }
    // Runs a whole copy from the choice of files to its end. Any message box the copy will raise
    // has to be queued before this call, since the box appears while the helper is still waiting.
    void CopyIn(const QStringList& aFiles) {
        ChooseFiles(aFiles);
        fDialog.aLoadOrn()->trigger();
        // The wait counts on Copying() being true already when trigger() returns; if it were set
        // later, the loop would end before the copy began.
        ASSERT_TRUE(PumpUntil([&] { return !fDialog.Copying(); }));
        // The layouts the last step asked for, as the event loop would run them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }

    TScopedFirmwareStorage fStorage;
    TScopedMemoryLogger fLog;
    TTestAnswers fAnswers;
    QTemporaryDir fFolder;
    QTemporaryDir fSources;
    std::shared_ptr<TFirmwareCollection> fCollection = std::make_shared<TFirmwareCollection>();
    // Scans ended, as the collection announces them.
    std::shared_ptr<int> fOwner = std::make_shared<int>(0);
    int fScans = 0;
    // Declared last, so it is destroyed first, while the collection, the folders and the queued
    // answers still exist.
    TFirmwareSelectDialog fDialog;
};

// Noon on the given day of January 2024, so a larger number is a newer package: Day(3) is later
// than Day(1). Valid arguments are 1 to 31.
TDateTime Day(int aDay) { return EncodeDateTime(2024, 1, aDay, 12, 0, 0, 0); }

} // namespace

// The folder is checked before the collection, and both before any window is shown, which the
// empty list of dialogs confirms. A separate dialog is used because SetUp has already given
// fDialog both values.
TEST_F(FirmwareSelect, OpeningNeedsAFolderAndACollection) {
    TFirmwareSelectDialog bare;
    EXPECT_EQ(ExceptionText([&] { bare.Execute(); }), "Exception:Необходимо задать каталог, где размещаются прошивки!");
    bare.SetFolder(fFolder.path());
    EXPECT_EQ(ExceptionText([&] { bare.Execute(); }), "Exception:FirmwareCollection - not assigned!");
    EXPECT_TRUE(fAnswers.Dialogs().isEmpty());
}

TEST_F(FirmwareSelect, AnEmptyFolderSaysSoOnceScannedAndLeadsToTheLoadSheet) {
    UseCache();
    fAnswers.QueueDialog([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Выбор прошивки");
        // While the scan runs the list is not known to be empty.
        EXPECT_EQ(fDialog.FirmwareCountLabel()->text(), "...");
        EXPECT_FALSE(fDialog.EmptyListPanel()->isVisible());
        WaitFilled();
        EXPECT_EQ(fDialog.FirmwareCountLabel()->text(), "Всего: 0");
        EXPECT_TRUE(fDialog.EmptyListPanel()->isVisible());
        EXPECT_FALSE(fDialog.FirmwareListPanel()->isVisible());
        EXPECT_EQ(fDialog.LabelNOOrns()->text(), "Прошивки отсутствуют!");
        EXPECT_FALSE(fDialog.OkButton()->isEnabled());
        EXPECT_EQ(fDialog.PageControl()->currentWidget(), fDialog.FirmwareListSheet());
        EXPECT_EQ(fDialog.GoToLoadButton()->text(), "Перейти к загрузке  >>>");
        fDialog.GoToLoadButton()->click();
        EXPECT_EQ(fDialog.PageControl()->currentWidget(), fDialog.LoadSheet());
        // Cancelling is what makes Execute return false below.
        fDialog.CancelButton()->click();
    });
    EXPECT_FALSE(fDialog.Execute());
}

TEST_F(FirmwareSelect, SortChoicesOrderTheListAndKeepTheSelection) {
    UseCache();
    // Names and dates are chosen so that the four sort choices give four different orders. They
    // also tell number-aware name sorting from plain character order: by name FW2 comes before
    // FW10, whereas comparing characters would put FW10 first.
    WritePackage(QStringLiteral("FW10"), Day(3));
    WritePackage(QStringLiteral("FW2"), Day(1));
    WritePackage(QStringLiteral("Alpha"), Day(2));
    struct Choice {
        int Index;
        QString Text;
        QStringList Order;
    };
    // Index is the position in the sort box, so the order of its entries is part of what is
    // checked.
    const Choice choices[] = {
        {0, "по дате (новые сначала)", {"FW10", "Alpha", "FW2"}},
        {1, "по дате (старые сначала)", {"FW2", "Alpha", "FW10"}},
        {2, "по названию (обратный порядок)", {"FW10", "FW2", "Alpha"}},
        {3, "по названию", {"Alpha", "FW2", "FW10"}},
    };
    fAnswers.QueueDialog([&](QDialog&) {
        WaitFilled();
        EXPECT_EQ(fDialog.FirmwareCountLabel()->text(), "Всего: 3");
        EXPECT_EQ(fDialog.SortByComboBox()->currentIndex(), 0);
        EXPECT_EQ(ListedIDs(), choices[0].Order);
        // No current firmware was set, so nothing is preselected and the OK button stays disabled.
        EXPECT_EQ(SelectedID(), "<none>");
        EXPECT_FALSE(fDialog.OkButton()->isEnabled());

        // Row 2 under the initial sorting, newest first, is FW2, the oldest of the three.
        MouseClick(fDialog.FirmwareListBox()->viewport(), ItemRect(2).center());
        EXPECT_EQ(SelectedID(), "FW2");
        EXPECT_TRUE(fDialog.OkButton()->isEnabled());
        // Sorting starts at index 0, so the sequence 3, 1, 2, 0 changes the index at each step;
        // setting the same index again would emit no change signal. The row of FW2 moves as well,
        // from 2 to 1, 0, 1 and back to 2, so keeping the row number instead of the package would
        // be noticed.
        for (const Choice& c : {choices[3], choices[1], choices[2], choices[0]}) {
            SCOPED_TRACE(c.Index);
            EXPECT_EQ(fDialog.SortByComboBox()->itemText(c.Index), c.Text);
            fDialog.SortByComboBox()->setCurrentIndex(c.Index);
            WaitFilled();
            EXPECT_EQ(ListedIDs(), c.Order);
            EXPECT_EQ(SelectedID(), "FW2");
            EXPECT_EQ(fDialog.FirmwareListBox()->currentRow(), c.Order.indexOf("FW2"));
        }
        fDialog.CancelButton()->click();
    });
    EXPECT_FALSE(fDialog.Execute());
}

TEST_F(FirmwareSelect, TheTabsPackageIsPreselectedAndADoubleClickChooses) {
    UseCache();
    WritePackage(QStringLiteral("FW1"), Day(1));
    WritePackage(QStringLiteral("FW2"), Day(2));
    // The tab holds the entry of an earlier scan; the dialog's own scan
    // reads the cache again into new entries.
    fCollection->Scan(fFolder.path());
    // The entry for the tab must come from a finished scan, otherwise FindByID could not find it
    // yet.
    ASSERT_TRUE(PumpUntil([&] { return fScans == 1; }));
    const IFirmwarePtr current = fCollection->FindByID(QStringLiteral("FW1"));
    ASSERT_NE(current, nullptr);
    fDialog.SetCurrentFirmware(current);

    fAnswers.QueueDialog([&](QDialog&) {
        WaitFilled();
        EXPECT_EQ(fScans, 2);
        EXPECT_EQ(ListedIDs(), (QStringList{"FW2", "FW1"}));
        // The selected entry comes from the second scan while the tab holds one from the first, so
        // the match cannot depend on both being the same object.
        EXPECT_EQ(SelectedID(), "FW1");
        EXPECT_TRUE(fDialog.OkButton()->isEnabled());
        // Row 0 is FW2, not the preselected FW1. The result therefore shows that the double click
        // moved the selection as well as accepting the dialog.
        MouseDoubleClick(fDialog.FirmwareListBox()->viewport(), ItemRect(0).center());
    });
    ASSERT_TRUE(fDialog.Execute());
    // The selection stays readable after the dialog has closed, which is how a caller fetches the
    // chosen package.
    EXPECT_EQ(SelectedID(), "FW2");
}

// Inactive and old packages keep a tint and say so in red; notes add lines.
TEST_F(FirmwareSelect, LinesShowStatusTintDateAndNotes) {
    // Without a cache the scan keeps what the collection holds. The
    // saver writes only the current format, so the old ones are entries.
    WritePackage(QStringLiteral("Текущая"), Day(4));
    WritePackage(QStringLiteral("Закрытая"), Day(3), QStringLiteral("первая строка\r\nвторая строка"), false);
    for (const auto& [id, active, note] : {std::tuple{"Старая", true, "одна строка"}, std::tuple{"Забытая", false, ""}}) {
        auto firmware = std::make_shared<TFirmware>();
        firmware->Props()->SetID(QString::fromUtf8(id));
        firmware->Props()->SetVersion(1);
        firmware->Props()->SetActive(active);
        firmware->Props()->SetNote(QString::fromUtf8(note));
        // Days 2 and 1 put these entries below the two saved packages of days 4 and 3, so
        // newest-first sorting gives the row order of the table below.
        firmware->Props()->SetFirmwareDateTime(Day(firmware->Props()->ID() == "Старая" ? 2 : 1));
        fCollection->Add(firmware);
    }
    struct Line {
        QString ID;
        QString Status;
        int Lines;
        bool Tinted;
    };
    // Lines counts the first line plus the note's lines: a note of two lines gives 3, one line
    // gives 2, an empty note 1. The "\r\n" in the note counts as a single break.
    const Line lines[] = {
        {"Текущая", "", 1, false},
        {"Закрытая", "заблокирована", 3, true},
        {"Старая", "устарела", 2, false},
        {"Забытая", "устарела | заблокирована", 1, true},
    };
    fDialog.SetCurrentFirmware(fCollection->FindByID(QStringLiteral("Забытая")));
    fAnswers.QueueDialog([&](QDialog& d) {
        WaitFilled();
        ASSERT_EQ(ListedIDs(), (QStringList{"Текущая", "Закрытая", "Старая", "Забытая"}));
        EXPECT_EQ(SelectedID(), "Забытая");
        // Moves the selection from the tinted last row to the first one, so the tinted rows are
        // measured against the plain list background.
        MouseClick(fDialog.FirmwareListBox()->viewport(), ItemRect(0).center());
        const QImage picture = d.grab().toImage();
        SavePng(picture, PicturePath("firmware_select_dialog.png"));
        const QImage list = fDialog.FirmwareListBox()->viewport()->grab().toImage();

        const int h = QFontMetrics(fDialog.FirmwareListBox()->font()).height();
        const TColor base = QColorToTColor(fDialog.FirmwareListBox()->palette().color(QPalette::Base));
        const TColor highlight = QColorToTColor(fDialog.FirmwareListBox()->palette().color(QPalette::Highlight));
        // One width serves all rows, because their dates differ only in the digit of the day.
        const int dateWidth = QFontMetrics(fDialog.FirmwareListBox()->font()).horizontalAdvance(DateToStr(Day(1)));
        int top = 0;
        for (int row = 0; row < 4; ++row) {
            const Line& l = lines[row];
            SCOPED_TRACE(l.ID.toStdString());
            const QRect r = ItemRect(row);
            EXPECT_EQ(FirmwareStatusText(fDialog.Firmwares()[row]->Props()), l.Status);
            EXPECT_EQ(r.top(), top);
            // Each text line takes the font height plus 6, and the row adds 6 more. With h = 15
            // the rows are 27, 69, 48 and 27 high, so their tops lie at 0, 27, 96 and 144 without
            // gaps.
            EXPECT_EQ(r.height(), l.Lines * (h + 6) + 6);
            top += r.height();
            // The first line is selected.
            const TColor unTinted = row == 0 ? highlight : base;
            const TColor background = l.Tinted ? GfxContrastColorRGB(unTinted, 0, 10, 10) : unTinted;
            // This point near the lower left corner lies in the row's margin, clear of any text,
            // so it shows the pure background.
            EXPECT_EQ(PixelAt(list, r.left() + 2, r.bottom() - 2), background);
            // Red words on the first line, left of the date; none without status.
            int redRight = -1;
            int dateInk = 0;
            // Scans the band of the first line. Since x only grows, redRight ends as the rightmost
            // red column, or stays -1 when there is none. Columns right of the date's left edge
            // that differ from the background count as date ink.
            for (int x = r.left(); x <= r.right(); ++x)
                for (int y = r.top(); y < r.top() + h + 6; ++y) {
                    const QColor c = list.pixelColor(x, y);
                    if (c.red() > 200 && c.green() < 90 && c.blue() < 90) redRight = x;
                    if (x > r.right() - 6 - dateWidth && PixelAt(list, x, y) != background) ++dateInk;
                }
            EXPECT_EQ(redRight >= 0, !l.Status.isEmpty());
            // Leaves at least 6 pixels between the status words and the date. A row without status
            // passes with redRight at -1.
            EXPECT_LT(redRight, r.right() - 6 - dateWidth - 6);
            EXPECT_GT(dateInk, 0);
            // Note lines are drawn indented below the first line.
            int noteInk = 0;
            // Looks at columns 26 to 59 of the row, below its first line. A one-line row is h + 12
            // high, so its range of y is empty and noteInk stays 0.
            for (int x = r.left() + 6 + 20; x < r.left() + 6 + 60; ++x)
                for (int y = r.top() + h + 9; y < r.bottom() - 3; ++y) noteInk += PixelAt(list, x, y) != background;
            EXPECT_EQ(noteInk > 0, l.Lines > 1);
        }
        // The count sits level with the buttons, at their left.
        const QRect count = fDialog.FirmwareCountLabel()->geometry();
        const QRect ok = fDialog.OkButton()->geometry();
        EXPECT_NEAR(count.center().y(), ok.center().y(), 1);
        EXPECT_LT(count.left(), ok.left());
        EXPECT_EQ(fDialog.FirmwareCountLabel()->text(), "Всего: 4");
        EXPECT_TRUE(fDialog.OkButton()->font().bold());
        EXPECT_EQ(fDialog.OkButton()->text(), "Готово");
        // The sort box shows its longest choice whole.
        QComboBox* sort = fDialog.SortByComboBox();
        EXPECT_GE(sort->width(), sort->sizeHint().width());
        d.reject();
    });
    fDialog.Execute();
}

TEST_F(FirmwareSelect, CopyInTakesAPackageAndAsksBeforeReplacingOne) {
    UseCache();
    const QString first = WritePackage(fSources.path(), QStringLiteral("FW7"), Day(1));
    // Kept in memory to show that the copy is byte for byte the same, and later that a refused
    // replacement left the target untouched.
    const TBytes firstBytes = ReadFileBytes(first);
    const QString target = QDir(fFolder.path()).filePath(QStringLiteral("FW7.m3"));
    fAnswers.QueueDialog([&](QDialog& d) {
        WaitFilled();
        fDialog.GoToLoadButton()->click();
        CopyIn({first});
        EXPECT_TRUE(fAnswers.Boxes().empty());
        EXPECT_EQ(ReadFileBytes(target), firstBytes);
        EXPECT_TRUE(fDialog.aLoadOrn()->isEnabled());
        EXPECT_EQ(fDialog.LoadStatusLabel()->text(),
                  "Скопировано файлов прошивок: 1. Они появятся в списке при следующем открытии окна.");
        // The list waits for the next scan.
        EXPECT_EQ(fDialog.FirmwareListBox()->count(), 0);

        const QImage picture = d.grab().toImage();
        SavePng(picture, PicturePath("firmware_select_load_sheet.png"));
        QLabel* status = fDialog.LoadStatusLabel();
        // The message wraps, so its label must be at least as high as the text needs at the
        // current width; the next check maps it into the dialog to see that nothing is cut off at
        // the window's edge.
        EXPECT_GE(status->height(), status->heightForWidth(status->width()));
        EXPECT_TRUE(QRect(QPoint(0, 0), d.size()).contains(QRect(status->mapTo(&d, QPoint(0, 0)), status->size())));

        // Another package of the same file name: replaced only on "Да".
        QTemporaryDir other;
        // The same ID gives the same file name FW7.m3, while the other date and note make the
        // contents differ, so the byte comparisons can tell which package is in the folder.
        const QString second = WritePackage(other.path(), QStringLiteral("FW7"), Day(5), QStringLiteral("новая"));
        fAnswers.QueueBox(QMessageBox::No);
        CopyIn({second});
        ASSERT_EQ(fAnswers.Boxes().size(), 1u);
        EXPECT_EQ(fAnswers.Boxes()[0].Text, "Прошивка \"FW7\" уже загружена. Перезаписать файл прошивки ?");
        EXPECT_EQ(fAnswers.Boxes()[0].Caption, "Подтверждение");
        // With the only file declined nothing was copied, and the message of the earlier copy must
        // not remain.
        EXPECT_EQ(fDialog.LoadStatusLabel()->text(), "");
        EXPECT_EQ(ReadFileBytes(target), firstBytes);
        fAnswers.QueueBox(QMessageBox::Yes);
        CopyIn({second});
        EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(second));
        // The exact list also shows that the copy written beside the target was renamed and left
        // no extra file.
        EXPECT_EQ(QDir(fFolder.path()).entryList(QDir::Files), QStringList{"FW7.m3"});
        fDialog.CancelButton()->click();
    });
    EXPECT_FALSE(fDialog.Execute());
}

// The file dialog opens large enough to read its list whole: names, sizes,
// kinds and dates.
TEST_F(FirmwareSelect, TheFileDialogShowsItsColumnsWhole) {
    WritePackage(fSources.path(), QStringLiteral("FW7"), Day(1));
    fAnswers.QueueDialog([&](QDialog&) {
        // Queued from inside the first answer, because this one is meant for the file dialog that
        // the action opens on top of the selection dialog.
        fAnswers.QueueDialog([&](QDialog& d) {
            auto& dialog = dynamic_cast<QFileDialog&>(d);
            dialog.setDirectory(fSources.path());
            d.show();
            // "treeView" and "sidebar" are object names inside Qt's own file dialog. A native
            // system dialog has no such child widgets, so these lookups need the Qt one.
            auto* list = d.findChild<QTreeView*>(QStringLiteral("treeView"));
            ASSERT_TRUE(list);
            // The file system model reads a directory in the background, so rows appear only after
            // events have been pumped; column sizes measured earlier would say nothing about the
            // contents.
            ASSERT_TRUE(PumpUntil([&] { return list->model()->rowCount(list->rootIndex()) > 0; }));
            QCoreApplication::processEvents();
            for (int column = 0; column < list->header()->count(); ++column) {
                SCOPED_TRACE(list->model()->headerData(column, Qt::Horizontal).toString().toStdString());
                // The cast is needed because QTreeView makes sizeHintForColumn protected, while
                // the base class has it public. This check covers the cells, the next one the
                // column's heading.
                EXPECT_GE(list->header()->sectionSize(column), static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column));
                EXPECT_GE(list->header()->sectionSize(column), list->header()->sectionSizeHint(column));
            }
            // All columns together fit the viewport, so the list needs no horizontal scrolling.
            EXPECT_LE(list->header()->length(), list->viewport()->width());
            auto* places = d.findChild<QListView*>(QStringLiteral("sidebar"));
            ASSERT_TRUE(places);
            const int icon = places->style()->pixelMetric(QStyle::PM_SmallIconSize);
            for (int row = 0; row < places->model()->rowCount(); ++row) {
                const QString place = places->model()->index(row, 0).data().toString();
                // A place's row needs room for its text, the small icon and 12 pixels of spacing.
                EXPECT_GE(places->viewport()->width(), places->fontMetrics().horizontalAdvance(place) + icon + 12) << place.toStdString();
            }
            SavePng(d.grab().toImage(), PicturePath("firmware_select_file_dialog.png"));
            d.reject();
        });
        fDialog.aLoadOrn()->trigger();
        fDialog.CancelButton()->click();
    });
    EXPECT_FALSE(fDialog.Execute());
}

TEST_F(FirmwareSelect, CopyInRefusesAFileThatIsNoReadablePackage) {
    UseCache();
    const QString good = WritePackage(fSources.path(), QStringLiteral("Good"), Day(1));
    // A package cut short, and a file of an old format the program does
    // not read.
    const QString damaged = QDir(fSources.path()).filePath(QStringLiteral("Damaged.m3"));
    TBytes bytes = ReadFileBytes(WritePackage(fSources.path(), QStringLiteral("Whole"), Day(2)));
    // Keeps the first two thirds, so 900 bytes would become 600. The file begins like a real
    // package and ends too early. Multiplying before dividing avoids losing the fraction in
    // integer arithmetic.
    bytes.resize(bytes.size() * 2 / 3);
    WriteFileAtomic(damaged, bytes);
    const QString old = QDir(fSources.path()).filePath(QStringLiteral("Old.orn"));
    WriteFileAtomic(old, TBytes{0, 0, 1, 2, 3});

    fAnswers.QueueDialog([&](QDialog&) {
        WaitFilled();
        // The good file stands between the two bad ones, so a refusal must neither stop the files
        // after it nor discard the readable one.
        CopyIn({damaged, good, old});
        const QStringList errors = ErrorTexts(fAnswers);
        // All refusals are gathered into one message with a line per file, in the order chosen.
        ASSERT_EQ(errors.size(), 1);
        const QStringList lines = errors[0].split(u'\n');
        ASSERT_EQ(lines.size(), 2);
        const QString refused = QStringLiteral("не является файлом прошивки или повреждён и не будет загружен: ");
        EXPECT_TRUE(lines[0].startsWith("Файл \"Damaged.m3\" " + refused)) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].startsWith("Файл \"Old.orn\" " + refused)) << lines[1].toStdString();
        // The line is longer than its fixed beginning, so a reason for the refusal follows it.
        EXPECT_GT(lines[1].size(), QString("Файл \"Old.orn\" " + refused).size());
        EXPECT_EQ(QDir(fFolder.path()).entryList(QDir::Files), QStringList{"Good.m3"});
        fDialog.CancelButton()->click();
    });
    EXPECT_FALSE(fDialog.Execute());
}

// The scan and the fill outlive a dialog that is closed and freed at once.
TEST_F(FirmwareSelect, ClosingAndFreeingTheDialogDuringAScanIsSafe) {
    UseCache();
    for (int i = 0; i < 6; ++i) WritePackage(QStringLiteral("FW%1").arg(i), Day(i + 1));
    // Created on the heap so that it can be freed while the scan may still run; the fixture's own
    // dialog would live until the end of the test.
    auto* dialog = new TFirmwareSelectDialog();
    dialog->SetFolder(fFolder.path());
    dialog->SetFirmwareCollection(fCollection);
    // Closes the dialog as soon as it opens, without waiting for the list.
    fAnswers.QueueDialog([](QDialog& d) { d.reject(); });
    EXPECT_FALSE(dialog->Execute());
    delete dialog;
    // Pumping also delivers queued steps the freed dialog left behind, which must be dropped
    // because its liveness token has expired.
    ASSERT_TRUE(PumpUntil([&] { return fScans == 1; }));
    EXPECT_EQ(fCollection->Count(), 6);
    // One subscription is left, the fixture's own, so the dialog's went away with it.
    EXPECT_EQ(fCollection->Events()->Count(), 1);
}
