/*
 * Tests the picker tree, the frame around it and both picker dialogs against a small fake list.
 * The tree tests drive the widgets directly with typed text, clicks and key presses, while the
 * dialog tests first queue a lambda that plays the user and then make the blocking call that opens
 * the dialog. Objects are compared by address, since the pickers hand back the very object that
 * the list holds. Sample entries are addressed by index, so the expected texts and selections
 * depend on the order in SampleList.
 */
#include "controls/selectdialogs.h"

#include "testing/answers.h"
#include "testing/memorylogger.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// The little a picker needs of a sensor or a parameter and of their lists.
class TNamed {
public:
    TNamed(QString aName, QString aGroup) : fName(std::move(aName)), fGroup(std::move(aGroup)) {}
    QString Name() const { return fName; }
    QString Group() const { return fGroup; }

private:
    QString fName, fGroup;
};
using TNamedPtr = std::shared_ptr<TNamed>;

// Count() and Items(i) make SelectItemAt take its Items branch, and TNamed supplies the Name() and
// Group() that SelectSourceOf reads. Entries are only appended, so an index stays valid once
// handed out.
class TNamedList {
public:
    int Count() const { return static_cast<int>(fItems.size()); }
    TNamedPtr Items(int aIndex) const { return fItems.at(static_cast<size_t>(aIndex)); }
    TNamedPtr Add(const QString& aName, const QString& aGroup) {
        fItems.push_back(std::make_shared<TNamed>(aName, aGroup));
        return fItems.back();
    }

private:
    std::vector<TNamedPtr> fItems;
};

// Groups "Давление\Газ" and "Температура", and one object outside groups.
std::shared_ptr<TNamedList> SampleList() {
    auto list = std::make_shared<TNamedList>();
    list->Add(QStringLiteral("Давление газа"), QStringLiteral("Давление\\Газ"));
    list->Add(QStringLiteral("Давление в коллекторе"), QStringLiteral("Давление"));
    list->Add(QStringLiteral("Температура редуктора"), QStringLiteral("Температура"));
    // An empty group gives the path "\Обороты"; the leading separator must not produce a nameless
    // node, as the parent check in GroupPathsMakeLevels confirms.
    list->Add(QStringLiteral("Обороты"), QString());
    return list;
}

QStringList TreeTexts(QTreeWidget* aTree) {
    QStringList out;
    for (QTreeWidgetItemIterator it(aTree); *it; ++it) {
        QString indent;
        // Two spaces for each ancestor: "Давление газа" sits under "Газ" and "Давление" and so
        // gets four.
        for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent()) indent += QStringLiteral("  ");
        out << indent + (*it)->text(0);
    }
    return out;
}

QString SelectedText(TSelectTreeView* aTree) { return aTree->SelectedItem() ? aTree->SelectedItem()->text(0) : QString(); }

} // namespace

TEST(SelectTree, GroupPathsMakeLevels) {
    auto list = SampleList();
    const TNamedPtr first = list->Add(QStringLiteral("S"), QStringLiteral("A\\B"));
    // Differs from the entry above only in case, in the group as well as in the name, so both
    // resolve to one path. The node keeps the text "S" of the first.
    const TNamedPtr second = list->Add(QStringLiteral("s"), QStringLiteral("a\\B"));
    TSelectTreeView tree;
    tree.Fill(SelectSourceOf(list)());
    EXPECT_EQ(TreeTexts(&tree), QStringList({"Давление", "  Газ", "    Давление газа", "  Давление в коллекторе",
                                             "Температура", "  Температура редуктора", "Обороты", "A", "  B", "    S"}));
    // One node per path: the second object replaced the first.
    EXPECT_EQ(tree.ItemOf(second.get()), tree.ItemByName(QStringLiteral("S")));
    EXPECT_EQ(tree.ItemOf(first.get()), nullptr);
    EXPECT_FALSE(tree.IsObjectNode(tree.ItemByName(QStringLiteral("S"))->parent()));
    EXPECT_TRUE(tree.ItemOf(list->Items(3).get())->parent() == nullptr);
}

// Each keystroke searches from the top; "Найти" goes on to the next match
// and stops at the last one; only from the last node does it start over.
TEST(SelectTree, SearchOrder) {
    auto list = SampleList();
    TFrameParametersView frame;
    frame.SetParameters(SelectSourceOf(list));
    TSelectTreeView* tree = frame.tvParams();
    TypeText(frame.edSrchParamName(), QStringLiteral("давл"));
    EXPECT_EQ(SelectedText(tree), QStringLiteral("Давление"));
    frame.btnSearch()->click();
    EXPECT_EQ(SelectedText(tree), QStringLiteral("Давление газа"));
    EXPECT_TRUE(tree->SelectedItem()->parent()->parent()->isExpanded()) << "the match is revealed";
    KeyPress(frame.edSrchParamName(), Qt::Key_Down);
    EXPECT_EQ(SelectedText(tree), QStringLiteral("Давление в коллекторе"));
    frame.btnSearch()->click();
    EXPECT_EQ(SelectedText(tree), QStringLiteral("Давление в коллекторе")) << "nothing after it matches";

    // From the last node the search starts again at the top.
    frame.edSrchParamName()->setText(QStringLiteral("ОБОРОТ"));
    frame.btnSearch()->click();
    EXPECT_EQ(SelectedText(tree), QStringLiteral("Обороты"));
    frame.edSrchParamName()->setText(QStringLiteral("ра"));
    // The last node is selected, so there is nothing to go on to and the search begins at the top;
    // "РА" first occurs in "Температура".
    KeyPress(tree, Qt::Key_F3);
    EXPECT_EQ(SelectedText(tree), QStringLiteral("Температура"));
    frame.btnSearch()->click();
    EXPECT_EQ(SelectedText(tree), QStringLiteral("Температура редуктора"));
    // Typing starts from the top again.
    TypeText(frame.edSrchParamName(), QStringLiteral("т"));
    // The letter was appended to "ра", so the search was for "рат". A lone "т" would have stopped
    // earlier, at "Давление в коллекторе".
    EXPECT_EQ(SelectedText(tree), QStringLiteral("Температура"));
}

TEST(SelectTree, FrameEnablesItsPartsTogether) {
    TFrameParametersView frame;
    // The list is a temporary here; the lambda made by SelectSourceOf holds a shared reference
    // that keeps it alive.
    frame.SetParameters(SelectSourceOf(SampleList()));
    frame.SetEn(false);
    for (QWidget* w : std::initializer_list<QWidget*>{frame.tvParams(), frame.edSrchParamName(), frame.btnSearch(),
                                                      frame.findChild<QLabel*>()})
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    frame.SetEn(true);
    EXPECT_TRUE(frame.tvParams()->isEnabled());
}

// The sensor picker preselects the caller's sensor, allows OK only on a
// sensor, and changes the caller's sensor only on OK.
TEST(SensorSelect, PickAndCancel) {
    auto list = SampleList();
    TTestAnswers answers;
    TNamedPtr sensor = list->Items(2);
    // Queued before the call below, because ExecuteSensorSelect returns only after the dialog has
    // been answered. The lambda captures list by reference and runs inside that call, while the
    // local still exists.
    answers.QueueDialog([&](QDialog& aDialog) {
        auto& d = dynamic_cast<TDialogSensorSelect&>(aDialog);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Выбор датчика"));
        EXPECT_EQ(d.SelectedSensor().get(), list->Items(2).get());
        EXPECT_TRUE(d.btnOk()->isEnabled());
        EXPECT_TRUE(d.tvSensors()->SelectedItem()->font(0).bold());
        d.SelectSensorByName(QStringLiteral("Обороты"));
        d.btnOk()->click();
    });
    EXPECT_TRUE(ExecuteSensorSelect(sensor, list));
    EXPECT_EQ(sensor, list->Items(3));

    answers.QueueDialog([&](QDialog& aDialog) {
        auto& d = dynamic_cast<TDialogSensorSelect&>(aDialog);
        // Top-level item 0 is the group "Давление", a node that holds no object, so CanOk has to
        // refuse it.
        d.tvSensors()->SelectItem(d.tvSensors()->topLevelItem(0));
        EXPECT_FALSE(d.btnOk()->isEnabled()) << "a group is no sensor";
        d.btnCancel()->click();
    });
    EXPECT_FALSE(ExecuteSensorSelect(sensor, list));
    EXPECT_EQ(sensor, list->Items(3));
}

// OK without a sensor (the button is normally disabled then) reports the
// error to the message window and keeps the dialog open.
TEST(SensorSelect, OkWithoutASensorIsRefused) {
    TScopedMemoryLogger log;
    TTestAnswers answers;
    auto list = SampleList();
    TNamedPtr sensor;
    answers.QueueDialog([&](QDialog& aDialog) {
        auto& d = dynamic_cast<TDialogSensorSelect&>(aDialog);
        EXPECT_EQ(d.SelectedSensor(), nullptr);
        // Called directly, since a click on a disabled button would do nothing and the refusal
        // would go untested.
        d.OkClick();
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(log->Contains(QStringLiteral("Ошибка: Необходимо выбрать датчик!")));
        d.btnCancel()->click();
    });
    EXPECT_FALSE(ExecuteSensorSelect(sensor, list));
    EXPECT_EQ(sensor, nullptr);
}

// One dialog for the whole run: "Сбросить" answers OK without a parameter,
// "Обновить" shows parameters added since, and a parameter that is not in
// the list preselects nothing.
TEST(ParameterSelect, SharedDialogResetAndRefresh) {
    TTestAnswers answers;
    auto list = SampleList();
    TNamedPtr parameter = list->Items(0);
    TDialogParameterSelect* first = nullptr;
    answers.QueueDialog([&](QDialog& aDialog) {
        auto& d = dynamic_cast<TDialogParameterSelect&>(aDialog);
        first = &d;
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Выбор параметра"));
        EXPECT_EQ(d.Frame()->Selected(), list->Items(0));
        d.btnReset()->click();
    });
    EXPECT_TRUE(ExecuteParameterSelect(parameter, list));
    EXPECT_EQ(parameter, nullptr);

    const TNamedPtr added = list->Add(QStringLiteral("Напряжение"), QString());
    // Same type but not an element of the list, so the lookup by address finds no node for it.
    parameter = std::make_shared<TNamed>(QStringLiteral("Чужой"), QString());
    answers.QueueDialog([&](QDialog& aDialog) {
        auto& d = dynamic_cast<TDialogParameterSelect&>(aDialog);
        EXPECT_EQ(&d, first) << "the same dialog again";
        EXPECT_EQ(d.Frame()->Selected(), nullptr);
        // Added while the dialog is open, so the tree filled at the start does not know it until
        // btnRefresh reads the list again. It is item 5, after "Напряжение" at 4.
        const TNamedPtr late = list->Add(QStringLiteral("Ток"), QString());
        EXPECT_EQ(d.Frame()->tvParams()->ItemOf(late.get()), nullptr);
        d.btnRefresh()->click();
        d.Frame()->SelectByParameter(late.get());
        d.OkButton()->click();
    });
    EXPECT_TRUE(ExecuteParameterSelect(parameter, list));
    EXPECT_EQ(parameter, list->Items(5));

    // The shared dialog was left with "Ток" selected. The stranger passed in below must clear that
    // selection, otherwise OK would hand back the old choice.
    answers.QueueDialog([&](QDialog& aDialog) {
        auto& d = dynamic_cast<TDialogParameterSelect&>(aDialog);
        d.OkButton()->click();
    });
    parameter = std::make_shared<TNamed>(QStringLiteral("Чужой"), QString());
    EXPECT_TRUE(ExecuteParameterSelect(parameter, list));
    EXPECT_EQ(parameter, nullptr) << "OK without a selection clears the caller's parameter";
    // Freed, made anew on demand and freed again, so that no widget is left over when the
    // application object goes away.
    FreeParameterSelectDialog();
    EXPECT_NE(ParameterSelectDialog(), nullptr);
    FreeParameterSelectDialog();
}
