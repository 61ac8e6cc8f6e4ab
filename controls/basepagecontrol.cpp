/*
 * Keeps a row of page widgets as the children of an inner panel and shows the one at the active
 * index. A page's index is its position among those children, worked out afresh on each call,
 * while the per-page values sit in a parallel vector that NewPage, DeletePage and Clear adjust.
 * SetActivePageIndex is the path for a change with events: ask the veto, store the index, switch
 * visibility, then notify. NewPage, DeletePage, NextPage and PrevPage go through it.
 */
#include "controls/basepagecontrol.h"

#include "controls/align.h"
#include "foundation/exceptions.h"
#include "foundation/utils.h"
#include "generics/collections/interfacedlist.h"

#include <memory>

namespace dunel {

// ---- pages panel ------------------------------------------------------------------

TPanelPages::TPanelPages(QWidget* aParent) : QWidget(aParent) { ApplyFrame(); }

void TPanelPages::SetShowFrame(bool aValue) {
    fShowFrame = aValue;
    ApplyFrame();
}

void TPanelPages::SetFrameWidth(int32_t aValue) {
    fFrameWidth = aValue;
    ApplyFrame();
}

void TPanelPages::ApplyFrame() {
    // Nothing resets the padding when the frame goes off, so the last applied width stays in
    // force.
    if (fShowFrame && fFrameWidth > 0) SetPadding(this, QMargins(fFrameWidth, fFrameWidth, fFrameWidth, fFrameWidth));
    update();
}

// ---- page control -----------------------------------------------------------------

TBasePageControl::TBasePageControl(QWidget* aParent)
    : QWidget(aParent), fPanelPages(new TPanelPages(this)), fPageClass([] { return new QWidget; }) {
    SetAlign(fPanelPages, alClient);
}

TBasePageControl::~TBasePageControl() = default;

// Rebuilt from the panel's children, so a deleted page drops out by itself. Any non-window widget
// parented to the panel counts as a page; the pointers hold only until a page is deleted.
std::vector<QWidget*> TBasePageControl::Pages() const {
    std::vector<QWidget*> pages;
    for (QObject* o : fPanelPages->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow()) pages.push_back(w);
    return pages;
}

int32_t TBasePageControl::PageCount() const { return static_cast<int32_t>(Pages().size()); }

QWidget* TBasePageControl::ActivePage() const {
    const std::vector<QWidget*> pages = Pages();
    if (fActivePageIndex < 0 || fActivePageIndex >= static_cast<int32_t>(pages.size())) return nullptr;
    return pages[static_cast<size_t>(fActivePageIndex)];
}

QWidget* TBasePageControl::GetPages(int32_t aIndex) const {
    const std::vector<QWidget*> pages = Pages();
    if (aIndex < 0 || aIndex >= static_cast<int32_t>(pages.size()))
        throw EArgumentOutOfRangeException(ListErrOutOfRange());
    return pages[static_cast<size_t>(aIndex)];
}

int32_t TBasePageControl::IndexOfPage(const QWidget* aPage) const {
    const std::vector<QWidget*> pages = Pages();
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i] == aPage) return static_cast<int32_t>(i);
    return -1;
}

bool TBasePageControl::CanChangeActivePageIndex(int32_t aNewPageIndex) {
    // Starts as allowed, so with no handler each change passes. Every query fires OnPageChanging.
    bool allow = true;
    DoPageChanging(aNewPageIndex, allow);
    return allow;
}

void TBasePageControl::ShowActiveOnly() {
    const std::vector<QWidget*> pages = Pages();
    for (size_t i = 0; i < pages.size(); ++i)
        if (static_cast<int32_t>(i) != fActivePageIndex) pages[i]->hide();
    if (QWidget* page = ActivePage()) page->show();
}

void TBasePageControl::SetActivePageIndex(int32_t aValue) {
    if (aValue == fActivePageIndex) return;
    if (!CanChangeActivePageIndex(aValue)) return;
    // Stored before ShowActiveOnly, which reads it, and before DoPageChange, whose handlers then
    // see the new index with its page already shown.
    fActivePageIndex = aValue;
    ShowActiveOnly();
    DoPageChange();
}

QWidget* TBasePageControl::NewPage() {
    // The unique_ptr owns the page until the panel does, so a throwing handler does not leak it.
    std::unique_ptr<QWidget> page(fPageClass ? fPageClass() : nullptr);
    CheckAssigned(page, QStringLiteral("TBasePageControl.NewPage"), QStringLiteral("PageClass"));
    fPagesData.emplace_back();
    if (OnAfterPageCreate) OnAfterPageCreate(page.get());
    DoPageNew(page.get());
    // Appends the page to the child list and hides it; from here the panel deletes it.
    page->setParent(fPanelPages);
    QWidget* placed = page.release();
    SetAlign(placed, alClient);
    // In an empty control, -1 leads to SetActivePageIndex(0). If that is vetoed the index stays
    // -1, and the next new page is offered in turn.
    if (fActivePageIndex < 0)
        SetActivePageIndex(PageCount() - 1);
    else
        ShowActiveOnly();
    return placed;
}

void TBasePageControl::DeletePage(int32_t aIndex) {
    if (aIndex < 0 || aIndex >= PageCount()) return;
    delete GetPages(aIndex);
    // The page is already gone from the count here, but its value is still in fPagesData, so a
    // handler can read it with GetPagesData(aIndex).
    DoPageDelete(aIndex);
    if (aIndex < static_cast<int32_t>(fPagesData.size())) fPagesData.erase(fPagesData.begin() + aIndex);
    // The page that moves into the active index becomes active through the
    // full change, veto included.
    const int32_t old = fActivePageIndex;
    // Without this reset SetActivePageIndex(old) would return early as unchanged. With 4 pages and
    // index 2, deleting one leaves 3, so 2 is activated again; deleting another leaves 2, and the
    // index stays -1.
    fActivePageIndex = -1;
    if (old >= 0 && old < PageCount()) SetActivePageIndex(old);
}

void TBasePageControl::NextPage() {
    for (int32_t i = fActivePageIndex + 1; i < PageCount(); ++i) {
        // SetActivePageIndex asks again, so the accepted page gets two OnPageChanging calls.
        if (CanChangeActivePageIndex(i)) {
            SetActivePageIndex(i);
            return;
        }
    }
}

void TBasePageControl::PrevPage() {
    for (int32_t i = fActivePageIndex - 1; i >= 0; --i) {
        if (CanChangeActivePageIndex(i)) {
            SetActivePageIndex(i);
            return;
        }
    }
}

void TBasePageControl::Clear() {
    const std::vector<QWidget*> pages = Pages();
    // Walks a copy, since each delete shrinks the panel's child list. No OnPageDelete is fired per
    // page.
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) delete *it;
    fPagesData.clear();
    if (OnClear) OnClear(this);
}

QVariant TBasePageControl::GetPagesData(int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= static_cast<int32_t>(fPagesData.size()))
        throw EArgumentOutOfRangeException(ListErrOutOfRange());
    return fPagesData[static_cast<size_t>(aIndex)];
}

void TBasePageControl::SetPagesData(int32_t aIndex, const QVariant& aValue) {
    if (aIndex < 0 || aIndex >= static_cast<int32_t>(fPagesData.size()))
        throw EArgumentOutOfRangeException(ListErrOutOfRange());
    fPagesData[static_cast<size_t>(aIndex)] = aValue;
}

void TBasePageControl::SetBorderWidth(int32_t aValue) {
    fBorderWidth = aValue;
    SetPadding(this, QMargins(aValue, aValue, aValue, aValue));
}

void TBasePageControl::DoPageDelete(int32_t aIndex) {
    if (OnPageDelete) OnPageDelete(this, aIndex);
}

void TBasePageControl::DoPageNew(QWidget* aPage) {
    if (OnPageNew) OnPageNew(this, aPage);
}

void TBasePageControl::DoPageChange() {
    if (OnPageChange) OnPageChange(this);
}

void TBasePageControl::DoPageChanging(int32_t aNewPageIndex, bool& aAllow) {
    if (OnPageChanging) OnPageChanging(this, aNewPageIndex, aAllow);
}

} // namespace dunel
