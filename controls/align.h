#pragma once
// Docking of child controls to the edges of their parent, as the program's
// forms are laid out: controls aligned to the top are stacked downwards from
// the top edge, bottom ones upwards from the bottom, then left and right ones
// take the height that is left, and client ones fill what remains. Within
// one alignment the controls are placed in the order they were aligned.
//
// A docked control keeps its own size across the edge it is docked to (the
// height of a top control, the width of a left one) and is stretched along
// it; resizing it re-docks the parent's controls at once. A control that was
// never given a size starts with its size hint. Hidden controls take no
// room. alNone controls stay where they are put.
//
// The parent's padding is the layout's contents margins; a child's margins
// keep space around that child only.
//
//   SetAlign(buttons, alBottom);
//   SetAlign(main, alClient);
//
// Main thread only.

#include <QLayout>
#include <QList>
#include <QMargins>

class QWidget;

namespace dunel {

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
using enum TAlign;

class TAlignLayout final : public QLayout {
public:
    // Becomes the layout of aParent.
    explicit TAlignLayout(QWidget* aParent);
    ~TAlignLayout() override;

    void SetAlign(QWidget* aControl, TAlign aAlign);
    TAlign AlignOf(const QWidget* aControl) const;
    void SetControlMargins(QWidget* aControl, const QMargins& aMargins);
    // Docks the children now.
    void Realign();
    // The nearest visible control before aControl (in docking order) with
    // the same alignment: the one a splitter resizes.
    QWidget* NeighbourBefore(const QWidget* aControl) const;

    void addItem(QLayoutItem* aItem) override;
    QLayoutItem* itemAt(int aIndex) const override;
    QLayoutItem* takeAt(int aIndex) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& aRect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    struct TItem {
        QLayoutItem* Item;
        TAlign Align;
        QMargins Margins;
    };
    int IndexOf(const QWidget* aControl) const;

    QList<TItem> fItems;
    bool fPlacing = false;
};

// The parent's TAlignLayout, made when the parent has no layout yet.
TAlignLayout* AlignLayoutOf(QWidget* aParent);
// Docks aControl in its parent. ENotAssigned without a parent,
// EInvalidOperation when the parent has a layout of another kind.
void SetAlign(QWidget* aControl, TAlign aAlign);
// alNone for a control that is not docked.
TAlign AlignOf(const QWidget* aControl);
void SetAlignMargins(QWidget* aControl, const QMargins& aMargins);
// The space the parent keeps free inside its edges for docked children.
void SetPadding(QWidget* aParent, const QMargins& aPadding);
// Re-docks the children of aParent when it has a TAlignLayout.
void Realign(QWidget* aParent);

} // namespace dunel
