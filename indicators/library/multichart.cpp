/*
 * Implements a chart divided from top to bottom into cages, each with its own pair of axes and its
 * own series, where the user can select a cage and drag the edges between them. Cage sizes are
 * percentages: the cage list scales them to a sum of 100 and calls back into the chart, which
 * turns them into axis positions. A drag goes the other way, moving the axes first and reading the
 * sizes back. The list owns the cages, and the chart must drop its own pointers to a cage before
 * the cage is destroyed with its series and axes.
 */
#include "indicators/library/multichart.h"

#include "controls/gfxgraphutils.h"

#include <QFontMetrics>
#include <QPainter>
#include <cmath>

namespace dunel {

namespace {

// The active cage's bar at the left edge, and the room kept free for it.
constexpr int kHighlightWidth = 6;
// No cage can be dragged to this height (percent) or less.
constexpr double kMinCagePercent = 3;
// How far above and below a cage's lower edge it can be grabbed.
constexpr int kEdgeGrab = 3;
// Where the series titles of a cage start.
constexpr int kTitleLeft = 5;
constexpr int kTitleTop = 3;
// The clip of a cage's series: below its top and above its bottom.
constexpr int kClipTop = 3;
constexpr int kClipBottom = 2;

// The pen is read, changed and set back whole, so its colour and style stay as they were; the two
// font helpers work the same way.
void SetGridVisible(TChartAxis* aAxis, bool aVisible) {
    TChartPen pen = aAxis->GridPen();
    pen.Visible = aVisible;
    aAxis->SetGridPen(pen);
}

void SetLabelSize(TChartAxis* aAxis, double aSize) {
    TChartFont font = aAxis->LabelFont();
    font.Size = aSize;
    aAxis->SetLabelFont(font);
}

void SetLabelColour(TChartAxis* aAxis, TColor aColour) {
    TChartFont font = aAxis->LabelFont();
    font.Color = aColour;
    aAxis->SetLabelFont(font);
}

} // namespace

// ---- cage --------------------------------------------------------------------------

TChartAxesCage::TChartAxesCage(TChartAxesCageList* aCageList)
    : fCageList(aCageList), fVertSizePercent(100.0 / (aCageList->Count() + 1)) {
    // The initial size is an equal share in a list that does not hold this cage yet: with two
    // cages present it is 100 / 3, and RecalcVerSizes then turns 50, 50 and 33.3 into 37.5, 37.5
    // and 25.
    TMultiChart2* chart = aCageList->Chart();
    const TChartPen grey{.Color = clGray};
    const TChartPen dots{.Color = clGray, .Style = TChartPenStyle::SmallDots};

    fVertAxis = chart->NewCustomAxis(false);
    fVertAxis->SetGridPen(dots);
    fVertAxis->SetStartPosition(0);
    fVertAxis->SetEndPosition(fVertSizePercent);
    fVertAxis->SetLabelsSeparation(20);
    fVertAxis->SetAutomatic(false);
    fVertAxis->SetMaximumOffset(10);
    fVertAxis->SetMinMax(0, 100);
    fVertAxis->SetAxisPen(grey);
    fVertAxis->SetTicksPen({.Color = GfxLightenColor(clGray, 33)});
    fVertAxis->SetMinorTicksPen(grey);
    SetLabelColour(fVertAxis, clBlack);

    fHorizAxis = chart->NewCustomAxis(true);
    fHorizAxis->SetGridPen(dots);
    fHorizAxis->SetPositionPercent(0);
    fHorizAxis->SetLabelsVisible(false);
    fHorizAxis->SetAutomatic(false);
    fHorizAxis->SetMinMax(0, 100);
    fHorizAxis->SetAxisPen(grey);
    fHorizAxis->SetTicksPen(grey);
    fHorizAxis->SetMinorTicksPen(grey);
    SetLabelColour(fHorizAxis, clBlack);
}

TChartAxesCage::~TChartAxesCage() {
    // The cage's lines go with it: without their axes they would have
    // nothing to be drawn against.
    TMultiChart2* chart = fCageList->Chart();
    const std::vector<TChartSeries*> series = fSeries;
    for (TChartSeries* s : series) chart->RemoveSeries(s);
    chart->RemoveCustomAxis(fVertAxis);
    chart->RemoveCustomAxis(fHorizAxis);
}

TChartSeriesPtr TChartAxesCage::NewSeries() {
    TMultiChart2* chart = fCageList->Chart();
    // Size updates wait until the series is set up and listed; the one UpdateSize afterwards gives
    // it the pen width that matches the chart's height.
    chart->SetUpdateSizeEnabled(false);
    TChartSeriesPtr series = chart->NewSeries();
    series->SetColor(clRed);
    series->SetVertAxis(fVertAxis);
    series->SetHorizAxis(fHorizAxis);
    series->SetActive(true);
    // A series never paints outside its own cage.
    series->SetOnBeforeDraw([](TSeriesDrawing& aDrawing) {
        const TChartAxis* h = aDrawing.Series.HorizAxis();
        const TChartAxis* v = aDrawing.Series.VertAxis();
        if (!h || !v) return;
        aDrawing.Clip = QRect(QPoint(h->StartPixel(), v->StartPixel() + kClipTop),
                              QPoint(h->EndPixel(), v->EndPixel() - kClipBottom));
    });
    fSeries.push_back(series.get());
    chart->SetUpdateSizeEnabled(true);
    chart->UpdateSize();
    return series;
}

// Only forgets the series, which stays in the chart. An index outside the list, such as the -1 of
// IndexOfSeries, does nothing, and SeriesRemoving uses that to try every cage.
void TChartAxesCage::Delete(int aIndex) {
    if (aIndex >= 0 && aIndex < SeriesCount()) fSeries.erase(fSeries.begin() + aIndex);
}

int TChartAxesCage::IndexOfSeries(const TChartSeries* aSeries) const {
    for (size_t i = 0; i < fSeries.size(); ++i)
        if (fSeries[i] == aSeries) return static_cast<int>(i);
    return -1;
}

// Records the size without rescaling the other cages; the callback leads through CageRepos to
// ReposCages, which moves the axes.
void TChartAxesCage::SetVertSizePercent(double aValue) {
    fVertSizePercent = aValue;
    Fire(fOnRepos, this);
}

// The reverse of the layout: takes the size from the axis after a drag has moved its ends, and
// fires nothing, so no new layout is started.
void TChartAxesCage::UpdateVertSizePercent() {
    fVertSizePercent = fVertAxis->EndPosition() - fVertAxis->StartPosition();
}

void TChartAxesCage::SetVisible(bool aValue) {
    fVisible = aValue;
    // Shown again, the cage gets its axes back; the next layout decides
    // which labels and grid they show.
    fVertAxis->SetVisible(aValue);
    fHorizAxis->SetVisible(aValue);
    for (TChartSeries* s : fSeries) s->SetActive(aValue);
    Fire(fOnRepos, this);
}

// The width comes from the horizontal axis, the height from the vertical one. If either has empty
// bounds, the result contains no point and MouseDown cannot pick the cage.
QRect TChartAxesCage::CageRect() const {
    const QRect h = fHorizAxis->BoundsRect(), v = fVertAxis->BoundsRect();
    if (h.isEmpty() || v.isEmpty()) return QRect();
    return QRect(QPoint(h.left(), v.top()), QPoint(h.right(), v.bottom()));
}

void TChartAxesCage::Clicked() { Fire(fOnClick, this); }
void TChartAxesCage::VertAxisClicked() { Fire(fOnVertAxisClick, this); }
void TChartAxesCage::HorzAxisClicked() { Fire(fOnHorzAxisClick, this); }
void TChartAxesCage::VertAxisMouseLeave() { Fire(fOnVertAxisMouseLeave, this); }
void TChartAxesCage::HorzAxisMouseLeave() { Fire(fOnHorzAxisMouseLeave, this); }
void TChartAxesCage::VertAxisMouseMove(int aX, int aY) {
    if (fOnVertAxisMouseMove) fOnVertAxisMouseMove(this, Qt::NoModifier, aX, aY);
}
void TChartAxesCage::HorzAxisMouseMove(int aX, int aY) {
    if (fOnHorzAxisMouseMove) fOnHorzAxisMouseMove(this, Qt::NoModifier, aX, aY);
}

// ---- cage list ---------------------------------------------------------------------

TChartAxesCageList::~TChartAxesCageList() {
    fOnRepos = nullptr;
    Clear();
}

int TChartAxesCageList::IndexOf(const TChartAxesCage* aCage) const {
    for (size_t i = 0; i < fItems.size(); ++i)
        if (fItems[i].get() == aCage) return static_cast<int>(i);
    return -1;
}

TChartAxesCage* TChartAxesCageList::NewCage() {
    auto cage = std::make_unique<TChartAxesCage>(this);
    cage->SetOnRepos([this](TChartAxesCage* aCage) { CageRepos(aCage); });
    fItems.push_back(std::move(cage));
    TChartAxesCage* made = fItems.back().get();
    RecalcVerSizes();
    return made;
}

void TChartAxesCageList::Delete(int aIndex) {
    if (aIndex < 0 || aIndex >= Count()) return;
    // The cage leaves the list first but stays alive while the chart drops its pointers to it,
    // since CageRemoving reads its axis. Only then is it destroyed and its share spread over the
    // rest: removing 50 from 50, 25, 25 leaves 50 and 50.
    std::unique_ptr<TChartAxesCage> cage = std::move(fItems[static_cast<size_t>(aIndex)]);
    fItems.erase(fItems.begin() + aIndex);
    fChart->CageRemoving(cage.get());
    cage.reset();
    RecalcVerSizes();
}

void TChartAxesCageList::Remove(const TChartAxesCage* aCage) { Delete(IndexOf(aCage)); }

void TChartAxesCageList::Clear() {
    std::vector<std::unique_ptr<TChartAxesCage>> items = std::move(fItems);
    fItems.clear();
    for (auto& cage : items) {
        fChart->CageRemoving(cage.get());
        cage.reset();
    }
    RecalcVerSizes();
}

// Writes the sizes directly rather than through SetVertSizePercent, so the layout runs once for
// the whole list, with null for no particular cage, and not once per cage. Sizes 30 and 90 become
// 25 and 75.
void TChartAxesCageList::RecalcVerSizes() {
    double sum = 0;
    for (const auto& c : fItems) sum += c->fVertSizePercent;
    // Sizes that add up to nothing (all 0) cannot be scaled: share equally.
    const bool scalable = sum > 0 && std::isfinite(sum);
    for (const auto& c : fItems)
        c->fVertSizePercent = scalable ? c->fVertSizePercent * 100 / sum : 100.0 / static_cast<double>(fItems.size());
    if (fOnRepos) fOnRepos(nullptr);
}

void TChartAxesCageList::CageRepos(TChartAxesCage* aCage) {
    if (fUpdateCount == 0 && fOnRepos) fOnRepos(aCage);
}

// ---- chart -------------------------------------------------------------------------

TMultiChart2::TMultiChart2(QWidget* aParent)
    : TChart(aParent), fCageList(std::make_unique<TChartAxesCageList>(this)) {
    fCageList->SetOnRepos([this](TChartAxesCage*) { ReposCages(); });
    SetPanning(TChartPanning::Horizontal);
    SetMargins({.Left = 7, .Top = 2, .Right = 2, .Bottom = 7});
    SetColor(clWhite);
    SetLeftReserve(kHighlightWidth + 1);
    LeftAxis()->SetVisible(false);
    BottomAxis()->SetVisible(false);
}

TMultiChart2::~TMultiChart2() {
    // Handlers are dropped and fClearing is set first, so neither event fires and no layout runs
    // while the cages are being destroyed.
    fOnActiveCageChange = nullptr;
    fOnCagesRepos = nullptr;
    fClearing = true;
    fCageList.reset();
}

TChartAxesCage* TMultiChart2::NewCage() {
    TChartAxesCage* cage = fCageList->NewCage();
    fActiveCage = cage;
    Invalidate();
    return cage;
}

void TMultiChart2::ClearAll() {
    // With no active cage and fClearing set, removing the cages neither reports a change of the
    // active cage nor starts a layout. The two calls at the end then clear the series and axes
    // that belong to no cage.
    fActiveCage = nullptr;
    fClearing = true;
    fCageList->Clear();
    fClearing = false;
    ClearSeries();
    ClearCustomAxes();
}

// Called while the cage is still alive. A hover or a drag may hold the axis that goes with it, so
// that is forgotten too, or MouseDown and MouseMove would use a destroyed axis.
void TMultiChart2::CageRemoving(TChartAxesCage* aCage) {
    if (fHSizingAxis == aCage->fHorizAxis) {
        fHSizingAxis = nullptr;
        fHSizing = false;
    }
    if (fActiveCage != aCage) return;
    if (fClearing) fActiveCage = nullptr;
    else SetActiveCage(nullptr);
}

void TMultiChart2::SeriesRemoving(TChartSeries* aSeries) {
    // The reset() in the destructor empties fCageList before it destroys the list, so the pointer
    // can be null when series are removed during that.
    if (!fCageList) return;
    for (int i = 0; i < fCageList->Count(); ++i) {
        TChartAxesCage* cage = fCageList->Items(i);
        cage->Delete(cage->IndexOfSeries(aSeries));
    }
}

void TMultiChart2::SetActiveCage(TChartAxesCage* aValue) {
    fActiveCage = aValue;
    Invalidate();
    if (fOnActiveCageChange) fOnActiveCageChange(this);
}

void TMultiChart2::ActivateNextCage() {
    const int n = fCageList->Count();
    if (n == 0) return;
    const int i = fCageList->IndexOf(fActiveCage);
    // Wraps around: of three cages, 2 is followed by 0. With none active IndexOf gives -1 and the
    // first cage is taken, as it is when going back.
    SetActiveCage(fCageList->Items(i < 0 || i == n - 1 ? 0 : i + 1));
}

void TMultiChart2::ActivatePrevCage() {
    const int n = fCageList->Count();
    if (n == 0) return;
    const int i = fCageList->IndexOf(fActiveCage);
    SetActiveCage(fCageList->Items(i < 0 ? 0 : i == 0 ? n - 1 : i - 1));
}

void TMultiChart2::ActivateCageByIndex(int aIndex) {
    SetActiveCage(aIndex >= 0 && aIndex < fCageList->Count() ? fCageList->Items(aIndex) : nullptr);
}

// The first cage and its first series stand for the whole chart. aMin and aMax are the axis range
// widened to the data: with an axis of 0 to 100 and points from 20 to 140 they are 0 and 140,
// while the axis values stay 0 and 100. With no cage all four are 0.
void TMultiChart2::GetHRange(double& aMin, double& aMax, double& aHAxisMin, double& aHAxisMax) const {
    aMin = aMax = aHAxisMin = aHAxisMax = 0;
    if (fCageList->Count() == 0) return;
    const TChartAxesCage* first = fCageList->Items(0);
    aHAxisMin = aMin = first->HorizAxis()->Minimum();
    aHAxisMax = aMax = first->HorizAxis()->Maximum();
    if (first->SeriesCount() == 0) return;
    const TChartPoints& points = first->Series(0)->Points();
    if (!points.HasBounds()) return;
    aMin = std::min(aMin, points.MinX());
    aMax = std::max(aMax, points.MaxX());
}

void TMultiChart2::UpdateSize() {
    if (!fUpdateSizeEnabled) return;
    // Label size follows the chart's height with a floor of 8: a height of 800 gives 12 and, by
    // integer division, pens of 12 / 5 + 1 = 3; a height of 400 gives 8 and pens of 2.
    const int size = std::max(RoundEven(height() * 0.015), 8);
    for (int i = 0; i < fCageList->Count(); ++i) {
        const TChartAxesCage* cage = fCageList->Items(i);
        SetLabelSize(cage->VertAxis(), size);
        SetLabelSize(cage->HorizAxis(), size);
    }
    for (int i = 0; i < SeriesCount(); ++i) Series(i)->SetPenWidth(size / 5 + 1);
}

void TMultiChart2::ChartResized() { UpdateSize(); }

void TMultiChart2::SetHighlightColor(TColor aValue) {
    fHighlightColor = aValue;
    Invalidate();
}

void TMultiChart2::SetInFocus(bool aValue) {
    fInFocus = aValue;
    Invalidate();
}

TChartAxesCage* TMultiChart2::CageOfHorizAxis(const TChartAxis* aAxis) const {
    for (int i = 0; i < fCageList->Count(); ++i)
        if (fCageList->Items(i)->HorizAxis() == aAxis) return fCageList->Items(i);
    return nullptr;
}

// Stacks the visible cages downwards. Vertical axes are placed in percent from the top, horizontal
// ones from the bottom: cages of 60 and 40 span 0 to 60 and 60 to 100, with horizontal axes at 40
// and 0. A hidden cage does not advance top, so those after it move up.
void TMultiChart2::ReposCages() {
    if (fClearing) return;
    double top = 0;
    TChartAxesCage* last = nullptr;
    for (int i = 0; i < fCageList->Count(); ++i) {
        TChartAxesCage* cage = fCageList->Items(i);
        if (!cage->Visible()) continue;
        const double size = cage->VertSizePercent();
        cage->VertAxis()->SetStartPosition(top);
        cage->VertAxis()->SetEndPosition(top + size);
        cage->HorizAxis()->SetPositionPercent(100 - top - size);
        cage->HorizAxis()->SetLabelsVisible(false);
        SetGridVisible(cage->HorizAxis(), false);
        // This is the same sum as the end position just set, so the next cage starts exactly where
        // this one ends; MouseMove finds the cage below by comparing the two with ==.
        top += size;
        last = cage;
    }
    if (last) {
        last->HorizAxis()->SetLabelsVisible(true);
        SetGridVisible(last->HorizAxis(), true);
    }
    ChartResized();
    if (fOnCagesRepos) fOnCagesRepos(this);
}

// ---- drawing -----------------------------------------------------------------------

void TMultiChart2::BeforeDrawAxes(QPainter& aPainter) {
    TChart::BeforeDrawAxes(aPainter);
    if (!fActiveCage) return;
    const QRect bounds = fActiveCage->VertAxis()->BoundsRect();
    if (bounds.isEmpty()) return;
    aPainter.fillRect(QRect(0, bounds.top(), kHighlightWidth, bounds.height()), TColorToQColor(fHighlightColor));
}

void TMultiChart2::AddStaticKey(QDataStream& aKey) const {
    // The bar drawn in BeforeDrawAxes depends on these two values, so a change of either has to
    // change the key.
    aKey << (fActiveCage ? fActiveCage->VertAxis()->BoundsRect() : QRect()) << fHighlightColor;
}

void TMultiChart2::AfterDraw(QPainter& aPainter) {
    for (int i = 0; i < fCageList->Count(); ++i) {
        const TChartAxesCage* cage = fCageList->Items(i);
        if (!cage->Visible() || cage->SeriesCount() == 0) continue;
        TChartFont titles;
        titles.Size = cage->VertAxis()->LabelFont().Size;
        const QFont font = FontOf(titles);
        const QFontMetrics fm(font, this);
        const int x = cage->HorizAxis()->StartPixel() + kTitleLeft;
        int y = cage->VertAxis()->StartPixel() + kTitleTop;
        aPainter.setFont(font);
        for (int k = 0; k < cage->SeriesCount(); ++k) {
            const TChartSeries* s = cage->Series(k);
            aPainter.setPen(TColorToQColor(s->Color()));
            // drawText takes the baseline, so the ascent is added to put the top of the text at y;
            // titles go one below another in their series' colours.
            aPainter.drawText(QPoint(x, y + fm.ascent()), s->Title());
            y += fm.height();
        }
    }
    TChart::AfterDraw(aPainter);
}

// ---- mouse -------------------------------------------------------------------------

double TMultiChart2::PercentFromBottom(int aY) const {
    // For a chart rectangle 200 pixels high with its top at 0, y = 50 gives 75. A rectangle with
    // no height gives 0 instead of a division by zero.
    const QRect r = ChartRect();
    if (r.height() <= 0) return 0;
    return (1 - static_cast<double>(aY - r.top()) / r.height()) * 100;
}

void TMultiChart2::SetCursorShape(Qt::CursorShape aShape) {
    if (aShape == fCursor) return;
    fCursor = aShape;
    setCursor(aShape);
}

void TMultiChart2::MouseDown(const TChartMouseEvent& aEvent) {
    if (aEvent.Button == Qt::LeftButton) {
        for (int i = 0; i < fCageList->Count(); ++i) {
            TChartAxesCage* cage = fCageList->Items(i);
            if (cage->CageRect().contains(aEvent.Pos)) {
                SetActiveCage(cage);
                cage->Clicked();
                break;
            }
        }
        // The axis was chosen by the last MouseMove, so a drag starts where the split cursor was
        // shown. The base class does not get such a press.
        fHSizing = fHSizingAxis != nullptr;
        // The offset keeps the edge from jumping to the pointer: an axis at 40 grabbed at 41 gives
        // -1, and moving the pointer to 45 puts the axis at 44.
        if (fHSizing) fHSizingDelta = fHSizingAxis->PositionPercent() - PercentFromBottom(aEvent.Pos.y());
        else TChart::MouseDown(aEvent);
    } else {
        TChart::MouseDown(aEvent);
    }
    fVSizing = false;
}

void TMultiChart2::MouseMove(const TChartMouseEvent& aEvent) {
    TChart::MouseMove(aEvent);
    const QPoint pos = aEvent.Pos;
    if (fHSizing && fHSizingAxis) {
        const double a = PercentFromBottom(pos.y()) + fHSizingDelta;
        const double d = 100 - a; // the new lower edge, percent from the top
        if (TChartAxesCage* cage = CageOfHorizAxis(fHSizingAxis)) {
            TChartAxis* vert = cage->VertAxis();
            TChartAxesCage* below = nullptr;
            for (int i = 0; i < fCageList->Count() && !below; ++i) {
                TChartAxesCage* c = fCageList->Items(i);
                if (c != cage && c->VertAxis()->StartPosition() == vert->EndPosition()) below = c;
            }
            // Both neighbours must stay larger than kMinCagePercent: with cages at 0 to 60 and 60
            // to 100, d is accepted only between 3 and 97. A refused position leaves the axes
            // where they were.
            bool allowed = d > vert->StartPosition() + kMinCagePercent;
            if (allowed && below) allowed = below->VertAxis()->EndPosition() > d + kMinCagePercent;
            if (allowed) {
                if (below) below->VertAxis()->SetStartPosition(d);
                vert->SetEndPosition(d);
                fVSizing = true;
                fHSizingAxis->SetPositionPercent(a);
            }
        }
        // Without this the next ReposCages would put the edges back to the sizes from before the
        // drag.
        for (int i = 0; i < fCageList->Count(); ++i) fCageList->Items(i)->UpdateVertSizePercent();
        return;
    }
    // The last custom axis is the bottom cage's: its edge is the chart's.
    fHSizingAxis = nullptr;
    for (int i = 0; i + 1 < CustomAxisCount() && !fHSizingAxis; ++i) {
        TChartAxis* axis = CustomAxis(i);
        if (axis->Horizontal() && axis->BoundsRect().adjusted(0, -kEdgeGrab, 0, kEdgeGrab).contains(pos))
            fHSizingAxis = axis;
    }
    if (fHSizingAxis) {
        SetCursorShape(Qt::SplitVCursor);
        return;
    }
    // The vertical axes of all cages are tried before any horizontal one, so a vertical axis wins
    // where both are hit.
    for (int i = 0; i < fCageList->Count(); ++i) {
        TChartAxesCage* cage = fCageList->Items(i);
        if (cage->VertAxis()->Clicked(pos)) {
            cage->VertAxisMouseMove(pos.x(), pos.y());
            SetCursorShape(Qt::PointingHandCursor);
            return;
        }
    }
    for (int i = 0; i < fCageList->Count(); ++i) {
        TChartAxesCage* cage = fCageList->Items(i);
        if (cage->HorizAxis()->Clicked(pos)) {
            cage->HorzAxisMouseMove(pos.x(), pos.y());
            SetCursorShape(Qt::PointingHandCursor);
            return;
        }
    }
    SetCursorShape(Qt::ArrowCursor);
}

void TMultiChart2::MouseUp(const TChartMouseEvent& aEvent) {
    TChart::MouseUp(aEvent);
    fHSizing = false;
    const QPoint pos = aEvent.Pos;
    if (aEvent.Button == Qt::LeftButton) {
        for (int i = 0; i < fCageList->Count(); ++i) {
            TChartAxesCage* cage = fCageList->Items(i);
            const QRect v = cage->VertAxis()->BoundsRect();
            // There is no left limit, so the area between the chart's left side and the axis
            // counts as well. The horizontal axis answers only within one text height below its
            // top.
            if (!v.isEmpty() && pos.y() >= v.top() && pos.y() <= v.bottom() && pos.x() <= v.right()) {
                cage->VertAxisClicked();
                break;
            }
            const QRect h = cage->HorizAxis()->BoundsRect();
            const int textHeight = QFontMetrics(FontOf(cage->HorizAxis()->LabelFont()), this).height();
            if (!h.isEmpty() && pos.x() >= h.left() && pos.x() <= h.right() && pos.y() >= h.top() &&
                pos.y() <= h.top() + textHeight) {
                cage->HorzAxisClicked();
                break;
            }
        }
    }
    // The event comes once, at the end of the drag, and only if an edge was really moved.
    if (fVSizing && fOnCagesRepos) fOnCagesRepos(this);
    fVSizing = false;
}

} // namespace dunel
