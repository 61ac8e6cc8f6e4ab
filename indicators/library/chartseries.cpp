#include "indicators/library/chartseries.h"

#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace dunel {

namespace {

// Far outside any picture, yet small enough for the clipping arithmetic:
// a value far off the axis's range still gives a line in the right
// direction.
constexpr double kPixelLimit = 1e9;

double LimitPixel(double aPixel) { return std::clamp(aPixel, -kPixelLimit, kPixelLimit); }

// Liang-Barsky: cuts the segment aFrom-aTo to the box; false when no part
// of it lies inside.
bool ClipSegment(QPointF& aFrom, QPointF& aTo, double aLeft, double aTop, double aRight, double aBottom) {
    const double dx = aTo.x() - aFrom.x(), dy = aTo.y() - aFrom.y();
    double t0 = 0, t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {aFrom.x() - aLeft, aRight - aFrom.x(), aFrom.y() - aTop, aBottom - aFrom.y()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) {
            if (t > t1) return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return false;
            t1 = std::min(t1, t);
        }
    }
    const QPointF from = aFrom;
    aFrom = QPointF(from.x() + t0 * dx, from.y() + t0 * dy);
    aTo = QPointF(from.x() + t1 * dx, from.y() + t1 * dy);
    return true;
}

// Joins clipped segments into polylines of whole pixels and draws them.
class TPolylineWriter {
public:
    TPolylineWriter(QPainter& aPainter, const QRect& aClip)
        : fPainter(aPainter), fLeft(aClip.left()), fTop(aClip.top()), fRight(aClip.right()),
          fBottom(aClip.bottom()) {}
    ~TPolylineWriter() { Flush(); }

    void Segment(QPointF aFrom, QPointF aTo) {
        if (!ClipSegment(aFrom, aTo, fLeft, fTop, fRight, fBottom)) {
            Flush();
            return;
        }
        const QPoint from = Whole(aFrom), to = Whole(aTo);
        if (fLine.empty() || fLine.back() != from) {
            Flush();
            fLine.push_back(from);
        }
        if (to != fLine.back()) fLine.push_back(to);
    }
    void Flush() {
        if (fLine.size() >= 2) fPainter.drawPolyline(fLine.data(), static_cast<int>(fLine.size()));
        else if (fLine.size() == 1) fPainter.drawPoint(fLine.front());
        fLine.clear();
    }

private:
    static QPoint Whole(const QPointF& aPoint) {
        return QPoint(static_cast<int>(std::floor(aPoint.x())), static_cast<int>(std::floor(aPoint.y())));
    }

    QPainter& fPainter;
    double fLeft, fTop, fRight, fBottom;
    std::vector<QPoint> fLine;
};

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
                      c.Range.Last == aRange.Last && c.Range.Map.Min == aRange.Map.Min &&
                      c.Range.Map.MinPixel == aRange.Map.MinPixel && c.Range.Map.Scale == aRange.Map.Scale;
    if (!same) {
        fPoints.Reduce(aRange, c.Indices);
        c.Valid = true;
        c.Version = fPoints.Version();
        c.Range = aRange;
    }
    return c.Indices;
}

void TChartSeries::DrawLine(QPainter& aPainter, const QRect& aClip) const {
    if (!fHorizAxis || !fVertAxis || aClip.isEmpty() || fPoints.Count() == 0) return;
    const TAxisMap& hx = fHorizAxis->Map();
    const TAxisMap& vy = fVertAxis->Map();
    const std::vector<int32_t>& kept = Reduced({.Map = hx, .First = aClip.left(), .Last = aClip.right()});

    aPainter.save();
    aPainter.setClipRect(aClip);
    aPainter.setRenderHint(QPainter::Antialiasing, false);
    aPainter.setPen(QPen(TColorToQColor(fColor), fPenWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    {
        TPolylineWriter line(aPainter, aClip);
        QPointF previous;
        bool havePrevious = false;
        for (const int32_t i : kept) {
            if (i == kReducedBreak) {
                line.Flush();
                havePrevious = false;
                continue;
            }
            const QPointF point(LimitPixel(hx.Pixel(fPoints.X(i))), LimitPixel(vy.Pixel(fPoints.Y(i))));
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
    }
    aPainter.restore();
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
