/*
 * Joins an overview strip to a time chart and carries changes both ways. BindChart finds the chart
 * by name and subscribes to it; from then on chart events and queued data index steps copy the
 * chart's range, window and current record into the strip. In the other direction the strip's two
 * callbacks, GateChanged and PointerChanged, write a dragged gate to the chart's axes and a moved
 * pointer to the data index. Where an echo is not wanted, the copying runs inside Detached.
 * Methods that need the chart return at once while none is bound.
 */
#include "indicators/library/trackerindicator.h"

#include "foundation/mainthread.h"
#include "orn/model/tabstate.h"

#include <QPainter>
#include <algorithm>

namespace dunel {

namespace {

// The scope layer is drawn inverted (see trackerscope.h).
QColor InvertedSeriesColor(TColor aColor) { return TColorToQColor(ColorToRGB(aColor) ^ 0xFFFFFF); }

// Runs aStep with aEvent of aTracker detached, so a change made for the
// chart is not handed back to it.
template <typename F>
void Detached(TTrackerScopeControl& aTracker, const TTrackerScopeControl::TNotifyEvent& (TTrackerScopeControl::*aGet)() const,
              void (TTrackerScopeControl::*aSet)(TTrackerScopeControl::TNotifyEvent), F&& aStep) {
    // Copied, not kept as a reference: the getter hands out a reference, and the next line
    // replaces the handler.
    TTrackerScopeControl::TNotifyEvent saved = (aTracker.*aGet)();
    (aTracker.*aSet)(nullptr);
    // The handler goes back on a throw as well, otherwise one failed step would leave the strip
    // deaf to the user's dragging.
    try {
        aStep();
    } catch (...) {
        (aTracker.*aSet)(std::move(saved));
        throw;
    }
    (aTracker.*aSet)(std::move(saved));
}

} // namespace

// ---- the strip -----------------------------------------------------------------------

void TSeriesScopeMaker::GetPoint(int aIndex, TScopePoint& aPoint) const {
    // The lock keeps the series alive for the whole call. With no series or an index out of range
    // aPoint stays as the caller passed it.
    const std::shared_ptr<TChartSeries> series = fSeries.lock();
    if (!series || aIndex < 0 || aIndex >= series->Count()) return;
    // The point that breaks a line at a pause has no value: the strip takes
    // the one before it (the record before the pause).
    while (aIndex > 0 && series->IsNull(aIndex)) --aIndex;
    // With a break at index 12 the loop above stops at 11. It does not go below 0, so a first
    // point without a value is passed on as it is.
    aPoint = {series->X(aIndex), series->Y(aIndex)};
}

int TSeriesScopeMaker::GetPointCount() const {
    // A series that is gone counts as an empty curve.
    const std::shared_ptr<TChartSeries> series = fSeries.lock();
    return series ? series->Count() : 0;
}

// SyncScopeMakers casts what the list's NewItem returns to this type, so the two must change
// together.
std::unique_ptr<TAbstractScopeMaker> TTrackerMultiChartControl::NewScopeMaker() { return std::make_unique<TSeriesScopeMaker>(); }

void TTrackerMultiChartControl::DrawScopeMaker(QPainter& aPainter, TAbstractScopeMaker& aMaker) {
    auto* maker = dynamic_cast<TSeriesScopeMaker*>(&aMaker);
    const std::shared_ptr<TChartSeries> series = maker ? maker->Series() : nullptr;
    if (!series || !series->HorizAxis() || !series->VertAxis()) return;
    const TChartAxis& horz = *series->HorizAxis();
    const TChartAxis& vert = *series->VertAxis();
    const TChartPoints& points = series->Points();
    // Points over 0..200 with a window of 150..250 give 0..250; a series without bounds is drawn
    // over the window alone.
    const double minX = points.HasBounds() ? std::min(points.MinX(), horz.Minimum()) : horz.Minimum();
    const double maxX = points.HasBounds() ? std::max(points.MaxX(), horz.Maximum()) : horz.Maximum();
    aPainter.setPen(InvertedSeriesColor(series->Color()));
    // The corner with the largest values goes first, then the one with the smallest.
    maker->CreateScopeDebug(aPainter, ScopeRect(), nullptr, {maxX, vert.Maximum()}, {minX, vert.Minimum()});
}

// ---- the indicator -------------------------------------------------------------------

TTrackerMultiChartIndcr::TTrackerMultiChartIndcr(QWidget* aOwner)
    : TIndicatorCustomControl(aOwner), fTracker(new TTrackerMultiChartControl(this)) {
    fIndicatorStylesClass = &TTrackerMultiChartIndcrStyles::Class();
    fTracker->setGeometry(rect());
    fTracker->SetOnGateChange([this](TTrackerScopeControl*) { GateChanged(); });
    fTracker->SetOnChange([this](TTrackerScopeControl*) { PointerChanged(); });
}

TTrackerMultiChartIndcr::~TTrackerMultiChartIndcr() {
    // Called from this destructor, so virtual calls still reach this class's overrides and its
    // members still exist.
    BeforeDestroy();
    // Deleted by hand, because as a child widget it would otherwise live until the QWidget base is
    // destroyed, after the members its callbacks use.
    delete fTracker;
    fTracker = nullptr;
}

void TTrackerMultiChartIndcr::DoInitProps() {
    TIndicatorCustomControl::DoInitProps();
    // Code looks the setting up as "chart"; "chrt" is the short name that stored elements use.
    Props()->NewProperty(QStringLiteral("chart"), QStringLiteral("chrt"), cpetEdit, QStringLiteral("Графики"));
}

void TTrackerMultiChartIndcr::DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) {
    TIndicatorCustomControl::DoPropValueChanged(aProp, aRedraw);
    // The owner check keeps a property of the same name in a nested group from rebinding the
    // strip.
    if (aProp->Name() == QStringLiteral("chart") && aProp->Owner() == Props()) BindChart();
}

void TTrackerMultiChartIndcr::DoLoad() {
    TIndicatorCustomControl::DoLoad();
    BindChart();
}

void TTrackerMultiChartIndcr::Init() {
    TIndicatorCustomControl::Init();
    if (!fMultiChartIndcr) BindChart();
}

void TTrackerMultiChartIndcr::DoCreate() {
    TIndicatorCustomControl::DoCreate();
    // The step waits for the queue also on the main thread: the chart
    // follows the record first (in whichever order the dashboard made the
    // two), and the strip shows what the chart did.
    const std::weak_ptr<const void> guard = std::weak_ptr<ISubscriberInfo>(Subscriber());
    // The handler touches neither strip nor chart, it only asks for a step. The guard is weak, so
    // a waiting step does not keep the subscriber alive.
    DataIndex()->Events()->SubscribeFunc(Subscriber(), [this, guard](const IEventPtr<IDataIndexProvider>&) {
        fDataIndexStep.Request([guard](std::function<void()> aStep) { MainThread().Queue(std::move(aStep), guard); },
                               [this] { DataIndexStep(); });
    });
}

void TTrackerMultiChartIndcr::DoDestroy() {
    TIndicatorCustomControl::DoDestroy();
    Unbind();
}

void TTrackerMultiChartIndcr::resizeEvent(QResizeEvent* aEvent) {
    TIndicatorCustomControl::resizeEvent(aEvent);
    fTracker->setGeometry(rect());
}

void TTrackerMultiChartIndcr::Unbind() {
    // The pointer is null once the chart's widget is gone; then there is nothing to unsubscribe
    // from and only the fields are cleared.
    if (fMultiChartIndcr && fChartSub) fMultiChartIndcr->Events()->Unsubscribe(fChartSub);
    fChartSub = nullptr;
    fMultiChartIndcr = nullptr;
}

void TTrackerMultiChartIndcr::BindChart() {
    // Dropping the old binding first means a rebind never leaves two subscriptions, and a name
    // that finds no chart leaves the strip unbound.
    Unbind();
    // Relies on DoInitProps having made the property, since the result is used unchecked.
    const QString name = Props()->FindPropertyByName(QStringLiteral("chart"))->Value();
    const IIndicatorPtr found = name.isEmpty() ? nullptr : IndicatorsList()->FindByName(name);
    auto* chart = found ? dynamic_cast<TMultiChartIndcr*>(found->GetControl()) : nullptr;
    if (!chart || chart->Destroying()) return;
    fMultiChartIndcr = chart;
    fChartSub = chart->Events()->SubscribeFunc(Subscriber(), [this](const IEventPtr<IIndicator>& aEvent) { ChartEvent(aEvent); });
    SyncScopeMakers();
}

void TTrackerMultiChartIndcr::ChartEvent(const IEventPtr<IIndicator>& aEvent) {
    switch (aEvent->Code()) {
    case EVENT_CODE_DESTROY:
    case EVENT_CODE_DELETE: Unbind(); break;
    // A scroll takes the lighter path, which can keep the curves already drawn.
    case EVENT_CODE_CHART_SCROLL: GateFromChart(); break;
    case EVENT_CODE_CHART_ACTIVE_CAGE: SyncScopeMakers(); break;
    case EVENT_CODE_CHART_RELOAD:
        LoadRange();
        ShowDataIndex();
        break;
    default: break;
    }
}

void TTrackerMultiChartIndcr::DataIndexStep() {
    if (Destroying()) return;
    // The range comes before the record, because SetPosition cuts to it: against an old range of
    // 0..200 a new record at 210 would be shown at 200.
    LoadRange();
    ShowDataIndex();
}

void TTrackerMultiChartIndcr::SyncScopeMakers() {
    if (!fMultiChartIndcr) return;
    const TChartAxesCage* cage = fMultiChartIndcr->Chart()->ActiveCage();
    // An active cage without series leaves the previous curves in the strip.
    if (!cage || cage->SeriesCount() == 0) return;
    TScopeMakerList& makers = fTracker->ScopeMakerList();
    // The curves are kept only if count, order and series objects all match; one difference
    // rebuilds the whole list.
    bool same = makers.Count() == cage->SeriesCount();
    for (int i = 0; same && i < cage->SeriesCount(); ++i) {
        const auto* maker = dynamic_cast<const TSeriesScopeMaker*>(makers.Get(i));
        same = maker && maker->Series().get() == cage->Series(i);
    }
    if (same) return;
    makers.Clear();
    TMultiChart2* chart = fMultiChartIndcr->Chart();
    // The cage hands out plain pointers, so the shared one that a maker needs is fetched from the
    // chart by index.
    for (int i = 0; i < cage->SeriesCount(); ++i)
        if (auto* maker = dynamic_cast<TSeriesScopeMaker*>(makers.NewItem()))
            maker->SetSeries(chart->SeriesPtr(chart->IndexOfSeries(cage->Series(i))));
    LoadRange();
}

void TTrackerMultiChartIndcr::LoadRange() {
    if (!fMultiChartIndcr) return;
    double min = 0, max = 0, gateMin = 0, gateMax = 0;
    fMultiChartIndcr->Chart()->GetHRange(min, max, gateMin, gateMax);
    // The range goes first, as SetGateMinMax cuts the gate to it.
    fTracker->SetMinMax(min, max);
    // The gate callback stays attached here, so the gate, once cut to the range, is also written
    // to every cage.
    fTracker->SetGateMinMax(gateMin, gateMax);
    fTracker->UpdateAll();
}

void TTrackerMultiChartIndcr::GateFromChart() {
    if (!fMultiChartIndcr) return;
    double min = 0, max = 0, gateMin = 0, gateMax = 0;
    fMultiChartIndcr->Chart()->GetHRange(min, max, gateMin, gateMax);
    // The window comes from the chart itself, so GateChanged must not write it back to the axes in
    // the middle of the chart's own event.
    Detached(*fTracker, &TTrackerScopeControl::OnGateChange, &TTrackerScopeControl::SetOnGateChange, [&] {
        // The range first: a gate set against the old range would be cut to it.
        const bool sameRange = fTracker->Minimum() == min && fTracker->Maximum() == max;
        if (!sameRange) fTracker->SetMinMax(min, max);
        fTracker->SetGateMinMax(gateMin, gateMax);
        // With an unchanged range the curves keep their columns and only the gate layer is
        // redrawn; a new range rescales both.
        if (sameRange) fTracker->UpdateGate();
        else fTracker->UpdateAll();
    });
}

void TTrackerMultiChartIndcr::ShowDataIndex() {
    if (!fMultiChartIndcr) return;
    const double x = fMultiChartIndcr->GetValueForDataIndex(DataIndex()->GetCurrent());
    // Only OnChange is detached, or showing a record would select it again. OnGateChange stays, so
    // a gate that moves to reach the record scrolls the charts too.
    Detached(*fTracker, &TTrackerScopeControl::OnChange, &TTrackerScopeControl::SetOnChange, [&] {
        fTracker->SetGatePosAling(TGatePosAling::Center);
        fTracker->SetPosition(x);
    });
}

void TTrackerMultiChartIndcr::GateChanged() {
    if (!fMultiChartIndcr) return;
    const TChartAxesCageList& cages = fMultiChartIndcr->Chart()->CageList();
    // All cages get the same window, which keeps their time axes aligned.
    for (int i = 0; i < cages.Count(); ++i) cages.Items(i)->HorizAxis()->SetMinMax(fTracker->GateMin(), fTracker->GateMax());
}

void TTrackerMultiChartIndcr::PointerChanged() {
    if (!fMultiChartIndcr) return;
    const auto mode = WorkMode();
    // The mode is checked at each change, so switching tabs' work mode needs no new callback.
    if (!mode || mode->Current() != wmView) return;
    const std::shared_ptr<IDataIndexProvider> provider = DataIndex();
    const int32_t count = provider->Count();
    const int32_t index = fMultiChartIndcr->GetDataIndexForValue(fTracker->Position());
    if (count <= 0 || index < 0) return;
    // An index past the end selects the last record: with 21 records, 21 becomes 20. The data
    // index's event then brings the pointer onto the record, so with records 10 apart a click at
    // 74 ends at 70.
    provider->SetCurrent(std::min(index, count - 1));
}

} // namespace dunel
