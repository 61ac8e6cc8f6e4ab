/*
 * Docks child widgets by handing out a shrinking rectangle: setGeometry walks the alignments in a
 * fixed order, and each edge control cuts its strip off what is left. The free functions at the
 * end find or create the layout on the control's parent and forward to it. Changes to alignment,
 * margins or padding end in Realign, which runs setGeometry over the parent's contents. An event
 * filter on the listed widgets leads there too when one is resized, and a flag keeps the layout's
 * own placing from re-entering.
 */
#include "controls/align.h"

#include "foundation/exceptions.h"

#include <QEvent>
#include <QWidget>
#include <algorithm>

namespace dunel {

namespace {

// The control's extent across its edge: its own size once it has one,
// its size hint before that, within its limits.
QSize OwnSize(QLayoutItem* aItem) {
    QSize s = aItem->sizeHint();
    // Qt sets WA_Resized once a widget is given a size, and Place does that too, so the hint
    // counts only until the first placing.
    if (QWidget* w = aItem->widget(); w && w->testAttribute(Qt::WA_Resized)) s = w->size();
    return s.expandedTo(aItem->minimumSize()).boundedTo(aItem->maximumSize());
}

// Docked controls stretch along their edge whatever their size policy says.
void Place(QLayoutItem* aItem, const QRect& aRect) {
    if (QWidget* w = aItem->widget())
        w->setGeometry(aRect);
    else
        aItem->setGeometry(aRect);
}

// Top and bottom come before the sides so that they span the full width; sizeHint walks the same
// table backwards, so the two must agree.
constexpr TAlign kOrder[] = {alTop, alBottom, alLeft, alRight, alClient};

} // namespace

TAlignLayout::TAlignLayout(QWidget* aParent) : QLayout(aParent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
    setSizeConstraint(QLayout::SetNoConstraint);
}

// Deletes only the layout items; the widgets belong to their parent.
TAlignLayout::~TAlignLayout() {
    for (const TItem& i : fItems) {
        if (QWidget* w = i.Item->widget()) w->removeEventFilter(this);
        delete i.Item;
    }
}

int TAlignLayout::IndexOf(const QWidget* aControl) const {
    for (int i = 0; i < fItems.size(); ++i)
        if (fItems[i].Item->widget() == aControl) return i;
    return -1;
}

// A control already listed keeps its slot, so its rank within the new alignment follows when it
// was first added, not this call. Realign places at once, without waiting for the layout pass that
// invalidate requests.
void TAlignLayout::SetAlign(QWidget* aControl, TAlign aAlign) {
    const int index = IndexOf(aControl);
    if (index >= 0) {
        fItems[index].Align = aAlign;
    } else {
        addChildWidget(aControl);
        fItems.append({new QWidgetItem(aControl), aAlign, {}});
        aControl->installEventFilter(this);
    }
    invalidate();
    Realign();
}

TAlign TAlignLayout::AlignOf(const QWidget* aControl) const {
    const int index = IndexOf(aControl);
    return index < 0 ? alNone : fItems[index].Align;
}

// Margins are stored per listed control, so SetAlign has to come first; for any other control this
// does nothing.
void TAlignLayout::SetControlMargins(QWidget* aControl, const QMargins& aMargins) {
    const int index = IndexOf(aControl);
    if (index < 0) return;
    fItems[index].Margins = aMargins;
    invalidate();
    Realign();
}

void TAlignLayout::Realign() {
    if (QWidget* parent = parentWidget()) setGeometry(parent->contentsRect());
}

QWidget* TAlignLayout::NeighbourBefore(const QWidget* aControl) const {
    const int index = IndexOf(aControl);
    if (index < 0 || fItems[index].Align == alNone) return nullptr;
    for (int i = index - 1; i >= 0; --i)
        if (fItems[i].Align == fItems[index].Align && !fItems[i].Item->isEmpty() && fItems[i].Item->widget())
            return fItems[i].Item->widget();
    return nullptr;
}

// Items added through Qt's own calls stay unplaced until SetAlign finds their widget here and
// gives it an edge.
void TAlignLayout::addItem(QLayoutItem* aItem) {
    fItems.append({aItem, alNone, {}});
    if (QWidget* w = aItem->widget()) w->installEventFilter(this);
}

QLayoutItem* TAlignLayout::itemAt(int aIndex) const {
    return aIndex >= 0 && aIndex < fItems.size() ? fItems[aIndex].Item : nullptr;
}

// The caller owns the returned item.
QLayoutItem* TAlignLayout::takeAt(int aIndex) {
    if (aIndex < 0 || aIndex >= fItems.size()) return nullptr;
    QLayoutItem* item = fItems.takeAt(aIndex).Item;
    if (QWidget* w = item->widget()) w->removeEventFilter(this);
    return item;
}

int TAlignLayout::count() const { return static_cast<int>(fItems.size()); }

void TAlignLayout::setGeometry(const QRect& aRect) {
    QLayout::setGeometry(aRect);
    const QMargins pad = contentsMargins();
    // The free area, with right and bottom exclusive, unlike QRect::right(). For 300x200 with
    // padding 5 it runs from 5,5 to 295,195; a top control 20 high moves top to 25, and a left one
    // 30 wide moves left to 35.
    int left = aRect.x() + pad.left(), top = aRect.y() + pad.top();
    int right = aRect.x() + aRect.width() - pad.right(), bottom = aRect.y() + aRect.height() - pad.bottom();
    // Placing resizes widgets, which sends Resize events to eventFilter; without the flag each
    // would start a nested Realign.
    fPlacing = true;
    for (TAlign align : kOrder) {
        for (const TItem& i : fItems) {
            if (i.Align != align || i.Item->isEmpty()) continue;
            const QMargins& m = i.Margins;
            const QSize own = OwnSize(i.Item);
            // Only the stretched side is clamped at zero; in a crowded parent, controls keep their
            // own extent and may overlap.
            const int spanW = std::max(0, right - left - m.left() - m.right());
            const int spanH = std::max(0, bottom - top - m.top() - m.bottom());
            switch (align) {
            case alTop:
                Place(i.Item, QRect(left + m.left(), top + m.top(), spanW, own.height()));
                top += m.top() + own.height() + m.bottom();
                break;
            case alBottom:
                bottom -= m.bottom() + own.height();
                Place(i.Item, QRect(left + m.left(), bottom, spanW, own.height()));
                bottom -= m.top();
                break;
            case alLeft:
                Place(i.Item, QRect(left + m.left(), top + m.top(), own.width(), spanH));
                left += m.left() + own.width() + m.right();
                break;
            case alRight:
                // The far margin and the width come off first, the near margin after placing. With
                // right at 295, width 40 and margins 2 left and 4 right, the control lands at 251
                // and right becomes 249.
                right -= m.right() + own.width();
                Place(i.Item, QRect(right, top + m.top(), own.width(), spanH));
                right -= m.left();
                break;
            // Takes nothing off the free area, so several client controls share one rectangle.
            case alClient:
                Place(i.Item, QRect(left + m.left(), top + m.top(), spanW, spanH));
                break;
            case alNone:
                break;
            }
        }
    }
    fPlacing = false;
}

QSize TAlignLayout::sizeHint() const {
    // Built from the inside out: the client area, then the side controls
    // around it, then the top and bottom ones across the whole width.
    int w = 0, h = 0;
    // A 100x50 client with a left control 30 wide gives 130x50; a top one 20 high makes it 130x70,
    // before padding.
    for (auto it = std::rbegin(kOrder); it != std::rend(kOrder); ++it) {
        for (const TItem& i : fItems) {
            if (i.Align != *it || i.Item->isEmpty()) continue;
            const QSize own = OwnSize(i.Item).grownBy(i.Margins);
            switch (*it) {
            case alClient:
                w = std::max(w, own.width());
                h = std::max(h, own.height());
                break;
            case alLeft:
            case alRight:
                w += own.width();
                h = std::max(h, own.height());
                break;
            case alTop:
            case alBottom:
                h += own.height();
                w = std::max(w, own.width());
                break;
            case alNone:
                break;
            }
        }
    }
    return QSize(w, h).grownBy(contentsMargins());
}

// Lets the parent shrink below what its children need.
QSize TAlignLayout::minimumSize() const { return QSize(0, 0); }

bool TAlignLayout::eventFilter(QObject* aWatched, QEvent* aEvent) {
    // A docked control resized from outside moves its neighbours.
    if (aEvent->type() == QEvent::Resize && !fPlacing) {
        const int index = IndexOf(static_cast<QWidget*>(aWatched));
        if (index >= 0 && fItems[index].Align != alNone) Realign();
    }
    return QLayout::eventFilter(aWatched, aEvent);
}

TAlignLayout* AlignLayoutOf(QWidget* aParent) {
    if (!aParent) throw ENotAssigned(QStringLiteral("AlignLayoutOf: \"aParent\" not assigned!"));
    if (auto* existing = dynamic_cast<TAlignLayout*>(aParent->layout())) return existing;
    if (aParent->layout()) throw EInvalidOperation(QStringLiteral("The parent is laid out otherwise!"));
    return new TAlignLayout(aParent);
}

void SetAlign(QWidget* aControl, TAlign aAlign) { AlignLayoutOf(aControl->parentWidget())->SetAlign(aControl, aAlign); }

// Only looks: unlike SetAlign, it never creates a layout on the parent.
TAlign AlignOf(const QWidget* aControl) {
    const QWidget* parent = aControl->parentWidget();
    const auto* layout = parent ? dynamic_cast<const TAlignLayout*>(parent->layout()) : nullptr;
    return layout ? layout->AlignOf(aControl) : alNone;
}

void SetAlignMargins(QWidget* aControl, const QMargins& aMargins) {
    AlignLayoutOf(aControl->parentWidget())->SetControlMargins(aControl, aMargins);
}

void SetPadding(QWidget* aParent, const QMargins& aPadding) {
    TAlignLayout* layout = AlignLayoutOf(aParent);
    layout->setContentsMargins(aPadding);
    layout->Realign();
}

void Realign(QWidget* aParent) {
    if (auto* layout = dynamic_cast<TAlignLayout*>(aParent->layout())) layout->Realign();
}

} // namespace dunel
