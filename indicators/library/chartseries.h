#pragma once
// One line of a chart (chart.h): its points against a horizontal and a
// vertical axis, drawn as a fast line (straight from point to point) or as
// stairs (along, then up or down). A null point breaks the line. Before
// drawing, the points are reduced to at most four per pixel column
// (chartpoints.h); the reduction is kept until the points or the
// horizontal axis's pixels change, so a frame that only moves a pointer
// line costs no pass over the points.
//
// The chart owns its series (shared, so that a holder outside the chart
// can keep a weak reference that reads as none once the series is
// removed). A removed series has no axes and is not drawn.
//
// OnBeforeDraw and OnAfterDraw run around the drawing of the series' line
// (also when it has no points); the first may narrow the clip rectangle,
// which starts as the rectangle of the series' two axes. Main thread only.

#include "indicators/library/chartaxis.h"
#include "indicators/library/chartlines.h"
#include "indicators/library/chartpoints.h"

#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QPainter;

namespace dunel {

class TChartSeries;

struct TSeriesDrawing {
    QPainter& Painter;
    TChartSeries& Series;
    QRect Clip; // the line is drawn inside it only
};
using TSeriesDrawEvent = std::function<void(TSeriesDrawing& aDrawing)>;

class TChartSeries {
public:
    TChartSeries(IChartHost* aHost, TChartAxis* aHorizAxis, TChartAxis* aVertAxis);

    const QString& Title() const { return fTitle; }
    void SetTitle(const QString& aValue);
    TColor Color() const { return fColor; }
    void SetColor(TColor aValue);
    int PenWidth() const { return fPenWidth; }
    void SetPenWidth(int aValue);
    bool Stairs() const { return fStairs; }
    void SetStairs(bool aValue);
    // An inactive series is neither drawn nor counted in automatic ranges.
    bool Active() const { return fActive; }
    void SetActive(bool aValue);

    // None once the axis was removed from the chart.
    TChartAxis* HorizAxis() const { return fHorizAxis; }
    TChartAxis* VertAxis() const { return fVertAxis; }
    void SetHorizAxis(TChartAxis* aAxis);
    void SetVertAxis(TChartAxis* aAxis);

    // The holder's object for this series, held without a count.
    const std::weak_ptr<void>& Data() const { return fData; }
    void SetData(std::weak_ptr<void> aData) { fData = std::move(aData); }

    // Points (see TChartPoints).
    void Add(double aX, double aY, int32_t aTag = 0);
    void AddNull(double aX, int32_t aTag = 0);
    void Clear();
    int Count() const { return fPoints.Count(); }
    double X(int aIndex) const { return fPoints.X(aIndex); }
    double Y(int aIndex) const { return fPoints.Y(aIndex); }
    int32_t Tag(int aIndex) const { return fPoints.Tag(aIndex); }
    bool IsNull(int aIndex) const { return fPoints.IsNull(aIndex); }
    const TChartPoints& Points() const { return fPoints; }
    TChartPoints& MutablePoints() { return fPoints; }
    // After changing points through MutablePoints.
    void PointsChanged();

    void SetOnBeforeDraw(TSeriesDrawEvent aEvent) { fOnBeforeDraw = std::move(aEvent); }
    void SetOnAfterDraw(TSeriesDrawEvent aEvent) { fOnAfterDraw = std::move(aEvent); }

    // The reduced point indices for the columns aRange (kept while the
    // points and the range stay the same).
    const std::vector<int32_t>& Reduced(const TColumnRange& aRange) const;
    // The line in whole pixels for the axes' current mapping, cut to aClip
    // (kept while nothing of it changes).
    const TPixelPolyline& Polyline(const QRect& aClip) const;
    // Draws the line inside aClip with the axes' current mapping, without
    // the events.
    void DrawLine(QPainter& aPainter, const QRect& aClip) const;
    // The events and the line, clipped to the rectangle of the two axes.
    void Draw(QPainter& aPainter);

private:
    friend class TChart;
    void Detach();
    void Changed(bool aLayout) {
        if (fHost) fHost->ChartChanged(aLayout);
    }

    IChartHost* fHost;
    TChartAxis* fHorizAxis;
    TChartAxis* fVertAxis;
    QString fTitle;
    TColor fColor = clRed;
    int fPenWidth = 1;
    bool fStairs = false;
    bool fActive = true;
    std::weak_ptr<void> fData;
    TChartPoints fPoints;
    TSeriesDrawEvent fOnBeforeDraw, fOnAfterDraw;

    struct TReducedCache {
        bool Valid = false;
        uint64_t Version = 0;
        uint64_t Generation = 0; // counts the reductions
        TColumnRange Range;
        std::vector<int32_t> Indices;
    };
    struct TLineCache {
        bool Valid = false;
        uint64_t Generation = 0; // of the reduction it was built from
        QRect Clip;
        TAxisMap Map; // vertical
        bool Stairs = false;
        TPixelPolyline Line;
    };
    mutable TReducedCache fReduced;
    mutable TLineCache fLine;
};

using TChartSeriesPtr = std::shared_ptr<TChartSeries>;

} // namespace dunel
