/*
 * Builds the pickers' tree from path strings, marks the selected node and walks the nodes to find
 * text. Fill stores the objects in fObjects and writes each one's position into its node; ObjectOf
 * reads that number back, and the lookups by object or name and the choice of icons go through it.
 * A selection change, from the user or from SelectItem, reaches SelectionChanged by signal, which
 * moves the bold font from the old node to the new one when bold selection is on.
 */
#include "controls/selecttree.h"

#include "foundation/strings.h"
#include "foundation/ui/drawing.h"
#include "foundation/ui/guard.h"

#include <QPainter>
#include <QTreeWidgetItemIterator>

namespace dunel {

namespace {

constexpr int kObjectRole = Qt::UserRole + 1;
constexpr int kImageSize = 16;

// The four pictures: a dot for an object, a folder for a group; selected
// ones filled darker; the disabled list in greys.
QPixmap Picture(TSelectTreeView::TImage aImage, bool aEnabled) {
    QPixmap pixmap(kImageSize, kImageSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = aImage == TSelectTreeView::imgObjectSelected || aImage == TSelectTreeView::imgGroupSelected;
    QColor fill = aImage <= TSelectTreeView::imgObjectSelected ? QColor(0x2E, 0x8B, 0x57) : QColor(0xE8, 0xB8, 0x3A);
    if (selected) fill = fill.darker(140);
    if (!aEnabled) fill = QColor::fromHsl(0, 0, fill.lightness());
    p.setPen(fill.darker(160));
    p.setBrush(fill);
    if (aImage <= TSelectTreeView::imgObjectSelected) {
        p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
    } else {
        p.drawRect(QRectF(1.5, 5.5, 13, 8));
        p.drawRect(QRectF(1.5, 3.5, 6, 2));
    }
    return pixmap;
}

QIcon Icon(TSelectTreeView::TImage aNormal, TSelectTreeView::TImage aSelected, bool aEnabled) {
    QIcon icon;
    icon.addPixmap(Picture(aNormal, aEnabled), QIcon::Normal);
    icon.addPixmap(Picture(aSelected, aEnabled), QIcon::Selected);
    return icon;
}

} // namespace

TSelectTreeView::TSelectTreeView(QWidget* aParent) : QTreeWidget(aParent) {
    setColumnCount(1);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { RunGuarded([this] { SelectionChanged(); }); });
}

QIcon TSelectTreeView::IconFor(bool aObject) const {
    return aObject ? Icon(imgObject, imgObjectSelected, fImagesEnabled) : Icon(imgGroup, imgGroupSelected, fImagesEnabled);
}

void TSelectTreeView::Fill(const TSelectEntries& aEntries) {
    setUpdatesEnabled(false);
    // clear() deletes the nodes, so the pointer to the bold one must go first, or SelectionChanged
    // would later write to a dead node.
    fBold = nullptr;
    clear();
    fObjects.clear();
    for (const TSelectEntry& entry : aEntries) {
        QTreeWidgetItem* item = AddTreePath(this, entry.Group + u'\\' + entry.Name, u'\\', -1);
        if (!item) continue;
        fObjects.push_back(entry.Object);
        // For a second object on the same path this overwrites the position: with entries 4 and 5
        // on one node, it ends up with 5. Object 4 stays in fObjects, but no node leads to it.
        item->setData(0, kObjectRole, static_cast<int>(fObjects.size()) - 1);
    }
    // Runs last because a node made as a group for one entry may become an object node through a
    // later entry.
    SetImagesEnabled(fImagesEnabled);
    setUpdatesEnabled(true);
}

void TSelectTreeView::SetImagesEnabled(bool aEnabled) {
    fImagesEnabled = aEnabled;
    const QIcon object = IconFor(true), group = IconFor(false);
    for (QTreeWidgetItemIterator it(this); *it; ++it) (*it)->setIcon(0, IsObjectNode(*it) ? object : group);
}

std::shared_ptr<void> TSelectTreeView::ObjectOf(const QTreeWidgetItem* aItem) const {
    if (!aItem) return nullptr;
    bool ok = false;
    // A group node has no data under this role and toInt gives 0, the position of the first
    // object; only ok tells them apart.
    const int index = aItem->data(0, kObjectRole).toInt(&ok);
    return ok && index >= 0 && index < static_cast<int>(fObjects.size()) ? fObjects[static_cast<size_t>(index)] : nullptr;
}

QTreeWidgetItem* TSelectTreeView::ItemOf(const void* aObject) const {
    // Without this, null would equal the empty result of ObjectOf and the first group node would
    // be returned.
    if (!aObject) return nullptr;
    for (QTreeWidgetItemIterator it(const_cast<TSelectTreeView*>(this)); *it; ++it)
        if (ObjectOf(*it).get() == aObject) return *it;
    return nullptr;
}

QTreeWidgetItem* TSelectTreeView::ItemByName(const QString& aName) const {
    for (QTreeWidgetItemIterator it(const_cast<TSelectTreeView*>(this)); *it; ++it)
        if (IsObjectNode(*it) && (*it)->text(0) == aName) return *it;
    return nullptr;
}

QTreeWidgetItem* TSelectTreeView::SelectedItem() const {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

void TSelectTreeView::SelectItem(QTreeWidgetItem* aItem) {
    if (!aItem) {
        clearSelection();
        setCurrentItem(nullptr);
        return;
    }
    setCurrentItem(aItem);
    aItem->setSelected(true);
    // Also expands collapsed ancestors, so a match inside a closed group becomes visible.
    scrollToItem(aItem);
}

void TSelectTreeView::SelectionChanged() {
    if (!fBoldSelection) return;
    QTreeWidgetItem* selected = SelectedItem();
    for (QTreeWidgetItem* item : {fBold, selected}) {
        if (!item) continue;
        QFont f = font();
        f.setBold(item == selected);
        item->setFont(0, f);
    }
    fBold = selected;
}

bool TSelectTreeView::Search(const QString& aText, bool aFromFirst) {
    std::vector<QTreeWidgetItem*> order;
    for (QTreeWidgetItemIterator it(this); *it; ++it) order.push_back(*it);
    if (order.empty()) return false;
    size_t start = 0;
    if (QTreeWidgetItem* selected = SelectedItem(); selected && !aFromFirst) {
        const auto at = std::find(order.begin(), order.end(), selected);
        // With seven nodes and position 3 selected the search starts at 4; with position 6, the
        // last, start stays 0. The loop below does not wrap, so a miss after position 3 leaves the
        // nodes before it untried.
        if (at != order.end() && at + 1 != order.end()) start = static_cast<size_t>(at - order.begin()) + 1;
    }
    const QString wanted = AnsiUpperCase(aText);
    for (size_t i = start; i < order.size(); ++i) {
        if (AnsiUpperCase(order[i]->text(0)).contains(wanted)) {
            SelectItem(order[i]);
            return true;
        }
    }
    return false;
}

} // namespace dunel
