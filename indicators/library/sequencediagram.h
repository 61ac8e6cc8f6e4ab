#pragma once
// TSequenceDiagramIndcr ("sd", "Циклограмма"): the injection cyclogram of
// one recorded cycle. The parameter is a buffer of 4-byte items
// (orn/model/injectionbuffers.h); for each of eight cylinders (A1 .. D2,
// one band each, top to bottom) the petrol injector steps between 0.1 and
// 1.1 and, when the style shows gas ("gas"), the gas injector between 0
// and 1, over X = T / 80. Items with T = 0 after the first are left out.
// The diagram is built again from the parameter's bytes at every drawing.
//
// "maxx" is a formula over parameters: a positive value fixes the maximum
// of every X axis, otherwise it follows the points.
//
// The buffer is the controller's: a length that is no multiple of 4 is
// drawn from its whole items and logged once, until a buffer of another
// length comes.
//
// The chart (chart.h) is a child filling the indicator; its mouse presses
// and releases are the indicator's. Its style set
// (TSequenceDiagramIndcrStyles, "sds") gives the background, fonts and the
// colours of the lines, axes and grid; a colour it leaves empty keeps the
// chart's own (red petrol and green gas lines, silver axes, dotted grid).
// A drawing that fails hides the chart, so that the error shows.
//
// Main thread.

#include "indicators/framework/indicatorstyles.h"
#include "indicators/library/customparamindicator.h"

namespace dunel {

class TChart;

class TSequenceDiagramIndcrStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TSequenceDiagramIndcrStyles, "sds", "Циклограмма")

protected:
    void DoInitProps() override;
};

class TSequenceDiagramIndcr : public TCustomParamIndicator {
public:
    DUNEL_INDICATOR_CLASS(TSequenceDiagramIndcr, "sd")
    explicit TSequenceDiagramIndcr(QWidget* aOwner);

    // The 16 series in the order B1, G1, B2, G2, ... B8, G8 (petrol and gas
    // of each cylinder), its vertical axes (one a band) and horizontal axes
    // (the bottom axis first).
    TChart* Chart() const { return fChart; }

    void Init() override;

protected:
    void DoInitProps() override;
    void DoCreate() override;
    void DoLoad() override;
    void DoLoadComplete() override;
    void DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) override;
    // The diagram from the bytes, the frame, then the style's colours.
    void DrawBackground(QPainter& aCanvas) override;
    void resizeEvent(QResizeEvent* aEvent) override;

private:
    void LoadData();
    void ApplyStyle();

    TChart* fChart;
    ICustomXMLPropertyPtr fMaxx;
    IFormulaPtr fMaxxFormula;
    // The length of the short buffer logged last (-1: none).
    int64_t fLoggedRest = -1;
};

} // namespace dunel
