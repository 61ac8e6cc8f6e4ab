#pragma once
// A list of lines of their own heights, newest on top, for a history that
// only grows (the message window's): a new line costs the same however many
// the list holds. A line's height is measured (its text laid out, the costly
// step) only once the line is in view, and kept until the list's width
// changes; a line not seen yet stands with its owner's cheap estimate.
// Where each line is comes from running sums of the heights, so finding the
// line at a place, or a line's place, takes a logarithmic time.
//
// The rows are a model's (the owner's): rows inserted at row 0 are the
// cheap case; any other change lays the whole list out again with
// estimates. The owner draws each line. Main thread only.

#include <QAbstractItemView>
#include <cstdint>
#include <functional>
#include <vector>

namespace dunel {

// The heights of a list's lines, newest first, with the running sums: row 0
// is the newest; Prepend adds a newer one above it.
class TLineHeights {
public:
    int Count() const { return static_cast<int>(fHeights.size()); }
    int64_t Total() const { return Prefix(Count()); }
    // aHeights from row 0 down.
    void Reset(const std::vector<int>& aHeights);
    void Prepend(int aHeight);
    int Height(int aRow) const { return fHeights[Slot(aRow)]; }
    void SetHeight(int aRow, int aHeight);
    // The distance from the top of row 0 to the top of aRow (Total for Count).
    int64_t Top(int aRow) const { return Total() - Prefix(Count() - aRow); }
    // The row that holds aY (from the top of row 0); -1 above row 0 and
    // Count at or below the last line's bottom.
    int RowAt(int64_t aY) const;

private:
    // Kept oldest first, so a newer line is an append.
    size_t Slot(int aRow) const { return fHeights.size() - 1 - static_cast<size_t>(aRow); }
    // The sum of the oldest aCount heights.
    int64_t Prefix(int aCount) const;

    std::vector<int> fHeights;
    std::vector<int64_t> fTree; // Fenwick tree over fHeights, 1-based
};

class TLinesView : public QAbstractItemView {
public:
    struct TLines {
        // Draws row aRow in aRect.
        std::function<void(QPainter& aPainter, const QRect& aRect, int aRow, bool aSelected, bool aFocused)> Draw;
        // The row's height at a width: the measurement.
        std::function<int(int aRow, int aWidth)> Height;
        // A quick guess at it, for the rows not in view yet.
        std::function<int(int aRow, int aWidth)> Estimate;
    };

    TLinesView(QWidget* aParent, TLines aLines);

    int Count() const;
    int CurrentRow() const { return currentIndex().row(); }
    // Makes aRow the current and only selected row, and shows it.
    void SetCurrentRow(int aRow);
    // Where aRow stands in the viewport.
    QRect RowRect(int aRow) const { return visualRect(RowIndex(aRow)); }
    QModelIndex RowIndex(int aRow) const;
    // Every row measured again once in view (the owner's fonts changed).
    void RemeasureAll();
    // How often every row went back to its estimate (a new width, a change
    // other than rows on top): what a change costs beyond the rows in view.
    int64_t Relayouts() const { return fRelayouts; }

    QRect visualRect(const QModelIndex& aIndex) const override;
    void scrollTo(const QModelIndex& aIndex, ScrollHint aHint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& aPoint) const override;
    void reset() override;

protected:
    QModelIndex moveCursor(CursorAction aAction, Qt::KeyboardModifiers aModifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& aRect, QItemSelectionModel::SelectionFlags aFlags) override;
    QRegion visualRegionForSelection(const QItemSelection& aSelection) const override;
    void rowsInserted(const QModelIndex& aParent, int aStart, int aEnd) override;
    void rowsAboutToBeRemoved(const QModelIndex& aParent, int aStart, int aEnd) override;
    void dataChanged(const QModelIndex& aTopLeft, const QModelIndex& aBottomRight,
                     const QList<int>& aRoles = QList<int>()) override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent* aEvent) override;

private:
    // The heights follow the model's rows at the viewport's width: every
    // row as an estimate again when either differs.
    void Follow() const;
    void Relayout() const;
    // Measures the rows in view not measured at this width; says when one
    // changed its height.
    bool MeasureInView() const;
    void Measure(int aRow) const;
    // After heights changed: the scroll range and a whole repaint, once the
    // event loop comes round (a paint may be what measured them).
    void QueueRelaid() const;

    TLines fLines;
    mutable TLineHeights fHeights;
    mutable std::vector<bool> fMeasured; // oldest first, as the heights keep them
    mutable int fWidth = -1;
    mutable bool fRelaidQueued = false;
    mutable int64_t fRelayouts = 0;
};

} // namespace dunel
