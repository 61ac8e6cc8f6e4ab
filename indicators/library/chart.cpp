/*
 * Lays out and paints a chart widget with axes and series. Setters mark the layout or the picture
 * stale through ChartChanged, and the next geometry query or paint runs Layout, which is const and
 * leaves its results in the axes. Painting uses two images: fStatic holds background, grids and
 * axes and is redrawn, in whole or in part, when its keys change, while fBuffer takes a copy of it
 * with the series on top. Drawing reads pixels, ticks and labels from the axes, so a layout has to
 * come first. Mouse events end in MouseDown, MouseMove and MouseUp, where a right-button drag pans
 * the horizontal axes.
 */
#include "indicators/library/chart.h"

#include "foundation/ui/guard.h"
#include "indicators/library/bufferedpaint.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace dunel {

namespace {

// In pixels, outwards from the axis line. Layout reserves this length beside edge axes too, so a
// change here also moves the chart rectangle.
constexpr int kTickLength = 4;
constexpr int kMinorTickLength = 2;
// Between ticks and labels, and between labels and a title.
constexpr int kLabelGap = 2;
// Between the outermost text and the control's edge.
constexpr int kEdgeGap = 2;
// Rounds of widening the step of a horizontal axis until its labels fit.
constexpr int kLabelFitRounds = 6;

// Rounds to the nearest pixel, halves away from zero: 10 percent of 205 is 20.5 and gives 21.
int PercentOf(int aLength, double aPercent) { return static_cast<int>(std::lround(aLength * aPercent / 100.0)); }
// Layout makes room outside the chart rectangle only for axes on an edge; an axis placed further
// in draws its labels over the plot.
bool OnLeftEdge(const TChartAxis& aAxis) { return !aAxis.Horizontal() && aAxis.PositionPercent() <= 0; }
bool OnBottomEdge(const TChartAxis& aAxis) { return aAxis.Horizontal() && aAxis.PositionPercent() <= 0; }
// Clamped before the cast because converting a double beyond int's range is undefined. Rounding
// down instead of truncating keeps -0.5 in pixel -1 rather than pulling it into pixel 0.
int Floor(double aValue) { return static_cast<int>(std::floor(std::clamp(aValue, -1e9, 1e9))); }

// Value to pixel of an axis spanning the pixels aLow..aHigh (in pixel
// order): the minimum lies at the low end on a horizontal axis and at the
// high end (the bottom) on a vertical one, unless inverted.
TAxisMap MapOf(bool aHorizontal, bool aInverted, double aMin, double aMax, int aLow, int aHigh, int aMinOffset,
               int aMaxOffset) {
    // A vertical axis of 0..10 on pixels 100..199, not inverted and without offsets, gets its
    // minimum at 199, its maximum at 100 and a scale of -9.9, so the value 5 lands at 149.5.
    const bool minAtLow = aHorizontal != aInverted;
    const double minEnd = minAtLow ? aLow + aMinOffset : aHigh - aMinOffset;
    const double maxEnd = minAtLow ? aHigh - aMaxOffset : aLow + aMaxOffset;
    // A reversed, infinite or NaN range fails the test below just as an empty one does and gets
    // scale 0, which Pan takes as an axis it cannot move.
    const double range = aMax - aMin;
    if (range > 0 && std::isfinite(range)) return {.Min = aMin, .MinPixel = minEnd, .Scale = (maxEnd - minEnd) / range};
    // An empty range sits in the middle.
    return {.Min = aMin, .MinPixel = (minEnd + maxEnd) / 2, .Scale = 0};
}

} // namespace

TChart::TChart(QWidget* aParent)
    : QWidget(aParent), fLeftAxis(std::make_unique<TChartAxis>(Host(), false)),
      fBottomAxis(std::make_unique<TChartAxis>(Host(), true)) {
    // Qt no longer erases the widget before a paint event, so every paint has to cover it
    // completely; DrawStatic does so by filling the whole rectangle with fColor.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt sends move events only while a button is held, and fOnMouseMove would
    // miss plain hovering.
    setMouseTracking(true);
}

TChart::~TChart() {
    // Holders may keep a series longer than the chart: it must not reach
    // back into a chart that is gone.
    for (const TChartSeriesPtr& s : fSeries) s->Detach();
}

// A colour has no influence on geometry, so the layout is kept and only the picture is redone.
void TChart::SetColor(TColor aValue) {
    fColor = aValue;
    ChartChanged(false);
}
void TChart::SetMargins(const TChartMargins& aValue) {
    fMargins = aValue;
    ChartChanged(true);
}
// A negative reserve counts as 0. Layout adds the reserve to the room of visible vertical axes on
// the left edge, so without such an axis it has no effect.
void TChart::SetLeftReserve(int aPixels) {
    fLeftReserve = std::max(aPixels, 0);
    ChartChanged(true);
}

// The chart owns the axis. The returned pointer stays good while other axes are added, since the
// list holds pointers and not the axes themselves, and ends with RemoveCustomAxis, ClearCustomAxes
// or the chart.
TChartAxis* TChart::NewCustomAxis(bool aHorizontal) {
    fCustomAxes.push_back(std::make_unique<TChartAxis>(Host(), aHorizontal));
    ChartChanged(true);
    return fCustomAxes.back().get();
}

// An axis that is not in the custom list, such as the chart's own left or bottom one, is ignored.
void TChart::RemoveCustomAxis(const TChartAxis* aAxis) {
    const auto it =
        std::find_if(fCustomAxes.begin(), fCustomAxes.end(), [&](const auto& aOwned) { return aOwned.get() == aAxis; });
    if (it == fCustomAxes.end()) return;
    // Series hold plain pointers to their axes, so these are cleared before the erase below
    // destroys the axis.
    for (const TChartSeriesPtr& s : fSeries) {
        if (s->fHorizAxis == aAxis) s->fHorizAxis = nullptr;
        if (s->fVertAxis == aAxis) s->fVertAxis = nullptr;
    }
    fCustomAxes.erase(it);
    ChartChanged(true);
}

void TChart::ClearCustomAxes() {
    while (!fCustomAxes.empty()) RemoveCustomAxis(fCustomAxes.back().get());
}

// A new series starts on the chart's bottom and left axes. Chart and caller share it, so it may
// outlive its removal from the list.
TChartSeriesPtr TChart::NewSeries() {
    fSeries.push_back(std::make_shared<TChartSeries>(Host(), fBottomAxis.get(), fLeftAxis.get()));
    ChartChanged(true);
    return fSeries.back();
}

int TChart::IndexOfSeries(const TChartSeries* aSeries) const {
    for (size_t i = 0; i < fSeries.size(); ++i)
        if (fSeries[i].get() == aSeries) return static_cast<int>(i);
    return -1;
}

void TChart::RemoveSeries(const TChartSeries* aSeries) {
    const int index = IndexOfSeries(aSeries);
    if (index < 0) return;
    // A reference of its own: the erase below drops the list's, which may be the last one, and the
    // series is still needed for Detach.
    const TChartSeriesPtr series = fSeries[static_cast<size_t>(index)];
    // Called while the series is still listed and attached. The index found above is used again
    // afterwards, so an override must leave the list as it is.
    SeriesRemoving(series.get());
    fSeries.erase(fSeries.begin() + index);
    series->Detach();
    ChartChanged(true);
}

// Goes through RemoveSeries so that each series gets its SeriesRemoving call and is detached;
// taking the last one first avoids shifting the rest.
void TChart::ClearSeries() {
    while (!fSeries.empty()) RemoveSeries(fSeries.back().get());
}

// The order, left, bottom, then custom axes as added, is also the painting order, so a later axis
// covers an earlier one. The pointers are borrowed from the chart.
std::vector<TChartAxis*> TChart::AllAxes() const {
    std::vector<TChartAxis*> axes{fLeftAxis.get(), fBottomAxis.get()};
    for (const auto& a : fCustomAxes) axes.push_back(a.get());
    return axes;
}

// An empty family or a size of 0 or less falls back to the widget's own font, while bold and
// italic come from aFont regardless. This is why StaticKeys records font() as well.
QFont TChart::FontOf(const TChartFont& aFont) const {
    QFont f = font();
    if (!aFont.Family.isEmpty()) f.setFamily(aFont.Family);
    if (aFont.Size > 0) f.setPointSizeF(aFont.Size);
    f.setBold(aFont.Bold);
    f.setItalic(aFont.Italic);
    return f;
}

QPen TChart::PenOf(const TChartPen& aPen) {
    // Qt treats width 0 as a special cosmetic pen, hence the minimum of 1.
    QPen pen(TColorToQColor(aPen.Color), std::max(aPen.Width, 1));
    // Square caps would lengthen each dash by half the pen width at both ends and close the
    // one-unit gaps of SmallDots, so only solid lines get them. Dash lengths count in pen widths:
    // {1, 2} at width 2 draws 2 pixels and skips 4.
    pen.setCapStyle(Qt::FlatCap);
    switch (aPen.Style) {
    case TChartPenStyle::Solid:
        pen.setCapStyle(Qt::SquareCap);
        break;
    case TChartPenStyle::Dot:
        pen.setDashPattern({1, 2});
        break;
    case TChartPenStyle::SmallDots:
        pen.setDashPattern({1, 1});
        break;
    }
    return pen;
}

// ---- layout ------------------------------------------------------------------------

void TChart::ChartChanged(bool aLayout) {
    // Recorded even when a repaint is already pending, so a colour change followed by a margin
    // change still leads to a new layout.
    if (aLayout) fLayoutValid = false;
    // While fDirty is set a repaint has already been asked for, so a burst of changes costs one
    // update(). Picture clears the flag.
    if (!fDirty) {
        fDirty = true;
        update();
    }
}

void TChart::Invalidate() { ChartChanged(false); }

void TChart::EnsureLayout() const {
    // A control that is not shown gets its new size without a resize event.
    if (!fLayoutValid || fLayoutSize != size()) Layout();
}

// Lays out on demand, so a caller can change the chart and read the new rectangle at once, without
// waiting for a paint.
QRect TChart::ChartRect() const {
    EnsureLayout();
    return fChartRect;
}

// Takes the union of the bounds of the active series on this axis: X bounds 2..5 and 4..9 give
// 2..9. An end that is not automatic keeps its value, and if no series counts both ends stay as
// they were.
void TChart::AutomaticRange(TChartAxis& aAxis) const {
    const bool autoMin = aAxis.fAutomaticMinimum;
    const bool autoMax = aAxis.fAutomaticMaximum;
    if (!autoMin && !autoMax) return;
    bool any = false;
    double lo = 0, hi = 0;
    for (const TChartSeriesPtr& s : fSeries) {
        if (!s->Active() || !s->Points().HasBounds()) continue;
        const TChartPoints& p = s->Points();
        double sMin, sMax;
        if (aAxis.Horizontal() && s->HorizAxis() == &aAxis) {
            sMin = p.MinX();
            sMax = p.MaxX();
        } else if (!aAxis.Horizontal() && s->VertAxis() == &aAxis) {
            sMin = p.MinY();
            sMax = p.MaxY();
        } else {
            continue;
        }
        // The first series sets both ends outright; comparing it with the initial zeros would pull
        // 0 into every range.
        lo = any ? std::min(lo, sMin) : sMin;
        hi = any ? std::max(hi, sMax) : sMax;
        any = true;
    }
    if (!any) return;
    if (autoMin) aAxis.fMinimum = lo;
    if (autoMax) aAxis.fMaximum = hi;
}

void TChart::LayOutVertical(TChartAxis& aAxis, const QRect& aPlot) const {
    const int h = aPlot.height();
    aAxis.fStartPixel = aPlot.top() + PercentOf(h, aAxis.fStartPosition);
    // The end pixel is inclusive. In a plot with top 10 and height 200, an axis at 0..50 percent
    // gets pixels 10..109 and one at 50..100 percent gets 110..209, so stacked axes share no
    // pixel.
    aAxis.fEndPixel = aPlot.top() + PercentOf(h, aAxis.fEndPosition) - 1;
    aAxis.fMap = MapOf(false, aAxis.fInverted, aAxis.fMinimum, aAxis.fMaximum, aAxis.fStartPixel, aAxis.fEndPixel,
                       aAxis.fMinimumOffset, aAxis.fMaximumOffset);
    const QFont font = FontOf(aAxis.fLabelFont);
    const QFontMetrics fm(font, this);
    // The spacing asked for is the text height plus the separation in percent: 14 pixels and 10
    // percent give 15.4.
    SetTicks(aAxis, font, fm, fm.height() * (1 + aAxis.fLabelsSeparation / 100.0));
}

void TChart::SetTicks(TChartAxis& aAxis, const QFont& aFont, const QFontMetrics& aMetrics, double aSpacing) const {
    // Bounds on what is kept: a window moving on and on meets new labels.
    constexpr size_t kKeptLabels = 512;
    TChartAxis::TLabelCache& cache = aAxis.fLabelCache;
    // Widths depend on font and resolution, so either change empties them. The texts depend only
    // on value and step and survive it.
    if (cache.Dpi != logicalDpiY() || cache.Font != aFont || static_cast<size_t>(cache.Widths.size()) > kKeptLabels) {
        cache.Widths.clear();
        cache.Font = aFont;
        cache.Dpi = logicalDpiY();
    }
    if (cache.Texts.size() > kKeptLabels) cache.Texts.clear();
    // The scale already leaves out the offsets at both ends, so this is the pixel length the
    // values really span.
    const double pixels = std::abs(aAxis.fMap.Scale) * (aAxis.fMaximum - aAxis.fMinimum);
    aAxis.fTicks = AxisTicks(aAxis.fMinimum, aAxis.fMaximum, pixels, aSpacing);
    aAxis.fLabels.clear();
    aAxis.fLabelWidth = 0;
    const double step = aAxis.fTicks.Step;
    for (const double v : aAxis.fTicks.Values) {
        // A custom format is asked again on every layout, since its texts are not cached; their
        // widths still are, by text. Each value gets a label here even when labels are hidden,
        // which keeps fLabels parallel to fTicks.Values.
        if (aAxis.fLabelFormat) {
            aAxis.fLabels.push_back(aAxis.fLabelFormat(v, step));
        } else {
            // The step belongs to the key because the same value can read differently at another
            // step. The text is made only when the key is new.
            auto [text, made] = cache.Texts.try_emplace({v, step});
            if (made) text->second = AxisLabelText(v, step);
            aAxis.fLabels.push_back(text->second);
        }
        // Hidden labels take no room: measuring them would only cost.
        if (!aAxis.fLabelsVisible) continue;
        auto width = cache.Widths.find(aAxis.fLabels.back());
        if (width == cache.Widths.end()) width = cache.Widths.insert(aAxis.fLabels.back(), aMetrics.horizontalAdvance(aAxis.fLabels.back()));
        aAxis.fLabelWidth = std::max(aAxis.fLabelWidth, *width);
    }
}

void TChart::LayOutHorizontal(TChartAxis& aAxis, const QRect& aPlot) const {
    const int w = aPlot.width(), h = aPlot.height();
    aAxis.fStartPixel = aPlot.left() + PercentOf(w, aAxis.fStartPosition);
    aAxis.fEndPixel = aPlot.left() + PercentOf(w, aAxis.fEndPosition) - 1;
    // Percent counts up from the bottom: in a plot of rows 0..199, 0 percent gives row 199, and
    // 100 percent gives -1, clamped to 0. The inner max matters for a plot of height 0, whose
    // bottom lies above its top and would give clamp reversed limits.
    aAxis.fPositionPixel =
        std::clamp(aPlot.top() + PercentOf(h, 100 - aAxis.fPositionPercent) - 1, aPlot.top(), std::max(aPlot.bottom(), aPlot.top()));
    aAxis.fMap = MapOf(true, aAxis.fInverted, aAxis.fMinimum, aAxis.fMaximum, aAxis.fStartPixel, aAxis.fEndPixel,
                       aAxis.fMinimumOffset, aAxis.fMaximumOffset);
    const QFont font = FontOf(aAxis.fLabelFont);
    const QFontMetrics fm(font, this);
    // The labels' width depends on the step (its decimals): widen the step
    // until the widest label fits between two ticks.
    double spacing = fm.height();
    // With a text height of 14, a widest label of 40 and a separation of 10 percent, the need is
    // 40 * 1.1 + 2 = 46 pixels; if the first round puts ticks 20 pixels apart, the next asks for
    // 46. A wider step can change the labels, so they are measured again. After the last round the
    // ticks stay as they are, fitting or not.
    for (int round = 0; round < kLabelFitRounds; ++round) {
        SetTicks(aAxis, font, fm, spacing);
        const double need = aAxis.fLabelWidth * (1 + aAxis.fLabelsSeparation / 100.0) + kLabelGap;
        if (!aAxis.fLabelsVisible || aAxis.fTicks.Step * std::abs(aAxis.fMap.Scale) >= need) break;
        spacing = need;
    }
    const int bottom = aAxis.fPositionPixel + kTickLength + (aAxis.fLabelsVisible ? kLabelGap + fm.height() : 0);
    // The bounds run from the axis row down to the end of the labels; a hidden axis or one without
    // pixels gets an empty rectangle. MovingRegion relies on this bottom.
    aAxis.fBounds = aAxis.fVisible && aAxis.fEndPixel >= aAxis.fStartPixel
                        ? QRect(QPoint(aAxis.fStartPixel, aAxis.fPositionPixel), QPoint(aAxis.fEndPixel, bottom))
                        : QRect();
}

void TChart::Layout() const {
    // Set first: reading an axis's geometry below must not lay out again.
    fLayoutValid = true;
    fLayoutSize = size();
    const int w = width(), h = height();
    const std::vector<TChartAxis*> axes = AllAxes();
    // Ranges come first, because ticks, label widths and so the room on the left all follow from
    // them.
    for (TChartAxis* a : axes) AutomaticRange(*a);

    // The room below depends on fonts alone, not on label texts, so it can be settled before any
    // axis is laid out. That fixes the height the vertical axes need.
    int bottomRoom = 0;
    for (const TChartAxis* a : axes) {
        if (!a->fVisible || !OnBottomEdge(*a)) continue;
        int room = kTickLength + kEdgeGap;
        if (a->fLabelsVisible) room += kLabelGap + QFontMetrics(FontOf(a->fLabelFont), this).height();
        bottomRoom = std::max(bottomRoom, room);
    }
    const int top = PercentOf(h, fMargins.Top);
    // Margin and room are not added up; the larger one counts. At height 400, a 5 percent margin
    // is 20 and labels 14 high need 4 + 2 + 2 + 14 = 22, so the bottom is 378. It never rises
    // above top, which keeps the height from going negative.
    const int bottom = std::max(top, h - std::max(PercentOf(h, fMargins.Bottom), bottomRoom));

    // Vertical axes first: their labels' width gives the room on the left.
    const QRect rows(0, top, w, bottom - top);
    int leftRoom = 0;
    for (TChartAxis* a : axes) {
        if (a->fHorizontal) continue;
        // A hidden axis gets its map and ticks too; only its room is skipped.
        LayOutVertical(*a, rows);
        if (!a->fVisible || !OnLeftEdge(*a)) continue;
        // These sums must match the offsets DrawAxis uses. Labels 30 wide and a title 14 high
        // need, without a reserve, 4 + 2 + 2 + 30 + 2 + 14 = 54 pixels.
        int room = fLeftReserve + kTickLength + kEdgeGap;
        if (a->fLabelsVisible && !a->fLabels.empty()) room += kLabelGap + a->fLabelWidth;
        if (!a->fTitle.isEmpty()) room += kLabelGap + QFontMetrics(FontOf(a->fTitleFont), this).height();
        leftRoom = std::max(leftRoom, room);
    }
    const int left = std::min(std::max(PercentOf(w, fMargins.Left), leftRoom), w);
    const int right = std::max(left, w - PercentOf(w, fMargins.Right));
    fChartRect = QRect(left, top, right - left, bottom - top);

    // Second pass, now that the left and right edges are known. Vertical axes keep their pixels
    // and ticks, as the chart rectangle has the same top and height as the rows used above, and
    // only get their column and bounds.
    for (TChartAxis* a : axes) {
        if (a->fHorizontal) {
            LayOutHorizontal(*a, fChartRect);
            continue;
        }
        const int cw = fChartRect.width();
        a->fPositionPixel = std::clamp(left + PercentOf(cw, a->fPositionPercent), left, std::max(left, left + cw - 1));
        // Steps left from the axis line over ticks, labels and title, as the room above was
        // counted but without the reserve and the edge gap.
        int outer = a->fPositionPixel - kTickLength;
        if (a->fLabelsVisible && !a->fLabels.empty()) outer -= kLabelGap + a->fLabelWidth;
        if (!a->fTitle.isEmpty()) outer -= kLabelGap + QFontMetrics(FontOf(a->fTitleFont), this).height();
        a->fBounds = a->fVisible && a->fEndPixel >= a->fStartPixel
                         ? QRect(QPoint(outer, a->fStartPixel), QPoint(a->fPositionPixel, a->fEndPixel))
                         : QRect();
    }
}

// ---- drawing -----------------------------------------------------------------------

void TChart::DrawGrid(QPainter& aPainter, const TDirectTarget& aTarget, const TChartAxis& aAxis) const {
    if (!aAxis.fVisible || !aAxis.fGridPen.Visible) return;
    const QRect& r = fChartRect;
    // A buffer shared with DrawAxis to save allocations; each use refills it, so nothing may be
    // expected to remain in it between calls.
    std::vector<QPoint>& from = fLineStarts;
    from.clear();
    for (const double v : aAxis.fTicks.Values) {
        const int p = Floor(aAxis.fMap.Pixel(v));
        if (p < aAxis.fStartPixel || p > aAxis.fEndPixel) continue;
        from.push_back(aAxis.fHorizontal ? QPoint(p, r.top()) : QPoint(r.left(), p));
    }
    // A horizontal axis's grid lines run down the rectangle.
    fLineStamps.Draw(aPainter, aTarget, PenOf(aAxis.fGridPen), aAxis.fHorizontal,
                     aAxis.fHorizontal ? r.bottom() - r.top() : r.right() - r.left(), from);
}

void TChart::DrawAxis(QPainter& aPainter, const TDirectTarget& aTarget, const TChartAxis& aAxis,
                      const QRegion* aOnly) const {
    // Paints from the axis outwards: line, ticks, minor ticks, labels, title. A null aOnly means
    // everything is drawn.
    if (!aAxis.fVisible || aAxis.fEndPixel < aAxis.fStartPixel) return;
    const bool horizontal = aAxis.fHorizontal;
    const int at = aAxis.fPositionPixel;
    std::vector<QPoint>& ticks = fLineStarts;
    // A tick of aLength at pixel p along the axis, outwards.
    auto tick = [&](int aP) { ticks.push_back(horizontal ? QPoint(aP, at + 1) : QPoint(at - 1, aP)); };
    // For a vertical axis at column 100 and length 4, ticks are listed at 99 and moved by 3 to 96,
    // so that they cover 96..99 and end beside the line.
    auto drawTicks = [&](const TChartPen& aPen, int aLength) {
        // Listed from the axis outwards; a vertical axis's ticks are drawn
        // leftwards, from their outer end.
        if (!horizontal)
            for (QPoint& t : ticks) t.rx() -= aLength - 1;
        fLineStamps.Draw(aPainter, aTarget, PenOf(aPen), horizontal, aLength - 1, ticks);
    };
    auto inRange = [&](int aP) { return aP >= aAxis.fStartPixel && aP <= aAxis.fEndPixel; };
    // A text is left out where it cannot touch aOnly (glyphs may reach a
    // little beyond their box).
    auto shown = [&](const QRect& aBox, int aSlack) {
        return !aOnly || aOnly->intersects(aBox.adjusted(-aSlack, -aSlack, aSlack, aSlack));
    };

    if (aAxis.fAxisPen.Visible) {
        // The axis line is drawn as a single stamp. Its direction flag is the reverse of the
        // ticks', since it runs along the axis and they run across it.
        ticks.assign({horizontal ? QPoint(aAxis.fStartPixel, at) : QPoint(at, aAxis.fStartPixel)});
        fLineStamps.Draw(aPainter, aTarget, PenOf(aAxis.fAxisPen), !horizontal, aAxis.fEndPixel - aAxis.fStartPixel, ticks);
    }
    const std::vector<double>& values = aAxis.fTicks.Values;
    if (aAxis.fTicksPen.Visible) {
        ticks.clear();
        for (const double v : values)
            if (const int p = Floor(aAxis.fMap.Pixel(v)); inRange(p)) tick(p);
        drawTicks(aAxis.fTicksPen, kTickLength);
    }
    const double step = aAxis.fTicks.Step;
    if (aAxis.fMinorTicksPen.Visible && aAxis.fMinorTickCount > 0 && step > 0 && !values.empty()) {
        ticks.clear();
        // Between the ticks, and one step beyond the first and the last.
        for (int k = -1; k < static_cast<int>(values.size()); ++k) {
            // With ticks at 10, 20, 30 and four minor ticks, k = -1 gives 2, 4, 6, 8 and k = 2
            // gives 32 to 38; values outside the axis range are dropped below. This fills the
            // stretches before the first and after the last tick.
            const double base = values.front() + k * step;
            for (int m = 1; m <= aAxis.fMinorTickCount; ++m) {
                // Dividing by the count plus one keeps minor ticks off the main ones: four of them
                // at step 10 lie 2 apart.
                const double v = base + m * step / (aAxis.fMinorTickCount + 1);
                if (v < aAxis.fMinimum || v > aAxis.fMaximum) continue;
                if (const int p = Floor(aAxis.fMap.Pixel(v)); inRange(p)) tick(p);
            }
        }
        drawTicks(aAxis.fMinorTicksPen, kMinorTickLength);
    }

    if (aAxis.fLabelsVisible && !values.empty()) {
        const QFont f = FontOf(aAxis.fLabelFont);
        const QFontMetrics fm(f, this);
        aPainter.setFont(f);
        aPainter.setPen(TColorToQColor(aAxis.fLabelFont.Color));
        const int th = fm.height();
        for (size_t i = 0; i < values.size(); ++i) {
            const int p = Floor(aAxis.fMap.Pixel(values[i]));
            if (!inRange(p)) continue;
            const QString& text = aAxis.fLabels[i];
            // A label at an end of the axis is moved inside the control
            // rather than cut.
            if (horizontal) {
                const int tw = fm.horizontalAdvance(text);
                // In a control 300 wide, a text of 40 centred on pixel 295 would start at 275 and
                // is moved to 260. A text wider than the control starts at 0.
                const int x = std::clamp(p - tw / 2, 0, std::max(0, width() - tw));
                const QRect box(x, at + kTickLength + kLabelGap, tw, th);
                if (shown(box, th)) aPainter.drawText(box, Qt::AlignHCenter | Qt::AlignTop, text);
            } else {
                const int y = std::clamp(p - th / 2, 0, std::max(0, height() - th));
                // The box is as wide as the widest label and aligned right, so shorter labels also
                // end next to the ticks.
                const QRect box(at - kTickLength - kLabelGap - aAxis.fLabelWidth, y, aAxis.fLabelWidth, th);
                if (shown(box, th))
                    aPainter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, text);
            }
        }
    }

    if (!horizontal && !aAxis.fTitle.isEmpty()) {
        const QFont f = FontOf(aAxis.fTitleFont);
        const QFontMetrics fm(f, this);
        const int th = fm.height();
        int right = at - kTickLength - kLabelGap;
        if (aAxis.fLabelsVisible && !values.empty()) right -= aAxis.fLabelWidth + kLabelGap;
        const int length = aAxis.fEndPixel - aAxis.fStartPixel + 1;
        // Returning is fine here because the title is the last thing drawn.
        if (!shown(QRect(right - th, aAxis.fStartPixel, th, length), th)) return;
        aPainter.save();
        aPainter.setFont(f);
        aPainter.setPen(TColorToQColor(aAxis.fTitleFont.Color));
        // The origin moves to the middle of the title's strip before the turn, so the text reads
        // upwards and its box, centred on 0, has the axis length as its width.
        aPainter.translate(right - th / 2.0, (aAxis.fStartPixel + aAxis.fEndPixel + 1) / 2.0);
        aPainter.rotate(-90);
        aPainter.drawText(QRectF(-length / 2.0, -th / 2.0, length, th), Qt::AlignCenter, aAxis.fTitle);
        aPainter.restore();
    }
}

void TChart::DrawStatic(QPainter& aPainter, const QRegion* aOnly) {
    // Asked before the clip is set: grids and ticks keep to aOnly themselves.
    const TDirectTarget target = DirectTarget(aPainter, aOnly);
    aPainter.save();
    if (aOnly) aPainter.setClipRegion(*aOnly);
    // Fills the whole control, cut down by the clip when aOnly is given, so old labels inside the
    // region are wiped before new ones are drawn.
    aPainter.fillRect(rect(), TColorToQColor(fColor));
    BeforeDrawAxes(aPainter);
    const std::vector<TChartAxis*> axes = AllAxes();
    // All grids go before all axes, so no grid line runs over another axis's ticks or labels.
    for (const TChartAxis* a : axes) DrawGrid(aPainter, target, *a);
    for (const TChartAxis* a : axes) DrawAxis(aPainter, target, *a, aOnly);
    aPainter.restore();
}

void TChart::DrawSeries(QPainter& aPainter) {
    // A copy: an event of a series may change the list.
    const std::vector<TChartSeriesPtr> series = fSeries;
    for (const TChartSeriesPtr& s : series) s->Draw(aPainter);
    AfterDraw(aPainter);
}

// Paints straight to the given painter and bypasses both kept images, so fDirty and the keys stay
// untouched.
void TChart::Draw(QPainter& aPainter) {
    EnsureLayout();
    aPainter.save();
    aPainter.setRenderHint(QPainter::Antialiasing, false);
    aPainter.setRenderHint(QPainter::TextAntialiasing, true);
    DrawStatic(aPainter, nullptr);
    DrawSeries(aPainter);
    aPainter.restore();
}

// The part of the static picture that changes when only a horizontal range changes. Whatever
// StaticKeys puts in the moving key has to be drawn inside this region, or stale pixels remain.
QRegion TChart::MovingRegion() const {
    QRegion region;
    for (const TChartAxis* a : AllAxes()) {
        if (!a->fHorizontal || !a->fVisible || a->fEndPixel < a->fStartPixel) continue;
        // The grid across the chart rectangle; line, ticks and labels below
        // the axis's row (labels are moved inside the control at its ends).
        region += QRect(QPoint(a->fStartPixel, fChartRect.top()), QPoint(a->fEndPixel, fChartRect.bottom()));
        region += QRect(QPoint(0, a->fPositionPixel), QPoint(width() - 1, a->fBounds.bottom()));
    }
    return region;
}

namespace {

// A new pen field that affects drawing has to be added here; otherwise changing it leaves the keys
// equal and the old picture on screen. The same holds for the font below.
QDataStream& operator<<(QDataStream& aKey, const TChartPen& aPen) {
    return aKey << aPen.Color << aPen.Width << static_cast<int>(aPen.Style) << aPen.Visible;
}

QDataStream& operator<<(QDataStream& aKey, const TChartFont& aFont) {
    return aKey << aFont.Size << aFont.Color << aFont.Family << aFont.Bold << aFont.Italic;
}

} // namespace

// Describes everything the static picture is drawn from. A change in aOuter means a full redraw, a
// change in aMoving alone a redraw of MovingRegion.
void TChart::StaticKeys(QByteArray& aOuter, QByteArray& aMoving) const {
    QDataStream outer(&aOuter, QIODevice::WriteOnly);
    QDataStream moving(&aMoving, QIODevice::WriteOnly);
    outer << size() << devicePixelRatioF() << logicalDpiX() << logicalDpiY() << fColor << font().toString()
          << fChartRect;
    // What an override of BeforeDrawAxes paints depends on state unknown here, so that state has
    // to be added through AddStaticKey.
    AddStaticKey(outer);
    for (const TChartAxis* a : AllAxes()) {
        outer << a->fHorizontal << a->fVisible << a->fStartPixel << a->fEndPixel << a->fPositionPixel << a->fBounds
              << a->fAxisPen << a->fGridPen << a->fTicksPen << a->fMinorTicksPen << a->fMinorTickCount
              << a->fLabelsVisible << a->fLabelFont << a->fTitle << a->fTitleFont;
        // A vertical axis draws outside the moving region as well; the
        // widest label of a horizontal one (labels going from 999 to 1000
        // as the window moves) changes only its ticks, which are moving.
        QDataStream& range = a->fHorizontal ? moving : outer;
        range << a->fLabelWidth << a->fMinimum << a->fMaximum << a->fMap.Min << a->fMap.MinPixel << a->fMap.Scale
              << a->fTicks.Step << static_cast<qsizetype>(a->fTicks.Values.size());
        for (const double v : a->fTicks.Values) range << v;
        for (const QString& l : a->fLabels) range << l;
    }
}

void TChart::UpdateStatic() {
    QByteArray outer, moving;
    StaticKeys(outer, moving);
    const bool sameImage = !fStatic.isNull() && fStatic.size() == fBuffer.size() &&
                           fStatic.devicePixelRatio() == fBuffer.devicePixelRatio();
    // A new image has no content yet, so equal keys count only if the image itself was kept.
    const bool sameOuter = sameImage && outer == fStaticOuterKey;
    // Nothing static changed, as when only series data moved within fixed ranges: the kept image
    // serves again.
    if (sameOuter && moving == fStaticMovingKey) return;
    // Drawn over as a whole: the kept image is reused (an allocation this
    // size costs page faults at every first touch).
    if (!sameImage) fStatic = NewBuffer(fBuffer.size(), fBuffer.devicePixelRatio());
    else if (!sameOuter) SetResolution(fStatic);
    fStaticOuterKey = std::move(outer);
    fStaticMovingKey = std::move(moving);
    QPainter p(&fStatic);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // Only the horizontal ranges differ, as while panning, so the rest of the kept image remains
    // valid.
    if (sameOuter) {
        const QRegion region = MovingRegion();
        DrawStatic(p, &region);
    } else {
        DrawStatic(p, nullptr);
    }
}

// Returns false and draws nothing when the value falls outside the chart rectangle.
bool TChart::DrawPointerLine(QPainter& aPainter, const TChartAxis& aHorizAxis, double aValue,
                             const TChartPen& aPen) const {
    const double pixel = aHorizAxis.ValueToPixel(aValue);
    const QRect r = ChartRect();
    // Tested before Floor, whose clamp would let a NaN through to the integer cast.
    if (!std::isfinite(pixel) || r.isEmpty()) return false;
    const int x = Floor(pixel);
    if (x < r.left() || x > r.right()) return false;
    aPainter.save();
    aPainter.setRenderHint(QPainter::Antialiasing, false);
    aPainter.setPen(PenOf(aPen));
    aPainter.drawLine(x, r.top(), x, r.bottom());
    aPainter.restore();
    return true;
}

void TChart::BeforeDrawAxes(QPainter&) {}
void TChart::AddStaticKey(QDataStream&) const {}

void TChart::AfterDraw(QPainter& aPainter) {
    if (fOnAfterDraw) fOnAfterDraw(this, aPainter);
}

// aPixels counts device pixels; the ratio lets painters go on in widget coordinates. The pixels
// start undefined, so a new image must be covered completely before it is shown.
QImage TChart::NewBuffer(const QSize& aPixels, qreal aRatio) const {
    QImage image(aPixels, QImage::Format_RGB32);
    image.setDevicePixelRatio(aRatio);
    SetResolution(image);
    return image;
}

void TChart::SetResolution(QImage& aImage) const {
    // Text is measured on the control; the buffer must size it alike.
    const int x = static_cast<int>(std::lround(logicalDpiX() / 0.0254));
    const int y = static_cast<int>(std::lround(logicalDpiY() / 0.0254));
    if (aImage.dotsPerMeterX() != x) aImage.setDotsPerMeterX(x);
    if (aImage.dotsPerMeterY() != y) aImage.setDotsPerMeterY(y);
}

const QImage& TChart::Picture() {
    const qreal ratio = devicePixelRatioF();
    // A control of 300 x 200 at ratio 1.5 needs 450 x 300 pixels.
    const QSize pixels = size() * ratio;
    // A control without area drops both images and returns a null one; fDirty stays as it is.
    if (pixels.isEmpty()) {
        fBuffer = QImage();
        fStatic = QImage();
        return fBuffer;
    }
    if (fBuffer.size() != pixels || fBuffer.devicePixelRatio() != ratio) {
        fBuffer = NewBuffer(pixels, ratio);
        fDirty = true;
    }
    if (fDirty) {
        // Cleared first: a change made while drawing asks for one more.
        fDirty = false;
        EnsureLayout();
        UpdateStatic();
        // Copied into the buffer there is: sharing the kept image would
        // make the painter allocate a new one each frame.
        std::memcpy(fBuffer.bits(), fStatic.constBits(), static_cast<size_t>(fStatic.sizeInBytes()));
        // The copy moves pixels only, and the buffer is kept when just the dpi changes, so its
        // resolution is set separately. Otherwise series text could come out in another size.
        SetResolution(fBuffer);
        QPainter p(&fBuffer);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        DrawSeries(p);
    }
    return fBuffer;
}

void TChart::paintEvent(QPaintEvent*) {
    PaintBuffered(this, [this]() -> const QImage& { return Picture(); });
}

void TChart::resizeEvent(QResizeEvent* aEvent) {
    QWidget::resizeEvent(aEvent);
    RunGuarded(
        [this] {
            // The layout is marked stale before ChartResized runs, so an override that asks for
            // ChartRect gets the new one.
            ChartChanged(true);
            ChartResized();
        },
        {}, TGuardShow::LogOnly);
}

void TChart::ChartResized() {}
void TChart::SeriesRemoving(TChartSeries*) {}

// ---- mouse -------------------------------------------------------------------------

namespace {

TChartMouseEvent ChartMouseOf(const QMouseEvent* aEvent) {
    return {.Button = aEvent->button(),
            .Buttons = aEvent->buttons(),
            .Modifiers = aEvent->modifiers(),
            .Pos = aEvent->position().toPoint()};
}

} // namespace

// Shifts the horizontal ranges so that the content follows the pointer. At 2 pixels per unit, 10
// pixels to the right give a delta of 5, and 0..100 becomes -5..95. An inverted axis has a
// negative scale, which turns the shift round by itself.
void TChart::Pan(int aDx) {
    bool moved = false;
    for (TChartAxis* a : AllAxes()) {
        if (!a->fHorizontal) continue;
        const double scale = a->Map().Scale;
        if (scale == 0) continue;
        const double delta = aDx / scale;
        // Left automatic, the range would be set back to the series' bounds by AutomaticRange in
        // the next layout.
        a->fAutomatic = a->fAutomaticMinimum = a->fAutomaticMaximum = false;
        a->fMinimum -= delta;
        a->fMaximum -= delta;
        moved = true;
    }
    if (!moved) return;
    ChartChanged(true);
    if (fOnScroll) fOnScroll(this);
}

void TChart::MouseDown(const TChartMouseEvent& aEvent) {
    // Panning starts only from a press inside the chart rectangle, but may go on outside it. The
    // handler hears of the press either way.
    if (aEvent.Button == Qt::RightButton && fPanning == TChartPanning::Horizontal && ChartRect().contains(aEvent.Pos)) {
        fPanningNow = true;
        fPanX = aEvent.Pos.x();
    }
    if (fOnMouseDown) fOnMouseDown(this, aEvent);
}

void TChart::MouseMove(const TChartMouseEvent& aEvent) {
    // Each step is measured from the previous event, not from the press, because Pan changes the
    // range by increments: x going 100, 104, 110 pans by 4 and then by 6.
    if (fPanningNow && aEvent.Pos.x() != fPanX) {
        const int dx = aEvent.Pos.x() - fPanX;
        fPanX = aEvent.Pos.x();
        Pan(dx);
    }
    if (fOnMouseMove) fOnMouseMove(this, aEvent);
}

void TChart::MouseUp(const TChartMouseEvent& aEvent) {
    // Ends the drag wherever the button is released, even if fPanning was changed meanwhile.
    if (aEvent.Button == Qt::RightButton) fPanningNow = false;
    if (fOnMouseUp) fOnMouseUp(this, aEvent);
}

void TChart::mousePressEvent(QMouseEvent* aEvent) {
    const TChartMouseEvent e = ChartMouseOf(aEvent);
    RunGuarded([&] { MouseDown(e); });
}

void TChart::mouseDoubleClickEvent(QMouseEvent* aEvent) {
    const TChartMouseEvent e = ChartMouseOf(aEvent);
    RunGuarded([&] {
        // The second press of a double click is a press as well.
        MouseDown(e);
        if (fOnDoubleClick) fOnDoubleClick(this, e);
    });
}

void TChart::mouseMoveEvent(QMouseEvent* aEvent) {
    const TChartMouseEvent e = ChartMouseOf(aEvent);
    RunGuarded([&] { MouseMove(e); });
}

void TChart::mouseReleaseEvent(QMouseEvent* aEvent) {
    const TChartMouseEvent e = ChartMouseOf(aEvent);
    RunGuarded([&] { MouseUp(e); });
}

} // namespace dunel
