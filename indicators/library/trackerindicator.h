#pragma once
// TTrackerMultiChartIndcr ("tmci", "Tracker"): an overview strip bound by
// name (its setting "chart") to a time-chart indicator of the same tab
// (timecharts.h). It shows the curves of the chart's active cage over the
// whole recorded range in a TTrackerScopeControl (trackerscope.h): the
// strip's gate is the charts' visible window, its pointer the current
// record. Dragging the gate or its handles scrolls and zooms every cage;
// on the archive tab (work mode wmView) dragging the pointer sets the
// current record (elsewhere it moves only the strip's pointer).
//
// The strip follows the chart's events: a scroll moves the gate (and the
// range when the recording grew), a new active cage brings that cage's
// curves, a reload (the chart's points changed as a whole) the range
// again. Each event of the tab's data index reloads the range and shows
// the current record, re-centring the gate on it when it lies outside.
//
// Binding: when the chart is loaded after the strip (a dashboard that
// names the strip first), the strip binds at its Init, after the whole
// dashboard. A chart that goes (its EVENT_CODE_DESTROY, or a delete) is
// forgotten.
//
// Threads: main thread, except the data index's events, which come in the
// publishing thread and queue at most one step to the main thread (also
// from the main thread, so that the chart has followed the record before
// the strip shows it); the step does nothing once the indicator is being
// destroyed. The chart's events come on the main thread.

#include "indicators/framework/indicatorcontrol.h"
#include "indicators/framework/indicatorstyles.h"
#include "indicators/library/coalescedstep.h"
#include "indicators/library/timecharts.h"
#include "indicators/library/trackerscope.h"

#include <QPointer>
#include <memory>

namespace dunel {

class TTrackerMultiChartIndcrStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TTrackerMultiChartIndcrStyles, "tmcis", "Tracker Style")
};

// A curve of the strip: the points of one chart series (held without a
// count; none once the series is gone).
class TSeriesScopeMaker : public TAbstractScopeMaker {
public:
    std::shared_ptr<TChartSeries> Series() const { return fSeries.lock(); }
    void SetSeries(const std::shared_ptr<TChartSeries>& aSeries) { fSeries = aSeries; }
    void GetPoint(int aIndex, TScopePoint& aPoint) const override;
    int GetPointCount() const override;

private:
    std::weak_ptr<TChartSeries> fSeries;
};

// The strip of series curves: each drawn in its series' colour, its Y over
// the series' vertical range, its X over the series' extent widened to
// its horizontal window.
class TTrackerMultiChartControl : public TTrackerScopeControl {
public:
    using TTrackerScopeControl::TTrackerScopeControl;

protected:
    void DrawScopeMaker(QPainter& aPainter, TAbstractScopeMaker& aMaker) override;
    std::unique_ptr<TAbstractScopeMaker> NewScopeMaker() override;
};

class TTrackerMultiChartIndcr : public TIndicatorCustomControl {
public:
    DUNEL_INDICATOR_CLASS(TTrackerMultiChartIndcr, "tmci")
    explicit TTrackerMultiChartIndcr(QWidget* aOwner);
    ~TTrackerMultiChartIndcr() override;

    TTrackerMultiChartControl* Tracker() const { return fTracker; }
    // The bound time-chart indicator, or none.
    TMultiChartIndcr* MultiChartIndcr() const { return fMultiChartIndcr.data(); }

    // Binds when the chart came after the strip in the dashboard.
    void Init() override;

protected:
    void DoInitProps() override;
    void DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) override;
    void DoLoad() override;
    void DoCreate() override;
    void DoDestroy() override;
    void resizeEvent(QResizeEvent* aEvent) override;

private:
    void BindChart();
    void Unbind();
    void ChartEvent(const IEventPtr<IIndicator>& aEvent);
    void SyncScopeMakers();
    void LoadRange();
    void GateFromChart();
    void ShowDataIndex();
    void GateChanged();
    void PointerChanged();
    void DataIndexStep();

    TTrackerMultiChartControl* fTracker;
    // The bound chart: the widget (null once it is gone) and the
    // subscription to its events.
    QPointer<TMultiChartIndcr> fMultiChartIndcr;
    ISubscriptionPtr<IIndicator> fChartSub;
    TCoalescedStep fDataIndexStep{true};
};

} // namespace dunel
