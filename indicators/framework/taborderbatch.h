#pragma once
// The tab order of many indicators taken at once. An indicator that takes
// its tab order (TIndicatorCustomControl::SetTabOrder, as it loads) goes
// where it asks among its sibling indicators and all of them are
// renumbered: alone that is a pass over every sibling, so a panel of n
// indicators would load in n * n steps. While a batch lives for a parent,
// the indicators on it only note where they ask to go; when it ends they
// are put in order in one pass (n log n): the same order as taken one
// after the other, and the stored orders of the others follow as they
// would have.
//
//   {
//       const TTabOrderBatch order(panel);
//       … indicators made on the panel and loaded …
//   }   // in order here
//
// Batches of different parents nest. Main thread.

#include <QPointer>
#include <QWidget>
#include <unordered_set>
#include <utility>
#include <vector>

namespace dunel {

class TIndicatorCustomControl;

class TTabOrderBatch {
public:
    explicit TTabOrderBatch(QWidget* aParent);
    ~TTabOrderBatch();
    TTabOrderBatch(const TTabOrderBatch&) = delete;
    TTabOrderBatch& operator=(const TTabOrderBatch&) = delete;

    // The batch that lives for aParent, or none.
    static TTabOrderBatch* For(const QWidget* aParent);
    // aIndicator (a child of the parent) asks for place aValue; one that
    // asks a second time has the places asked before applied first.
    void Take(TIndicatorCustomControl* aIndicator, int aValue);
    // Puts the indicators that asked in order now.
    void Apply();

private:
    QWidget* fParent;
    TTabOrderBatch* fOuter;
    std::vector<std::pair<QPointer<QWidget>, int>> fTaken;
    std::unordered_set<const QWidget*> fAsked;
};

} // namespace dunel
