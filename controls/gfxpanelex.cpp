/*
 * Draws a panel in one of four looks and keeps its margins, size grip and docked children in step
 * with its own size. A style change and a resize both pass through AdjustClientArea, which redocks
 * the children when the margins change. resizeEvent also refreshes the grip state and, with
 * percent positioning on, rescales the docked children from the size remembered in fLastSize.
 * Painting and the mouse handlers read the same grip state and square, so the grip is drawn where
 * a press starts resizing the window.
 */
#include "controls/gfxpanelex.h"

#include "controls/align.h"
#include "controls/gfxsplitter.h"
#include "foundation/ui/guard.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWindow>
#include <cmath>

namespace dunel {

// The two sizes are compared whole, so a window fixed in width but free in height still counts as
// sizeable.
bool IsSizeableWindow(const QWidget* aWindow) {
    if (aWindow->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint)) return false;
    return aWindow->minimumSize() != aWindow->maximumSize();
}

// Without mouse tracking, move events arrive only while a button is held, and the grip cursor
// would not appear on plain hovering.
TGfxPanelEx::TGfxPanelEx(QWidget* aParent) : QWidget(aParent) { setMouseTracking(true); }

void TGfxPanelEx::SetStyle(TGfxPanelStyle aValue) {
    fStyle = aValue;
    AdjustClientArea();
    update();
}

void TGfxPanelEx::SetGradientStart(TColor aValue) {
    fGradientStart = aValue;
    if (fStyle == vpsGradient || fStyle == vpsStatusBar) update();
}

void TGfxPanelEx::SetGradientEnd(TColor aValue) {
    fGradientEnd = aValue;
    // The status bar uses the end colour twice, in the band and as the plain fill below it; the
    // normal and pane looks use neither gradient colour and need no repaint.
    if (fStyle == vpsGradient || fStyle == vpsStatusBar) update();
}

void TGfxPanelEx::SetGradientDirection(TGradientDirection aValue) {
    fGradientDirection = aValue;
    // The status bar's band is always vertical, so a new direction matters to the gradient look
    // alone.
    if (fStyle == vpsGradient) update();
}

void TGfxPanelEx::SetCaption(const QString& aValue) {
    fCaption = aValue;
    update();
}

void TGfxPanelEx::AdjustClientArea() {
    QMargins m;
    if (fStyle == vpsStatusBar) {
        // Top down by 2, bottom up by 1, then the right edge left by the
        // adjusted bottom's distance from the left: room for the grip.
        m = QMargins(0, 2, height() - 1, 1);
    } else if (fStyle == vpsStatusPane) {
        m = QMargins(2, 1, 4, 0);
    }
    // The status bar's right margin follows its height, so a resize in width alone stops here,
    // while a new height goes on to redock the children.
    if (m == contentsMargins()) return;
    setContentsMargins(m);
    Realign(this);
}

QRect TGfxPanelEx::GripRect() const { return QRect(width() - kGripSize, height() - kGripSize, kGripSize, kGripSize); }

bool TGfxPanelEx::HitTestGrip(const QPoint& aPos) const {
    return fStyle == vpsStatusBar && fGripEnabled && GripRect().contains(aPos);
}

void TGfxPanelEx::UpdateGrip() {
    const QWidget* form = window();
    fGripEnabled = IsSizeableWindow(form) &&
                   !(form->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

// Works from each child's current size, so a width the user set by dragging a splitter becomes the
// share that is kept. The old sizes are divisors and must be above zero, which resizeEvent checks
// before calling.
void TGfxPanelEx::RescaleChildren(const QSize& aOld, const QSize& aNew) {
    for (QObject* o : children()) {
        auto* child = qobject_cast<QWidget*>(o);
        // Splitters keep their thickness, and child windows such as dialogs have a size of their
        // own.
        if (!child || child->isWindow() || dynamic_cast<TGfxSplitter*>(child)) continue;
        auto scaled = [](int aSize, int aOldPanel, int aNewPanel) {
            // A child 100 wide in a panel going from 400 to 600 becomes 150. A result larger than
            // the new panel is cut to one pixel less than the panel.
            const int v = static_cast<int>(std::nearbyint(double(aSize) / aOldPanel * aNewPanel));
            return v > aNewPanel ? aNewPanel - 1 : v;
        };
        switch (AlignOf(child)) {
        case alLeft:
        case alRight:
            child->resize(scaled(child->width(), aOld.width(), aNew.width()), child->height());
            break;
        case alTop:
        case alBottom:
            child->resize(child->width(), scaled(child->height(), aOld.height(), aNew.height()));
            break;
        default:
            break;
        }
    }
}

void TGfxPanelEx::resizeEvent(QResizeEvent* aEvent) {
    QWidget::resizeEvent(aEvent);
    RunGuarded([&] {
        // fLastSize starts out invalid, so the first resize only records a size. It is recorded
        // with percent positioning off too, so switching that on later scales from the latest
        // size, not from an old one.
        const QSize old = fLastSize;
        fLastSize = size();
        AdjustClientArea();
        if (fStyle == vpsStatusBar) UpdateGrip();
        if (fPercentPositioning && old.width() > 0 && old.height() > 0 && width() > 0 && height() > 0)
            RescaleChildren(old, size());
    });
}

void TGfxPanelEx::mousePressEvent(QMouseEvent* aEvent) {
    if (aEvent->button() == Qt::LeftButton && HitTestGrip(aEvent->position().toPoint())) {
        // The window system takes over the drag from here. The press ends at the panel even when
        // the window has no native handle.
        if (QWindow* w = window()->windowHandle()) w->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
        return;
    }
    QWidget::mousePressEvent(aEvent);
}

void TGfxPanelEx::mouseMoveEvent(QMouseEvent* aEvent) {
    if (HitTestGrip(aEvent->position().toPoint()))
        setCursor(Qt::SizeFDiagCursor);
    else
        unsetCursor();
    QWidget::mouseMoveEvent(aEvent);
}

void TGfxPanelEx::Paint(QPainter& aPainter) {
    const QRect r = rect();
    const QColor text = palette().color(QPalette::WindowText);
    auto caption = [&](const QRect& aArea, int aFlags) {
        if (fCaption.isEmpty()) return;
        aPainter.setPen(text);
        aPainter.setFont(font());
        aPainter.drawText(aArea, aFlags | Qt::TextSingleLine, fCaption);
    };
    switch (fStyle) {
    case vpsStatusBar: {
        const QRect band(r.x(), r.y(), r.width(), fStatusGradientHeight);
        // The plain fill starts right below the band: with a band of 6 in a panel 20 high it
        // covers rows 6 to 19.
        aPainter.fillRect(QRect(r.x(), band.y() + band.height(), r.width(), r.height() - band.height()),
                          TColorToQColor(fGradientEnd));
        GfxGradientFill(aPainter, band, fStatusGradientHeight, gdVertical, fGradientStart, fGradientEnd);
        if (fGripEnabled) {
            QStyleOptionSizeGrip grip;
            grip.initFrom(this);
            grip.rect = GripRect();
            grip.corner = Qt::BottomRightCorner;
            style()->drawControl(QStyle::CE_SizeGrip, &grip, &aPainter, this);
        }
        break;
    }
    case vpsStatusPane:
        aPainter.fillRect(QRect(r.width() - 2, 0, 1, r.height()), TColorToQColor(clBtnShadow));
        aPainter.fillRect(QRect(r.width() - 1, 0, 1, r.height()), TColorToQColor(clBtnHighlight));
        caption(QRect(r.x() + 3, r.y(), r.width() - 3, r.height()), Qt::AlignLeft | Qt::AlignVCenter);
        break;
    case vpsGradient: {
        const QRect area = contentsRect();
        GfxGradientFill(aPainter, area, GfxGradientSteps(area, fGradientDirection), fGradientDirection,
                        fGradientStart, fGradientEnd);
        // The caption is centred in the whole panel, while the gradient keeps to the contents
        // rectangle.
        caption(r, Qt::AlignCenter);
        break;
    }
    case vpsNormal:
        caption(r, Qt::AlignCenter);
        break;
    }
}

void TGfxPanelEx::paintEvent(QPaintEvent*) {
    RunGuarded([&] {
        QPainter p(this);
        Paint(p);
    }, {}, TGuardShow::LogOnly);
}

} // namespace dunel
