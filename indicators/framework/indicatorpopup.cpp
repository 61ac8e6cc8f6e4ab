/*
 * Lets an indicator's pop-up window be dragged by its body and repainted while visible, and
 * computes where such a window goes beside its indicator.
 */
#include "indicators/framework/indicatorpopup.h"

#include "controls/gridgeometry.h"
#include "indicators/framework/indicatorintf.h"

#include <QEvent>
#include <QWindow>

namespace dunel {

TIndicatorPopupForm::TIndicatorPopupForm(QWidget* aIndicator) : TLyxPopupForm(aIndicator), fIndicator(aIndicator) {}

IIndicator* TIndicatorPopupForm::GetIndicator() const { return dynamic_cast<IIndicator*>(fIndicator); }

void TIndicatorPopupForm::Redraw() {
    if (isVisible()) update();
}

bool TIndicatorPopupForm::event(QEvent* aEvent) {
    // Dragged by any point, as by a caption.
    if (aEvent->type() == QEvent::MouseButtonPress) {
        if (QWindow* window = windowHandle()) window->startSystemMove();
    }
    return TLyxPopupForm::event(aEvent);
}

QPoint IndicatorPopupPoint(int aPosition, const QRect& aRect, const QSize& aSize, const std::optional<QRect>& aOwnerRect,
                           const QPoint& aFallback) {
    switch (aPosition) {
    // The result is not kept within the screen: a window 200 wide beside a rectangle at x 100
    // starts at x -100.
    case 0: return {aRect.x() - aSize.width(), aRect.y()};
    case 1: return {aRect.x(), aRect.y() - aSize.height()};
    case 2: return {RightOf(aRect), aRect.y()};
    case 3: return {aRect.x(), BottomOf(aRect)};
    case 4:
        // Half the difference in size goes on each side: an owner 800 wide at x 0 puts a window
        // 300 wide at x 250.
        if (aOwnerRect)
            return {aOwnerRect->x() + (aOwnerRect->width() - aSize.width()) / 2,
                    aOwnerRect->y() + (aOwnerRect->height() - aSize.height()) / 2};
        return aFallback;
    default: return aFallback;
    }
}

} // namespace dunel
