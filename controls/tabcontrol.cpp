/*
 * Keeps an ordered set of tabs and shows them as a horizontal strip with at most one selected and
 * one highlighted tab. Changes to the tabs end in the collection's Changed, whose callback runs
 * TabsChanged: that lays the tabs out again, drops pointers to tabs that left and tries to move
 * the selection off a hidden tab. Layout stores a rectangle in each tab, and painting, hit testing
 * and invalidation only read those rectangles. Clicks and keys go through SetTabIndex, which asks
 * fOnChanging before it stores the index and, through SetTabSelected, reports to fOnChange.
 */
#include "controls/tabcontrol.h"

#include "controls/gfxgraphutils.h"
#include "foundation/ui/guard.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace dunel {

namespace {

constexpr int kShadowWidth = 3;
constexpr int kHintShowInterval = 300;
constexpr int kHintHideInterval = 1500;

void Gradient(QPainter& aPainter, const QRect& aRect, TGradientDirection aDirection, TColor aStart, TColor aEnd) {
    if (aRect.isEmpty()) return;
    GfxGradientFill(aPainter, aRect, GfxGradientSteps(aRect, aDirection), aDirection, aStart, aEnd);
}

} // namespace

// ---- tabs --------------------------------------------------------------------------

int TTabCollectionItem::Index() const { return fCollection->IndexOf(this); }

void TTabCollectionItem::Changed() { fCollection->Changed(this); }

void TTabCollectionItem::SetCaption(const QString& aValue) {
    if (fCaption == aValue) return;
    fCaption = aValue;
    Changed();
}

void TTabCollectionItem::SetPicture(const QPixmap& aValue) {
    fPicture = aValue;
    Changed();
}

void TTabCollectionItem::SetVisible(bool aValue) {
    if (fVisible == aValue) return;
    fVisible = aValue;
    Changed();
}

// Takes the look of the other tab but keeps its own ID and visibility. The fields are written
// directly, so the copy causes one notification, not one per field.
void TTabCollectionItem::Assign(const TTabCollectionItem& aSource) {
    fCaption = aSource.fCaption;
    fNote = aSource.fNote;
    fPicture = aSource.fPicture;
    fCollection->Changed(nullptr);
}

TTabCollectionItem* TTabCollectionItems::Add() { return Insert(Count()); }

TTabCollectionItem* TTabCollectionItems::Insert(int aIndex) {
    aIndex = std::clamp(aIndex, 0, Count());
    // IDs count up with each insertion, so a deleted tab's ID is not given out again here. The tab
    // lives on the heap, and pointers to it stay good when the vector moves its elements.
    auto item = std::make_unique<TTabCollectionItem>(this, fNextID++);
    TTabCollectionItem* raw = item.get();
    fItems.insert(fItems.begin() + aIndex, std::move(item));
    Changed(nullptr);
    return raw;
}

TTabCollectionItem* TTabCollectionItems::Items(int aIndex) const {
    return aIndex >= 0 && aIndex < Count() ? fItems[static_cast<size_t>(aIndex)].get() : nullptr;
}

void TTabCollectionItems::SetItems(int aIndex, const TTabCollectionItem& aValue) {
    if (TTabCollectionItem* item = Items(aIndex)) item->Assign(aValue);
}

TTabCollectionItem* TTabCollectionItems::FindItemID(int aID) const {
    for (const auto& item : fItems)
        if (item->ID() == aID) return item.get();
    return nullptr;
}

// Compares addresses and never reads aTab, so it can also be asked about a tab that has left the
// collection.
int TTabCollectionItems::IndexOf(const TTabCollectionItem* aTab) const {
    for (int i = 0; i < Count(); ++i)
        if (fItems[static_cast<size_t>(i)].get() == aTab) return i;
    return -1;
}

void TTabCollectionItems::Delete(int aIndex) {
    if (aIndex < 0 || aIndex >= Count()) return;
    // The tab lives on until the listeners have heard that it left.
    std::unique_ptr<TTabCollectionItem> gone = std::move(fItems[static_cast<size_t>(aIndex)]);
    fItems.erase(fItems.begin() + aIndex);
    Changed(nullptr);
}

void TTabCollectionItems::Clear() {
    // Swapped out so that listeners already see Count() as 0 while the old tabs still exist; they
    // are destroyed when gone leaves scope, after Changed.
    std::vector<std::unique_ptr<TTabCollectionItem>> gone;
    gone.swap(fItems);
    Changed(nullptr);
}

void TTabCollectionItems::Assign(const TTabCollectionItems& aSource) {
    if (&aSource == this) return;
    std::vector<std::unique_ptr<TTabCollectionItem>> gone;
    gone.swap(fItems);
    // Add and the tab's Assign each report a change, so three tabs would cause six notifications.
    // The counter holds them back and one follows at the end. The new tabs get IDs of their own,
    // not those of the source.
    ++fUpdating;
    for (const auto& source : aSource.fItems) Add()->Assign(*source);
    --fUpdating;
    Changed(nullptr);
}

void TTabCollectionItems::Changed(TTabCollectionItem* aItem) {
    if (fUpdating == 0 && fOnChangeItem) fOnChangeItem(this, aItem);
}

// ---- the strip -----------------------------------------------------------------------

TLyxTabControl::TLyxTabControl(QWidget* aParent, std::shared_ptr<ILyxTimer> aHintTimer)
    : QWidget(aParent), fHint(std::make_shared<TSubHintWnd>(std::move(aHintTimer))) {
    fHint->SetShowInterval(kHintShowInterval);
    fHint->SetHideInterval(kHintHideInterval);
    fTabs.SetOnChangeItem([this](TTabCollectionItems*, TTabCollectionItem* aItem) { TabsChanged(aItem); });
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt skips clearing the background; this is correct only as long as Paint fills the whole
    // rect.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(200, 40);
}

TLyxTabControl::~TLyxTabControl() {
    fTabs.SetOnChangeItem({});
    fHint->HideHint();
}

// fOnChanging is asked even if the index stays the same, and a veto leaves index and selection as
// they were. An index without a tab, such as -1, is stored as given and selects nothing, because
// Items returns null for it. fTabIndex is set before SetTabSelected, so that a handler of
// fOnChange reads the new value.
void TLyxTabControl::SetTabIndex(int aValue) {
    bool allow = true;
    if (fOnChanging) fOnChanging(this, allow);
    if (!allow) return;
    fTabIndex = aValue;
    SetTabSelected(fTabs.Items(aValue));
}

// Selects a tab without telling fOnChange; fOnChanging is still asked and can refuse. The flag is
// restored on a throw too, otherwise later changes would go unreported.
void TLyxTabControl::ApplyTabIndex(int aTabIndex) {
    fChangeEnabled = false;
    try {
        SetTabIndex(aTabIndex);
    } catch (...) {
        fChangeEnabled = true;
        throw;
    }
    fChangeEnabled = true;
}

void TLyxTabControl::SetTabSelected(TTabCollectionItem* aValue) {
    if (fTabSelected == aValue) return;
    if (fTabSelected && fTabs.IndexOf(fTabSelected) >= 0) InvalidateTab(fTabSelected);
    fTabSelected = aValue;
    InvalidateTab(aValue);
    // The faces beside the selection change as well (the shadow strip of
    // the tab before it).
    update();
    if (fChangeEnabled && fOnChange) fOnChange(this);
}

void TLyxTabControl::SetTabHighlighted(TTabCollectionItem* aValue) {
    if (fTabHighlighted == aValue) return;
    // Reads the rectangle of the old tab, which must therefore still exist; Delete and Clear keep
    // removed tabs alive until this has run.
    InvalidateTab(fTabHighlighted);
    fTabHighlighted = aValue;
    InvalidateTab(aValue);
    if (!aValue) fHint->HideHint();
}

void TLyxTabControl::Clear() {
    SetTabIndex(-1);
    fTabs.Clear();
}

void TLyxTabControl::InvalidateTab(TTabCollectionItem* aTab) {
    if (aTab) update(aTab->BoundsRect());
}

void TLyxTabControl::Relayout() {
    DoLayout();
    update();
}

void TLyxTabControl::SetTabAutoSize(bool aValue) {
    fTabAutoSize = aValue;
    Relayout();
}
void TLyxTabControl::SetTabWidth(int aValue) {
    fTabWidth = aValue;
    Relayout();
}
void TLyxTabControl::SetShowCaptions(bool aValue) {
    fShowCaptions = aValue;
    Relayout();
}
void TLyxTabControl::SetShowPictures(bool aValue) {
    fShowPictures = aValue;
    Relayout();
}
void TLyxTabControl::SetTabHeight(int aValue) {
    fTabHeight = aValue;
    Relayout();
}
void TLyxTabControl::SetRotateText(bool aValue) {
    fRotateText = aValue;
    Relayout();
}
void TLyxTabControl::SetStretchPictures(bool aValue) {
    fStretchPictures = aValue;
    Relayout();
}
void TLyxTabControl::SetHighlightedColor(TColor aValue) {
    fHighlightedColor = aValue;
    update();
}
void TLyxTabControl::SetSelectedColor(TColor aValue) {
    fSelectedColor = aValue;
    update();
}
void TLyxTabControl::SetHighlightedTextColor(TColor aValue) {
    fHighlightedTextColor = aValue;
    update();
}
void TLyxTabControl::SetSelectedTextColor(TColor aValue) {
    fSelectedTextColor = aValue;
    update();
}
void TLyxTabControl::SetBgFirstColor(TColor aValue) {
    fBgFirstColor = aValue;
    update();
}
void TLyxTabControl::SetBgLastColor(TColor aValue) {
    fBgLastColor = aValue;
    update();
}
void TLyxTabControl::SetActiveTabFirstColor(TColor aValue) {
    fActiveTabFirstColor = aValue;
    update();
}
void TLyxTabControl::SetActiveTabLastColor(TColor aValue) {
    fActiveTabLastColor = aValue;
    update();
}
// No repaint needed: PaintTab fills an unselected tab with the last colour alone.
void TLyxTabControl::SetInactiveTabFirstColor(TColor aValue) { fInactiveTabFirstColor = aValue; }
void TLyxTabControl::SetInactiveTabLastColor(TColor aValue) {
    fInactiveTabLastColor = aValue;
    update();
}
void TLyxTabControl::SetActiveTabFontColor(TColor aValue) {
    fActiveTabFontColor = aValue;
    update();
}
void TLyxTabControl::SetInactiveTabFontColor(TColor aValue) {
    fInactiveTabFontColor = aValue;
    update();
}

// In automatic mode a 16 pixel picture takes 22, and a caption that measures 50 with its extra "W"
// takes 65, together 87. With neither to show, the fixed width serves. The caption is measured in
// the plain font, while the selected tab is drawn bold; PaintTab shortens the text if it does not
// fit.
int TLyxTabControl::TabExtent(const TTabCollectionItem* aTab) const {
    if (!fTabAutoSize) return fTabWidth;
    const QFontMetrics fm(font());
    int measured = fShowPictures && !aTab->Picture().isNull() ? aTab->Picture().width() + 6 : 0;
    if (fShowCaptions && !aTab->Caption().isEmpty()) measured += fm.horizontalAdvance(aTab->Caption() + u'W') + 15;
    return measured > 0 ? measured : fTabWidth;
}

int TLyxTabControl::TabsWidth() const {
    int width = 0;
    for (int i = 0; i < fTabs.Count(); ++i)
        if (fTabs.Items(i)->Visible()) width += TabExtent(fTabs.Items(i));
    return width;
}

void TLyxTabControl::DoLayout() {
    // Visible tabs follow each other without gaps: widths 60 and 80 with a hidden tab between them
    // start at 0 and 60. The hidden one gets an empty rectangle, which leaves InvalidateTab and
    // PaintTab nothing to do.
    int x = 0;
    for (int i = 0; i < fTabs.Count(); ++i) {
        TTabCollectionItem* tab = fTabs.Items(i);
        if (!tab->Visible()) {
            tab->SetBoundsRect(QRect());
            continue;
        }
        const int width = TabExtent(tab);
        tab->SetBoundsRect(QRect(x, 0, width, height()));
        x += width;
    }
}

void TLyxTabControl::TabsChanged(TTabCollectionItem*) {
    DoLayout();
    // Tabs that left the collection are no longer selected or highlighted.
    if (fTabSelected && fTabs.IndexOf(fTabSelected) < 0) fTabSelected = nullptr;
    if (fTabHighlighted && fTabs.IndexOf(fTabHighlighted) < 0) SetTabHighlighted(nullptr);
    const TTabCollectionItem* current = fTabs.Items(fTabIndex);
    if (current && !current->Visible()) {
        // The nearest visible tab to the right wins, then the nearest to the left: with tabs 0 to
        // 3, tab 1 current and 1 and 2 hidden, 3 is taken; if 3 is hidden too, 0. With none
        // visible the index stays.
        int found = -1;
        for (int i = fTabIndex; i < fTabs.Count() && found < 0; ++i)
            if (fTabs.Items(i)->Visible()) found = i;
        for (int i = fTabIndex - 1; i >= 0 && found < 0; --i)
            if (fTabs.Items(i)->Visible()) found = i;
        SetTabIndex(found >= 0 ? found : fTabIndex);
    }
    update();
}

TTabCollectionItem* TLyxTabControl::TabAt(const QPoint& aPoint) const {
    for (int i = 0; i < fTabs.Count(); ++i) {
        TTabCollectionItem* tab = fTabs.Items(i);
        if (tab->Visible() && tab->BoundsRect().contains(aPoint)) return tab;
    }
    return nullptr;
}

TColor TLyxTabControl::LighterShade(TColor aColor) {
    // 15 steps of a 0..240 luminance scale.
    const QColor c = TColorToQColor(aColor);
    int h, s, l;
    c.getHsl(&h, &s, &l);
    // (3825 + 120) / 240 gives 16, where plain division would give 15; a lightness of 192 becomes
    // 208, and 250 stops at 255. Greys have no hue and getHsl returns -1 for it, which fromHsl
    // accepts.
    return QColorToTColor(QColor::fromHsl(h, s, std::min(255, l + (15 * 255 + 120) / 240)));
}

// ---- events --------------------------------------------------------------------------

void TLyxTabControl::resizeEvent(QResizeEvent* aEvent) {
    QWidget::resizeEvent(aEvent);
    RunGuarded([this] { DoLayout(); }, {}, TGuardShow::LogOnly);
}

void TLyxTabControl::changeEvent(QEvent* aEvent) {
    QWidget::changeEvent(aEvent);
    if (aEvent->type() == QEvent::FontChange) RunGuarded([this] { Relayout(); }, {}, TGuardShow::LogOnly);
}

void TLyxTabControl::mouseMoveEvent(QMouseEvent* aEvent) {
    const QPoint point = aEvent->position().toPoint();
    const QPoint global = aEvent->globalPosition().toPoint();
    RunGuarded([&] {
        TTabCollectionItem* tab = TabAt(point);
        SetTabHighlighted(tab);
        // Each move asks again, so the hint appears once the mouse rests.
        if (tab && !tab->Caption().isEmpty() && !tab->Note().isEmpty())
            fHint->ActivateHint(u'*' + tab->Caption() + QStringLiteral("\r-\r") + tab->Note(), global, true);
    });
}

void TLyxTabControl::leaveEvent(QEvent*) {
    RunGuarded([this] { SetTabHighlighted(nullptr); });
}

void TLyxTabControl::mouseReleaseEvent(QMouseEvent* aEvent) {
    const QPoint point = aEvent->position().toPoint();
    const Qt::MouseButton button = aEvent->button();
    RunGuarded([&] {
        TTabCollectionItem* tab = TabAt(point);
        if (!tab) return;
        // Called before the index changes, so the handler still sees the old tab as selected.
        // Other buttons select the tab without this call.
        if (button == Qt::LeftButton && fOnTabClick) fOnTabClick(this);
        SetTabIndex(tab->Index());
        if (focusPolicy() & Qt::TabFocus) setFocus(Qt::MouseFocusReason);
    });
}

void TLyxTabControl::keyPressEvent(QKeyEvent* aEvent) {
    const int key = aEvent->key();
    RunGuarded([&] {
        if ((key == Qt::Key_Left || key == Qt::Key_Up) && fTabIndex > 0) SetTabIndex(fTabIndex - 1);
        else if ((key == Qt::Key_Right || key == Qt::Key_Down) && fTabIndex < fTabs.Count() - 1) SetTabIndex(fTabIndex + 1);
    });
}

void TLyxTabControl::focusInEvent(QFocusEvent* aEvent) {
    QWidget::focusInEvent(aEvent);
    InvalidateTab(fTabSelected);
}

void TLyxTabControl::focusOutEvent(QFocusEvent* aEvent) {
    QWidget::focusOutEvent(aEvent);
    InvalidateTab(fTabSelected);
}

// ---- painting ------------------------------------------------------------------------

void TLyxTabControl::paintEvent(QPaintEvent* aEvent) {
    RunGuarded([&] { Paint(aEvent); }, {}, TGuardShow::LogOnly);
}

void TLyxTabControl::Paint(QPaintEvent* aEvent) {
    QPainter p(this);
    p.setClipRegion(aEvent->region());
    Gradient(p, rect(), gdVertical, fBgFirstColor, fBgLastColor);
    for (int i = 0; i < fTabs.Count(); ++i)
        if (fTabs.Items(i)->Visible()) PaintTab(p, fTabs.Items(i));
}

void TLyxTabControl::PaintTab(QPainter& aPainter, TTabCollectionItem* aTab) {
    QRect r = aTab->BoundsRect();
    if (r.isEmpty()) return;
    aPainter.save();
    aPainter.setClipRect(r, Qt::IntersectClip);
    // The gradient spans the whole strip and is clipped to the tab, so its shades line up with the
    // background around it; over r alone it would be squeezed.
    if (ColorToRGB(fBgFirstColor) != ColorToRGB(fBgLastColor)) Gradient(aPainter, rect(), gdVertical, fBgFirstColor, fBgLastColor);
    else aPainter.fillRect(r, TColorToQColor(fBgLastColor));
    r.setTop(r.top() + 1);
    // The right 3 pixels are kept for the shadow: a tab at x 60 with width 80 has its face on 60
    // to 136 and the shadow from 137.
    const QRect face(r.x(), r.y(), r.width() - kShadowWidth, r.height());
    const int shadowLeft = r.x() + r.width() - kShadowWidth;

    QFont font = this->font();
    QColor textColor;
    if (aTab == fTabSelected) {
        Gradient(aPainter, face, gdVertical, fActiveTabFirstColor, fActiveTabLastColor);
        Gradient(aPainter, QRect(shadowLeft, r.y() + 1, kShadowWidth, r.height() - 1), gdHorizontal, clBtnShadow, fBgLastColor);
        font.setBold(true);
        textColor = TColorToQColor(fActiveTabFontColor);
    } else {
        aPainter.fillRect(face, TColorToQColor(fInactiveTabLastColor));
        // The tab just before the selected one gets no strip, so the selected face borders on
        // plain background. With fTabIndex 2 that is tab 1.
        if (aTab->Index() + 1 != fTabIndex)
            Gradient(aPainter, QRect(shadowLeft, r.y() + 2, kShadowWidth, r.height() - 2), gdHorizontal, fBgLastColor,
                     LighterShade(fBgLastColor));
        // pointSizeF is -1 for a font set in pixels; then the pixel size shrinks instead, and not
        // below 1.
        if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() - 1);
        else font.setPixelSize(std::max(1, font.pixelSize() - 1));
        textColor = TColorToQColor(fInactiveTabFontColor);
    }
    aPainter.setFont(font);
    aPainter.setPen(textColor);
    const QString text = QFontMetrics(font).elidedText(aTab->Caption(), Qt::ElideRight, face.width());
    aPainter.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, text);
    aPainter.restore();
}

} // namespace dunel
