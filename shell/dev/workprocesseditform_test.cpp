// The editor of work processes over a work tab made by the program's own
// composition root: two processes, the first with a read of "Обороты" and
// a read without a sensor, the second with a read of "Давление".

#include "shell/dev/workprocesseditform.h"

#include "testing/instantblock.h"
#include "block/newblocksensors.h"
#include "block/workprocess.h"
#include "controls/selectdialogs.h"
#include "testing/answers.h"
#include "testing/exceptiontext.h"
#include "testing/modeltab.h"
#include "testing/pictures.h"
#include "testing/pump.h"
#include "testing/watchdog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <thread>

namespace dunel {
namespace {

const TSensorReadKinds kBoth{srkAtStart, srkPeriodically};

class WorkProcessEditor : public ::testing::Test {
protected:
    WorkProcessEditor() {
        revs = Tab.Add<TNewBlockSensor>(QStringLiteral("Обороты"));
        pressure = Tab.Add<TNewBlockSensor>(QStringLiteral("Давление"));
        first = Processes->NewWorkProcess();
        first->SetReadPeriod(500);
        revsRead = first->NewSensorReadinfo(revs, kBoth, 2);
        noneRead = first->NewSensorReadinfo(nullptr, {}, 1);
        second = Processes->NewWorkProcess();
        pressureRead = second->NewSensorReadinfo(pressure, {srkPeriodically}, 1);
        form.SetIc(&Tab.Registry);
        form.Load();
        form.show();
    }
    ~WorkProcessEditor() override { Processes->StopAll(); }

    TWorkProcessNode* Node(int aProcess, int aRead = -1) const {
        QTreeWidgetItem* node = form.RootNode()->child(aProcess);
        return static_cast<TWorkProcessNode*>(aRead < 0 ? node : node->child(aRead));
    }
    void Select(QTreeWidgetItem* aNode) { form.tv()->setCurrentItem(aNode); }
    // Adds aNode to the selection, as a Ctrl+click does.
    void AlsoSelect(QTreeWidgetItem* aNode) {
        form.tv()->setCurrentItem(aNode, 0, QItemSelectionModel::Select);
    }
    void Run(const char* aAction) { form.Action(aAction)->trigger(); }
    static QStringList Texts(const QTreeWidgetItem* aNode) {
        QStringList texts;
        for (int i = 0; i < aNode->childCount(); ++i) texts << aNode->child(i)->text(0);
        return texts;
    }
    std::vector<ISensorReadInfoPtr> Reads(const IWorkProcessPtr& aProcess) {
        return LockedList(aProcess->SensorReadList())->ToArray();
    }
    bool FirmwareModified() { return Tab.Services->FirmwareModified()->Value(); }
    void ClearFirmwareModified() { Tab.Services->FirmwareModified()->SetValue(false); }
    QString LastBox() const { return answers.Boxes().empty() ? QString() : answers.Boxes().back().Text; }

    TDeadlockWatchdog watchdog{"work process editor test"};
    TTestAnswers answers;
    const std::shared_ptr<TInstantBlock> Block = std::make_shared<TInstantBlock>(TSimController());
    TModelTab Tab{{.Parts = {tpSensors}, .Connection = Block}};
    const std::shared_ptr<TWorkProcesses> Processes = Tab.Services->WorkProcesses();
    std::shared_ptr<TNewBlockSensor> revs, pressure;
    IWorkProcessPtr first, second;
    ISensorReadInfoPtr revsRead, noneRead, pressureRead;
    TWorkProcessEditForm form;
};

TEST_F(WorkProcessEditor, TheTreeShowsProcessesAndTheirReads) {
    TWorkProcessNode* root = form.RootNode();
    ASSERT_EQ(form.tv()->topLevelItemCount(), 1);
    EXPECT_EQ(root->text(0), "Потоки данных");
    EXPECT_EQ(Texts(root), QStringList({"Поток 1", "Поток 2"}));
    EXPECT_EQ(Texts(Node(0)), QStringList({"Обороты", "< нет >"}));
    EXPECT_EQ(Texts(Node(1)), QStringList({"Давление"}));
    EXPECT_EQ(root->ImageIndex(), wpicons::kRoot);
    EXPECT_EQ(Node(0)->ImageIndex(), wpicons::kStopped);
    EXPECT_EQ(Node(0, 1)->ImageIndex(), wpicons::kSensorRead);
    EXPECT_TRUE(Node(0)->isExpanded() && Node(1)->isExpanded());
    EXPECT_EQ(Node(0)->Process.lock(), first);
    EXPECT_EQ(Node(1, 0)->SensorRead.lock(), pressureRead);

    // Nothing selected: no settings, nothing to add a read to or delete.
    EXPECT_TRUE(form.gbThread()->isHidden());
    EXPECT_TRUE(form.SensorRecGroup()->isHidden());
    EXPECT_FALSE(form.Action("aSensorAdd")->isEnabled());
    EXPECT_FALSE(form.Action("aDelete")->isEnabled());
    EXPECT_EQ(form.SelectedWorkProcess(), nullptr);
    EXPECT_EQ(ExceptionText([&] { form.SelectedSensorReadInfo(); }), "Exception:Необходимо выбрать датчик!");

    Select(Node(0));
    EXPECT_FALSE(form.gbThread()->isHidden());
    EXPECT_TRUE(form.SensorRecGroup()->isHidden());
    EXPECT_EQ(form.edReadPeriod()->text(), "500");
    EXPECT_TRUE(form.Action("aSensorAdd")->isEnabled());
    EXPECT_TRUE(form.Action("aDelete")->isEnabled());
    EXPECT_EQ(form.SelectedWorkProcess(), first);

    // A read shows its sensor, kinds and step; one without a sensor "< нет >".
    struct TCase {
        int Process, Read;
        const char* Sensor;
        bool AtStart, Periodically;
        const char* Step;
    };
    for (const TCase& c : {TCase{0, 0, "Обороты", true, true, "2"}, TCase{0, 1, "< нет >", false, false, "1"},
                           TCase{1, 0, "Давление", false, true, "1"}}) {
        Select(Node(c.Process, c.Read));
        EXPECT_TRUE(form.gbThread()->isHidden());
        EXPECT_FALSE(form.SensorRecGroup()->isHidden());
        EXPECT_EQ(form.edSensor()->text(), c.Sensor);
        EXPECT_EQ(form.chbReadOnStart()->isChecked(), c.AtStart) << c.Sensor;
        EXPECT_EQ(form.chbReadPerodically()->isChecked(), c.Periodically) << c.Sensor;
        EXPECT_EQ(form.edReadOnStep()->text(), c.Step);
        EXPECT_EQ(form.SelectedWorkProcess(), c.Process == 0 ? first : second);
    }

    // The root stays open; the processes fold.
    Select(root);
    EXPECT_TRUE(form.gbThread()->isHidden() && form.SensorRecGroup()->isHidden());
    EXPECT_FALSE(form.Action("aDelete")->isEnabled());
    form.tv()->collapseItem(root);
    EXPECT_TRUE(root->isExpanded());
    form.tv()->collapseItem(Node(0));
    EXPECT_FALSE(Node(0)->isExpanded());
    EXPECT_FALSE(form.Modified());
    EXPECT_FALSE(FirmwareModified());
}

// A new process is named by its place in the list, also after a deletion
// (the others keep their names); a new read has no sensor, no kinds and
// step 1, and goes to the process of the selected node.
TEST_F(WorkProcessEditor, AddingProcessesAndReads) {
    Select(Node(0));
    answers.QueueBox(QMessageBox::Yes);
    Run("aDelete");
    EXPECT_EQ(Processes->Count(), 1);
    EXPECT_EQ(Texts(form.RootNode()), QStringList({"Поток 2"}));

    ClearFirmwareModified();
    Run("aThreadAdd");
    ASSERT_EQ(Processes->Count(), 2);
    const IWorkProcessPtr added = Processes->GetItems(1);
    EXPECT_EQ(Texts(form.RootNode()), QStringList({"Поток 2", "Поток 2"}));
    EXPECT_EQ(form.SelectedNode(), Node(1));
    EXPECT_EQ(form.SelectedWorkProcess(), added);
    EXPECT_EQ(form.edReadPeriod()->text(), "250");
    EXPECT_TRUE(form.Modified());
    EXPECT_TRUE(FirmwareModified());

    Run("aSensorAdd");
    ASSERT_EQ(Reads(added).size(), 1u);
    const ISensorReadInfoPtr read = Reads(added)[0];
    EXPECT_EQ(read->Sensor(), nullptr);
    EXPECT_TRUE(read->ReadKinds().Empty());
    EXPECT_EQ(read->ReadOnStep(), 1);
    EXPECT_EQ(Texts(Node(1)), QStringList({"< нет >"}));
    EXPECT_EQ(form.SelectedNode(), Node(1, 0));
    EXPECT_EQ(form.edSensor()->text(), "< нет >");

    // With a read selected the new read goes to its process.
    Select(Node(0, 0));
    Run("aSensorAdd");
    EXPECT_EQ(Reads(second).size(), 2u);
    EXPECT_EQ(Texts(Node(0)), QStringList({"Давление", "< нет >"}));
    EXPECT_EQ(form.SelectedNode(), Node(0, 1));
}

TEST_F(WorkProcessEditor, ChangingThePeriod) {
    Select(Node(0));
    form.edReadPeriod()->setText(QStringLiteral("750"));
    Run("aWorkProcessSave");
    EXPECT_EQ(first->ReadPeriod(), 750);
    EXPECT_EQ(second->ReadPeriod(), 250);
    EXPECT_TRUE(FirmwareModified());

    form.edReadPeriod()->setText(QStringLiteral("9"));
    Run("aWorkProcessCancel");
    EXPECT_EQ(form.edReadPeriod()->text(), "750");
    EXPECT_EQ(first->ReadPeriod(), 750);
    EXPECT_TRUE(answers.Boxes().empty());
}

// A read takes the picked sensor only when saved, with the kinds of the
// check boxes (none when both are clear) and the step.
TEST_F(WorkProcessEditor, ChangingARead) {
    Select(Node(0, 1));
    answers.QueueDialog([](QDialog& aDialog) {
        auto& picker = dynamic_cast<TDialogSensorSelect&>(aDialog);
        picker.SelectSensorByName(QStringLiteral("Давление"));
        picker.btnOk()->click();
    });
    Run("aSelectSensor");
    EXPECT_EQ(form.edSensor()->text(), "Давление");
    EXPECT_EQ(noneRead->Sensor(), nullptr);
    EXPECT_FALSE(FirmwareModified());

    form.chbReadOnStart()->setChecked(true);
    form.edReadOnStep()->setText(QStringLiteral("3"));
    Run("aSensorReadSave");
    EXPECT_EQ(noneRead->Sensor(), pressure);
    EXPECT_EQ(noneRead->ReadKinds(), TSensorReadKinds{srkAtStart});
    EXPECT_EQ(noneRead->ReadOnStep(), 3);
    EXPECT_EQ(Node(0, 1)->text(0), "Давление");
    EXPECT_TRUE(FirmwareModified());

    // The picker opens on the read's sensor; cancelling keeps the choice.
    Select(Node(0, 0));
    answers.QueueDialog([&](QDialog& aDialog) {
        auto& picker = dynamic_cast<TDialogSensorSelect&>(aDialog);
        EXPECT_EQ(picker.SelectedSensor(), std::shared_ptr<void>(ISensorPtr(revs)));
        picker.btnCancel()->click();
    });
    Run("aSelectSensor");
    EXPECT_EQ(form.edSensor()->text(), "Обороты");
    form.chbReadOnStart()->setChecked(false);
    form.chbReadPerodically()->setChecked(false);
    form.edReadOnStep()->setText(QStringLiteral("0"));
    Run("aSensorReadSave");
    EXPECT_TRUE(revsRead->ReadKinds().Empty());
    EXPECT_EQ(revsRead->ReadOnStep(), 0);
    EXPECT_EQ(revsRead->Sensor(), revs);

    // Cancel shows the read as stored.
    form.chbReadOnStart()->setChecked(true);
    form.edReadOnStep()->setText(QStringLiteral("7"));
    Run("aSensorReadCancel");
    EXPECT_FALSE(form.chbReadOnStart()->isChecked());
    EXPECT_EQ(form.edReadOnStep()->text(), "0");
    EXPECT_TRUE(answers.Boxes().empty());
}

// A period or step that is no whole number in range is refused with a
// message naming the field; nothing changes and the package stays unmarked.
TEST_F(WorkProcessEditor, BadNumbersAreRefused) {
    struct TCase {
        const char* Text;
        bool Period; // else the step
    };
    const QString periodMessage =
        QStringLiteral("Интервал опроса должен быть целым числом миллисекунд не меньше 1, введено: \"%1\"");
    const QString stepMessage = QStringLiteral("Кратность опроса должна быть целым числом не меньше 0, введено: \"%1\"");
    for (const TCase& c : {TCase{"abc", true}, TCase{"", true}, TCase{"0", true}, TCase{"-5", true},
                           TCase{"99999999999", true}, TCase{"1,5", false}, TCase{"-1", false}, TCase{"два", false}}) {
        answers.Clear();
        if (c.Period) {
            Select(Node(0));
            form.edReadPeriod()->setText(QString::fromUtf8(c.Text));
            Run("aWorkProcessSave");
            EXPECT_EQ(LastBox(), periodMessage.arg(QString::fromUtf8(c.Text)));
        } else {
            Select(Node(0, 0));
            form.chbReadOnStart()->setChecked(false);
            form.edReadOnStep()->setText(QString::fromUtf8(c.Text));
            Run("aSensorReadSave");
            EXPECT_EQ(LastBox(), stepMessage.arg(QString::fromUtf8(c.Text)));
        }
        EXPECT_EQ(answers.Boxes().size(), 1u) << c.Text;
        EXPECT_EQ(first->ReadPeriod(), 500) << c.Text;
        EXPECT_EQ(revsRead->ReadOnStep(), 2) << c.Text;
        EXPECT_EQ(revsRead->ReadKinds(), kBoth) << c.Text;
        EXPECT_FALSE(form.Modified()) << c.Text;
        EXPECT_FALSE(FirmwareModified()) << c.Text;
    }
    // Blanks around a number are no fault.
    Select(Node(0));
    form.edReadPeriod()->setText(QStringLiteral(" 100 "));
    Run("aWorkProcessSave");
    EXPECT_EQ(first->ReadPeriod(), 100);
}

// Several selected nodes of the first one's level go after one question,
// each from its own process; No deletes nothing, nor does a selection
// that starts at the root.
TEST_F(WorkProcessEditor, DeletingAsksOnceForTheSelectedNodes) {
    Select(Node(0, 0));
    AlsoSelect(Node(0, 1));
    AlsoSelect(Node(1)); // another level: left alone
    answers.QueueBox(QMessageBox::No);
    Run("aDelete");
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].Text, "Удалить выбранные датчики: \"0: Обороты\", \"1: < нет >\" ?");
    EXPECT_EQ(answers.Boxes()[0].Caption, "Подтверждение");
    EXPECT_EQ(Reads(first).size(), 2u);
    EXPECT_FALSE(FirmwareModified());

    answers.QueueBox(QMessageBox::Yes);
    Run("aDelete");
    EXPECT_TRUE(Reads(first).empty());
    EXPECT_EQ(Node(0)->childCount(), 0);
    EXPECT_EQ(Processes->Count(), 2);
    EXPECT_TRUE(FirmwareModified());

    Select(form.RootNode());
    AlsoSelect(Node(1));
    answers.Clear();
    Run("aDelete");
    EXPECT_TRUE(answers.Boxes().empty());
    EXPECT_EQ(Processes->Count(), 2);

    Select(Node(0));
    AlsoSelect(Node(1));
    answers.QueueBox(QMessageBox::Yes);
    Run("aDelete");
    EXPECT_EQ(LastBox(), "Удалить выбранные потоки: \"0: Поток 1\", \"1: Поток 2\" ?");
    EXPECT_EQ(Processes->Count(), 0);
    EXPECT_EQ(form.RootNode()->childCount(), 0);
}

// Reads of two processes selected together each leave their own process.
TEST_F(WorkProcessEditor, DeletingReadsOfTwoProcesses) {
    Select(Node(0, 1));
    AlsoSelect(Node(1, 0));
    answers.QueueBox(QMessageBox::Yes);
    Run("aDelete");
    EXPECT_EQ(Reads(first), std::vector<ISensorReadInfoPtr>{revsRead});
    EXPECT_TRUE(Reads(second).empty());
    EXPECT_EQ(Texts(Node(0)), QStringList({"Обороты"}));
    EXPECT_EQ(Node(1)->childCount(), 0);
}

// Every change marks the package, also one made after the tab saved it
// and cleared the mark.
TEST_F(WorkProcessEditor, EveryChangeMarksThePackageModified) {
    Select(Node(0));
    Run("aWorkProcessSave");
    EXPECT_TRUE(FirmwareModified());
    ClearFirmwareModified(); // the tab saved the package
    form.edReadPeriod()->setText(QStringLiteral("300"));
    Run("aWorkProcessSave");
    EXPECT_TRUE(FirmwareModified());
    ClearFirmwareModified();
    Run("aSensorAdd");
    EXPECT_TRUE(FirmwareModified());
}

// Code 1 rebuilds the tree (with the running state of each process),
// code 8 empties it; a running process can be deleted.
TEST_F(WorkProcessEditor, TheTreeFollowsTheWorkProcesses) {
    Select(Node(0));
    Run("aWorkProcessSave");
    EXPECT_TRUE(form.Modified());

    Processes->StartAll();
    EXPECT_EQ(Node(0)->ImageIndex(), wpicons::kStarted);
    EXPECT_EQ(Node(1)->ImageIndex(), wpicons::kStarted);
    EXPECT_FALSE(form.Modified());
    EXPECT_TRUE(form.gbThread()->isHidden());

    Select(Node(1));
    answers.QueueBox(QMessageBox::Yes);
    Run("aDelete");
    EXPECT_EQ(Processes->Count(), 1);
    EXPECT_TRUE(first->IsStarted());

    Processes->StopAll();
    EXPECT_EQ(Texts(form.RootNode()), QStringList({"Поток 1"}));
    EXPECT_EQ(Node(0)->ImageIndex(), wpicons::kStopped);

    Processes->Clear();
    EXPECT_EQ(form.tv()->topLevelItemCount(), 0);
    EXPECT_TRUE(form.gbThread()->isHidden() && form.SensorRecGroup()->isHidden());
    // A process added to the emptied tree gets its root back.
    Run("aThreadAdd");
    EXPECT_EQ(form.RootNode()->text(0), "Потоки данных");
    EXPECT_EQ(Texts(form.RootNode()), QStringList({"Поток 1"}));

    // Unbound, the form hears nothing more.
    form.SetIc(nullptr);
    Processes->StopAll();
    EXPECT_EQ(form.RootNode()->childCount(), 1);
    EXPECT_TRUE(form.Modified());
}

// A sensor removed on another thread leaves its read without one; the
// tree is rebuilt on the main thread, not in the removing thread.
TEST_F(WorkProcessEditor, ASensorGoneOnAnotherThreadIsShownAsNone) {
    Select(Node(1, 0));
    std::thread([&] { pressure->Events()->Call(EVENT_CODE_DELETE, TCallType::Sync); }).join();
    EXPECT_EQ(pressureRead->Sensor(), nullptr);
    EXPECT_EQ(Node(1, 0)->text(0), "Давление") << "rebuilt off the main thread";
    EXPECT_TRUE(PumpUntil([&] { return Node(1, 0)->text(0) == "< нет >"; }));
    EXPECT_TRUE(form.SensorRecGroup()->isHidden());
}

// The tab's registry going first leaves the form unbound: its commands
// say so and events of the old processes are ignored.
TEST(WorkProcessEditorAlone, TheRegistryGoingFirstUnbindsTheForm) {
    TTestAnswers answers;
    auto tab = std::make_unique<TModelTab>(
        TTabOptions{.Parts = {tpSensors}, .Connection = std::make_shared<TInstantBlock>(TSimController())});
    const std::shared_ptr<TWorkProcesses> processes = tab->Services->WorkProcesses();
    processes->NewWorkProcess();
    TWorkProcessEditForm form;
    form.SetIc(&tab->Registry);
    form.Load();
    tab.reset();
    EXPECT_EQ(form.ic(), nullptr);
    EXPECT_EQ(ExceptionText([&] { form.WorkProcesses(); }), "Exception:Interface container not assigned!");
    form.Action("aThreadAdd")->trigger();
    form.tv()->setCurrentItem(form.RootNode()->child(0));
    form.Action("aSensorAdd")->trigger();
    ASSERT_EQ(answers.Boxes().size(), 2u);
    EXPECT_EQ(answers.Boxes()[1].Text, "Interface container not assigned!");
    processes->Clear();
    EXPECT_EQ(form.tv()->topLevelItemCount(), 1);
}

// The work tab's command: the editor is owned by the tab, loaded, shown
// without blocking, and freed when closed.
TEST(WorkProcessEditorAlone, TheTabOpensTheEditor) {
    TModelTab tab{{.Parts = {tpSensors}, .Connection = std::make_shared<TInstantBlock>(TSimController())}};
    tab.Services->WorkProcesses()->NewWorkProcess();
    QWidget owner;
    QPointer<TWorkProcessEditForm> form = ShowWorkProcessEditForm(&owner, &tab.Registry);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->parent(), &owner);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isModal());
    EXPECT_EQ(form->windowTitle(), "Рабочий процесс");
    EXPECT_EQ(form->RootNode()->childCount(), 1);
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);
}

// The form at its default size: the fields of both groups start at one
// line after their labels, no text is cut, and the tree shows its pictures.
TEST_F(WorkProcessEditor, PictureAtTheDefaultSize) {
    EXPECT_EQ(form.size(), QSize(720, 420));
    auto left = [&](const QWidget* aControl) { return aControl->mapTo(&form, QPoint(0, 0)).x(); };
    auto shows = [&](const QWidget* aControl) {
        const QRect r(aControl->mapTo(&form, QPoint(0, 0)), aControl->size());
        return form.rect().contains(r) && aControl->width() >= aControl->sizeHint().width();
    };

    Select(Node(0));
    QApplication::processEvents();
    const int periodLabel = left(form.Label3());
    const int periodEdit = left(form.edReadPeriod());
    EXPECT_TRUE(shows(form.Label3()));
    SavePng(form.grab().toImage(), PicturePath(QStringLiteral("workprocesseditform_process.png")));

    Select(Node(0, 0));
    QApplication::processEvents();
    const QImage image = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    SavePng(image, PicturePath(QStringLiteral("workprocesseditform.png")));
    // The groups stand at the same place, so their columns line up.
    EXPECT_EQ(form.SensorRecGroup()->pos(), form.gbThread()->pos());
    EXPECT_EQ(form.SensorRecGroup()->width(), form.gbThread()->width());
    EXPECT_EQ(left(form.Label1()), periodLabel);
    EXPECT_EQ(left(form.LabelCheckIntervalCount()), periodLabel);
    EXPECT_EQ(left(form.edSensor()), periodEdit);
    EXPECT_EQ(left(form.edReadOnStep()), periodEdit);
    EXPECT_EQ(left(form.chbReadPerodically()), periodEdit);
    EXPECT_EQ(left(form.chbReadOnStart()), periodEdit);
    EXPECT_GT(periodEdit, left(form.Label3()) + form.Label3()->sizeHint().width());
    const QList<QWidget*> controls = {form.Label1(), form.LabelCheckIntervalCount(), form.chbReadPerodically(),
                                      form.chbReadOnStart(), form.btnSelectSensor()};
    for (const QWidget* control : controls)
        EXPECT_TRUE(shows(control)) << control->objectName().toStdString();
    // The sensor's edit reaches the picker button, which ends inside the group.
    EXPECT_GT(form.edSensor()->width(), 150);
    const QRect group = form.SensorRecGroup()->rect();
    EXPECT_TRUE(group.contains(form.btnSelectSensor()->geometry()));
    // Every command of the toolbar in sight.
    for (QAction* action : form.TopToolbarPanel()->actions()) {
        const QWidget* button = form.TopToolbarPanel()->widgetForAction(action);
        EXPECT_TRUE(button && button->isVisible() && shows(button)) << action->text().toStdString();
    }

    // The pictures of the nodes, at the start of their rows.
    QTreeWidget* tree = form.tv();
    auto colourAt = [&](QTreeWidgetItem* aNode) {
        const QRect row = tree->visualItemRect(aNode).translated(tree->viewport()->mapTo(&form, QPoint(0, 0)));
        int count = 0;
        const QColor wanted = TWorkProcessEditForm::NodeIconColor(static_cast<TWorkProcessNode*>(aNode)->ImageIndex());
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = row.left(); x < row.left() + 24; ++x)
                if (image.pixelColor(x, y) == wanted) ++count;
        return count;
    };
    EXPECT_GT(colourAt(form.RootNode()), 40);
    EXPECT_GT(colourAt(Node(1)), 40);
    EXPECT_GT(colourAt(Node(1, 0)), 40);
}

} // namespace
} // namespace dunel
