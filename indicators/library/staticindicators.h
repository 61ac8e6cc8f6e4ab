#pragma once
// Two decorative indicators that show no controller data:
//   - TStaticFigureIndicator ("fig"): one marker shape (circle, rectangle,
//     arrow …) in the colours of its style set (TStaticFigureIndicatorStyles,
//     "fs"), a square centred in the cell unless the style says otherwise;
//     drawn faint while disabled;
//   - TStaticTextIndicator ("tt"): its setting "text" in the font, colour
//     and alignment of its style set (TStaticTextIndicatorStyles, "tt").
//
// Main thread.

#include "indicators/framework/indicatorcontrol.h"
#include "indicators/framework/indicatorstyles.h"

namespace dunel {

class TStaticFigureIndicatorStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TStaticFigureIndicatorStyles, "fs", "Фигура")

protected:
    void DoInitProps() override;
};

class TStaticTextIndicatorStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TStaticTextIndicatorStyles, "tt", "Статичный текст")

protected:
    void DoInitProps() override;
};

class TStaticFigureIndicator : public TIndicatorCustomControl {
public:
    DUNEL_INDICATOR_CLASS(TStaticFigureIndicator, "fig")
    explicit TStaticFigureIndicator(QWidget* aOwner);

    // Where the shape goes: a square centred in the drawing area, or the
    // whole area when the style's Square is off.
    QRect FigureRect();

protected:
    void DrawBackground(QPainter& aCanvas) override;
    void EnabledChanged() override { Redraw(); }
};

class TStaticTextIndicator : public TIndicatorCustomControl {
public:
    DUNEL_INDICATOR_CLASS(TStaticTextIndicator, "tt")
    explicit TStaticTextIndicator(QWidget* aOwner);

protected:
    void DoInitProps() override;
    void DrawBackground(QPainter& aCanvas) override;
    // The text when it has one, else the base's.
    QString GetDisplayText() override;
};

} // namespace dunel
