/*
 * Shows a model's rows as lines of different heights without measuring the whole list.
 * TLineHeights keeps the heights bottom up beside a tree of partial sums, so finding the row at a
 * y or adding one on top takes few steps even in a long list. TLinesView starts from an estimate
 * per row and replaces it with the real height when the row comes into view. Follow must run
 * before the cached heights are used: it lays out afresh when the width or the row count no longer
 * match, and setting fWidth to -1 forces that.
 */
#include "controls/linesview.h"

#include "foundation/ui/guard.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <bit>
#include <climits>

namespace dunel {

namespace {

// The lowest set bit, which is the number of heights a tree node covers: 12 (binary 1100) gives 4.
int LowBit(size_t aIndex) { return static_cast<int>(aIndex & (~aIndex + 1)); }

// Stops at half the int range, which leaves QRect room to add a height to a y without overflow.
int ToInt(int64_t aValue) { return static_cast<int>(std::clamp<int64_t>(aValue, INT_MIN / 2, INT_MAX / 2)); }

} // namespace

// --- heights ---

void TLineHeights::Reset(const std::vector<int>& aHeights) {
    // The bottom row goes into slot 0, so a row added on top is a plain append. Rows of 10, 20 and
    // 30 from the top are stored as 30, 20, 10, with the tree 0, 30, 50, 10; node 0 is not used.
    fHeights.assign(aHeights.rbegin(), aHeights.rend());
    const size_t n = fHeights.size();
    fTree.assign(n + 1, 0);
    // One pass is enough: a node is complete when the loop reaches it and then adds its sum to the
    // next node that covers it.
    for (size_t i = 1; i <= n; ++i) {
        fTree[i] += fHeights[i - 1];
        if (const size_t up = i + static_cast<size_t>(LowBit(i)); up <= n) fTree[up] += fTree[i];
    }
}

// After 30, 20, 10 a new height of 5 becomes node 4, which covers four heights: 5 + 60 - 0 = 65.
// Earlier nodes stay as they are.
void TLineHeights::Prepend(int aHeight) {
    if (fTree.empty()) fTree.push_back(0);
    fHeights.push_back(aHeight);
    const int n = Count();
    // The new node covers the heights (n - lowbit(n), n].
    fTree.push_back(aHeight + Prefix(n - 1) - Prefix(n - LowBit(static_cast<size_t>(n))));
}

// Adds the difference to the nodes that cover the slot. With three rows, raising the bottom one
// from 30 to 35 adds 5 to nodes 1 and 2.
void TLineHeights::SetHeight(int aRow, int aHeight) {
    const size_t slot = Slot(aRow);
    const int delta = aHeight - fHeights[slot];
    if (delta == 0) return;
    fHeights[slot] = aHeight;
    for (size_t i = slot + 1; i < fTree.size(); i += static_cast<size_t>(LowBit(i))) fTree[i] += delta;
}

// Sum of the lowest aCount rows; a negative count gives 0. For three rows it adds node 3 and node
// 2: 10 + 50 = 60.
int64_t TLineHeights::Prefix(int aCount) const {
    int64_t sum = 0;
    for (size_t i = static_cast<size_t>(std::max(aCount, 0)); i > 0; i -= static_cast<size_t>(LowBit(i))) sum += fTree[i];
    return sum;
}

// Returns -1 above the first row and Count() below the last, so callers must clamp or check. An
// empty list gives 0 for any y from 0 up.
int TLineHeights::RowAt(int64_t aY) const {
    if (aY < 0) return -1;
    const int64_t total = Total();
    if (aY >= total) return Count();
    // Row r spans [Top(r), Top(r) + height): counted from the bottom, the
    // first slot whose running sum reaches total - aY.
    int64_t rest = total - aY;
    size_t pos = 0;
    const size_t n = fHeights.size();
    // Walks down the tree in halving steps, skipping nodes whose sum is still below rest. For rows
    // 10, 20, 30 and y 10, rest is 50: node 2 (50) is not below it, node 1 (30) is, so pos is 1
    // and the row is 3 - 1 - 1 = 1. The strict comparison puts a y on a border into the lower row.
    for (size_t step = std::bit_floor(n); step > 0; step >>= 1)
        if (pos + step <= n && fTree[pos + step] < rest) {
            pos += step;
            rest -= fTree[pos];
        }
    return Count() - 1 - static_cast<int>(pos);
}

// --- view ---

TLinesView::TLinesView(QWidget* aParent, TLines aLines) : QAbstractItemView(aParent), fLines(std::move(aLines)) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Lines span the viewport and are measured at its width: nothing
    // scrolls sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

int TLinesView::Count() const { return model() ? model()->rowCount(rootIndex()) : 0; }

// A negative row gives an invalid index, so SetCurrentRow(-1) leaves no current row.
QModelIndex TLinesView::RowIndex(int aRow) const {
    return model() && aRow >= 0 ? model()->index(aRow, 0, rootIndex()) : QModelIndex();
}

void TLinesView::SetCurrentRow(int aRow) { setCurrentIndex(RowIndex(aRow)); }

void TLinesView::Follow() const {
    if (fWidth != viewport()->width() || fHeights.Count() != Count()) Relayout();
}

// Asks only for estimates, which keeps a new width or a reset model cheap, and forgets earlier
// measurements because they held for the old width.
void TLinesView::Relayout() const {
    fWidth = viewport()->width();
    const int count = Count();
    std::vector<int> heights(static_cast<size_t>(count));
    for (int row = 0; row < count; ++row) heights[static_cast<size_t>(row)] = fLines.Estimate(row, fWidth);
    fHeights.Reset(heights);
    fMeasured.assign(static_cast<size_t>(count), false);
    ++fRelayouts;
}

// Needs fWidth and the row count up to date, so Follow comes first. fMeasured is reversed like the
// heights: of five rows, row 0 is entry 4.
void TLinesView::Measure(int aRow) const {
    fHeights.SetHeight(aRow, fLines.Height(aRow, fWidth));
    fMeasured[fMeasured.size() - 1 - static_cast<size_t>(aRow)] = true;
}

bool TLinesView::MeasureInView() const {
    Follow();
    const int count = fHeights.Count();
    const int64_t offset = verticalOffset();
    const int64_t bottom = offset + viewport()->height();
    bool changed = false;
    int row = std::max(0, fHeights.RowAt(offset));
    // Each step uses the height just measured, so when lines turn out shorter than estimated the
    // loop goes on to those that move into view.
    for (int64_t top = fHeights.Top(row); row < count && top < bottom; top += fHeights.Height(row), ++row) {
        if (fMeasured[fMeasured.size() - 1 - static_cast<size_t>(row)]) continue;
        const int estimate = fHeights.Height(row);
        Measure(row);
        changed = changed || fHeights.Height(row) != estimate;
    }
    // Put off rather than done here, as this also runs inside paintEvent, where a changed scroll
    // range could move the content in the middle of painting.
    if (changed) QueueRelaid();
    return changed;
}

// At most one call is pending. The flag is cleared before the work, so measuring done during it
// can queue the next one. With the view as context, Qt drops the call if the view is destroyed
// first.
void TLinesView::QueueRelaid() const {
    if (fRelaidQueued) return;
    fRelaidQueued = true;
    auto* self = const_cast<TLinesView*>(this);
    QMetaObject::invokeMethod(self, [self] {
        self->fRelaidQueued = false;
        self->updateGeometries();
        self->viewport()->update();
    }, Qt::QueuedConnection);
}

// An index of another model or parent, or a row the heights don't hold, gives an empty rectangle.
// Rows out of view are placed by their estimates.
QRect TLinesView::visualRect(const QModelIndex& aIndex) const {
    if (!aIndex.isValid() || aIndex.model() != model() || aIndex.parent() != rootIndex()) return {};
    MeasureInView();
    const int row = aIndex.row();
    if (row >= fHeights.Count()) return {};
    return {0, ToInt(fHeights.Top(row) - verticalOffset()), viewport()->width(), fHeights.Height(row)};
}

void TLinesView::scrollTo(const QModelIndex& aIndex, ScrollHint aHint) {
    if (!aIndex.isValid() || aIndex.model() != model() || aIndex.parent() != rootIndex()) return;
    Follow();
    const int row = aIndex.row();
    if (row >= fHeights.Count()) return;
    const int64_t view = viewport()->height();
    const int64_t offset = verticalOffset();
    bool changed = false;
    const auto measure = [&](int aRow) {
        if (fMeasured[fMeasured.size() - 1 - static_cast<size_t>(aRow)]) return;
        const int estimate = fHeights.Height(aRow);
        Measure(aRow);
        changed = changed || fHeights.Height(aRow) != estimate;
    };
    // A hidden view goes by the heights it has; measuring waits until lines are really shown.
    if (isVisible()) {
        measure(row);
        // Shown at the bottom, the lines above it are the ones in view:
        // measured first, so it stays where it is put.
        const bool below = fHeights.Top(row) + fHeights.Height(row) > offset + view;
        if (aHint == PositionAtBottom || (aHint == EnsureVisible && below)) {
            int64_t above = fHeights.Height(row);
            for (int r = row - 1; r >= 0 && above < view; --r) {
                measure(r);
                above += fHeights.Height(r);
            }
        }
    }
    // Read only after the measuring above, which may have changed both.
    const int64_t top = fHeights.Top(row), height = fHeights.Height(row);
    int64_t value = offset;
    switch (aHint) {
    case PositionAtTop: value = top; break;
    case PositionAtBottom: value = top + height - view; break;
    case PositionAtCenter: value = top - (view - height) / 2; break;
    case EnsureVisible:
        // Moves as little as possible, and a row taller than the view is aligned by its top. With
        // view 100 and offset 50, a row at 140 of height 20 ends at 160, past 150, so the value
        // becomes 60.
        if (top < offset || height > view)
            value = top;
        else if (top + height > offset + view)
            value = top + height - view;
        break;
    }
    // The range has to be renewed before setValue, which cuts the value to the range.
    if (changed) updateGeometries();
    verticalScrollBar()->setValue(ToInt(value));
    if (changed) viewport()->update();
}

QModelIndex TLinesView::indexAt(const QPoint& aPoint) const {
    MeasureInView();
    const int row = fHeights.RowAt(aPoint.y() + verticalOffset());
    if (row < 0 || row >= fHeights.Count() || aPoint.x() < 0 || aPoint.x() >= viewport()->width()) return {};
    return RowIndex(row);
}

// The new model state may have the same width and row count, which Follow alone would not notice.
void TLinesView::reset() {
    fWidth = -1;
    QAbstractItemView::reset();
}

// For lines whose heights changed although neither the model nor the width did.
void TLinesView::RemeasureAll() {
    fWidth = -1;
    updateGeometries();
    viewport()->update();
}

QModelIndex TLinesView::moveCursor(CursorAction aAction, Qt::KeyboardModifiers) {
    Follow();
    const int count = fHeights.Count();
    if (count == 0) return {};
    const int current = currentIndex().row();
    if (current < 0) return RowIndex(0);
    const int64_t view = viewport()->height();
    int row = current;
    switch (aAction) {
    case MoveUp:
    case MovePrevious: row = current - 1; break;
    case MoveDown:
    case MoveNext: row = current + 1; break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = count - 1; break;
    // Goes to the row one view height away from the top of the current one. Past either end RowAt
    // gives -1 or the count, and the clamp below turns that into the first or last row.
    case MovePageUp: row = fHeights.RowAt(fHeights.Top(current) - view); break;
    case MovePageDown: row = fHeights.RowAt(fHeights.Top(current) + view); break;
    case MoveLeft:
    case MoveRight: break;
    }
    return RowIndex(std::clamp(row, 0, count - 1));
}

int TLinesView::verticalOffset() const { return verticalScrollBar()->value(); }

void TLinesView::setSelection(const QRect& aRect, QItemSelectionModel::SelectionFlags aFlags) {
    if (!selectionModel()) return;
    MeasureInView();
    const QRect rect = aRect.normalized();
    const int count = fHeights.Count();
    const int first = std::max(0, fHeights.RowAt(rect.top() + verticalOffset()));
    const int last = std::min(count - 1, fHeights.RowAt(rect.bottom() + verticalOffset()));
    // Stays empty when the rectangle lies beyond the rows, but is still passed on, so that flags
    // such as Clear take effect.
    QItemSelection selection;
    if (first <= last && first < count) selection.select(RowIndex(first), RowIndex(last));
    selectionModel()->select(selection, aFlags);
}

QRegion TLinesView::visualRegionForSelection(const QItemSelection& aSelection) const {
    MeasureInView();
    QRegion region;
    const QRect view = viewport()->rect();
    for (const QItemSelectionRange& range : aSelection) {
        if (!range.isValid() || range.parent() != rootIndex()) continue;
        const int top = range.top(), bottom = std::min(range.bottom(), fHeights.Count() - 1);
        if (top > bottom) continue;
        const int64_t y = fHeights.Top(top) - verticalOffset();
        // A range is one block from the top of its first row to the end of its last, cut to the
        // viewport afterwards.
        const int64_t end = fHeights.Top(bottom) + fHeights.Height(bottom) - verticalOffset();
        region += QRect(0, ToInt(y), view.width(), ToInt(end - y)).intersected(view);
    }
    return region;
}

void TLinesView::rowsInserted(const QModelIndex& aParent, int aStart, int aEnd) {
    // New rows on top: each an estimate of its own, the rest as they were.
    const int added = aEnd - aStart + 1;
    // The model already holds the new rows here, so heights that were in step lack exactly the
    // added ones. In other cases the count differs and Follow lays out everything.
    const bool onTop = aParent == rootIndex() && aStart == 0 && fWidth == viewport()->width() &&
                       fHeights.Count() + added == Count();
    if (onTop)
        for (int row = aEnd; row >= aStart; --row) {
            // From the last new row to the first, since each goes in front of the one before;
            // aStart ends up on top.
            fHeights.Prepend(fLines.Estimate(row, fWidth));
            fMeasured.push_back(false);
        }
    QAbstractItemView::rowsInserted(aParent, aStart, aEnd);
    // Shown from the top, the lines drawn already move down by what came
    // above them: their pixels are moved, only the new lines are drawn.
    if (onTop && isVisible() && verticalOffset() == 0) {
        // Only those that come into view are measured now: many at once
        // fill it with their first few.
        const int view = viewport()->height();
        for (int row = aStart; row <= aEnd && fHeights.Top(row) < view; ++row) Measure(row);
        // The top of the first old line equals the height of the new ones together.
        const int64_t height = fHeights.Top(aEnd + 1);
        updateGeometries();
        // New lines that fill the viewport leave no old pixels to move, so everything is repainted
        // instead.
        if (verticalOffset() == 0 && height < viewport()->height()) {
            // Two new lines of 20 and 30 move the picture down by 50, and only the strip from 0 to
            // 50 is drawn.
            viewport()->scroll(0, ToInt(height));
            viewport()->update(0, 0, viewport()->width(), ToInt(height));
            return;
        }
    } else {
        updateGeometries();
    }
    viewport()->update();
}

void TLinesView::rowsAboutToBeRemoved(const QModelIndex& aParent, int aStart, int aEnd) {
    QAbstractItemView::rowsAboutToBeRemoved(aParent, aStart, aEnd);
    // The rows are still in the model at this point, so the layout is only marked stale and done
    // later, after the removal.
    fWidth = -1;
    scheduleDelayedItemsLayout();
}

// Until then the old height stays in use, so the scroll range doesn't jump. When the counts differ
// nothing is marked, as a full layout is due anyway.
void TLinesView::dataChanged(const QModelIndex& aTopLeft, const QModelIndex& aBottomRight, const QList<int>& aRoles) {
    // Measured again once in view.
    if (fHeights.Count() == Count() && aTopLeft.isValid() && aBottomRight.isValid())
        for (int row = std::max(0, aTopLeft.row()); row <= std::min(aBottomRight.row(), fHeights.Count() - 1); ++row)
            fMeasured[fMeasured.size() - 1 - static_cast<size_t>(row)] = false;
    QAbstractItemView::dataChanged(aTopLeft, aBottomRight, aRoles);
    viewport()->update();
}

void TLinesView::updateGeometries() {
    Follow();
    const int view = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(std::max(1, fontMetrics().height()));
    bar->setPageStep(std::max(1, view));
    // The offset at which the last line touches the bottom: a total of 1000 in a view of 300 gives
    // 700, and 0 when everything fits.
    bar->setRange(0, ToInt(std::max<int64_t>(0, fHeights.Total() - view)));
    QAbstractItemView::updateGeometries();
}

void TLinesView::paintEvent(QPaintEvent* aEvent) {
    // Measured before any position is read, so the lines are drawn at their real heights and don't
    // overlap.
    MeasureInView();
    QPainter painter(viewport());
    const int count = fHeights.Count();
    const int64_t offset = verticalOffset();
    const int view = viewport()->height(), width = viewport()->width();
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    int row = std::max(0, fHeights.RowAt(offset));
    // The first line may begin above the viewport: with lines of 10 and an offset of 15, row 1
    // starts at -5.
    for (int64_t top = fHeights.Top(row) - offset; row < count && top < view; top += fHeights.Height(row), ++row) {
        const QRect rect(0, ToInt(top), width, fHeights.Height(row));
        // This is what makes the moved pixels in rowsInserted pay off: lines outside the exposed
        // strip are not drawn again.
        if (!aEvent->rect().intersects(rect)) continue;
        const QModelIndex index = RowIndex(row);
        const bool selected = selectionModel() && selectionModel()->isSelected(index);
        RunGuarded([&] {
            // Keeps a pen, font or clip set by Draw from carrying over to the next line.
            painter.save();
            fLines.Draw(painter, rect, row, selected, focus && index == current);
            painter.restore();
        }, {}, TGuardShow::LogOnly);
    }
}

} // namespace dunel
