#pragma once
// TSliderIndcr ("slbr", "Измеритель\Ползунок"): the gauge as a vertical
// ruler: value labels and ticks on an axis band, the coloured sections on
// a band beside it, and on a pointer band a bar from the minimum up to the
// position with a triangular pointer and the value written beside it
// (with one decimal more than the labels; not for a PIN parameter). The
// user drags the position with the left button or steps it by 0.1 with
// the wheel (see TCustomGaugeIndcr for the writes).
//
// Its style set (TSliderIndcrStyles, "slbr") places the bands: "ruler"
// (vertical, maximum at the bottom), "axis" (width, tick length, pen,
// colours, font), "sect" (width and side) and "pointer" (width, side,
// colours, font); widths are size texts. Not vertical, the slider shows
// only the value labels along a band at the top, with a line at its left
// edge, and does not follow the mouse.
//
// Main thread.

#include "indicators/library/gaugeindicator.h"

#include <QStringList>
#include <vector>

namespace dunel {

class TSliderIndcrStyles : public TCustomGaugeIndcrStyles {
public:
    DUNEL_STYLES_CLASS(TSliderIndcrStyles, "slbr", "Измеритель\\Ползунок")

protected:
    void DoInitProps() override;
};

// What the last drawing placed (rectangles: right edge = x + width).
struct TSliderGeometry {
    bool Vertical = true;
    bool Inverted = false;
    QRect AxisBand, SectBand, PointerBand;
    // The column of the axis line (vertical) or the row of the labels' band.
    int AxisLine = 0;
    // The band's first row and the row just below it (vertical).
    int Top = 0, Bottom = 0;
    // The minimum of the range and the pixels per unit.
    double Minimum = 0;
    double K = 0;
    double Step = 0;
    int Decade = 0;
    std::vector<double> Ticks;
    QStringList Labels;
    // The value's box beside the pointer and its text (empty for none).
    QRect ValueBox;
    QString ValueText;
};

class TSliderIndcr : public TCustomGaugeIndcr {
public:
    DUNEL_INDICATOR_CLASS(TSliderIndcr, "slbr")
    explicit TSliderIndcr(QWidget* aOwner);

    bool IsVertical();
    bool IsInverted();
    const TSliderGeometry& Geometry() const { return fGeometry; }
    // The pixel row (column) of aValue in the last drawing.
    int ValuePixel(double aValue) const;

protected:
    void DrawBackground(QPainter& aCanvas) override;
    void WheelStep(int aDelta, Qt::KeyboardModifiers aShift) override;
    void IndicatorMouseDown(QMouseEvent* aEvent) override;
    void IndicatorMouseMove(QMouseEvent* aEvent) override;
    void IndicatorMouseUp(QMouseEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;

private:
    void LayOutBands(const IIndicatorStylesPtr& aStyle);
    void DrawSections(QPainter& aCanvas, const IIndicatorStylesPtr& aStyle);
    void DrawRuler(QPainter& aCanvas, const IIndicatorStylesPtr& aStyle);
    void DrawPointer(QPainter& aCanvas, const IIndicatorStylesPtr& aStyle);
    void PositionFromMouse(int aY);

    bool fMouseDown = false;
    TSliderGeometry fGeometry;
};

} // namespace dunel
