#pragma once
// The pop-up window of an indicator (opened by a click when the indicator's
// c\Popup is on; painted in the window colour, descendants draw their
// content), and where it goes beside the indicator.
//
// Main thread.

#include "controls/popupform.h"

#include <QRect>
#include <optional>

namespace dunel {

class IIndicator;

class TIndicatorPopupForm : public TLyxPopupForm {
public:
    // Owned by (a child object of) its indicator.
    explicit TIndicatorPopupForm(QWidget* aIndicator);
    // The indicator it belongs to.
    IIndicator* GetIndicator() const;
    // Repaints while shown (every redraw of the indicator asks).
    void Redraw();

protected:
    bool event(QEvent* aEvent) override;

private:
    QWidget* fIndicator;
};

// The screen point of a pop-up window of aSize beside aRect (the
// indicator's client rectangle without its frame, in screen coordinates):
// 0 left of it, 1 above it, 2 at its top-right corner, 3 at its bottom-left
// corner, 4 centred over aOwnerRect (the owner control's client area on the
// screen); position 4 without an owner rectangle, and any other position,
// give aFallback.
QPoint IndicatorPopupPoint(int aPosition, const QRect& aRect, const QSize& aSize, const std::optional<QRect>& aOwnerRect,
                           const QPoint& aFallback);

} // namespace dunel
