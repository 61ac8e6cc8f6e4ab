/*
 * Paints a docked bar and turns a drag of it into a new size for the control docked before it.
 * Painting, cursor and dragging ask IsHorizontal afresh, so they follow the docking side. A drag
 * runs through three handlers that share fResized, fDragStart and fStartExtent: the press picks
 * the neighbour and notes the start, moves resize the neighbour from those start values, and a
 * release clears fResized. The bar never moves itself; its place is left to the parent's layout.
 */
#include "controls/gfxsplitter.h"

#include "controls/align.h"
#include "foundation/ui/guard.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace dunel {

void GfxFrame3D(QPainter& aPainter, const QRect& aRect, TColor aTop, TColor aBottom) {
    // The halves in Paint can be empty: a bar 1 pixel thick has a first half of 1 / 2 = 0.
    if (aRect.width() <= 0 || aRect.height() <= 0) return;
    const int l = aRect.x(), t = aRect.y(), r = aRect.x() + aRect.width() - 1, b = aRect.y() + aRect.height() - 1;
    const QColor top = TColorToQColor(aTop), bottom = TColorToQColor(aBottom);
    aPainter.fillRect(QRect(l, t, 1, b - t + 1), top);
    aPainter.fillRect(QRect(l, t, r - l, 1), top);
    // Drawn after the top colour, so the bottom row takes over the lower end of the left edge. The
    // top row already stops one pixel short of the right edge.
    aPainter.fillRect(QRect(l, b, r - l + 1, 1), bottom);
    aPainter.fillRect(QRect(r, t, 1, b - t + 1), bottom);
}

TGfxSplitter::TGfxSplitter(QWidget* aParent) : QWidget(aParent) { UpdateCursor(); }

void TGfxSplitter::Changed() { update(); }

void TGfxSplitter::SetStyle(TGfxSplitterStyle aValue) {
    fStyle = aValue;
    Changed();
}

void TGfxSplitter::SetGradientFill(bool aValue) {
    fGradientFill = aValue;
    Changed();
}

void TGfxSplitter::SetGradientStart(TColor aValue) {
    fGradientStart = aValue;
    Changed();
}

void TGfxSplitter::SetGradientEnd(TColor aValue) {
    fGradientEnd = aValue;
    Changed();
}

void TGfxSplitter::SetGradientDirection(TGradientDirection aValue) {
    fGradientDirection = aValue;
    Changed();
}

bool TGfxSplitter::IsHorizontal() const {
    switch (AlignOf(this)) {
    case alTop:
    case alBottom: return true;
    case alLeft:
    case alRight: return false;
    // An undocked bar goes by its shape, and a square one counts as horizontal.
    default: return width() >= height();
    }
}

void TGfxSplitter::Paint(QPainter& aPainter) {
    const QRect r = rect();
    if (fGradientFill)
        GfxGradientFill(aPainter, r, GfxGradientSteps(r, fGradientDirection), fGradientDirection, fGradientStart,
                        fGradientEnd);
    const bool horizontal = IsHorizontal();
    QRect half1 = r, half2 = r;
    // The second half gets the odd pixel: a thickness of 3 splits into 1 and 2, one of 8 into 4
    // and 4.
    if (horizontal) {
        half1.setHeight(r.height() / 2);
        half2.setTop(r.y() + r.height() / 2);
    } else {
        half1.setWidth(r.width() / 2);
        half2.setLeft(r.x() + r.width() / 2);
    }
    // A line along the bar through the middle of its thickness, or next to it.
    auto line = [&](int aOffset, TColor aColor) {
        const QColor c = TColorToQColor(aColor);
        if (horizontal)
            aPainter.fillRect(QRect(r.x(), r.y() + r.height() / 2 + aOffset, r.width(), 1), c);
        else
            aPainter.fillRect(QRect(r.x() + r.width() / 2 + aOffset, r.y(), 1, r.height()), c);
    };
    switch (fStyle) {
    case vssStandart: break;
    case vssRaised: GfxFrame3D(aPainter, r, clBtnHighlight, clBtnShadow); break;
    case vssLowered: GfxFrame3D(aPainter, r, clBtnShadow, clBtnHighlight); break;
    case vssBump:
        GfxFrame3D(aPainter, half1, clBtnHighlight, clBtnShadow);
        GfxFrame3D(aPainter, half2, clBtnHighlight, clBtnShadow);
        break;
    case vssGroove:
        GfxFrame3D(aPainter, half1, clBtnShadow, clBtnHighlight);
        GfxFrame3D(aPainter, half2, clBtnShadow, clBtnHighlight);
        break;
    case vssRaisedLine:
        // In a bar 3 thick, offset 0 is row 1 and offset 1 is row 2, so the pair lies side by
        // side.
        line(0, clBtnHighlight);
        line(1, clBtnShadow);
        break;
    case vssLoweredLine:
        line(0, clBtnShadow);
        line(1, clBtnHighlight);
        break;
    case vssHighlightLine: line(0, clBtnHighlight); break;
    case vssShadowLine: line(0, clBtnShadow); break;
    }
}

void TGfxSplitter::paintEvent(QPaintEvent*) {
    RunGuarded([&] {
        QPainter p(this);
        Paint(p);
    }, {}, TGuardShow::LogOnly);
}

// A horizontal bar is dragged up and down, hence the vertical split cursor.
void TGfxSplitter::UpdateCursor() { setCursor(IsHorizontal() ? Qt::SplitVCursor : Qt::SplitHCursor); }

void TGfxSplitter::resizeEvent(QResizeEvent* aEvent) {
    QWidget::resizeEvent(aEvent);
    UpdateCursor();
}

void TGfxSplitter::mousePressEvent(QMouseEvent* aEvent) {
    RunGuarded([&] {
        if (aEvent->button() != Qt::LeftButton || !parentWidget()) return;
        auto* layout = dynamic_cast<TAlignLayout*>(parentWidget()->layout());
        // Without a TAlignLayout on the parent, or without a neighbour, fResized stays null and
        // the moves that follow do nothing.
        fResized = layout ? layout->NeighbourBefore(this) : nullptr;
        if (!fResized) return;
        // Global coordinates, because the bar shifts under the pointer as the neighbour changes
        // size and local positions would shift with it.
        fDragStart = aEvent->globalPosition().toPoint();
        fStartExtent = IsHorizontal() ? fResized->height() : fResized->width();
    });
}

void TGfxSplitter::mouseMoveEvent(QMouseEvent* aEvent) {
    RunGuarded([&] {
        // fResized is a QPointer, so it also turns null if the neighbour is destroyed during the
        // drag.
        if (!fResized || !(aEvent->buttons() & Qt::LeftButton)) return;
        const QPoint delta = aEvent->globalPosition().toPoint() - fDragStart;
        const TAlign align = AlignOf(this);
        int d = IsHorizontal() ? delta.y() : delta.x();
        // A control docked to the bottom or right grows when the pointer moves up or left.
        if (align == alBottom || align == alRight) d = -d;
        const QRect area = parentWidget()->contentsRect();
        const int room = (IsHorizontal() ? area.height() : area.width()) - kMinSize;
        // Counted from the extent at the press, so moves past a limit do not add up. With 400
        // pixels of room and a start of 100, a drag of +300 stops at 370 and one of -90 at 30. The
        // outer max lets the minimum win in a parent too small for both limits.
        const int extent = std::max(kMinSize, std::min(fStartExtent + d, room));
        if (IsHorizontal())
            fResized->resize(fResized->width(), extent);
        else
            fResized->resize(extent, fResized->height());
    });
}

// A release of any button ends the drag.
void TGfxSplitter::mouseReleaseEvent(QMouseEvent*) { fResized = nullptr; }

} // namespace dunel
