/*
 * Keeps the header arrow, the sorted column and the direction in step, and reorders the top-level
 * rows. A header click goes through ColumnClick, which stores the new state, moves the arrow,
 * sorts if the default method is on and then tells the caller. An edited text leads from
 * itemChanged straight to CustomSort, and fSorting keeps a running sort from starting another that
 * way.
 */
#include "controls/listviewex.h"

#include "foundation/ui/guard.h"

#include <QHeaderView>
#include <algorithm>

namespace dunel {

TListViewEx::TListViewEx(QWidget* aParent) : QTreeWidget(aParent) {
    setRootIsDecorated(false);
    setSortingEnabled(false);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    connect(header(), &QHeaderView::sectionClicked, this, Guarded([this](int aColumn) { ColumnClick(aColumn); }));
    connect(this, &QTreeWidget::itemChanged, this, Guarded([this](QTreeWidgetItem*, int aColumn) {
        if (fSorting || !fSortImmediately || !fDefaultSortMethod || fSortColumn < 0 || aColumn != fSortColumn) return;
        CustomSort(fSortColumn - 1);
    }));
    // Runs before the columns go, while the header still has the arrow's section. An unset sort
    // column, -1, lies below aFirst and ends at the test.
    connect(model(), &QAbstractItemModel::columnsAboutToBeRemoved, this,
            [this](const QModelIndex&, int aFirst, int aLast) {
                if (fSortColumn < aFirst || fSortColumn > aLast) return;
                fSortColumn = -1;
                fSortOrder = soNone;
                ShowArrow();
            });
}

void TListViewEx::ShowArrow() {
    if (fSortColumn < 0 || fSortOrder == soNone) {
        header()->setSortIndicatorShown(false);
        header()->setSortIndicator(-1, Qt::AscendingOrder);
        return;
    }
    header()->setSortIndicator(fSortColumn, fSortOrder == soUp ? Qt::AscendingOrder : Qt::DescendingOrder);
    header()->setSortIndicatorShown(true);
}

void TListViewEx::SetSortColumn(int aValue) {
    if (aValue == fSortColumn) return;
    fSortColumn = aValue;
    fSortOrder = soUp;
    ShowArrow();
}

void TListViewEx::ColumnClick(int aColumn) {
    // Compares with the old column, so it must come before the next line: three clicks on column 1
    // give up, down, up, and a click on column 0 then starts with up.
    fSortOrder = aColumn == fSortColumn && fSortOrder == soUp ? soDown : soUp;
    fSortColumn = aColumn;
    ShowArrow();
    if (fDefaultSortMethod) CustomSort(fSortColumn - 1);
    if (fOnSortColumnClick) fOnSortColumnClick(this, aColumn);
}

void TListViewEx::CustomSort(int aData) {
    fSorting = true;
    // Current row and selection are noted first, because taking the items out of the tree loses
    // both.
    QTreeWidgetItem* current = currentItem();
    const QList<QTreeWidgetItem*> selected = selectedItems();
    QList<QTreeWidgetItem*> items;
    while (topLevelItemCount() > 0) items.append(takeTopLevelItem(0));
    // Zero means equal, and the stable sort then keeps the rows' former order.
    auto before = [&](QTreeWidgetItem* aA, QTreeWidgetItem* aB) {
        if (fOnCompare) return fOnCompare(aA, aB, aData) < 0;
        return QString::localeAwareCompare(aA->text(0), aB->text(0)) < 0;
    };
    try {
        std::stable_sort(items.begin(), items.end(), before);
    } catch (...) {
        // A failing comparison loses no row.
        addTopLevelItems(items);
        fSorting = false;
        throw;
    }
    addTopLevelItems(items);
    if (current) setCurrentItem(current);
    for (QTreeWidgetItem* item : selected) item->setSelected(true);
    fSorting = false;
}

} // namespace dunel
