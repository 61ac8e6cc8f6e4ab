/*
 * Holds a chart line's points and look, and turns them into pixels when the chart draws it. Draw
 * takes the axes' rectangle, lets the first event change it, and hands it to DrawLine, which asks
 * Polyline for the cut line; Polyline in turn asks Reduced for the point indices that matter. Both
 * steps keep their last result: the reduction depends on the points and the horizontal mapping,
 * the pixel line on that reduction, the vertical mapping, the clip and the stairs setting. Setters
 * tell the host whether only the look changed (false) or also points, axes or activity (true).
 */
#include "indicators/library/chartseries.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace dunel {

namespace {

// Far outside any picture, yet small enough for the clipping arithmetic:
// a value far off the axis's range still gives a line in the right
// direction.
constexpr double kPixelLimit = 1e9;

// Compares exactly, with no tolerance: the smallest change of an axis makes a kept result stale. A
// NaN in a mapping equals nothing, so the result is then rebuilt at each call.
bool SameMap(const TAxisMap& aA, const TAxisMap& aB) {
    return aA.Min == aB.Min && aA.MinPixel == aB.MinPixel && aA.Scale == aB.Scale;
}

} // namespace

TChartSeries::TChartSeries(IChartHost* aHost, TChartAxis* aHorizAxis, TChartAxis* aVertAxis)
    : fHost(aHost), fHorizAxis(aHorizAxis), fVertAxis(aVertAxis) {}

void TChartSeries::SetTitle(const QString& aValue) {
    fTitle = aValue;
    Changed(false);
}
void TChartSeries::SetColor(TColor aValue) {
    fColor = aValue;
    Changed(false);
}
void TChartSeries::SetPenWidth(int aValue) {
    fPenWidth = std::max(aValue, 1);
    Changed(false);
}
void TChartSeries::SetStairs(bool aValue) {
    fStairs = aValue;
    Changed(false);
}
void TChartSeries::SetActive(bool aValue) {
    fActive = aValue;
    Changed(true);
}
void TChartSeries::SetHorizAxis(TChartAxis* aAxis) {
    fHorizAxis = aAxis;
    Changed(true);
}
void TChartSeries::SetVertAxis(TChartAxis* aAxis) {
    fVertAxis = aAxis;
    Changed(true);
}

void TChartSeries::Add(double aX, double aY, int32_t aTag) {
    fPoints.Add(aX, aY, aTag);
    Changed(true);
}
void TChartSeries::AddNull(double aX, int32_t aTag) {
    fPoints.AddNull(aX, aTag);
    Changed(true);
}
void TChartSeries::Clear() {
    fPoints.Clear();
    Changed(true);
}
void TChartSeries::PointsChanged() { Changed(true); }

// After this Changed reaches no host, and Draw and DrawLine return at their axis tests. Polyline
// has no such test and must not be called without axes.
void TChartSeries::Detach() {
    fHost = nullptr;
    fHorizAxis = nullptr;
    fVertAxis = nullptr;
}

const std::vector<int32_t>& TChartSeries::Reduced(const TColumnRange& aRange) const {
    TReducedCache& c = fReduced;
    const bool same = c.Valid && c.Version == fPoints.Version() && c.Range.First == aRange.First &&
                      c.Range.Last == aRange.Last && SameMap(c.Range.Map, aRange.Map);
    if (!same) {
        // Refills the same vector, so a reference returned earlier shows the new indices after a
        // call with another range.
        fPoints.Reduce(aRange, c.Indices);
        c.Valid = true;
        c.Version = fPoints.Version();
        c.Range = aRange;
        ++c.Generation;
    }
    return c.Indices;
}

const TPixelPolyline& TChartSeries::Polyline(const QRect& aClip) const {
    const TAxisMap& hx = fHorizAxis->Map();
    const TAxisMap& vy = fVertAxis->Map();
    const std::vector<int32_t>& kept = Reduced({.Map = hx, .First = aClip.left(), .Last = aClip.right()});
    TLineCache& c = fLine;
    // The horizontal mapping needs no test here: a change of it makes a new reduction and so a new
    // generation. Reduced must therefore run before this comparison.
    if (c.Valid && c.Generation == fReduced.Generation && c.Clip == aClip && SameMap(c.Map, vy) &&
        c.Stairs == fStairs)
        return c.Line;
    c.Valid = true;
    c.Generation = fReduced.Generation;
    c.Clip = aClip;
    c.Map = vy;
    c.Stairs = fStairs;
    TPolylineBuilder line(c.Line, aClip);
    line.Through(kept, fPoints.XValues().data(), fPoints.YValues().data(), hx, vy, kPixelLimit, fStairs);
    return c.Line;
}

void TChartSeries::DrawLine(QPainter& aPainter, const QRect& aClip) const {
    if (!fHorizAxis || !fVertAxis || aClip.isEmpty() || fPoints.Count() == 0) return;
    DrawPolyline(aPainter, Polyline(aClip), aClip, TColorToQColor(fColor), fPenWidth);
}

void TChartSeries::Draw(QPainter& aPainter) {
    if (!fActive || !fHorizAxis || !fVertAxis) return;
    const int h0 = fHorizAxis->StartPixel(), h1 = fHorizAxis->EndPixel();
    const int v0 = fVertAxis->StartPixel(), v1 = fVertAxis->EndPixel();
    // An inverted axis starts at the larger pixel, hence the min and max. QRect built from two
    // points includes both: pixels 40 to 139 give a width of 100.
    TSeriesDrawing drawing{aPainter, *this,
                           QRect(QPoint(std::min(h0, h1), std::min(v0, v1)), QPoint(std::max(h0, h1), std::max(v0, v1)))};
    if (fOnBeforeDraw) fOnBeforeDraw(drawing);
    DrawLine(aPainter, drawing.Clip);
    if (fOnAfterDraw) fOnAfterDraw(drawing);
}

} // namespace dunel
