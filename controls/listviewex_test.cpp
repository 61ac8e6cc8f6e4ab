/*
 * Checks the sorting list by clicking its columns from code and comparing state, header arrow and
 * row order after each click, and then checks the options dialog. The first list test is one long
 * sequence: the rows, order and selection left by one step are the start of the next, so its steps
 * can't be moved about. The dialog test queues a callback before each Execute, and the callback
 * works the dialog and closes it with a button.
 */
#include "controls/listviewex.h"

#include "controls/formoptions.h"
#include "testing/answers.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

QStringList Captions(const TListViewEx& aList) {
    QStringList out;
    for (int i = 0; i < aList.topLevelItemCount(); ++i) out << aList.topLevelItem(i)->text(0);
    return out;
}

} // namespace

TEST(ListViewEx, HeaderClicksTurnTheOrderAndSortThroughTheCompareHandler) {
    TListViewEx list;
    list.setColumnCount(2);
    list.setHeaderLabels({QStringLiteral("Имя"), QStringLiteral("Размер")});
    for (const auto& [name, size] : {std::pair{"b.m3", 30}, std::pair{"a.m3", 20}, std::pair{"c.m3", 10}})
        list.addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromLatin1(name), QString::number(size)}));
    list.SetDefaultSortMethod(true);
    std::vector<int> datas;
    list.SetOnCompare([&](QTreeWidgetItem* a, QTreeWidgetItem* b, int aData) {
        datas.push_back(aData);
        const int column = aData + 1;
        const int sign = list.SortOrder() == soDown ? -1 : 1;
        // One formula serves both columns. Captions such as b.m3 give 0 from toInt, so the text
        // decides; for the sizes, number and text agree in sign (30 against 20 is 10 plus a
        // positive compare). The sign turns the result over when sorting down.
        return sign * (a->text(column).toInt() - b->text(column).toInt() + a->text(column).compare(b->text(column)));
    });
    std::vector<int> clicked;
    list.SetOnSortColumnClick([&](TListViewEx*, int aColumn) { clicked.push_back(aColumn); });
    QHeaderView* header = list.header();

    const struct {
        int Column;
        TSortOrder Order;
        QStringList Rows;
    } clicks[] = {
        {1, soUp, {"c.m3", "a.m3", "b.m3"}},
        {1, soDown, {"b.m3", "a.m3", "c.m3"}},
        {1, soUp, {"c.m3", "a.m3", "b.m3"}},
        {0, soUp, {"a.m3", "b.m3", "c.m3"}},
    };
    for (const auto& c : clicks) {
        list.ColumnClick(c.Column);
        EXPECT_EQ(list.SortColumn(), c.Column);
        EXPECT_EQ(list.SortOrder(), c.Order);
        EXPECT_TRUE(header->isSortIndicatorShown());
        EXPECT_EQ(header->sortIndicatorSection(), c.Column);
        EXPECT_EQ(header->sortIndicatorOrder(), c.Order == soUp ? Qt::AscendingOrder : Qt::DescendingOrder);
        EXPECT_EQ(Captions(list), c.Rows);
    }
    EXPECT_EQ(clicked, (std::vector<int>{1, 1, 1, 0}));
    // The handler is told the sub-item index: -1 for the caption column.
    EXPECT_EQ(datas.back(), -1);
    EXPECT_NE(std::find(datas.begin(), datas.end(), 0), datas.end());

    // A text changed in the sorted column sorts again and the selection
    // stays with its row.
    list.topLevelItem(2)->setSelected(true);
    // The last click left a, b, c, so row 2 is c.m3. Its new caption goes before a.m3, and the
    // itemChanged handler moves the row to the top.
    list.topLevelItem(2)->setText(0, QStringLiteral("0.m3"));
    EXPECT_EQ(Captions(list), (QStringList{"0.m3", "a.m3", "b.m3"}));
    EXPECT_TRUE(list.topLevelItem(0)->isSelected());
    // Another column's text does not.
    list.topLevelItem(0)->setText(1, QStringLiteral("99"));
    EXPECT_EQ(Captions(list), (QStringList{"0.m3", "a.m3", "b.m3"}));

    // From code: a new column sorts upwards, sorting nothing yet.
    list.SetSortColumn(1);
    EXPECT_EQ(list.SortOrder(), soUp);
    EXPECT_EQ(header->sortIndicatorSection(), 1);
    EXPECT_EQ(Captions(list), (QStringList{"0.m3", "a.m3", "b.m3"}));

    // Losing the sorted column forgets the sort.
    list.setColumnCount(1);
    // Column 1 was both the last and the sorted one, so cutting the list to one column has to
    // reset the state.
    EXPECT_EQ(list.SortColumn(), -1);
    EXPECT_EQ(list.SortOrder(), soNone);
    EXPECT_FALSE(header->isSortIndicatorShown());
}

TEST(ListViewEx, WithoutTheDefaultMethodTheCallerSorts) {
    TListViewEx list;
    list.addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("b")}));
    list.addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("a")}));
    list.ColumnClick(0);
    EXPECT_EQ(Captions(list), (QStringList{"b", "a"}));
    // With the default method and no handler, captions are compared.
    list.SetDefaultSortMethod(true);
    // This second click on column 0 turns the order down, but the caption comparison takes no
    // account of direction, so the rows still come out a, b.
    list.ColumnClick(0);
    EXPECT_EQ(Captions(list), (QStringList{"a", "b"}));
}

TEST(FormOptions, EmptyPageAreaAndTheModifiedFlag) {
    TTestAnswers answers;
    TFormOptions form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Параметры"));
    EXPECT_FALSE(form.Pages()->isTabVisible(0));
    form.SetComPortNames({QStringLiteral("ttyS0")});
    EXPECT_EQ(form.ComPortNames(), QStringList{QStringLiteral("ttyS0")});
    form.RecordHistory()->setChecked(true);
    EXPECT_TRUE(form.BlockParamsModified());

    // The cast to a reference throws if a dialog of another type turns up.
    answers.QueueDialog([](QDialog& d) {
        auto& options = dynamic_cast<TFormOptions&>(d);
        // Execute is expected to clear the flag set above before the dialog is worked, so that it
        // tells of changes made during this run.
        EXPECT_FALSE(options.BlockParamsModified());
        options.SaveOldFormat()->setChecked(true);
        EXPECT_TRUE(options.BlockParamsModified());
        options.btnOk()->click();
    });
    EXPECT_TRUE(form.Execute());
    // Execute's result tells which button closed the dialog: true after btnOk, false after
    // btnCancel.
    answers.QueueDialog([](QDialog& d) { dynamic_cast<TFormOptions&>(d).btnCancel()->click(); });
    EXPECT_FALSE(form.Execute());
}
