#pragma once
// A report list whose column headers show a sort arrow and which remembers
// the sorted column and direction. A header click turns the order of the
// sorted column over (up, down, up, …) or sorts a new column upwards, moves
// the arrow there and, with DefaultSortMethod, sorts the rows through
// OnCompare (given SortColumn - 1: -1 for the caption column, else the
// sub-item index); the caller's OnSortColumnClick runs after. With
// SortImmediately, changing a text in the sorted column sorts again.

#include <QTreeWidget>
#include <functional>

namespace dunel {

enum class TSortOrder { soNone, soUp, soDown };
using enum TSortOrder;

class TListViewEx : public QTreeWidget {
public:
    using TColumnClickEvent = std::function<void(TListViewEx* aSender, int aColumn)>;
    // Negative when aItem1 goes first; the handler reads SortOrder itself.
    using TCompareEvent = std::function<int(QTreeWidgetItem* aItem1, QTreeWidgetItem* aItem2, int aData)>;

    explicit TListViewEx(QWidget* aParent = nullptr);

    int SortColumn() const { return fSortColumn; }
    // A new column is sorted upwards; the arrow moves there. Sorts nothing.
    void SetSortColumn(int aValue);
    TSortOrder SortOrder() const { return fSortOrder; }
    bool SortImmediately() const { return fSortImmediately; }
    void SetSortImmediately(bool aValue) { fSortImmediately = aValue; }
    bool DefaultSortMethod() const { return fDefaultSortMethod; }
    void SetDefaultSortMethod(bool aValue) { fDefaultSortMethod = aValue; }
    void SetOnSortColumnClick(TColumnClickEvent aValue) { fOnSortColumnClick = std::move(aValue); }
    void SetOnCompare(TCompareEvent aValue) { fOnCompare = std::move(aValue); }

    // What a click on the header of aColumn does.
    void ColumnClick(int aColumn);
    // Sorts the rows through OnCompare (captions compared without one); the
    // selection stays with its rows.
    void CustomSort(int aData);

private:
    void ShowArrow();

    int fSortColumn = -1;
    TSortOrder fSortOrder = soNone;
    bool fSortImmediately = true;
    bool fDefaultSortMethod = false;
    bool fSorting = false;
    TColumnClickEvent fOnSortColumnClick;
    TCompareEvent fOnCompare;
};

} // namespace dunel
