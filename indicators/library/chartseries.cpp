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

double LimitPixel(double aPixel) { return std::clamp(aPixel, -kPixelLimit, kPixelLimit); }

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
    if (c.Valid && c.Generation == fReduced.Generation && c.Clip == aClip && SameMap(c.Map, vy) &&
        c.Stairs == fStairs)
        return c.Line;
    c.Valid = true;
    c.Generation = fReduced.Generation;
    c.Clip = aClip;
    c.Map = vy;
    c.Stairs = fStairs;
    TPolylineBuilder line(c.Line, aClip, kept.size() * (fStairs ? 2 : 1));
    QPointF previous;
    bool havePrevious = false;
    // The extremes of a long recording's columns lie far apart in memory:
    // each is asked for a few points ahead of its use.
    constexpr size_t kAhead = 16;
    const bool far = fPoints.Count() > static_cast<int>(kept.size()) * 16;
    const double* xs = fPoints.XValues().data();
    const double* ys = fPoints.YValues().data();
    for (size_t k = 0; k < kept.size(); ++k) {
        const int32_t i = kept[k];
        if (far && k + kAhead < kept.size() && kept[k + kAhead] != kReducedBreak) {
            __builtin_prefetch(xs + kept[k + kAhead]);
            __builtin_prefetch(ys + kept[k + kAhead]);
        }
        if (i == kReducedBreak) {
            line.Break();
            havePrevious = false;
            continue;
        }
        const QPointF point(LimitPixel(hx.Pixel(xs[i])), LimitPixel(vy.Pixel(ys[i])));
        if (havePrevious) {
            if (fStairs) {
                const QPointF corner(point.x(), previous.y());
                line.Segment(previous, corner);
                line.Segment(corner, point);
            } else {
                line.Segment(previous, point);
            }
        }
        previous = point;
        havePrevious = true;
    }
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
    TSeriesDrawing drawing{aPainter, *this,
                           QRect(QPoint(std::min(h0, h1), std::min(v0, v1)), QPoint(std::max(h0, h1), std::max(v0, v1)))};
    if (fOnBeforeDraw) fOnBeforeDraw(drawing);
    DrawLine(aPainter, drawing.Clip);
    if (fOnAfterDraw) fOnAfterDraw(drawing);
}

} // namespace dunel
