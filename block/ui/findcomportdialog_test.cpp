// The port search dialog over simulated controllers on pseudo-terminals.

#include "block/ui/findcomportdialog.h"
#include "block/localcomport.h"
#include "controls/modal.h"
#include "foundation/ui/formutils.h"
#include "foundation/xml/xmldocument.h"
#include "testing/linkfixture.h"
#include "testing/pictures.h"
#include "testing/pump.h"
#include "testing/sessionscenarios.h"
#include "testing/simline.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QHeaderView>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace dunel;

namespace {

// A work controller, a silent one and one in its loader, each on a
// pseudo-terminal of its own.
struct TThreePorts {
    // All three start from the same example controller; the second and third differ from it by one
    // switch each, so differing rows come from that switch.
    TSimPtyServer Work{ExampleController()};
    TSimPtyServer Silent{Quiet()};
    TSimPtyServer Loader{InLoader()};

    TThreePorts() {
        for (TSimPtyServer* s : {&Work, &Silent, &Loader}) s->Start();
    }
    // The order differs from that of creation; the dialog sorts the names itself, so rows must be
    // found by name, not by position.
    QStringList Names() const { return {Loader.SlavePath(), Work.SlavePath(), Silent.SlavePath()}; }
    static TSimController Quiet() {
        TSimController sim = ExampleController();
        sim.SetSilent(true);
        return sim;
    }
    static TSimController InLoader() {
        TSimController sim = ExampleController();
        sim.SetMode(TSimMode::smLoader);
        return sim;
    }
};

// True once the list has exactly aCount rows and each has left the two states that ProbeResult
// also treats as unfinished. The count is checked first because the list is still empty right
// after the window is shown, and a loop over no rows would prove nothing.
bool AllProbed(TFindComPortDialog& aDialog, int aCount) {
    QTreeWidget* list = aDialog.lvPorts();
    if (list->topLevelItemCount() != aCount) return false;
    for (int i = 0; i < aCount; ++i) {
        const TPortProbeResult* r = aDialog.PortResult(list->topLevelItem(i)->text(0));
        if (!r || r->State == TPortProbeState::ppsWaiting || r->State == TPortProbeState::ppsProbing) return false;
    }
    return true;
}

// Every text of the list whole in its column: the text, the cell's margins
// and, in the first column, the picture's room fit the column.
void ExpectTextsFit(const QTreeWidget* aList) {
    const QFontMetrics metrics(aList->font());
    // For a first column of 120 pixels the text may take 120 - 6 - 22 = 92; any other column of
    // that width leaves it 114.
    constexpr int kTextMargins = 6, kPictureRoom = 16 + 6;
    for (int row = 0; row < aList->topLevelItemCount(); ++row)
        for (int column = 0; column < aList->columnCount(); ++column) {
            const QString text = aList->topLevelItem(row)->text(column);
            const int room = aList->header()->sectionSize(column) - kTextMargins - (column == 0 ? kPictureRoom : 0);
            EXPECT_LE(metrics.horizontalAdvance(text), room) << row << "/" << column << ": " << text.toStdString();
        }
}

// Where the dark grey pixels (text, not the coloured picture) of a row's
// first cell begin, in a picture of the list.
int TextStart(const QTreeWidget* aList, int aRow) {
    // Scans from the left, each pixel column from top to bottom, and returns the x of the first
    // match in viewport coordinates. These serve as pixel positions in the picture, which holds at
    // a device pixel ratio of 1.
    const QImage image = aList->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect cell = aList->visualRect(aList->model()->index(aRow, 0));
    for (int x = cell.left(); x <= cell.right(); ++x)
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            if (const QColor c = image.pixelColor(x, y); c.value() < 80 && c.saturation() < 60) return x;
    // No x of a visible cell is negative, so the caller can tell that no text was found.
    return -1;
}

// The serial port of this PC, except that opening it waits until the test
// lets it go and then fails: its row stays "probing" meanwhile.
class THeldPort final : public TComPort {
public:
    // Shared between the test and the ports on pool threads. Released stays true once set, so a
    // port opened after the release passes without waiting, and a second Release does no harm.
    struct TGate {
        std::mutex Lock;
        std::condition_variable Changed;
        bool Released = false;
        void Release() {
            {
                std::lock_guard g(Lock);
                Released = true;
            }
            Changed.notify_all();
        }
    };
    explicit THeldPort(std::shared_ptr<TGate> aGate) : fGate(std::move(aGate)) {}
    // Blocks the probing thread until the gate opens, then fails with a text that ends up in the
    // row's error column. The base method is not called, so no device is opened and the port names
    // can be invented.
    void SetActive(bool aValue) override {
        if (!aValue) return;
        std::unique_lock g(fGate->Lock);
        fGate->Changed.wait(g, [&] { return fGate->Released; });
        throw EComPortError(QStringLiteral("Порт занят"));
    }

private:
    std::shared_ptr<TGate> fGate;
};

// Null when no row has exactly this name in its first column.
QTreeWidgetItem* Row(TFindComPortDialog& aDialog, const QString& aPort) {
    const auto found = aDialog.lvPorts()->findItems(aPort, Qt::MatchExactly, 0);
    return found.isEmpty() ? nullptr : found.first();
}

// Runs the dialog without a user. The modal handler shows it, lets the test's fWhileShown act on
// it, and pumps events until it is hidden; message boxes are recorded as "caption: text" and
// answered at once instead of blocking.
class FindPortDialog : public TLinkTest {
protected:
    void SetUp() override {
        TLinkTest::SetUp();
        fPreviousModal = SetModalHandler([this](QDialog& aDialog) {
            aDialog.show();
            // The cast holds because the tests here run no other dialog modally.
            if (fWhileShown) fWhileShown(static_cast<TFindComPortDialog&>(aDialog));
            // fWhileShown has to close the dialog itself. A failed ASSERT inside it leaves just
            // that function, so the window stays open and this wait runs its full 60 seconds
            // before it fails too.
            EXPECT_TRUE(PumpUntil([&] { return !aDialog.isVisible(); }, 60000));
            return aDialog.result();
        });
        fPreviousBox = SetMessageBoxHandler([this](const TMessageBoxRequest& aRequest) {
            fBoxes << aRequest.Caption + QStringLiteral(": ") + aRequest.Text;
            return QMessageBox::Ok;
        });
    }
    // The handlers capture this fixture, so they must be replaced before it is destroyed.
    void TearDown() override {
        SetModalHandler(fPreviousModal);
        SetMessageBoxHandler(fPreviousBox);
    }

    TModalHandler fPreviousModal;
    TMessageBoxHandler fPreviousBox;
    std::function<void(TFindComPortDialog&)> fWhileShown;
    QStringList fBoxes;
};

} // namespace

TEST_F(FindPortDialog, ListsThreePortsWithTheirStatesAndHandsBackTheChosenOne) {
    TThreePorts ports;
    QStringList patternsSeen;
    // Made with new because FutureFree deletes it; an object on the stack would be destroyed a
    // second time at the end of the test.
    auto* dialog = new TFindComPortDialog();
    dialog->SetSearchOptions(PlainProbeOptions());
    dialog->SetPortLister([&](const QStringList& aPatterns) {
        patternsSeen = aPatterns;
        return ports.Names();
    });
    fWhileShown = [&](TFindComPortDialog& aDialog) {
        // Showing the window just queues the first listing, so at this point there may be no rows
        // at all.
        ASSERT_TRUE(PumpUntil([&] { return AllProbed(aDialog, 3); }, 60000));
        QTreeWidgetItem* work = Row(aDialog, ports.Work.SlavePath());
        QTreeWidgetItem* silent = Row(aDialog, ports.Silent.SlavePath());
        QTreeWidgetItem* loader = Row(aDialog, ports.Loader.SlavePath());
        ASSERT_TRUE(work && silent && loader);
        EXPECT_EQ(work->text(TFindComPortDialog::colMode), QStringLiteral("Рабочий режим"));
        EXPECT_TRUE(work->text(TFindComPortDialog::colInfo).contains(QStringLiteral("AB_D00042")));
        EXPECT_EQ(work->text(TFindComPortDialog::colError), QString());
        EXPECT_EQ(loader->text(TFindComPortDialog::colMode), QStringLiteral("Режим загрузчика"));
        EXPECT_EQ(loader->text(TFindComPortDialog::colError), QStringLiteral("Блок в режиме загрузчика"));
        EXPECT_EQ(silent->text(TFindComPortDialog::colMode), QStringLiteral("Неизвестно"));
        EXPECT_EQ(silent->text(TFindComPortDialog::colInfo), QString());
        EXPECT_EQ(silent->text(TFindComPortDialog::colError), QStringLiteral("Блок не отвечает"));
        EXPECT_FALSE(work->icon(0).isNull());
        EXPECT_FALSE(silent->icon(0).isNull());
        // The first port with a controller got selected by itself.
        EXPECT_NE(aDialog.lvPorts()->currentItem(), silent);
        EXPECT_TRUE(aDialog.mPortsInfo()->toPlainText().contains(ports.Silent.SlavePath() + QStringLiteral(": Блок не отвечает")));

        // At the dialog's own size every text is whole.
        ExpectTextsFit(aDialog.lvPorts());
        const QImage image = aDialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
        SavePng(image, PicturePath(QStringLiteral("findcomport.png")));
        // The pictures: green where a controller answers, red where none does.
        const QPoint offset = aDialog.lvPorts()->viewport()->mapTo(&aDialog, QPoint(0, 0));
        auto iconColor = [&](QTreeWidgetItem* aItem) {
            const QRect r = aDialog.lvPorts()->visualItemRect(aItem).translated(offset);
            // With the picture taken to start about 4 pixels into the row, 8 more reach the middle
            // of its 16, well inside the circle. The row's rectangle is in viewport coordinates,
            // hence the offset into the picture of the whole dialog.
            return image.pixelColor(r.left() + 4 + 8, r.center().y());
        };
        const QColor green = iconColor(work), red = iconColor(silent);
        // The fill colours pass with room to spare: green exceeds red by 160 - 46 = 114 in the
        // one, and red exceeds green by 198 - 40 = 158 in the other.
        EXPECT_GT(green.green(), green.red() + 40) << green.name().toStdString();
        EXPECT_GT(red.red(), red.green() + 40) << red.name().toStdString();

        // A port without a controller is refused; the dialog stays.
        aDialog.lvPorts()->setCurrentItem(silent);
        aDialog.aDoConnect()->trigger();
        // Comparing the whole list also shows that no other box came up before this one.
        EXPECT_EQ(fBoxes, QStringList{QStringLiteral("Ошибка: Необходимо выбрать порт, к которому подключен блок!")});
        EXPECT_TRUE(aDialog.isVisible());
        aDialog.lvPorts()->setCurrentItem(work);
        // Closes the dialog with mrOk, which lets the handler's wait end and Execute return true.
        aDialog.aDoConnect()->trigger();
    };
    EXPECT_TRUE(dialog->Execute());
    EXPECT_TRUE(dialog->BlockFounded());
    EXPECT_EQ(dialog->BlockPortName(), ports.Work.SlavePath());
    // The Bluetooth box is unchecked, so the lister got the one pattern that excludes such
    // devices.
    EXPECT_EQ(patternsSeen.size(), 1);
    // Sorted as the list shows them.
    QStringList sorted = ports.Names();
    SortStringList(sorted, CompareNaturalText);
    EXPECT_EQ(dialog->ComPortNames(), sorted);

    // FutureFree returns before the deletion, which needs the main thread's queue; the watch turns
    // null when it has happened. The log line is written in the same queued call right after the
    // delete, so it can be checked next.
    QPointer<TFindComPortDialog> watch(dialog);
    dialog->FutureFree();
    EXPECT_TRUE(PumpUntil([&] { return watch.isNull(); }, 60000));
    EXPECT_TRUE(fLog->Texts(etInfo).contains(QStringLiteral("[TFindComPortDialog] Диалог поиска блока: все процессы завершены")));
}

TEST_F(FindPortDialog, ManualTestProbesOnlyTheTypedPort) {
    TThreePorts ports;
    TFindComPortDialog dialog;
    dialog.SetSearchOptions(PlainProbeOptions());
    // Six names for three ports: AddPort passes over a name that already has a row, so three rows
    // are expected below.
    dialog.SetPortLister([&](const QStringList&) { return ports.Names() + ports.Names(); });
    fWhileShown = [&](TFindComPortDialog& aDialog) {
        // Every name once, however often it is listed.
        ASSERT_TRUE(PumpUntil([&] { return AllProbed(aDialog, 3); }, 60000));
        aDialog.cbPortName()->setEditText(QString());
        aDialog.aManualPortNameTest()->trigger();
        // The refusal comes before the list is cleared, so the three rows are still there for the
        // next step to remove.
        EXPECT_EQ(fBoxes, QStringList{QStringLiteral("Ошибка: Укажите порт, к которому будет выполняться подключение!")});
        aDialog.cbPortName()->setEditText(ports.Loader.SlavePath());
        aDialog.aManualPortNameTest()->trigger();
        // The old rows go at once in ClearList, so a single finished row must be the typed port's.
        ASSERT_TRUE(PumpUntil([&] { return AllProbed(aDialog, 1); }, 60000));
        EXPECT_EQ(aDialog.lvPorts()->topLevelItem(0)->text(TFindComPortDialog::colMode), QStringLiteral("Режим загрузчика"));
        // The text box outlives the list: it still tells of the rows that the manual test removed.
        EXPECT_TRUE(aDialog.mPortsInfo()->toPlainText().contains(ports.Work.SlavePath() + QStringLiteral(" - deleted")));
        aDialog.reject();
    };
    // Rejecting gives a result other than mrOk, and DoConnect has not run, so neither the return
    // value nor the flag reports a controller.
    EXPECT_FALSE(dialog.Execute());
    EXPECT_FALSE(dialog.BlockFounded());
}

TEST_F(FindPortDialog, BluetoothSwitchAndItsDesktopSetting) {
    // This dialog is not shown, so no listing starts by itself and each call of the lister comes
    // from a click or a trigger below.
    TFindComPortDialog dialog;
    std::vector<QStringList> patterns;
    dialog.SetPortLister([&](const QStringList& aPatterns) {
        patterns.push_back(aPatterns);
        return QStringList();
    });
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("xdsk"));
    const auto node = doc->Root()->ChildNodes()->GetItems(QStringLiteral("BlockFind"));
    // The node has no "params" child yet, so the box stays unchecked as it was built.
    dialog.DesktopLoad(node);
    EXPECT_FALSE(dialog.chbBluetoothSearchEnabled()->isChecked());
    dialog.chbBluetoothSearchEnabled()->click(); // lists again, Bluetooth included
    dialog.aAutoFind()->trigger();
    dialog.chbBluetoothSearchEnabled()->click();
    // Three calls: the click that checks the box, the refresh, and the click that unchecks it. The
    // first two exclude nothing, the third passes the Bluetooth pattern again.
    ASSERT_EQ(patterns.size(), 3u);
    EXPECT_TRUE(patterns[0].isEmpty());
    EXPECT_TRUE(patterns[1].isEmpty());
    EXPECT_EQ(patterns[2].size(), 1);

    // Unlike click, setChecked does not start a listing; it just sets the state to be saved.
    dialog.chbBluetoothSearchEnabled()->setChecked(true);
    dialog.DesktopSave(node);
    EXPECT_EQ(node->ChildNodes()->FindByNodeName(QStringLiteral("params"))->GetAttrs(QStringLiteral("bluetooth")),
              QStringLiteral("true"));
    TFindComPortDialog other;
    other.DesktopLoad(node);
    EXPECT_TRUE(other.chbBluetoothSearchEnabled()->isChecked());
    // A name the work tab remembers counts as found.
    other.SetBlockPortName(QStringLiteral("ttyUSB0"));
    EXPECT_TRUE(other.BlockFounded());
}

TEST_F(FindPortDialog, ARowKeepsItsPlacesWhenItsPictureArrives) {
    auto gate = std::make_shared<THeldPort::TGate>();
    // Opens the gate however the test ends, for instance after a failed ASSERT; otherwise a pool
    // thread would wait in SetActive for good. Declared before the dialog, it is destroyed after
    // it.
    struct TRelease {
        std::shared_ptr<THeldPort::TGate> Gate;
        ~TRelease() { Gate->Release(); }
    } release{gate};
    TFindComPortDialog dialog;
    TPortSearchOptions options = PlainProbeOptions();
    options.MakePort = [gate] { return std::make_shared<THeldPort>(gate); };
    dialog.SetSearchOptions(options);
    dialog.SetPortLister([](const QStringList&) { return QStringList{QStringLiteral("ttyS7"), QStringLiteral("ttyS8")}; });
    fWhileShown = [&](TFindComPortDialog& aDialog) {
        auto state = [&](const char* aName) {
            const TPortProbeResult* r = aDialog.PortResult(QString::fromLatin1(aName));
            // A row that is not there yet counts as waiting, so the poll below simply goes on
            // until the first listing has run.
            return r ? r->State : TPortProbeState::ppsWaiting;
        };
        ASSERT_TRUE(PumpUntil([&] { return state("ttyS7") == TPortProbeState::ppsProbing; }, 60000));
        QTreeWidget* list = aDialog.lvPorts();
        // Both places are measured while the port is held, so the row still has the blank picture.
        // They must be taken before the release, after which the result may arrive at any turn of
        // the event loop.
        const QRect probing = list->visualItemRect(list->topLevelItem(0));
        const int probingText = TextStart(list, 0);
        gate->Release();
        ASSERT_TRUE(PumpUntil([&] { return AllProbed(aDialog, 2); }, 60000));
        EXPECT_EQ(list->topLevelItem(0)->text(TFindComPortDialog::colError), QStringLiteral("Порт занят"));
        // The error text widens its column, but the stretching identity column gives up that
        // width, so the row as a whole keeps its rectangle.
        EXPECT_EQ(list->visualItemRect(list->topLevelItem(0)), probing);
        // Without this check two failed searches for text, -1 and -1, would pass as equal below.
        EXPECT_GT(probingText, 0);
        EXPECT_EQ(TextStart(list, 0), probingText);
        ExpectTextsFit(list);
        aDialog.reject();
    };
    EXPECT_FALSE(dialog.Execute());
}
