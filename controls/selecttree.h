#pragma once
// The tree of the sensor and parameter pickers: a tab's objects grouped by
// their group paths ("\" separates sub-groups), and the search that finds
// the next node whose text contains the typed words.
//
// The tree knows its objects only as counted references without a type;
// the typed entry points (selectdialogs.h) put them in and take them out,
// so one tree serves sensors and parameters alike. Main thread only.

#include <QTreeWidget>
#include <functional>
#include <memory>
#include <vector>

namespace dunel {

// One object of a list, as the tree shows it.
struct TSelectEntry {
    QString Name;
    QString Group;
    std::shared_ptr<void> Object;
};
using TSelectEntries = std::vector<TSelectEntry>;
// Reads the list as it is now.
using TSelectSource = std::function<TSelectEntries()>;

// Item aIndex of a list that offers Items(i) or GetItems(i).
template <class L>
auto SelectItemAt(const std::shared_ptr<L>& aList, int aIndex) {
    if constexpr (requires { aList->Items(aIndex); }) return aList->Items(aIndex);
    else return aList->GetItems(aIndex);
}

// The entries of a list with Count() and Items(i) (or GetItems(i)) whose
// items have Name() and Group(). The list is read anew on every call.
template <class L>
TSelectSource SelectSourceOf(std::shared_ptr<L> aList) {
    if (!aList) return {};
    return [aList] {
        TSelectEntries entries;
        const int count = static_cast<int>(aList->Count());
        for (int i = 0; i < count; ++i)
            if (auto item = SelectItemAt(aList, i)) entries.push_back({item->Name(), item->Group(), item});
        return entries;
    };
}

class TSelectTreeView : public QTreeWidget {
public:
    // Images of a node: object, selected object, group, selected group.
    enum TImage { imgObject, imgObjectSelected, imgGroup, imgGroupSelected };

    explicit TSelectTreeView(QWidget* aParent = nullptr);

    // Rebuilds the tree: for every entry in order the path Group + "\" +
    // Name is found or made (names compared ignoring case) and its last
    // node holds the object; a second object on one path replaces the
    // first.
    void Fill(const TSelectEntries& aEntries);
    // The object of a node; none for a group node.
    std::shared_ptr<void> ObjectOf(const QTreeWidgetItem* aItem) const;
    // The node holding exactly aObject, or none.
    QTreeWidgetItem* ItemOf(const void* aObject) const;
    // The first node whose object has exactly that name.
    QTreeWidgetItem* ItemByName(const QString& aName) const;
    bool IsObjectNode(const QTreeWidgetItem* aItem) const { return ObjectOf(aItem) != nullptr; }
    QTreeWidgetItem* SelectedItem() const;
    // Selects and reveals a node; none clears the selection.
    void SelectItem(QTreeWidgetItem* aItem);

    // From the first node when aFromFirst or nothing is selected, else from
    // the node after the selected one (the first again after the last),
    // the first node in tree order whose text contains aText, both
    // upper-cased, is selected and revealed; none found: the selection
    // stays. True when one was found.
    bool Search(const QString& aText, bool aFromFirst);

    // The disabled look uses the second image list.
    void SetImagesEnabled(bool aEnabled);
    // The selected node drawn bold.
    void SetBoldSelection(bool aValue) { fBoldSelection = aValue; }

private:
    void SelectionChanged();
    QIcon IconFor(bool aObject) const;

    std::vector<std::shared_ptr<void>> fObjects;
    bool fImagesEnabled = true;
    bool fBoldSelection = false;
    QTreeWidgetItem* fBold = nullptr;
};

} // namespace dunel
