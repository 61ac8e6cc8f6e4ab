#pragma once
// TFigLabParamIndicator ("flp"): side by side on the grid columns of its
// cell, an optional figure, a label ("text") and its parameter's value in
// the display form of TCustomParamIndicator. Each part's columns ("x",
// "width") are given in its own group of the style set
// (TFigLabParamIndicatorStyles, "flp"): "fig", "label" and "param"; the
// value part has a frame of its own. Read-only.
//
// Main thread (the value's changes: see TCustomParamIndicator).

#include "indicators/framework/indicatorstyles.h"
#include "indicators/library/customparamindicator.h"

namespace dunel {

class TFigLabParamIndicatorStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TFigLabParamIndicatorStyles, "flp", "Фигура + Подпись + Параметр")

protected:
    void DoInitProps() override;
};

class TFigLabParamIndicator : public TCustomParamIndicator {
public:
    DUNEL_INDICATOR_CLASS(TFigLabParamIndicator, "flp")
    explicit TFigLabParamIndicator(QWidget* aOwner);

    // The parts as last drawn: the figure's square, the label's band and
    // the value's rectangle inside its frame.
    QRect FigureRect() const { return fFigure; }
    QRect LabelRect() const { return fLabel; }
    QRect ValueRect() const { return fValue; }

protected:
    void DoInitProps() override;
    void DrawBackground(QPainter& aCanvas) override;

private:
    QRect fFigure, fLabel, fValue;
};

} // namespace dunel
