#pragma once
// The chart control of the indicators, drawn with QPainter: axes placed in
// percent of the chart rectangle (chartaxis.h), fast-line and stair series
// against them (chartseries.h), grid, ticks and labels, and the hooks the
// stacked-axis chart, the time charts and the cyclogram draw their own
// parts with.
//
//   TChart chart;
//   TChartAxis* v = chart.NewCustomAxis(false);
//   v->SetAutomatic(false); v->SetMinMax(0, 100);
//   TChartSeriesPtr s = chart.NewSeries();
//   s->SetVertAxis(v);                     // against the bottom axis by default
//   s->Add(0.0, 12.5); s->Add(0.1, 13.0);
//
// The chart rectangle (ChartRect) is the control less its margins (percent
// of its width and height) and less the room that the labels and titles of
// the axes on its left and bottom edges take outside it, when that is more.
// Each drawing runs: background, BeforeDrawAxes, the grids, the axes
// (lines, ticks, labels, titles), each active series in order (its own
// before- and after-drawing events around it), AfterDraw (which fires
// OnAfterDraw). Everything is drawn into a buffer that is drawn again only
// after a change (a setter, new points, a new size); painting copies it.
// The parts up to the series (background, BeforeDrawAxes, grids, axes) are
// kept as an image of their own, drawn again only when what they show
// changed (StaticKey); when only the horizontal axes' ranges moved (a
// window following new points), only the rows and columns those axes draw
// in are drawn again. A frame copies the kept image into the buffer there
// is (a buffer made anew each frame costs the page faults of its memory).
// Lines are drawn without antialiasing (a fast line keeps its pixels
// exact), text with it; grid, tick and axis lines are stamped from the
// pixels the painter set for one line of their pen (chartlines.h). Tick
// labels and their widths are kept between layouts.
//
// The mouse: MouseDown, MouseMove and MouseUp are virtual (a derived chart
// runs the base's "inherited" step where it chooses); the base pans the
// horizontal axes with the right button when Panning allows (firing
// OnScroll) and fires OnMouseDown, OnMouseMove and OnMouseUp (and
// OnDoubleClick after the second press of a double click).
//
// Main thread only; nothing is queued.

#include "indicators/library/chartaxis.h"
#include "indicators/library/chartlines.h"
#include "indicators/library/chartseries.h"

#include <QByteArray>
#include <QDataStream>
#include <QFontMetrics>
#include <QRegion>
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace dunel {

// Percent of the control's width (left, right) and height (top, bottom).
struct TChartMargins {
    double Left = 3;
    double Top = 4;
    double Right = 3;
    double Bottom = 4;
};

enum class TChartPanning { None, Horizontal };

struct TChartMouseEvent {
    Qt::MouseButton Button = Qt::NoButton; // the button pressed or released
    Qt::MouseButtons Buttons;             // the buttons held
    Qt::KeyboardModifiers Modifiers;
    QPoint Pos;
};

class TChart : public QWidget, private IChartHost {
public:
    using TNotifyEvent = std::function<void(TChart* aSender)>;
    using TDrawEvent = std::function<void(TChart* aSender, QPainter& aPainter)>;
    using TMouseEvent = std::function<void(TChart* aSender, const TChartMouseEvent& aEvent)>;

    explicit TChart(QWidget* aParent = nullptr);
    ~TChart() override;

    TColor Color() const { return fColor; }
    void SetColor(TColor aValue);
    const TChartMargins& Margins() const { return fMargins; }
    void SetMargins(const TChartMargins& aValue);
    // Pixels at the left edge that the left axes' labels leave free.
    int LeftReserve() const { return fLeftReserve; }
    void SetLeftReserve(int aPixels);
    TChartPanning Panning() const { return fPanning; }
    void SetPanning(TChartPanning aValue) { fPanning = aValue; }

    // The two standard axes: left (vertical) and bottom (horizontal).
    TChartAxis* LeftAxis() const { return fLeftAxis.get(); }
    TChartAxis* BottomAxis() const { return fBottomAxis.get(); }
    TChartAxis* NewCustomAxis(bool aHorizontal);
    // Series drawn against it lose that axis (and are not drawn).
    void RemoveCustomAxis(const TChartAxis* aAxis);
    void ClearCustomAxes();
    int CustomAxisCount() const { return static_cast<int>(fCustomAxes.size()); }
    TChartAxis* CustomAxis(int aIndex) const { return fCustomAxes.at(static_cast<size_t>(aIndex)).get(); }

    // A new fast-line series against the bottom and left axes.
    TChartSeriesPtr NewSeries();
    void RemoveSeries(const TChartSeries* aSeries);
    void ClearSeries();
    int SeriesCount() const { return static_cast<int>(fSeries.size()); }
    TChartSeries* Series(int aIndex) const { return fSeries.at(static_cast<size_t>(aIndex)).get(); }
    TChartSeriesPtr SeriesPtr(int aIndex) const { return fSeries.at(static_cast<size_t>(aIndex)); }
    int IndexOfSeries(const TChartSeries* aSeries) const;

    // The chart rectangle of the current size.
    QRect ChartRect() const;

    // A vertical line across the chart rectangle at aValue of aHorizAxis
    // (the pointer line, the marks of gaps); nothing when that column lies
    // outside the rectangle. True when drawn.
    bool DrawPointerLine(QPainter& aPainter, const TChartAxis& aHorizAxis, double aValue, const TChartPen& aPen) const;

    // Draws again at the next paint.
    void Invalidate();
    // The whole chart at the control's size (offscreen as well).
    void Draw(QPainter& aPainter);
    // The buffer, drawn first when something changed.
    const QImage& Picture();

    void SetOnAfterDraw(TDrawEvent aEvent) { fOnAfterDraw = std::move(aEvent); }
    void SetOnMouseDown(TMouseEvent aEvent) { fOnMouseDown = std::move(aEvent); }
    void SetOnMouseMove(TMouseEvent aEvent) { fOnMouseMove = std::move(aEvent); }
    void SetOnMouseUp(TMouseEvent aEvent) { fOnMouseUp = std::move(aEvent); }
    // After the press of a double click's second click.
    void SetOnDoubleClick(TMouseEvent aEvent) { fOnDoubleClick = std::move(aEvent); }
    // The horizontal range was changed by panning.
    void SetOnScroll(TNotifyEvent aEvent) { fOnScroll = std::move(aEvent); }

    // QPainter's pen for a chart pen (width at least 1, the dash style).
    static QPen PenOf(const TChartPen& aPen);

protected:
    virtual void BeforeDrawAxes(QPainter& aPainter);
    // Everything besides the chart's own settings that BeforeDrawAxes
    // draws from: a change of it draws the kept background parts again.
    virtual void AddStaticKey(QDataStream& aKey) const;
    virtual void AfterDraw(QPainter& aPainter);
    virtual void MouseDown(const TChartMouseEvent& aEvent);
    virtual void MouseMove(const TChartMouseEvent& aEvent);
    virtual void MouseUp(const TChartMouseEvent& aEvent);
    // A series is about to leave the chart.
    virtual void SeriesRemoving(TChartSeries* aSeries);
    // The control got a new size (after the layout was marked stale).
    virtual void ChartResized();

    // The label font of an axis (the control's family at the axis's size).
    QFont FontOf(const TChartFont& aFont) const;

    void paintEvent(QPaintEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;

private:
    IChartHost* Host() { return this; }
    void ChartChanged(bool aLayout) override;
    void EnsureLayout() const override;
    void Layout() const;
    void AutomaticRange(TChartAxis& aAxis) const;
    void LayOutVertical(TChartAxis& aAxis, const QRect& aPlot) const;
    void LayOutHorizontal(TChartAxis& aAxis, const QRect& aPlot) const;
    // Ticks at least aSpacing pixels apart, their labels and the widest.
    void SetTicks(TChartAxis& aAxis, const QFont& aFont, const QFontMetrics& aMetrics, double aSpacing) const;
    std::vector<TChartAxis*> AllAxes() const;
    void DrawGrid(QPainter& aPainter, const TDirectTarget& aTarget, const TChartAxis& aAxis) const;
    void DrawAxis(QPainter& aPainter, const TDirectTarget& aTarget, const TChartAxis& aAxis,
                  const QRegion* aOnly) const;
    // Background, BeforeDrawAxes, grids and axes; with aOnly, only its
    // pixels (the painter is clipped to it).
    void DrawStatic(QPainter& aPainter, const QRegion* aOnly);
    void DrawSeries(QPainter& aPainter);
    // Where the horizontal axes' grid, ticks and labels may fall.
    QRegion MovingRegion() const;
    // What the static parts show outside MovingRegion, and the horizontal
    // axes' ranges, ticks and labels.
    void StaticKeys(QByteArray& aOuter, QByteArray& aMoving) const;
    void UpdateStatic();
    QImage NewBuffer(const QSize& aPixels, qreal aRatio) const;
    void SetResolution(QImage& aImage) const;
    void Pan(int aDx);

    TColor fColor = clWhite;
    TChartMargins fMargins;
    int fLeftReserve = 0;
    TChartPanning fPanning = TChartPanning::None;
    std::unique_ptr<TChartAxis> fLeftAxis, fBottomAxis;
    std::vector<std::unique_ptr<TChartAxis>> fCustomAxes;
    std::vector<TChartSeriesPtr> fSeries;
    TDrawEvent fOnAfterDraw;
    TMouseEvent fOnMouseDown, fOnMouseMove, fOnMouseUp, fOnDoubleClick;
    TNotifyEvent fOnScroll;

    mutable bool fLayoutValid = false;
    mutable QSize fLayoutSize;
    mutable QRect fChartRect;
    bool fDirty = true;
    QImage fBuffer;
    QImage fStatic;
    QByteArray fStaticOuterKey, fStaticMovingKey;
    // Grid and tick lines: the pens' pixels, and the lines' starts of one drawing.
    mutable TLineStamps fLineStamps;
    mutable std::vector<QPoint> fLineStarts;
    bool fPanningNow = false;
    int fPanX = 0;
};

} // namespace dunel
